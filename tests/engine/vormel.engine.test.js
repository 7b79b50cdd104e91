'use strict';
// The game browser on the real engine under Wine: pages served on loopback, driven through the
// engine's DevTools protocol. One Wine environment serves every subtest, as a player's session
// would: start-up and hand-offs (early and late), pop-ups, links opened in a new tab, the user
// agent, `cmd` in the pages, the close.
//
// Pages are driven over plain DevTools connections, one per page target. A client that attaches
// itself to every new target (Target.setAutoAttach, as Playwright's connectOverCDP does) must not
// be used: on this engine a pop-up that keeps its opener (window.open without noopener, from a
// script or a click) then never starts, even when the client resumes it, and its opener's script
// stays inside window.open for good (a tab with no address; noopener pop-ups and target=_blank
// links still open).
const test = require('node:test');
const assert = require('node:assert');
const { devTools, connect, targetEvents } = require('./devtools');
const { processesMatching, waitFor, sleep } = require('./wine');
const { vormelSession } = require('./vormel_session');

const PORT = 9342;

const { pageTargets, targetOf, waitTarget } = devTools(PORT);

test('the game browser on the real engine', { timeout: 900000 }, async (t) => {
  const hits = [];
  const { base, mine, start } = await vormelSession(t, PORT, (req, res) => {
    hits.push(req.url);
    res.setHeader('content-type', 'text/html; charset=utf-8');
    if (req.url.startsWith('/opener')) {
      return res.end(`<!doctype html><title>opener</title><body style="margin:0">
<a id=blank href="/linked" target=_blank style="position:absolute;left:10px;top:10px">blank</a>
<a id=plain href="/clicked${req.url.slice(7)}" style="position:absolute;left:10px;top:60px;font-size:30px">link</a>
<p style="position:absolute;top:120px">${req.url}</p>`);
    }
    res.end(`<!doctype html><title>page ${req.url}</title><p>${req.url}`);
  });

  // A second start while the first has no window yet: the engine lets one browser process run
  // per cache folder and hands the other's command line over. Both addresses open, in one
  // window; whichever start lost the race ends quietly with 0.
  const first = start(`${base}/opener?Early=1`);
  await sleep(1500);
  const early = start(`${base}/Early?Case=KeptAbC`);
  const exits = [];
  first.exited.then((c) => exits.push(`first ${c}`));
  early.exited.then((c) => exits.push(`early ${c}`));
  await waitFor(async () => (await targetOf(`${base}/opener?Early=1`)) && (await targetOf(`${base}/Early?Case=KeptAbC`)),
    { timeout: 240000, message: 'both addresses of two starts close together, each in a tab' })
    .catch((e) => { throw new Error(`${e.message} (ended: ${exits.join(', ') || 'none'})`); });
  const ended = await Promise.race([first.exited, early.exited]);
  assert.strictEqual(ended, 0, 'the start that was handed over ends quietly');
  const survivor = (await Promise.race([first.exited.then(() => 'first'), early.exited.then(() => 'early')])) === 'first'
    ? early : first;

  await t.test('a late hand-off opens a second tab and the second start ends', async () => {
    const late = start(`${base}/late`);
    assert.strictEqual(await late.exited, 0, late.log());
    await waitTarget(`${base}/late`, 'a tab with the handed-over address');
  });

  const opener = await connect(await waitTarget(`${base}/opener?Early=1`, 'the opener'));
  t.after(() => opener.close());

  await t.test('the user agent names the engine\'s Chromium version and the program\'s', async () => {
    const ua = await opener.evaluate('navigator.userAgent');
    assert.match(ua, /^Mozilla\/5\.0 \(Windows NT [\d.]+; Win64; x64\) AppleWebKit\/537\.36 \(KHTML, like Gecko\) Chrome\/131\.0\.6778\.205 Safari\/537\.36 Vormel\/\d+\.\d+\.\d+\.\d+$/);
  });

  await t.test('pop-ups open in tabs and the opener keeps running', async () => {
    // window.open, then a target=_blank link, then two pop-ups back to back.
    await opener.evaluate(`window.open('/popped', '_blank'), 1`, { userGesture: true });
    await waitTarget(`${base}/popped`, 'the pop-up of window.open, loaded');
    assert.strictEqual(await opener.evaluate('1 + 1'), 2, 'the opener answers');
    assert.strictEqual(await opener.evaluate(`(window.w = window.open('/popped-ref', '_blank')) !== null`, { userGesture: true }), true);
    await waitTarget(`${base}/popped-ref`, 'a pop-up the opener keeps a reference to');
    await opener.evaluate(`document.getElementById('blank').click(), 1`, { userGesture: true });
    await waitTarget(`${base}/linked`, 'the target=_blank link in a tab');
    await Promise.all([
      opener.evaluate(`window.open('/twin-a', '_blank'), 1`, { userGesture: true }),
      opener.evaluate(`window.open('/twin-b', '_blank'), 1`, { userGesture: true }),
    ]);
    await waitTarget(`${base}/twin-a`, 'the first of two pop-ups back to back');
    await waitTarget(`${base}/twin-b`, 'the second of two pop-ups back to back');
    assert.strictEqual(await opener.evaluate('document.title'), 'opener');
    // A pop-up that closes itself at once leaves no tab behind: its page comes and goes.
    const events = await targetEvents(PORT);
    try {
      await opener.evaluate(`window.open('/brief', '_blank').close(), 1`, { userGesture: true });
      // A pop-up's target comes as "other" and becomes a page as it loads.
      const brief = await waitFor(() => events.seen.find((m) => m.method === 'Target.targetCreated'
        && m.params.targetInfo.openerId && !events.known.has(m.params.targetInfo.targetId)),
      { timeout: 60000, message: 'the brief pop-up\'s page' });
      const id = brief.params.targetInfo.targetId;
      await waitFor(() => events.seen.some((m) => m.method === 'Target.targetDestroyed' && m.params.targetId === id),
        { timeout: 60000, message: 'the brief pop-up\'s page gone' });
    } finally {
      events.close();
    }
    assert.ok(!(await targetOf(`${base}/brief`)), 'no tab of a pop-up that closed itself');
    assert.strictEqual(await opener.evaluate('1 + 1'), 2);
  });

  await t.test('a scripted pop-up opens its address in the shown tab and its opener runs on', async () => {
    // An evaluate still answers while the page's own script is stuck (DevTools runs it from a
    // loop of its own), so the opener is seen running by its timer, which only the page's loop runs.
    await opener.evaluate('window.ticks = window.ticks || (setInterval(() => window.ticks++, 50), 1), 1');
    const ticking = async (what) => {
      const before = await opener.evaluate('window.ticks');
      await waitFor(async () => (await opener.send('Runtime.evaluate', { expression: 'window.ticks', returnByValue: true }, 10000))
        .result.value > before, { timeout: 10000, message: `the opener's timer running after ${what}` });
    };
    // [what, expression run with a user gesture, what the evaluate gives: its value or its error]
    const rows = [
      ['window.open', (u) => `window.open('${u}', '_blank'), 'after'`, 'after'],
      ['window.open with noopener', (u) => `window.open('${u}', '_blank', 'noopener'), 'after'`, 'after'],
      ['about:blank, then its location set', (u) => `(window.open('about:blank', '_blank').location = '${u}'), 'after'`, 'after'],
      ['the pop-up\'s window as the value', (u) => `window.open('${u}', '_blank')`, { type: 'object', className: 'Window' }],
      // The engine cannot copy another window out by value: that one evaluate fails, nothing more.
      ['the pop-up\'s window as the value, by value', (u) => `window.open('${u}', '_blank')`, /Object reference chain is too long/],
    ];
    for (const [what, expression, gives] of rows) {
      const url = `${base}/scripted-${what.replace(/\W+/g, '-')}`;
      const byValue = what.endsWith('by value');
      const answer = await opener.send('Runtime.evaluate', { expression: expression(url), userGesture: true, returnByValue: byValue || typeof gives === 'string' }, 10000)
        .then((r) => r, (e) => ({ failed: e.message }));
      if (gives instanceof RegExp) assert.match(answer.failed || JSON.stringify(answer), gives, what);
      else if (typeof gives === 'string') assert.strictEqual(answer.result && answer.result.value, gives, `${what}: ${JSON.stringify(answer)}`);
      else assert.deepStrictEqual({ type: answer.result.type, className: answer.result.className }, gives, what);
      const popup = await connect(await waitTarget(url, `the tab of ${what}`));
      try {
        await waitFor(() => popup.evaluate(`location.href === ${JSON.stringify(url)} && document.readyState === 'complete' && !document.hidden`),
          { timeout: 30000, message: `the tab of ${what} shown at its address` });
      } finally {
        popup.close();
      }
      await ticking(what);
    }
  });

  await t.test('a link opened in a new tab leaves the tab it was clicked in where it is', async () => {
    // The opener is hidden behind the newest tab now: bring it back through a fresh start.
    for (const [name, options] of [['middle', { button: 'middle' }], ['ctrl', { modifiers: 2 }]]) {
      const url = `${base}/opener?${name}`;
      const run = start(url);
      assert.strictEqual(await run.exited, 0, run.log());
      const page = await connect(await waitTarget(url, `a tab for the ${name} click`));
      try {
        await waitFor(() => page.evaluate('document.readyState === "complete" && !document.hidden'),
          { timeout: 30000, message: 'the tab shown' });
        const at = await waitFor(() => page.evaluate(`(() => { const e = document.getElementById('plain');
          if (!e) return null; const r = e.getBoundingClientRect(); return [r.left + 5, r.top + r.height / 2]; })()`),
        { timeout: 30000, message: 'the link laid out' });
        // A load of the tab clicked in would start as the click is decided, before the new tab
        // is made and loaded; the engine tells it on this connection before any later answer.
        const loads = [];
        const off = page.on((m) => { if (m.method === 'Page.frameStartedLoading' || m.method === 'Page.frameNavigated') loads.push(m.method); });
        await page.send('Page.enable');
        await page.click(at[0], at[1], options);
        await waitTarget(`${base}/clicked?${name}`, `the ${name}-clicked link in a new tab`);
        assert.strictEqual(await page.evaluate('location.href'), url, 'the tab clicked in keeps its page');
        off();
        assert.deepStrictEqual(loads, [], 'nor starts a load');
      } finally {
        page.close();
      }
    }
  });

  // Brings a tab up at url through a hand-off (a new active tab) and connects to it once it shows
  // (shown: false, as soon as its target exists).
  async function openTab(url, { shown = true } = {}) {
    const run = start(url);
    assert.strictEqual(await run.exited, 0, run.log());
    const page = await connect(await waitTarget(url, `a tab at ${url}`));
    if (shown) {
      await waitFor(() => page.evaluate('document.readyState === "complete" && !document.hidden'),
        { timeout: 30000, message: 'the tab shown' });
    }
    return page;
  }
  const size = (page) => page.evaluate('[innerWidth, innerHeight, screen.width, screen.height]');

  await t.test('full screen covers the monitor and leaving it restores the window', async () => {
    const page = await openTab(`${base}/full`);
    try {
      const [w0, h0, sw, sh] = await size(page);
      assert.ok(h0 < sh, 'the strip takes room at first');
      await waitFor(() => page.evaluate('document.documentElement.requestFullscreen().then(() => 1)', { userGesture: true }),
        { timeout: 20000, message: 'the page\'s full-screen request' });
      await waitFor(async () => { const [w, h] = await size(page); return w === sw && h === sh; },
        { timeout: 20000, message: 'the page as large as the screen' });
      await waitFor(() => page.evaluate('document.fullscreenElement ? document.exitFullscreen().then(() => 1) : 1'),
        { timeout: 20000, message: 'the page leaving full screen' });
      await waitFor(async () => { const [w, h] = await size(page); return w === w0 && h === h0; },
        { timeout: 20000, message: 'the earlier size back' }).catch(async (e) => { throw new Error(`${e.message}: ${[w0, h0]} now ${await size(page)}`); });
    } finally {
      page.close();
    }
  });

  // A tab's render process crashes (Page.crash), or ends as a task manager's kill ends it (exit
  // code 1, through the engine's debug address chrome://kill; Wine's taskkill ends with code 0,
  // a normal end the engine reports to no one). Killed as the tab opens, the end mostly comes
  // before the engine has told the program the tab's address, which follows it.
  const kill = ['Page.navigate', { url: 'chrome://kill' }];
  for (const [how, send, status, loaded] of [['crashes', ['Page.crash'], 2, true], ['is killed', kill, 1, true],
    ['is killed as the tab opens', kill, 1, false]]) {
    await t.test(`a page whose render process ${how} says so, reloads to its address, and other tabs keep working`, async () => {
      // Another site than the other tabs', so that its render process is its own.
      const url = `${base.replace('127.0.0.1', 'localhost')}/crashme-${status}${loaded ? '' : '-early'}`;
      const page = await openTab(url, { shown: loaded });
      // Kept open until the end is seen: a session closed at once may take the request with it.
      // On a loaded machine the request is now and then lost before it reaches the renderer: it is
      // sent again while the page still answers as itself (a page that crashed answers nothing).
      let sent = 0;
      const crashPage = async () => (await pageTargets()).find((p) => p.url.startsWith('data:text/html')
        && Buffer.from(p.url.slice(p.url.indexOf(',') + 1), 'base64').toString('utf8').includes(`${url}</title>`));
      const crashed = await waitFor(async () => {
        const shownNow = await crashPage();
        if (shownNow || sent >= 3) return shownNow;
        const alive = sent === 0 || await Promise.race([page.evaluate('location.href').then((h) => h === url, () => false), sleep(3000).then(() => false)]);
        if (alive) { sent++; page.send(...send).catch(() => {}); }  // the renderer goes before it answers
        return null;
      }, { timeout: 90000, interval: 5000, message: 'the crash page in the tab' }).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify((await pageTargets()).map((p) => [p.url.slice(0, 60), p.title]))}`); })
        .finally(() => page.close());
      assert.strictEqual(await opener.evaluate('1 + 1'), 2, 'another tab still answers');
      const shown = await connect(crashed);
      try {
        assert.strictEqual(await shown.evaluate('document.title'), url, 'titled with the address');
        assert.match(await shown.evaluate('document.body.innerText'), new RegExp(`页面已崩溃[^]*\\(${status}\\)`));
        await shown.evaluate(`document.querySelector('a').click(), 1`, { userGesture: true });  // its reload link
        await waitTarget(url, 'the address back after a reload');
      } finally {
        shown.close();
      }
    });
  }

  await t.test('cmd exists on the pages and exitapp ends the program', async () => {
    const last = await connect(await waitTarget(`${base}/late`, 'the late tab'));
    assert.strictEqual(await last.evaluate('typeof cmd'), 'function');
    await last.evaluate(`cmd('exitapp'), 1`).catch(() => {});
    last.close();
    assert.strictEqual(await survivor.exited, 0, survivor.log());
    await waitFor(() => processesMatching(mine).length === 0, { timeout: 60000, message: 'every Vormel process gone' });
  });
  assert.ok(!hits.some((h) => h.startsWith('/clicked') && !/\?(middle|ctrl)$/.test(h)));
});
