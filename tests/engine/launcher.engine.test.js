'use strict';
// The launcher on the real engine under Wine, driven from outside through the engine's
// DevTools protocol: its page, its native functions, a worker report, maximise, exit.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { startWineProgram, appFolder, processesMatching, waitFor } = require('./wine');

const PORT = 9340;
const { NATIVE } = require('./launcher_functions');

test('the launcher shows its page on the real engine, with its native functions', { timeout: 600000 }, async (t) => {
  const dir = appFolder('launcher');
  const run = startWineProgram(dir, 'launcher.exe', [], { NUVRA_ENGINE_DEBUG_PORT: String(PORT) });
  t.after(() => run.stop());
  // Connect once the page's target exists: targets made after the connection are not attached.
  await waitFor(async () => {
    const targets = await (await fetch(`http://127.0.0.1:${PORT}/json/list`)).json();
    return targets.some((t) => t.url.endsWith('/launcherui/index.html'));
  }, { timeout: 240000, message: 'the launcher page among the engine\'s targets' });
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${PORT}`, { timeout: 30000 });
  t.after(() => browser.close().catch(() => {}));
  const page = await waitFor(() => browser.contexts().flatMap((c) => c.pages())
    .find((p) => p.url().endsWith('/launcherui/index.html')), { timeout: 120000, message: 'the launcher page' });
  await page.waitForFunction(() => typeof window.native_getversion === 'function', null, { timeout: 120000 });

  // The page is the one beside the program, as an escaped file: address.
  assert.match(page.url(), /^file:\/\/\/[A-Z]:\//);
  const names = await page.evaluate(() => Object.keys(window).filter((k) => k.startsWith('native_')).sort());
  assert.deepStrictEqual(names, NATIVE);
  assert.strictEqual(await page.evaluate(() => native_getversion()), '1.0.3.18');
  // The engine's Chromium release, not its library's own version, then the program's.
  assert.match(await page.evaluate(() => navigator.userAgent), / Chrome\/131\.0\.6778\.205 Safari\/537\.36 nuvra\/1\.0\.3\.18$/);
  const exe = await page.evaluate(() => native_getapppath(0) + 'launcher.exe');
  assert.strictEqual(await page.evaluate((f) => native_fileexists(f), exe), true);
  assert.strictEqual(await page.evaluate((f) => native_fileexists(f + '.missing'), exe), false);

  await t.test('a worker report reaches the page', async () => {
    const file = path.join(dir, 'probe.bin');
    fs.writeFileSync(file, 'abc');
    const report = await page.evaluate((f) => new Promise((resolve) => {
      const reports = [];
      window.md5done = (r) => { reports.push(r); if (r.code === 3 || r.code === 500) resolve(reports); };
      native_md5(f, 'g1', 'md5done');
    }), native(dir, 'probe.bin'));
    assert.deepStrictEqual(report.map((r) => r.code), [1, 3]);
    assert.strictEqual(report[1].md5, '900150983CD24FB0D6963F7D28E17F72');
  });

  await t.test('a remote page in a sub-frame has no native functions', async () => {
    const server = http.createServer((req, res) => res.end('<!doctype html><title>remote</title><p>remote'));
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    t.after(() => server.close());
    const url = `http://127.0.0.1:${server.address().port}/`;
    await page.evaluate((u) => { const f = document.createElement('iframe'); f.src = u; document.body.append(f); }, url);
    const frame = await waitFor(() => page.frames().find((f) => f.url() === url), { message: 'the remote frame' });
    await frame.waitForLoadState();
    assert.deepStrictEqual(await frame.evaluate(() => Object.keys(window).filter((k) => k.startsWith('native_'))), []);
  });

  await t.test('maximising tells the page', async () => {
    await page.evaluate(() => {
      window.zoomCalls = [];
      const original = window.IsZoomed;
      window.IsZoomed = (n) => { window.zoomCalls.push(n); if (original) original(n); };
      native_system_cmd('maxwindows');
    });
    await page.waitForFunction(() => window.zoomCalls.includes(1), null, { timeout: 30000 });
  });

  await t.test('a second start with two arguments is handed to this one and ends quietly', async () => {
    const pages = async () => (await (await fetch(`http://127.0.0.1:${PORT}/json/list`)).json())
      .filter((x) => x.type === 'page');
    const before = (await pages()).length;
    const second = run.wine.start(dir, 'launcher.exe', ['a', 'b']);
    const code = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r('timeout'), 120000))]);
    assert.strictEqual(code, 0, 'the second start ends by itself with 0');
    assert.strictEqual((await pages()).length, before, 'no window of the engine\'s own opened');
    assert.strictEqual(await page.evaluate(() => native_getversion()), '1.0.3.18', 'the page runs on');
  });

  await t.test('a later start that asks for a game (a desktop shortcut\'s) reaches the page, the id as given', async () => {
    await page.evaluate(() => {
      window.askedFor = [];
      window.lumiqOnStartRequest = (r) => window.askedFor.push(r.game);
    });
    const second = run.wine.start(dir, 'launcher.exe', ['--lumiq-play=Neon_2']);
    const code = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r('timeout'), 120000))]);
    assert.strictEqual(code, 0, 'the second start ends by itself with 0');
    await page.waitForFunction(() => window.askedFor.length > 0, null, { timeout: 30000 });
    assert.deepStrictEqual(await page.evaluate(() => window.askedFor), ['Neon_2']);
  });

  await t.test('exit ends every engine process and the daemon', async () => {
    const mine = new RegExp(path.basename(dir));  // this run's folder names its processes
    assert.ok(processesMatching(mine).length >= 2, 'the engine runs subprocesses');
    await page.evaluate(() => native_system_cmd('exitapp')).catch(() => {});
    await waitFor(() => processesMatching(mine).length === 0,
      { timeout: 60000, message: 'every launcher process and the daemon gone' });
  });
});

