'use strict';
// The game browser's keys on the real engine under Wine, typed as a player types them: real key
// presses through the X server (xdotool, XTEST) into the window that has the focus, so that they
// pass the browser's pre-key handling as a user's keys do (DevTools' own key events never reach
// it). Pages served on loopback record the keys that reach them; DevTools and the window's
// geometry show the effect.
const test = require('node:test');
const assert = require('node:assert');
const { processesMatching, waitFor } = require('./wine');
const { connect } = require('./devtools');
const { vormelSession } = require('./vormel_session');

const PORT = 9347;

test('browser keys on the real engine', { timeout: 900000 }, async (t) => {
  const hits = new Map();
  const { base, dt, x, geometry, mine, start, mainWindow } = await vormelSession(t, PORT, (req, res) => {
    hits.set(req.url, (hits.get(req.url) || 0) + 1);
    res.setHeader('content-type', 'text/html; charset=utf-8');
    res.end(`<!doctype html><title>keys ${req.url}</title><body style="margin:0"><p>${req.url}</p>
<script>window.keys = [];
addEventListener('keydown', (e) => keys.push([e.ctrlKey && 'Ctrl', e.altKey && 'Alt', e.shiftKey && 'Shift', e.code].filter(Boolean).join('+')));
</script>`);
  });

  // Four tabs, each a hand-off (a new active tab); the last is active.
  const urls = [0, 1, 2, 3].map((i) => `${base}/tab${i}`);
  const program = start(urls[0]);
  await dt.waitTarget(urls[0], 'the first tab', 240000);
  for (const url of urls.slice(1)) {
    const run = start(url);
    assert.strictEqual(await run.exited, 0, run.log());
    await dt.waitTarget(url, `a tab at ${url}`);
  }
  const pages = [];
  t.after(() => pages.forEach((p) => p && p.close()));
  for (const url of urls) pages.push(await connect(await dt.targetOf(url)));
  // The active tab is the one whose page has the focus (a windowed page hidden behind another
  // tab still counts as visible to itself).
  const focused = async () => {
    const found = [];
    for (const [i, p] of pages.entries()) if (p && (await p.evaluate('document.hasFocus()'))) found.push(i);
    return found;
  };
  const waitActive = (i, message) => waitFor(async () => { const f = await focused(); return f.length === 1 && f[0] === i; },
    { timeout: 20000, message }).catch(async (e) => { throw new Error(`${e.message}: focused ${await focused()}`); });

  // The keys go to the window with the focus. No window manager runs here, so a window is
  // activated as a player activates it: by a click, here on the strip's empty background.
  const main = await mainWindow();
  const clickStrip = async () => {
    x('mousemove', '--sync', '1200', '16', 'click', '1');
    await waitFor(() => x('getwindowfocus') === main, { timeout: 10000, message: 'the window focused' });
  };
  await clickStrip();
  await waitActive(3, 'the last tab active');
  const press = (keys) => x('key', '--delay', '50', keys);
  const keysOf = (i) => pages[i].evaluate('keys.splice(0)');

  await t.test('keys switch tabs, and the next key goes to the tab switched to', async () => {
    const table = [
      ['ctrl+1', 0], ['ctrl+Tab', 1], ['ctrl+shift+Tab', 0], ['ctrl+shift+Tab', 3], ['ctrl+Tab', 0],
      ['ctrl+3', 2], ['ctrl+9', 3], ['ctrl+2', 1], ['ctrl+8', 1],
    ];
    for (const [keys, tab] of table) {
      press(keys);
      await waitActive(tab, `${keys}: tab ${tab} shown`);
    }
    for (let i = 0; i < pages.length; ++i) await keysOf(i);
  });

  // Tab 1 is active now.
  await t.test('reload, zoom and keys the browser leaves to the page', async () => {
    const page = pages[1];
    const path1 = new URL(urls[1]).pathname;
    for (const keys of ['F5', 'ctrl+r']) {
      const before = hits.get(path1);
      await page.evaluate('window.mark = 1');
      press(keys);
      await waitFor(async () => hits.get(path1) > before && (await page.evaluate('window.mark === undefined && document.readyState === "complete"')),
        { timeout: 30000, message: `${keys} reloads the page` });
      assert.deepStrictEqual(await keysOf(1), [], `${keys} never reaches the page`);
    }
    const zooms = [
      ['ctrl+equal', 1.1], ['ctrl+equal', 1.25], ['ctrl+minus', 1.1], ['ctrl+0', 1],
      ['ctrl+KP_Subtract', 0.9], ['ctrl+KP_Add', 1],
    ];
    for (const [keys, factor] of zooms) {
      press(keys);
      await waitFor(async () => Math.abs(await page.evaluate('devicePixelRatio') - factor) < 0.01,
        { timeout: 20000, message: `${keys}: zoom ${factor}` }).catch(async (e) => {
        throw new Error(`${e.message}, now ${await page.evaluate('devicePixelRatio')}`); });
    }
    // The modifier alone reaches the page; the key the browser acted on does not.
    assert.deepStrictEqual((await keysOf(1)).filter((k) => k !== 'Ctrl+ControlLeft'), []);

    const passed = [['a', 'KeyA'], ['shift+F5', 'Shift+F5'], ['ctrl+shift+w', 'Ctrl+Shift+KeyW'], ['ctrl+alt+1', 'Ctrl+Alt+Digit1']];
    for (const [keys, seen] of passed) {
      press(keys);
      await waitFor(async () => (await page.evaluate('keys')).includes(seen), { timeout: 10000, message: `${keys} reaches the page` })
        .catch(async (e) => { throw new Error(`${e.message}: ${await page.evaluate('keys')}`); });
    }
    await keysOf(1);
    assert.strictEqual((await dt.pageTargets()).length, 4, 'no tab closed or opened');
    await waitActive(1, 'the same tab still shown');
  });

  await t.test('F12 opens the developer tools and closes them again', async () => {
    const tools = async () => (await dt.targets()).some((p) => p.url.startsWith('devtools://'));
    press('F12');
    await waitFor(tools, { timeout: 60000, message: 'the developer tools' });
    press('F12');  // into the developer tools' own window, which has the focus now
    await waitFor(async () => !(await tools()), { timeout: 30000, message: 'the developer tools closed' });
    // The player clicks on the game browser's strip: the keys reach the tab again, not the
    // window that was activated.
    await clickStrip();
    await waitActive(1, 'the tab has the focus again');
    press('a');
    await waitFor(async () => (await pages[1].evaluate('keys')).includes('KeyA'), { timeout: 10000, message: 'a key in the tab' });
    await keysOf(1);
  });

  await t.test('F11 covers the monitor and restores the earlier placement; Esc leaves a page\'s full screen; another tab leaves it', async () => {
    const earlier = geometry(main);
    const [sw, sh] = await pages[1].evaluate('[screen.width, screen.height]');
    press('F11');
    await waitFor(() => { const [l, tp, w, h] = geometry(main); return l === 0 && tp === 0 && w === sw && h === sh; },
      { timeout: 20000, message: 'the window covering the monitor' });
    await waitFor(async () => (await pages[1].evaluate('[innerWidth, innerHeight]')).join() === [sw, sh].join(),
      { timeout: 20000, message: 'the page as large as the screen, no strip' });
    press('Escape');  // F11's full screen is the player's: Esc goes to the page and leaves it on
    await waitFor(async () => (await pages[1].evaluate('keys')).includes('Escape'), { timeout: 10000, message: 'Esc in the page' });
    assert.deepStrictEqual(geometry(main), [0, 0, sw, sh]);
    press('F11');
    await waitFor(() => geometry(main).join() === earlier.join(), { timeout: 20000, message: 'the earlier placement back' })
      .catch((e) => { throw new Error(`${e.message}: ${geometry(main)} for ${earlier}`); });

    await waitFor(() => pages[1].evaluate('document.documentElement.requestFullscreen().then(() => 1)', { userGesture: true }),
      { timeout: 20000, message: 'the page\'s full-screen request' });
    await waitFor(() => geometry(main).join() === [0, 0, sw, sh].join(), { timeout: 20000, message: 'the page in full screen' });
    press('Escape');
    await waitFor(() => geometry(main).join() === earlier.join(), { timeout: 20000, message: 'Esc leaves the page\'s full screen' });
    await waitFor(() => pages[1].evaluate('document.fullscreenElement === null'), { timeout: 20000, message: 'the page told' });

    // Switching tabs leaves full screen first.
    press('F11');
    await waitFor(() => geometry(main).join() === [0, 0, sw, sh].join(), { timeout: 20000, message: 'F11 again' });
    press('ctrl+Tab');
    await waitActive(2, 'the next tab');
    await waitFor(() => geometry(main).join() === earlier.join(), { timeout: 20000, message: 'full screen left for the other tab' });
    press('ctrl+shift+Tab');
    await waitActive(1, 'back to the tab');
    await keysOf(1);
  });

  await t.test('Ctrl+W closes the active tab only; on the last tab it closes the window', async () => {
    press('ctrl+w');
    await dt.waitGone(urls[1], 'the active tab closed');
    pages[1].close();
    pages[1] = null;
    assert.deepStrictEqual((await dt.pageTargets()).map((p) => p.url).sort(), [urls[0], urls[2], urls[3]]);
    for (const i of [3, 2]) {
      press('ctrl+9');
      await waitActive(i, `tab ${i} shown`);
      press('ctrl+w');
      await dt.waitGone(urls[i], `tab ${i} closed`);
      pages[i].close();
      pages[i] = null;
    }
    await waitActive(0, 'the one tab left shown');
    press('ctrl+w');
    assert.strictEqual(await program.exited, 0, `the program ends: ${program.log()}`);
    await waitFor(() => processesMatching(mine).length === 0,
      { timeout: 60000, message: 'every Vormel process gone' });
  });
});
