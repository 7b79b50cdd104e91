'use strict';
// A tab's life on the real engine under Wine, as a player meets it: a tab that crashed, was
// reloaded and later failed to load reloads the failed address (not the crashed one); a closed
// tab comes back with Ctrl+Shift+T; the last tab closing itself ends the program. Keys are typed through the X server (xdotool), pages
// driven through DevTools.
const test = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const { processesMatching, waitFor } = require('./wine');
const { connect } = require('./devtools');
const { vormelSession, htmlOfDataUrl } = require('./vormel_session');

const PORT = 9352;

test('a tab\'s life on the real engine', { timeout: 600000 }, async (t) => {
  let failing;
  const hits = new Map();
  const { base, dt, x, mine, start, mainWindow } = await vormelSession(t, PORT, (req, res) => {
    hits.set(req.url, (hits.get(req.url) || 0) + 1);
    res.setHeader('content-type', 'text/html; charset=utf-8');
    res.end(`<!doctype html><title>page ${req.url}</title><p>${req.url}`);
  });
  // Another site, so that its render process is its own.
  const other = base.replace('127.0.0.1', 'localhost');


  const program = start(`${base}/lobby`);
  await dt.waitTarget(`${base}/lobby`, 'the lobby', 240000);
  const second = start(`${other}/crashme`);
  assert.strictEqual(await second.exited, 0, second.log());
  await dt.waitTarget(`${other}/crashme`, 'the game\'s tab');

  // No window manager runs here: the window is activated by a click on the strip's background.
  const main = await mainWindow();
  // A click, or else the X focus given to it, as the pages test gives it to a dialog.
  let tries = 0;
  const focus = () => waitFor(() => {
    if (tries++ % 2 === 0) x('mousemove', '--sync', '1200', '16', 'click', '1');
    else x('windowfocus', main);
    return waitFor(() => x('getwindowfocus') === main, { timeout: 3000 }).catch(() => false);
  }, { timeout: 60000, message: 'the window focused' });

  await t.test('after a crash and a reload, a failed load reloads its own address', async () => {
    const page = await connect(await dt.targetOf(`${other}/crashme`));
    page.send('Page.crash').catch(() => {});  // the renderer goes before it answers
    page.close();
    const errorPage = (address) => async () => (await dt.pageTargets()).find((p) => p.url.startsWith('data:text/html')
      && htmlOfDataUrl(p.url).includes(`<title>${address}</title>`));
    const crashPage = await waitFor(errorPage(`${other}/crashme`), { timeout: 60000, message: 'the crash page' });
    const crashedHits = hits.get('/crashme');
    const shown = await connect(crashPage);
    await shown.evaluate(`document.querySelector('a').click(), 1`, { userGesture: true }).catch(() => {});  // its reload link
    shown.close();
    await dt.waitTarget(`${other}/crashme`, 'the crashed address back after a reload');
    assert.strictEqual(hits.get('/crashme'), crashedHits + 1);

    // A port nobody listens on yet: the load fails; once a server listens there, it loads.
    const late = http.createServer((req, res) => { res.setHeader('content-type', 'text/html'); res.end('<title>back</title>up'); });
    await new Promise((r) => late.listen(0, '127.0.0.1', r));
    const port = late.address().port;
    await new Promise((r) => late.close(r));
    failing = `http://127.0.0.1:${port}/later`;
    const back = await connect(await dt.targetOf(`${other}/crashme`));
    await back.evaluate(`location.href = '${failing}', 1`).catch(() => {});
    back.close();
    await waitFor(errorPage(failing), { timeout: 60000, message: 'the error page of the failed load' });
    await new Promise((r) => late.listen(port, '127.0.0.1', r));
    t.after(() => late.close());
    await focus();
    x('key', 'F5');
    await dt.waitTarget(failing, 'the failed address loaded by F5');
    assert.strictEqual(hits.get('/crashme'), crashedHits + 1, 'the crashed address was not loaded again');
  });

  await t.test('Ctrl+Shift+T brings a closed tab back, and the last tab closing itself ends the program', async () => {
    await focus();
    x('key', 'ctrl+w');  // the game's tab, the active one
    await dt.waitGone(failing, 'the game\'s tab closed');
    // The key goes to the page that has the focus once the closed tab's browser is gone, as the
    // keys test waits for it: under load that came seconds after the tab went.
    const lobbyPage = await connect(await dt.targetOf(`${base}/lobby`));
    await waitFor(() => lobbyPage.evaluate('document.hasFocus()').catch(() => false),
      { timeout: 30000, message: 'the lobby\'s page focused' });
    lobbyPage.close();
    await focus();
    x('key', '--delay', '50', 'ctrl+shift+t');
    await dt.waitTarget(failing, 'the closed tab back at its last address').catch(async (e) => {
      throw new Error(`${e.message}; tabs: ${(await dt.pageTargets()).map((p) => p.url.slice(0, 60)).join(' | ')}`); });
    await focus();
    x('key', 'ctrl+w');
    await dt.waitGone(failing, 'the game\'s tab closed again');
    const lobby = await connect(await dt.targetOf(`${base}/lobby`));
    await lobby.evaluate('window.close(), 1').catch(() => {});
    lobby.close();
    assert.strictEqual(await program.exited, 0, program.log());
    await waitFor(() => processesMatching(mine).length === 0, { timeout: 60000, message: 'every Vormel process gone' });
  });
});
