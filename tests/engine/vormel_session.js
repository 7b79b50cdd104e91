'use strict';
// What every real-engine test of the game browser sets up first: a loopback server for its
// pages, an app folder and a Wine environment of its own (both gone after the test), the
// program's DevTools port, and the X server's view of its window.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { wineEnvironment, appFolder, waitFor } = require('./wine');
const { devTools } = require('./devtools');

// The argument that hands an address to the game browser.
const handOff = (url) => '-U' + Buffer.from(url, 'latin1').toString('base64');
// The page of a data: address (the browser's own error and crash pages).
const htmlOfDataUrl = (url) => Buffer.from(url.slice(url.indexOf(',') + 1), 'base64').toString('utf8');

// t: the test whose end takes it all down; port: the DevTools port; serve: the server's handler.
async function vormelSession(t, port, serve) {
  const server = http.createServer(serve);
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  const base = `http://127.0.0.1:${server.address().port}`;

  const dir = appFolder('vormel');
  const wine = wineEnvironment();
  t.after(async () => { await wine.stop(); fs.rmSync(dir, { recursive: true, force: true }); });
  const env = { NUVRA_ENGINE_DEBUG_PORT: String(port) };

  const x = (...args) => execFileSync('xdotool', args, { env: wine.env }).toString().trim();
  const xwin = (id) => execFileSync('xwininfo', ['-id', id], { env: wine.env }).toString();
  const geometry = (id) => {
    const info = xwin(id);
    const n = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
    return [n('Absolute upper-left X'), n('Absolute upper-left Y'), n('Width'), n('Height')];
  };
  return {
    base,
    dir,
    wine,
    env,
    dt: devTools(port),
    // This test's processes, by the app folder in their command lines.
    mine: new RegExp(path.basename(dir)),
    // A start of the game browser handed url, as the launcher makes it.
    start: (url) => wine.start(dir, 'Vormel.exe', [handOff(url)], env),
    x,
    xwin,
    geometry,
    // The game browser's X window, once it is shown.
    mainWindow: () => waitFor(() => { try { return x('search', '--onlyvisible', '--name', '^Lumiq'); } catch { return null; } },
      { timeout: 20000, message: 'the game browser\'s X window' }),
  };
}

module.exports = { vormelSession, handOff, htmlOfDataUrl };