// The page's render process crashes (Page.crash). A launcher of its own, so nothing else depends on it.
test('the launcher page comes back after its render process crashed, with the same daemon',
  { timeout: 400000 }, async (t) => {
    const port = PORT + 1;
    const dir = appFolder('launcher');
    const run = startWineProgram(dir, 'launcher.exe', [], { NUVRA_ENGINE_DEBUG_PORT: String(port) });
    t.after(() => run.stop());
    const find = async (browser) => waitFor(async () => {
      for (const p of browser.contexts().flatMap((c) => c.pages())) {
        if (!p.url().endsWith('/launcherui/index.html')) continue;
        try {
          if (await p.evaluate(() => typeof window.native_rpcsecret === 'function')) return p;
        } catch { /* the old document, or not loaded yet */ }
      }
      return null;
    }, { timeout: 240000, message: 'the launcher page with its native functions' });
    await waitFor(async () => {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      return targets.some((x) => x.url.endsWith('/launcherui/index.html'));
    }, { timeout: 240000, message: 'the launcher page among the engine\'s targets' });
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout: 30000 });
    t.after(() => browser.close().catch(() => {}));
    const page = await find(browser);
    const secret = await page.evaluate(() => native_rpcsecret());
    assert.ok(secret, 'the page learns the daemon\'s secret');
    const daemon = processesMatching(/aria2c\.exe/).filter((p) => p.cmd.includes(path.basename(dir)));
    await page.evaluate(() => { window.beforeTheCrash = 1; });
    const ended = new Promise((resolve) => page.once('crash', resolve));
    const session = await page.context().newCDPSession(page);
    session.send('Page.crash').catch(() => {});  // the renderer goes before it answers
    await ended;
    // The launcher reloads its page; look it up afresh over a new connection.
    const again = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout: 30000 });
    t.after(() => again.close().catch(() => {}));
    const back = await find(again);
    assert.strictEqual(await back.evaluate(() => window.beforeTheCrash), undefined, 'a new document');
    assert.strictEqual(await back.evaluate(() => native_rpcsecret()), secret, 'the same daemon secret');
    const names = await back.evaluate(() => Object.keys(window).filter((k) => k.startsWith('native_')).sort());
    assert.deepStrictEqual(names, NATIVE);
    const daemonNow = processesMatching(/aria2c\.exe/).filter((p) => p.cmd.includes(path.basename(dir)));
    assert.deepStrictEqual(daemonNow.map((p) => p.pid), daemon.map((p) => p.pid), 'the daemon keeps running');
  });

// The Windows spelling of a file in the app folder, as the program sees it (Wine's Z: drive).
function native(dir, name) {
  return 'Z:' + path.join(dir, name).replace(/\//g, '\\');
}
