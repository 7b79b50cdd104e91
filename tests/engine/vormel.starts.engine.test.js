'use strict';
// Game starts on the real engine under Wine, as a player's launcher makes them: a storm of
// second starts close behind a first start (none may be lost, each must end), and a start
// handed over just before or after the window closes (kept, or opened by the next instance).
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { processesMatching, waitFor, sleep } = require('./wine');
const { connect } = require('./devtools');
const { vormelSession } = require('./vormel_session');

const PORT = 9351;
// When the second starts go, in ms after the first start.
const STORM = [500, 1000, 2000, 2500, 3000, 4000, 5000, 6000, 7000, 8000, 10000, 12000, 15000, 20000, 25000];

test('game starts on the real engine', { timeout: 1200000 }, async (t) => {
  // When each page was first asked for (this machine's clock, as the pages' Date.now()).
  const requested = new Map();
  const session = await vormelSession(t, PORT, (req, res) => {
    if (!requested.has(req.url)) requested.set(req.url, Date.now());
    res.setHeader('content-type', 'text/html; charset=utf-8');
    res.end(`<!doctype html><title>game ${req.url}</title><p>${req.url}`);
  });
  const { base, dir, dt } = session;
  const mine = new RegExp(`${path.basename(dir)}.*Vormel\\.exe`);
  const browserProcesses = () => processesMatching(mine).filter((p) => !/--type=/.test(p.cmd));

  // Ends whatever instance runs through a page's exitapp, again while one runs (a game handed
  // over just before a close opens in the next instance), until no process of ours is left.
  async function closeAll(message) {
    await waitFor(async () => {
      if (processesMatching(mine).length === 0) return true;
      const pages = await dt.pageTargets().catch(() => []);
      if (pages.length) {
        const page = await connect(pages[0]).catch(() => null);
        if (page) { await page.evaluate(`cmd('exitapp'), 1`).catch(() => {}); page.close(); }
      }
      return false;
    }, { timeout: 120000, interval: 5000, message }).catch((e) => {
      throw new Error(`${e.message}: ${processesMatching(mine).map((p) => p.cmd.slice(-60))}`); });
  }

  // A second start sent shortly before a page's exitapp (negative: ms before) or after it: the
  // address opens, in the closing instance's successor when the close took it. Each step's
  // instance is the next step's. A game the window took more than SETTLE_MS before the page
  // asked to exit was the player's to see and closes with the rest: a row whose exit reached the
  // page that late (a loaded machine delays DevTools by seconds) did not test the hand-on, and
  // runs again.
  const SCAN = [-600, -300, -150, -50, 0, 100, 300];
  const SETTLE_MS = 2000;
  const MARGIN_MS = 500;  // from the take to the start's end seen here
  const ATTEMPTS = 3;
  let current = null;
  for (const round of [1, 2]) {
    await t.test(`a storm of starts loses none (round ${round})`, async () => {
      const urls = [`${base}/first-${round}`, ...STORM.map((ms) => `${base}/at-${ms}-${round}`)];
      const starts = [];
      const t0 = Date.now();
      starts.push({ url: urls[0], run: session.start(urls[0]) });
      for (let i = 0; i < STORM.length; ++i) {
        await sleep(Math.max(0, t0 + STORM[i] - Date.now()));
        starts.push({ url: urls[i + 1], run: session.start(urls[i + 1]) });
      }
      const ended = new Map();
      starts.forEach((s) => s.run.exited.then((c) => ended.set(s.url, c)));
      const missing = async () => {
        const open = new Set((await dt.pageTargets().catch(() => [])).map((p) => p.url));
        return urls.filter((u) => !open.has(u));
      };
      await waitFor(async () => (await missing()).length === 0, { timeout: 240000, interval: 1000, message: 'every address in a tab' })
        .catch(async (e) => { throw new Error(`${e.message}; missing ${(await missing()).map((u) => u.slice(base.length))}`); });
      // Every start but the one that runs the window ends, with 0.
      await waitFor(() => ended.size >= starts.length - 1, { timeout: 90000, message: 'the second starts ending' })
        .catch((e) => { throw new Error(`${e.message}; running: ${starts.filter((s) => !ended.has(s.url)).map((s) => s.url.slice(base.length))}`); });
      for (const [url, code] of ended) assert.strictEqual(code, 0, `${url} ended with ${code}`);
      assert.strictEqual(browserProcesses().length, 1, 'one instance');
      if (round === 1) await closeAll('every process gone after the storm');
      else current = urls[0];
    });
  }

  await t.test('a start handed over just before or after the window closes opens', async (st) => {
    const codes = [];
    // One row: true when it tested what it is for.
    const row = async (at, url) => {
      const before = browserProcesses().map((p) => p.pid);
      const page = await connect(await dt.waitTarget(current, 'the running instance\'s tab'));
      // When the page called exitapp, or null when its answer was lost with the closing window.
      const exit = () => page.evaluate(`(() => { const at = Date.now(); cmd('exitapp'); return at; })()`).catch(() => null);
      let start, exitedAt, startEndedAt;
      if (at < 0) {
        start = session.start(url);
        start.exited.then(() => { startEndedAt = Date.now(); });
        await sleep(-at);
        exitedAt = await exit();
      } else {
        await exit();
        await sleep(at);
        start = session.start(url);
      }
      page.close();
      await waitFor(() => processesMatching(mine).every((p) => !before.includes(p.pid)),
        { timeout: 90000, message: `the instance closed at ${at} ms ending` });
      let code;
      start.exited.then((c) => { code = c; });
      // The window took the game before its page was asked for, and before the start ended.
      const takenBy = Math.min(requested.get(new URL(url).pathname) ?? Infinity, startEndedAt ?? Infinity);
      if (at < 0 && exitedAt && exitedAt - takenBy >= SETTLE_MS - MARGIN_MS) {
        st.diagnostic(`row ${at} ms: the page called exitapp ${exitedAt - takenBy} ms after the game was taken; again`);
        await start.exited;
        await waitFor(() => processesMatching(mine).length === 0, { timeout: 90000, message: 'every process gone' });
        current = `${url}-instance`;
        session.start(current);
        await dt.waitTarget(current, 'a new instance\'s tab', 120000);
        return false;
      }
      await dt.waitTarget(url, `the address sent at ${at} ms in a tab`, 120000).catch((e) => {
        throw new Error(`${e.message}; the start ${code === undefined ? 'still runs' : `ended with ${code}`}; ` +
          `running: ${processesMatching(mine).map((p) => p.cmd.slice(-70)).join(' | ') || 'none'}`);
      });
      // The start handed its address on and ended, or became the next instance itself.
      await waitFor(() => browserProcesses().length === 1, { timeout: 60000, message: 'one instance' });
      start.exited.then((c) => codes.push([at, c]));
      current = url;
      return true;
    };
    for (const at of SCAN) {
      let tested = false;
      for (let attempt = 1; !tested && attempt <= ATTEMPTS; ++attempt) tested = await row(at, `${base}/scan${at}-${attempt}`);
      assert.ok(tested, `the row at ${at} ms: the exit never reached the page within ${SETTLE_MS} ms of the game's page`);
    }
    await closeAll('every process gone after the scan');
    for (const [at, code] of codes) assert.strictEqual(code, 0, `the start at ${at} ms ended with ${code}`);
  });
});
