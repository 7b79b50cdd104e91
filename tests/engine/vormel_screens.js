'use strict';
// Screenshots of the game browser on the real engine, at 96 and 144 DPI: a pop-up's tab, a page
// in full screen and a crashed tab. Writes docs/screenshots/real-<scene>-<dpi>.png.
//   node tests/engine/vormel_screens.js [96 144]
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { devTools, connect } = require('./devtools');
const { REPO, wineEnvironment, appFolder, waitFor, sleep } = require('./wine');

const PORT = 9343;
const OUT = path.join(REPO, 'docs', 'screenshots');
const handOff = (url) => '-U' + Buffer.from(url, 'latin1').toString('base64');

const { pageTargets } = devTools(PORT);
const targetOf = async (pred) => (await pageTargets()).find(pred);

const PAGE = (title, body) => `<!doctype html><meta charset=utf-8><title>${title}</title>
<body style="margin:0;font:20px sans-serif;background:linear-gradient(135deg,#1d3557,#457b9d);color:#fff;height:100vh">
<div style="padding:40px">${body}</div>`;

async function scenes(dpi) {
  const server = http.createServer((req, res) => {
    res.setHeader('content-type', 'text/html; charset=utf-8');
    if (req.url.startsWith('/game')) return res.end(PAGE('星海远征', '<h1>星海远征</h1><p>A game page.</p>'));
    if (req.url.startsWith('/login')) return res.end(PAGE('登录 - 星海远征', '<h1>登录</h1><p>The game\'s pop-up, in a tab of its own.</p>'));
    res.end(PAGE('Help', '<h1>Help</h1>'));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const crashBase = base.replace('127.0.0.1', 'localhost');  // a site of its own: a render process of its own
  const dir = appFolder('vormel');
  const wine = wineEnvironment();
  spawnSync('/usr/lib/wine/wine64', ['reg', 'add', 'HKCU\\Control Panel\\Desktop', '/v', 'LogPixels', '/t', 'REG_DWORD',
    '/d', String(dpi), '/f'], { env: wine.env });
  const env = { NUVRA_ENGINE_DEBUG_PORT: String(PORT) };
  const shot = (scene) => {
    const file = path.join(OUT, `real-${scene}-${dpi}.png`);
    spawnSync('import', ['-window', 'root', '-display', wine.env.DISPLAY, file]);
    console.log(file);
  };
  const open = async (url) => {
    wine.start(dir, 'Vormel.exe', [handOff(url)], env);
    const page = await connect(await waitFor(() => targetOf((t) => t.url === url), { timeout: 240000, message: url }));
    await waitFor(() => page.evaluate('document.readyState === "complete" && !document.hidden'), { timeout: 60000 });
    return page;
  };
  try {
    const game = await open(`${base}/game`);
    await game.evaluate(`window.open('/login', '_blank'), 1`, { userGesture: true });
    await waitFor(() => targetOf((t) => t.url === `${base}/login`), { timeout: 60000, message: 'the pop-up' });
    await sleep(2500);
    shot('popup-tab');

    const full = await open(`${base}/game?full`);
    await waitFor(() => full.evaluate('document.documentElement.requestFullscreen().then(() => 1)', { userGesture: true }), { timeout: 20000 });
    await sleep(2500);
    shot('full-screen');
    await full.evaluate('document.exitFullscreen().then(() => 1)').catch(() => {});
    full.close();

    // The tab's render process ends as a task manager's kill would (the engine's chrome://kill).
    const doomed = await open(`${crashBase}/game?crash`);
    doomed.send('Page.navigate', { url: 'chrome://kill' }).catch(() => {});
    doomed.close();
    await waitFor(() => targetOf((t) => t.url.startsWith('data:text/html')), { timeout: 60000, message: 'the crash page' })
      .catch((e) => console.error(e.message));
    await sleep(2500);
    shot('crashed-tab');
    game.close();
  } finally {
    await wine.stop();
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

(async () => {
  fs.mkdirSync(OUT, { recursive: true });
  const dpis = process.argv.slice(2).map(Number);
  for (const dpi of dpis.length ? dpis : [96, 144]) await scenes(dpi);
})().catch((e) => { console.error(e); process.exit(1); });
