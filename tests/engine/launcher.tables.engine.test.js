'use strict';
// The launcher's behaviour tables on the real engine under Wine: its page driven over plain
// DevTools connections, its window and tray through a probe inside the same Wine session, and
// the way a player takes from the page to a game in the real game browser.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { REPO, wineEnvironment, appFolder, processesMatching, waitFor } = require('./wine');
const { devTools, connect } = require('./devtools');

const PORT = 9346;
const { targets, pageTargets } = devTools(PORT);
const SIM_BIN = path.join(REPO, 'build', 'win64', 'bin');
const { NATIVE } = require('./launcher_functions');

// The Windows spelling of a file of this machine, as the programs see it (Wine's Z: drive).
const win = (file) => 'Z:' + file.replace(/\//g, '\\');
const js = (v) => JSON.stringify(v);

test('the launcher\'s behaviour tables on the real engine', { timeout: 1500000 }, async (t) => {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.setHeader('content-type', 'text/html; charset=utf-8');
    // A remote frame whose own frame fails to load (nothing listens on port 1).
    if (req.url.startsWith('/outer')) return res.end('<!doctype html><title>outer</title><iframe src="http://127.0.0.1:1/inner"></iframe>');
    if (req.url.startsWith('/redirect')) {
      res.writeHead(302, { location: '/redirected' });
      return res.end();
    }
    // A game page tells the server, as long as it lives, whether it is shown.
    res.end(`<!doctype html><title>page ${req.url}</title><p>${req.url}<script>
      setInterval(() => fetch('/alive?' + encodeURIComponent(location.pathname + location.search) + '&' + document.visibilityState), 500);
      </script>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  const base = `http://127.0.0.1:${server.address().port}`;

  const dir = appFolder('launcher');
  const wine = wineEnvironment();
  t.after(async () => {
    await wine.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  // The page's folder of its own (not a link to the tree's), so that files can be put beside the page.
  fs.rmSync(path.join(dir, 'launcherui'));
  fs.cpSync(path.join(REPO, 'launcherui'), path.join(dir, 'launcherui'), { recursive: true });
  // No download daemon: its fixed port would collide with other tests, and nothing here needs it.
  fs.rmSync(path.join(dir, 'aria2c.exe'), { force: true });
  fs.writeFileSync(path.join(dir, 'cfg.ini'), '[channel]\r\nID=abc\r\n');
  for (const f of ['launcher_probe.exe', 'recorder.exe']) fs.copyFileSync(path.join(SIM_BIN, f), path.join(dir, f));
  fs.copyFileSync(path.join(dir, 'recorder.exe'), path.join(dir, 'game.exe'));
  // The game browser records its starts until the end-to-end subtest puts the real one back.
  fs.renameSync(path.join(dir, 'Vormel.exe'), path.join(dir, 'Vormel.real'));
  fs.copyFileSync(path.join(dir, 'recorder.exe'), path.join(dir, 'Vormel.exe'));
  const record = path.join(dir, 'record.txt');
  const recorded = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8') : '');
  const launcher = wine.start(dir, 'launcher.exe', [],
    { NUVRA_ENGINE_DEBUG_PORT: String(PORT), NUVRA_RECORD: win(record) });
  const probe = async (...args) => wine.start(dir, 'launcher_probe.exe', args).exited;
  // The programs the launcher started from its folder that still run (the recorders write as they end).
  const started = () => processesMatching(new RegExp(`${path.basename(dir)}.(game|Vormel)\\.exe`, 'i'));
  // Returns once the launcher's window has handled every message posted to it before: its answer
  // to its own size (window.IsZoomed), posted behind them, has reached the page.
  const windowCaughtUp = async () => {
    const before = await page.evaluate(`(() => { if (!window.sizesTold) { const told = window.IsZoomed;
      window.sizesTold = [0]; window.IsZoomed = (...a) => { window.sizesTold[0]++; return told && told(...a); }; }
      return window.sizesTold[0]; })()`);
    assert.strictEqual(await probe('post-size'), 0);
    await waitFor(async () => (await page.evaluate('window.sizesTold[0]')) > before,
      { timeout: 30000, message: 'the window\'s answer to its own size in the page' });
  };

  const page = await connect(await waitFor(async () => (await pageTargets()).find((x) => x.url.endsWith('/launcherui/index.html')),
    { timeout: 240000, message: 'the launcher page' }));
  t.after(() => page.close());
  await waitFor(() => page.evaluate('typeof native_getversion === "function"'), { timeout: 120000, message: 'the native functions' });
  const pageUrl = await page.evaluate('location.href');
  await page.evaluate('window.kept = "this document"');
  const sameDocument = async () => (await page.evaluate('location.href')) === pageUrl && (await page.evaluate('window.kept')) === 'this document';
  // How the engine tells the end of a navigation of the page or its frames: refused, its document
  // request ends cancelled; a data: address for the whole page the engine refuses itself, saying
  // so; let through, the frame navigates.
  const told = [];
  page.on((m) => { if (/^(Network\.loadingFailed|Log\.entryAdded|Page\.frameNavigated)$/.test(m.method)) told.push(m); });
  for (const domain of ['Page', 'Network', 'Log']) await page.send(`${domain}.enable`);
  const navigationEnded = (mark, what) => waitFor(() => told.slice(mark).some((m) =>
    (m.method === 'Network.loadingFailed' && m.params.type === 'Document')
    || (m.method === 'Log.entryAdded' && /navigate top frame to data URL/.test(m.params.entry.text))
    || m.method === 'Page.frameNavigated'), { timeout: 60000, message: `the end of ${what}` });

  await t.test('the answering functions, by their arguments', async () => {
    const folder = win(dir) + '\\';
    const cases = [
      ['native_getapppath(0)', folder],
      ['native_getapppath("1")', folder],  // anything that is not a whole number reads as 0
      ['native_getapppath(2.5)', folder],
      ['native_getapppath(true)', folder],
      ['native_getapppath(3) + "download\\\\" === native_getapppath(1)', true],
      ['native_getapppath(3) + "update\\\\" === native_getapppath(2)', true],
      ['/^[A-Z]:\\\\.+\\\\nuvra\\\\$/.test(native_getapppath(3))', true],
      ['native_getapppath(4)', undefined],
      ['native_getapppath(-1)', undefined],
      ['native_getapppath()', undefined],
      ['native_get_channel()', 'abc'],
      ['native_get_channel("x", 2)', 'abc'],  // arguments beyond those read are ignored
      ['/^\\d+\\.\\d+\\.\\d+\\.\\d+$/.test(native_getversion())', true],
      [`native_fileexists(${js(folder + 'launcher.exe')})`, true],
      [`native_fileexists(${js(folder + 'Bin')})`, false],  // a folder
      [`native_fileexists(${js(folder + 'missing.bin')})`, false],
      ['native_fileexists(42)', false],  // reads as the empty string
      ['native_fileexists()', undefined],
      [`native_isfileinuse(${js(folder + 'launcher.exe')})`, true],  // the running program
      [`native_isfileinuse(${js(folder + 'cfg.ini')})`, false],
      [`native_isfileinuse(${js(folder + 'missing.bin')})`, false],
      ['native_isfileinuse()', undefined],
      [`native_delfile(${js(folder + 'missing.bin')})`, false],
      ['native_delfile()', undefined],
      [`native_isrunning(${js(folder + 'launcher.exe')})`, true],  // its browser and other processes
      [`native_isrunning(${js(folder.toLowerCase() + '.\\LAUNCHER.EXE')})`, true],
      [`native_isrunning(${js(folder + 'cfg.ini')})`, false],
      [`native_isrunning(${js(folder + 'missing.exe')})`, false],
      ['native_isrunning()', undefined],
      ['/^[0-9a-f]{32}$/.test(native_rpcsecret())', true],  // written for the daemon, which is not started here
      ['["running", "port-busy", "restarting", "failed"].includes(native_daemonstate())', true],
      ['native_system_cmd()', undefined],
      ['native_md5()', undefined],
      // A shortcut is written in the render process: on the desktop, for an id that is one.
      ['/\\\\Desktop\\\\霓虹 街区\\.lnk$/.test(native_shortcut("neon", "霓虹/街区"))', true],
      ['native_shortcut("../x", "x")', undefined],
      ['native_shortcut("neon")', undefined],
      ['native_verify()', undefined],
      ['Object.keys(window).filter((k) => k.startsWith("native_")).sort().join()', NATIVE.join()],
    ];
    const wrong = [];
    for (const [expression, expected] of cases) {
      const got = await page.evaluate(expression);
      if (got !== expected) wrong.push(`${expression} gave ${js(got)}, not ${js(expected)}`);
    }
    assert.deepStrictEqual(wrong, []);

    // A folder as the page names it, with its trailing backslash: to the Recycle Bin, or at once;
    // a pattern or a list deletes nothing.
    const trash = (name) => fs.existsSync(path.join(wine.env.HOME, '.local/share/Trash/files', name));
    for (const name of ['old-game', 'old-package', 'kept']) {
      fs.mkdirSync(path.join(dir, name));
      fs.writeFileSync(path.join(dir, name, 'save.dat'), 'x');
    }
    const deletes = [
      [`native_delfile(${js(folder + 'old-game\\')})`, true, 'old-game', 'trash'],
      [`native_delfile(${js(folder + 'old-package\\')}, true)`, true, 'old-package', 'gone'],
      [`native_delfile(${js(folder + 'kept\\*.dat')}, true)`, false, 'kept', 'left'],
      [`native_delfile(${js(folder + 'kept\\save.dat' + '\0' + folder + 'old-game')}, true)`, false, 'kept', 'left'],
    ];
    for (const [expression, expected, name, where] of deletes) {
      assert.strictEqual(await page.evaluate(expression), expected, expression);
      assert.strictEqual(fs.existsSync(path.join(dir, name, where === 'left' ? 'save.dat' : '')), where === 'left', `${expression}: ${name}`);
      if (where !== 'left') assert.strictEqual(trash(name), where === 'trash', `${expression}: ${name} in the Recycle Bin`);
    }
    // The free space of the drive the folder is on, and what a folder holds.
    const free = await page.evaluate(`native_diskfree(${js(folder + 'not-yet\\')})`);
    const statfs = fs.statfsSync(dir);
    assert.ok(typeof free === 'number' && Math.abs(free - statfs.bavail * statfs.bsize) < 2 ** 30, `free space ${free}`);
    assert.strictEqual(await page.evaluate(`native_foldersize(${js(folder + 'kept\\')})`), 1);
    assert.strictEqual(await page.evaluate('native_diskfree("relative\\\\dir")'), undefined);
  });

  await t.test('native functions only in the launcher\'s own page; their requests leave through the main frame', async () => {
    fs.writeFileSync(path.join(dir, 'launcherui', 'local.html'), '<!doctype html><title>local</title><p>local');
    fs.writeFileSync(path.join(dir, 'local.html'), '<!doctype html><title>elsewhere</title><p>elsewhere');
    const url = (file) => 'file:///' + win(file).replace(/\\/g, '/');
    const frames = [
      ['file', `src = ${js(url(path.join(dir, 'launcherui', 'local.html')))}`, NATIVE.length],
      ['upper', `src = ${js(url(path.join(dir, 'LAUNCHERUI', 'local.html')))}`, NATIVE.length],
      ['elsewhere', `src = ${js(url(path.join(dir, 'local.html')))}`, 0],
      ['encoded', `src = ${js(url(path.join(dir, 'launcherui')) + '/%2E%2E/local.html')}`, 0],
      ['remote', `src = ${js(`${base}/framed`)}`, 0],
      ['blank', 'src = "about:blank"', 0],
      ['srcdoc', 'srcdoc = "<p>inline"', 0],
      ['data', 'src = "data:text/html,<p>data"', 0],
    ];
    for (const [name, assignment] of frames) {
      await page.evaluate(`new Promise((resolve) => { const f = document.createElement('iframe'); f.name = ${js(name)};
        f.onload = () => resolve(1); f.${assignment}; document.body.append(f); })`);
    }
    const natives = 'Object.keys(window).filter((k) => k.startsWith("native_")).length';
    const counts = {};
    for (const c of await page.frameContexts()) {
      const name = await page.evaluate('window.name', { contextId: c.id });
      if (frames.some(([n]) => n === name)) counts[name] = await page.evaluate(natives, { contextId: c.id });
    }
    // A frame of another site runs in a render process of its own: a target of its own.
    if (counts.remote === undefined) {
      const remote = await waitFor(async () => (await targets()).find((x) => x.url === `${base}/framed`),
        { timeout: 30000, message: 'the remote frame' });
      const frame = await connect(remote);
      try { counts.remote = await frame.evaluate(natives); } finally { frame.close(); }
    }
    assert.deepStrictEqual(counts, Object.fromEntries(frames.map(([n, , c]) => [n, c])));

    const local = (await page.frameContexts()).find((c) => c.url && c.url.endsWith('/launcherui/local.html'));
    await page.evaluate(`native_exec(${js(win(path.join(dir, 'game.exe')))}, "from-the-frame", 0)`, { contextId: local.id });
    await waitFor(() => recorded().includes('from-the-frame'), { timeout: 60000, message: 'the frame\'s request carried out' });
    await page.evaluate(`document.querySelectorAll('iframe').forEach((f) => f.remove())`);
  });

  await t.test('requests by their arguments: what runs and what is refused', async () => {
    fs.writeFileSync(record, '');
    const game = js(win(path.join(dir, 'game.exe')));
    // Each case that runs something leaves its own words in the record; the refused ones none.
    const cases = [
      [`native_exec(${game}, '--server 7 "two words"', 0)`, '--server 7 "two words"'],
      [`native_exec(${game}, 'third-not-read', 7.5)`, 'third-not-read'],
      [`native_exec(${game}, 'extra', 0, 'ignored')`, 'extra'],
      [`native_exec(42, 'a-number-for-the-file')`, null],
      ['native_exec()', null],
      ['native_open_url("abc", 1)', '-UYWJj'],  // the game browser with the address as Base64
      ['native_open_url("abd", 2)', null],  // no such mode
      ['native_open_url("abe", "1")', null],  // reads as mode 0: the default handler, no game browser
      ['native_open_url()', null],
    ];
    for (const [expression] of cases) assert.strictEqual(await page.evaluate(expression), undefined, expression);
    // A request that runs, last: the earlier ones have been carried out by the time it shows.
    await page.evaluate(`native_exec(${game}, 'the-last', 0)`);
    await waitFor(() => recorded().includes('the-last'), { timeout: 60000, message: 'the last request carried out' });
    for (const [expression, words] of cases.filter(([, w]) => w)) {
      await waitFor(() => recorded().includes(words), { timeout: 30000, message: `the effect of ${expression}` });
    }
    // Whatever the earlier requests started was started before the last one: once none of it runs,
    // all of it has written its record.
    await waitFor(() => started().length === 0, { timeout: 60000, message: 'the programs started from the folder ended' });
    const lines = recorded().split('\n').filter(Boolean);
    assert.strictEqual(lines.length, 2 * (cases.filter(([, w]) => w).length + 1), recorded());
    assert.match(recorded(), /Vormel\.exe" -UYWJj\n/);
    assert.ok(!/YWJk|YWJl/.test(recorded()), 'no game browser for another mode');
  });

  await t.test('window commands by their words, and hide and show through the tray', async () => {
    const refused = ['native_system_cmd(42)', 'native_system_cmd("Hideapp")', 'native_system_cmd(new String("hideapp"))',
      'native_system_cmd("hideapp ")', 'native_system_cmd()'];
    for (const expression of refused) await page.evaluate(expression);
    await page.evaluate('native_system_cmd("no-such-word")');
    // A request carried out after them: the browser process has handled the words, and what they
    // posted to the window the window has handled once it caught up.
    await page.evaluate(`native_exec(${js(win(path.join(dir, 'game.exe')))}, 'after-the-words', 0)`);
    await waitFor(() => recorded().includes('after-the-words'), { timeout: 60000, message: 'the request after the words carried out' });
    await windowCaughtUp();
    assert.strictEqual(await probe('visible'), 1, 'no refused word hides the window');

    for (const [how, show] of [['a click on the tray icon', ['tray-click']], ['the tray menu\'s 打开', ['tray-menu', '1']]]) {
      await page.evaluate('native_system_cmd("hideapp")');
      await waitFor(async () => (await probe('visible')) === 0, { timeout: 30000, message: 'the window hidden' });
      assert.ok(launcher.child.exitCode === null, 'hidden in the tray, not gone');
      assert.strictEqual(await probe(...show), 0);
      await waitFor(async () => (await probe('visible')) === 1, { timeout: 30000, message: `the window shown by ${how}` });
      assert.ok(await sameDocument(), 'the page keeps its state');
      const pages = (await targets()).filter((x) => x.type === 'page');
      assert.strictEqual(pages.length, 1, 'no second browser');
    }
  });

  await t.test('a tray balloon only while hidden; a click on it shows the window and hands the page its game as a string', async () => {
    await page.evaluate(`(() => { const own = window.NotifyClicked; window.clickedGames = [];
      window.NotifyClicked = (id) => { window.clickedGames.push([typeof id, id]); return own(id); }; return 1; })()`);
    // In view: no balloon. Refused: an id of another form, an empty text.
    await page.evaluate('native_notify("下载完成", "星落之境 下载完成", "starfall-shown")');
    await page.evaluate('native_system_cmd("hideapp")');
    await waitFor(async () => (await probe('visible')) === 0, { timeout: 30000, message: 'the window hidden' });
    for (const expression of ['native_notify("下载失败", "星落之境 下载失败", "star\\"fall")', 'native_notify("下载完成", "", "starfall")',
      'native_notify("下载完成", "星落之境 下载完成", "星落")']) await page.evaluate(expression);
    assert.strictEqual(await probe('balloon-click'), 0);
    await page.evaluate('native_notify("下载完成", "星落之境 下载完成", "starfall")');
    // The request may reach the window after a click sent at once: a click with no balloon does nothing.
    await waitFor(async () => (await probe('balloon-click')) === 0 && (await probe('visible')) === 1,
      { timeout: 30000, interval: 500, message: 'the window shown by a click on the balloon' });
    await waitFor(async () => (await page.evaluate('window.clickedGames.length')) > 0, { timeout: 10000, message: 'the page told' });
    assert.deepStrictEqual(await page.evaluate('window.clickedGames'), [['string', 'starfall']]);
    assert.strictEqual(await page.evaluate('window.Lumiq.store.data.selected'), 'starfall');
  });

  await t.test('keys typed reach the page whenever the window is activated again, without a click', async () => {
    // Real key presses through the X server. No window manager runs here: Wine itself activates a
    // window when the active one closes or a program brings its own to the front, and the keys go
    // to the focus of the active window. The X focus is put on the launcher's window, as a window
    // manager would; Wine takes nothing from that, so only its activation decides.
    const x = (...args) => execFileSync('xdotool', args, { env: wine.env }).toString().trim();
    const own = await waitFor(() => { try { return x('search', '--onlyvisible', '--name', '^Lumiq$'); } catch { return null; } },
      { timeout: 20000, message: 'the launcher\'s X window' });
    await page.evaluate(`(() => { const f = document.createElement('input'); f.id = 'typed';
      f.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647'; document.body.append(f); f.focus(); return 1; })()`);
    const typed = () => page.evaluate('document.getElementById("typed").value');
    const typeInto = async (keys, expected, message) => {
      x('windowfocus', '--sync', own);
      x('type', '--delay', '50', keys);
      await waitFor(async () => (await typed()) === expected, { timeout: 20000, message })
        .catch(async (e) => { throw new Error(`${e.message}: the field holds ${js(await typed())}`); });
    };
    const hasFocus = (focused, message) => waitFor(async () => (await page.evaluate('document.hasFocus()')) === focused,
      { timeout: 30000, message });
    // Another program comes to the front: Wine's own About box, closed by Esc.
    const otherProgram = async () => {
      const other = spawn('/usr/lib/wine/wine64', ['winver'], { env: wine.env, stdio: 'ignore' });
      const exited = new Promise((resolve) => other.on('exit', resolve));
      await hasFocus(false, 'the other program active');
      const its = await waitFor(() => { try { return x('search', '--onlyvisible', '--name', '^About Wine'); } catch { return null; } },
        { timeout: 30000, message: 'the other program\'s window' });
      await waitFor(() => x('getwindowfocus') === its, { timeout: 30000, message: 'the keys going to the other program' });
      return { child: other, its, exited };
    };

    await hasFocus(true, 'the launcher active');
    await typeInto('ab', 'ab', 'keys in the page\'s field');
    let other = await otherProgram();
    x('type', '--delay', '50', 'zz');  // to the other program, not the page
    x('key', 'Escape');
    await other.exited;
    await hasFocus(true, 'the launcher active again once the other program closed');
    await typeInto('cd', 'abcd', 'keys in the field after the other program closed');

    // Hidden in the tray while another program is in front, then shown again from the tray.
    await page.evaluate('native_system_cmd("hideapp")');
    await waitFor(async () => (await probe('visible')) === 0, { timeout: 30000, message: 'the window hidden' });
    other = await otherProgram();
    assert.strictEqual(await probe('tray-click'), 0);
    await hasFocus(true, 'the launcher active, shown again from the tray');
    await typeInto('ef', 'abcdef', 'keys in the field after the window was shown from the tray');
    other.child.kill();
    await other.exited;
    await page.evaluate('document.getElementById("typed").remove(), 1');
  });

  await t.test('the page\'s workers report to it', async () => {
    const collect = (call, callback) => page.evaluate(`new Promise((resolve) => {
      const reports = [];
      window[${js(callback)}] = (r) => { reports.push(r); if (r.code === 3 || r.code === 500) resolve(reports); };
      ${call};
    })`);
    fs.mkdirSync(path.join(dir, '测试'));
    fs.writeFileSync(path.join(dir, '测试', '星落 abc.bin'), 'abc');
    fs.writeFileSync(path.join(dir, 'empty.bin'), '');
    const md5 = [
      [path.join(dir, '测试', '星落 abc.bin'), [1, 3], '900150983CD24FB0D6963F7D28E17F72'],
      [path.join(dir, 'empty.bin'), [1, 3], 'D41D8CD98F00B204E9800998ECF8427E'],
      [path.join(dir, 'missing.bin'), [1, 500], ''],
    ];
    for (const [i, [file, codes, digest]] of md5.entries()) {
      const reports = await collect(`native_md5(${js(win(file))}, 'g${i}', 'md5done${i}')`, `md5done${i}`);
      assert.deepStrictEqual(reports.map((r) => r.code), codes, file);
      const last = reports[reports.length - 1];
      assert.deepStrictEqual([last.filename, last.gid, last.md5, last.progress], [win(file), `g${i}`, digest, codes[1] === 3 ? 100 : 0]);
      assert.strictEqual(last.msg, codes[1] === 3 ? 'MD5效验完成' : 'MD5效验失败');
    }

    // An archive with a folder, an empty folder and a file large enough for progress reports.
    execFileSync('python3', ['-c', `import zipfile, os, sys
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('sub/a.txt', 'hello from the archive\\n' * 20)
    z.writestr('e/', '')
    z.writestr('big.bin', os.urandom(6 << 20))
    for i in range(40): z.writestr('many/f%d.txt' % i, 'x' * i)
`, path.join(dir, 'game.zip')]);
    fs.writeFileSync(path.join(dir, 'notazip.zip'), 'plain text');
    const unzip = [
      ['game.zip', 'out', 3],
      ['missing.zip', 'out2', 500],
      ['notazip.zip', 'out3', 500],
    ];
    for (const [i, [archive, out, end]] of unzip.entries()) {
      const reports = await collect(
        `native_unzip(${js(win(path.join(dir, archive)))}, ${js(win(path.join(dir, out)))}, 'unzipped${i}')`, `unzipped${i}`);
      const codes = reports.map((r) => r.code);
      assert.strictEqual(codes[0], 1, archive);
      assert.strictEqual(codes[codes.length - 1], end, archive);
      assert.ok(codes.slice(1, -1).every((c) => c === 2), `${archive}: ${codes}`);
      const last = reports[reports.length - 1];
      assert.deepStrictEqual([last.filename, last.outpath, last.progress, last.msg],
        [win(path.join(dir, archive)), win(path.join(dir, out)), end === 3 ? 100 : 0, end === 3 ? '解压完成' : '解压失败']);
      if (end !== 3) continue;
      const progress = reports.filter((r) => r.code === 2).map((r) => r.progress);
      assert.ok(progress.length >= 1, 'progress is reported');
      assert.ok(progress.every((p, k) => p >= 0 && p <= 100 && (k === 0 || p >= progress[k - 1])), `progress ${progress}`);
      assert.strictEqual(fs.readFileSync(path.join(dir, out, 'sub', 'a.txt'), 'utf8'), 'hello from the archive\n'.repeat(20));
      assert.strictEqual(fs.statSync(path.join(dir, out, 'big.bin')).size, 6 << 20);
      assert.strictEqual(fs.readdirSync(path.join(dir, out, 'many')).length, 40);
    }

    // The check of a game's folder against the list its extraction wrote, and the rewrite of
    // only the files it found missing or changed; a file the game wrote is left as it is.
    const listed = win(path.join(dir, 'listed')), listing = win(path.join(dir, 'listed.files'));
    let reports = await collect(`native_unzip(${js(win(path.join(dir, 'game.zip')))}, ${js(listed)}, 'listedDone', '', ${js(listing)})`, 'listedDone');
    assert.strictEqual(reports[reports.length - 1].code, 3);
    fs.rmSync(path.join(dir, 'listed', 'many', 'f7.txt'));
    fs.writeFileSync(path.join(dir, 'listed', 'sub', 'a.txt'), 'changed by hand');
    fs.writeFileSync(path.join(dir, 'listed', 'save.dat'), 'the game wrote this');
    reports = await collect(`native_verify(${js(listed + '\\')}, ${js(listing)}, 'checked')`, 'checked');
    let last = reports[reports.length - 1];
    assert.deepStrictEqual([last.code, last.files, last.missing, last.changed, last.unreadable, last.refused],
      [3, 42, ['many\\f7.txt'], ['sub\\a.txt'], [], []]);
    reports = await collect(`native_unzip(${js(win(path.join(dir, 'game.zip')))}, ${js(listed)}, 'repaired', '', '', '', '', '', '', ${js('many\\f7.txt\nsub\\a.txt')})`, 'repaired');
    assert.strictEqual(reports[reports.length - 1].code, 3);
    assert.strictEqual(fs.readFileSync(path.join(dir, 'listed', 'sub', 'a.txt'), 'utf8'), 'hello from the archive\n'.repeat(20));
    assert.strictEqual(fs.readFileSync(path.join(dir, 'listed', 'many', 'f7.txt'), 'utf8'), 'x'.repeat(7));
    assert.strictEqual(fs.readFileSync(path.join(dir, 'listed', 'save.dat'), 'utf8'), 'the game wrote this');
    reports = await collect(`native_verify(${js(listed)}, ${js(win(path.join(dir, 'none.files')))}, 'unlisted')`, 'unlisted');
    last = reports[reports.length - 1];
    assert.deepStrictEqual([last.code, last.reason, last.msg], [500, 'no-listing', '游戏文件校验失败']);
  });

  await t.test('pop-ups are refused', async () => {
    await page.evaluate(`(() => {
      const links = document.createElement('div');
      links.id = 'links';
      links.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647;background:#fff';
      links.innerHTML = '<a id=blank target=_blank href=${base}/pop-blank>blank</a><br>' +
        '<a id=plain href=${base}/pop-clicked style="font-size:40px;display:block">plain</a>';
      document.body.append(links);
      return 1;
    })()`);
    const at = await page.evaluate(`(() => { const r = document.getElementById('plain').getBoundingClientRect();
      return [r.left + 10, r.top + r.height / 2]; })()`);
    const tries = [
      ['window.open in a new tab', () => page.evaluate(`window.open('${base}/pop-open', '_blank')`, { userGesture: true })],
      ['window.open as a pop-up', () => page.evaluate(`window.open('${base}/pop-popup', 'p', 'width=300,height=200')`, { userGesture: true })],
      ['a target=_blank link', () => page.evaluate(`document.getElementById('blank').click()`, { userGesture: true })],
      ['a middle click on a link', () => page.click(at[0], at[1], { button: 'middle' })],
      ['a ctrl click on a link', () => page.click(at[0], at[1], { modifiers: 2 })],
      ['a shift click on a link', () => page.click(at[0], at[1], { modifiers: 8 })],
    ];
    // Last, a pop-up the page waits for: its answer comes from the browser process once it has
    // decided on every request the frame sent before, and made whatever window it let through.
    tries.push(['window.open once more, after the others', () => page.evaluate(`window.open('${base}/pop-last', '_blank')`, { userGesture: true })]);
    for (const [how, attempt] of tries) {
      const opened = await attempt();
      assert.ok(opened === null || opened === undefined, `${how}: ${js(opened)}`);
      assert.strictEqual(await page.evaluate('1 + 1'), 2, `${how}: the page answers`);
    }
    assert.deepStrictEqual((await targets()).filter((x) => x.type === 'page').map((x) => x.url), [pageUrl]);
    assert.deepStrictEqual(hits.filter((h) => h.startsWith('/pop')), [], 'no pop-up loaded anything');
    assert.ok(await sameDocument());
    await page.evaluate(`document.getElementById('links').remove()`);
  });

  await t.test('a Picture-in-Picture window of the page is refused', async () => {
    assert.strictEqual(await page.evaluate('typeof documentPictureInPicture'), 'object', 'the engine offers the API');
    const outcome = await page.evaluate(`documentPictureInPicture.requestWindow({ width: 320, height: 240 })
      .then((w) => { w.document.body.innerHTML = '<p>own window'; return 'opened'; }, (e) => 'refused: ' + e.name)`,
    { userGesture: true });
    // The refusal is the browser process's answer: no window of it came or comes.
    assert.match(outcome, /^refused/);
    assert.deepStrictEqual((await targets()).filter((x) => x.type === 'page').map((x) => x.url), [pageUrl]);
    assert.strictEqual(await page.evaluate('documentPictureInPicture.window'), null);
    assert.ok(await sameDocument());
  });

  await t.test('a page that is not the launcher\'s, in the main frame or a frame, gets nothing; a share is never opened', async () => {
    // Each page tells the server that it loaded, and with how many native functions.
    const telling = (name) => `<!doctype html><title>${name}</title><p>${name}<script>
      new Image().src = ${js(base)} + '/loaded?${name}&' + Object.keys(window).filter((k) => k.startsWith('native_')).length;
      </script>`;
    fs.writeFileSync(path.join(dir, 'elsewhere.html'), telling('elsewhere'));
    // Wine opens a share's files from the prefix's dosdevices\unc: a share that answers, were it asked.
    const share = path.join(wine.env.WINEPREFIX, 'dosdevices', 'unc', 'fileserver', 'share');
    fs.mkdirSync(share, { recursive: true });
    for (const name of ['unc-main', 'unc-frame', 'unc-slashes']) fs.writeFileSync(path.join(share, `${name}.html`), telling(name));
    const elsewhere = 'file:///' + win(path.join(dir, 'elsewhere.html')).replace(/\\/g, '/');
    const attempts = [
      ['a share\'s page, by the page', `location.href = 'file://fileserver/share/unc-main.html'`],
      ['a share\'s page in a frame', `(() => { const f = document.createElement('iframe');
        f.src = 'file://fileserver/share/unc-frame.html'; document.body.append(f); })()`],
      ['a share\'s page spelt with four slashes, in a frame', `(() => { const f = document.createElement('iframe');
        f.src = 'file:////fileserver/share/unc-slashes.html'; document.body.append(f); })()`],
      ['a local page elsewhere, by the page', `location.href = ${js(elsewhere)}`],
      ['a local page elsewhere, by the engine', { url: elsewhere }],
    ];
    for (const [what, how] of attempts) {
      await page.evaluate('window.kept = "this document", 1').catch(() => {});
      const mark = told.length;
      if (typeof how === 'string') await page.evaluate(`${how}, 1`, { userGesture: true }).catch(() => {});
      else await page.send('Page.navigate', how).catch(() => {});
      await navigationEnded(mark, what);
      // Refused, or turned back: either way the launcher's page with its functions.
      await waitFor(async () => (await page.evaluate('[location.href, typeof native_getversion]').catch(() => null))
        ?.join() === [pageUrl, 'function'].join(), { timeout: 60000, message: `the launcher's page after ${what}` });
    }
    // A page that reports itself last, through the same server: the reports before it have come.
    await page.evaluate(`new Image().src = ${js(base)} + '/loaded?last', 1`);
    await waitFor(() => hits.includes('/loaded?last'), { timeout: 30000, message: 'the last report' });
    assert.deepStrictEqual(hits.filter((h) => h.startsWith('/loaded?') && h !== '/loaded?last'), [], 'no such page loaded');
    assert.strictEqual(await probe('message-box'), 0, 'no message box');
    await page.evaluate(`document.querySelectorAll('iframe').forEach((f) => f.remove()), 1`);
  });

  await t.test('a frame of a remote frame failing to load is its own business', async () => {
    const mark = hits.length;
    await page.evaluate(`new Promise((resolve) => { const f = document.createElement('iframe'); f.id = 'outer';
      f.onload = () => resolve(1); f.src = ${js(`${base}/outer`)}; document.body.append(f); })`);
    await waitFor(() => hits.slice(mark).includes('/outer'), { timeout: 30000, message: 'the remote frame' });
    // Its own frame's failure is reported to the launcher as the error page commits; once the
    // window has caught up with what that report posted to it, a box would be up.
    const outerTarget = await waitFor(async () => (await targets()).find((x) => x.url === `${base}/outer`),
      { timeout: 30000, message: 'the remote frame\'s target' });
    const outer = await connect(outerTarget);
    try {
      await waitFor(async () => ((await outer.send('Page.getFrameTree')).frameTree.childFrames || [])
        .some(({ frame }) => (frame.unreachableUrl || '').endsWith('/inner') || frame.url.startsWith('chrome-error:')),
      { timeout: 30000, message: 'the inner frame\'s error page' });
    } finally {
      outer.close();
    }
    await windowCaughtUp();
    assert.strictEqual(await probe('message-box'), 0, 'no message box');
    assert.strictEqual(await probe('visible'), 1);
    assert.ok(launcher.child.exitCode === null, 'the launcher runs');
    assert.ok(await sameDocument());
    await page.evaluate(`document.getElementById('outer').remove(), 1`);
  });

  await t.test('the main frame stays on the launcher\'s local page', async () => {
    // Refused: the page stays as it was. Turned back: the engine asks nothing before it, so the
    // launcher loads its own page again, with its native functions.
    const away = [
      ['a remote page', `location.href = '${base}/phish'`, 'refused'],
      ['a redirect', `location.href = '${base}/redirect'`, 'refused'],
      ['a form sent to a remote page', `(() => { const f = document.createElement('form'); f.action = '${base}/form';
        f.method = 'post'; document.body.append(f); f.submit(); })()`, 'refused'],
      ['a data: page', `location.href = 'data:text/html,<b>x</b>'`, 'refused'],
      ['a remote page, by the engine', { url: `${base}/by-the-engine` }, 'refused'],
      ['about:blank', `location.href = 'about:blank'`, 'turned back'],
      ['about:blank with a query', `location.href = 'about:blank?x'`, 'turned back'],
      ['about:blank, by the engine', { url: 'about:blank' }, 'turned back'],
    ];
    for (const [what, how, outcome] of away) {
      await page.evaluate('window.kept = "this document", 1');
      const mark = told.length;
      if (typeof how === 'string') await page.evaluate(`${how}, 1`, { userGesture: true }).catch(() => {});
      else await page.send('Page.navigate', how).catch(() => {});
      if (outcome === 'refused') {
        await navigationEnded(mark, what);
        assert.ok(await sameDocument(), `after ${what}`);
        continue;
      }
      await waitFor(async () => (await page.evaluate('[location.href, window.kept, typeof native_getversion]').catch(() => null))
        ?.join() === [pageUrl, undefined, 'function'].join(), { timeout: 60000, message: `the launcher's page back after ${what}` });
    }
    assert.deepStrictEqual(hits.filter((h) => /^\/(phish|redirect|form|by-the-engine)/.test(h)), [], 'nothing was asked of the server');
    assert.strictEqual(await probe('visible'), 1, 'no message box closed the window');
    // Another local page is fine.
    await page.evaluate(`location.href = location.href + '?again', 1`);
    await waitFor(async () => (await page.evaluate('location.href').catch(() => '')) === pageUrl + '?again',
      { timeout: 60000, message: 'the local page loaded again' });
    await waitFor(() => page.evaluate('typeof native_getversion === "function"').catch(() => false),
      { timeout: 60000, message: 'the native functions again' });
  });

  await t.test('dropped files are refused; text reaches the page', async () => {
    fs.writeFileSync(path.join(dir, 'evil.html'), '<!doctype html><title>dropped</title><p>dropped');
    await page.evaluate(`(() => { window.drops = [];
      for (const type of ['dragenter', 'drop']) document.addEventListener(type, (e) => { e.preventDefault();
        window.drops.push(type + ':' + [...e.dataTransfer.types].join('|')); });
      document.addEventListener('dragover', (e) => e.preventDefault());
      return 1; })()`);
    // The probe's exit code is the effect the window accepted; 0 refuses the drop.
    assert.notStrictEqual(await probe('drop-text', 'some words'), 0, 'text is taken');
    await waitFor(() => page.evaluate('window.drops.includes("drop:text/plain")'), { timeout: 30000, message: 'the text dropped in the page' });
    await page.evaluate('window.drops = [], 1');
    assert.strictEqual(await probe('drop', win(path.join(dir, 'evil.html'))), 0, 'a file is refused');
    // A text dropped after it reaches the page once the file's drag is over.
    assert.notStrictEqual(await probe('drop-text', 'after the file'), 0);
    await waitFor(() => page.evaluate('window.drops.includes("drop:text/plain")'), { timeout: 30000, message: 'the text dropped after the file' });
    assert.deepStrictEqual(await page.evaluate('window.drops.filter((d) => !d.endsWith(":text/plain"))'), [], 'the page saw no file');
    assert.strictEqual(await page.evaluate('location.search'), '?again');
  });

  await t.test('end to end: the page opens a game in the real game browser, then a second in a tab of it', async () => {
    fs.rmSync(path.join(dir, 'Vormel.exe'));
    fs.renameSync(path.join(dir, 'Vormel.real'), path.join(dir, 'Vormel.exe'));
    const vormels = () => processesMatching(/Vormel\.exe/).filter((p) => p.cmd.includes(path.basename(dir)));
    const browsers = () => vormels().filter((p) => !p.cmd.includes('--type='));
    const alive = (game, state) => hits.some((h) => h.startsWith(`/alive?${encodeURIComponent(game)}&${state}`));
    const first = '/game?id=starfall&v=1.1';
    await page.evaluate(`native_open_url(${js(base + first)}, 1)`);
    await waitFor(() => alive(first, 'visible'),
      { timeout: 300000, message: 'the game shown in the game browser' });
    const running = browsers();
    assert.strictEqual(running.length, 1, running.map((p) => p.cmd).join('\n'));
    assert.ok(running[0].cmd.includes(`-U${Buffer.from(base + first, 'latin1').toString('base64')}`), running[0].cmd);

    await page.evaluate(`native_open_url(${js(`${base}/game?id=second`)}, 1)`);
    await waitFor(() => alive('/game?id=second', 'visible'), { timeout: 240000, message: 'the second game shown' });
    // The first game lives on behind it (a tab, not a page replaced), in the same game browser,
    // which the second start left.
    const mark = hits.length;
    await waitFor(() => hits.slice(mark).some((h) => h.startsWith(`/alive?${encodeURIComponent(first)}&`)),
      { timeout: 60000, message: 'the first game alive in a tab of its own' });
    await waitFor(() => browsers().length === 1, { timeout: 120000, message: 'the second start gone' });
    assert.strictEqual(browsers()[0].pid, running[0].pid, 'the same game browser');
  });

  await t.test('exit from the tray ends the launcher and leaves the game browser', async () => {
    assert.strictEqual(await probe('tray-menu', '3'), 0);
    await waitFor(() => launcher.child.exitCode !== null, { timeout: 120000, message: 'the launcher ended' });
    assert.strictEqual(launcher.child.exitCode, 0);
  });
});
