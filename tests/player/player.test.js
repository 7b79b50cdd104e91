'use strict';
// The player's path on the launcher as users get it: the release's 64-bit folder on the real
// engine under Wine, its own aria2c.exe and 7z.dll, a local platform serving the catalogue and
// the packages, and the page clicked at its controls. Each row is one thing a player does or
// meets; they run in order on one Wine environment, sharing a launcher where they can.
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { makeZip, md5Hex, randomBytes } = require('../page/harness');
const { GameServer } = require('./server');
const { releaseFolder, environment, install, kill, Launcher, buildGame, waitFor, sleep } = require('./player');

const MiB = 1024 * 1024;
const DEBUG_PORT = 9360;
const DAEMON_PORT = 51324;

let tmp, server, envir, installed, launcher, gameExe;
const catalog = {};   // id -> catalogue entry

// A game's package: its program, the version it says, and data of the given size (incompressible,
// so the package is as large as what it unpacks to).
function pkg(version, dataBytes, { damage = false } = {}) {
  const entries = [
    { name: 'game.exe', data: gameExe, store: true },
    { name: 'version.txt', data: version },
    { name: 'data/', data: '' },
  ];
  if (damage) {
    // Compressible data whose deflated bytes are spoilt in the middle: the digest the catalogue
    // gives is the damaged file's, so the download checks out and only unpacking finds it.
    const lines = [];
    for (let n = 0, size = 0; size < dataBytes; n++) { const l = `line ${n * 7919 % 1000003} of the level\n`; lines.push(l); size += l.length; }
    entries.push({ name: 'data/level.txt', data: Buffer.from(lines.join('')) });
  } else {
    entries.push({ name: 'data/level.bin', data: randomBytes(dataBytes), store: true });
  }
  const zip = makeZip(entries);
  if (damage) {
    const at = zip.indexOf(Buffer.from('data/level.txt')) + 'data/level.txt'.length;
    for (let i = at + 20000; i < at + 20400; i++) zip[i] ^= 0x5a;
  }
  return zip;
}

function offer(id, name, version, zip, { rate = 0, holdAt = null } = {}) {
  const file = `${id}-${version}.zip`;
  server.setFile(file, zip, { rate, holdAt });
  catalog[id] = { id, name, url: server.url(file), size: zip.length, md5: md5Hex(zip), package: 'zip', exe: 'game.exe', version, file };
  server.catalog = { games: Object.values(catalog).map(({ file: _f, ...e }) => e) };
}

// The game's folders and files as this machine sees them.
const nuvra = (...p) => path.join(envir.documents, 'nuvra', ...p);
const exists = (p) => fs.existsSync(p);
const fileOf = (id) => nuvra('download', id, catalog[id].file);

// Waits for the game to come to rest: installed (its main button says 开始游戏) or failed
// (an error shown). Answers what the page shows then.
async function settled(id, { timeout = 120000 } = {}) {
  return waitFor(async () => {
    const g = await launcher.game(id);
    return g.error || g.primary === '开始游戏' ? g : null;
  }, { timeout, interval: 500, message: `${id} installed or failed` });
}

async function installedOk(id, timeout) {
  const g = await settled(id, { timeout });
  assert.strictEqual(g.error, '', `${id} failed: ${g.error}`);
  return g;
}

// Ends the launcher by its close button (and 退出 when it asks, with work under way) and waits
// until it and its daemon are gone.
async function quit() {
  await launcher.settle();
  await launcher.click('.win-btn[data-cmd=exitapp]');
  const asks = await waitFor(async () => (!launcher.processes('launcher.exe').length && 'gone') ||
    ((await launcher.page.evaluate('!!document.querySelector(".modal [data-role=exit]")').catch(() => false)) && 'asks'),
  { timeout: 30000, message: 'the launcher to end or ask' });
  if (asks === 'asks') await launcher.click('.modal [data-role=exit]');
  await waitFor(() => !launcher.processes('launcher.exe').length && !launcher.processes('aria2c.exe').length,
    { timeout: 60000, message: 'the launcher and its daemon gone' });
  launcher.close();
}

const online = () => launcher.page.evaluate('document.querySelector("#sb-daemon").getAttribute("data-state") === "online"');

// A row starts from a launcher whose page is connected to its daemon: one that an earlier row
// left without (a daemon killed and never brought back) is ended and started again, so each
// row shows its own fault and not the one before.
async function ready() {
  try {
    await launcher.settle();
    await waitFor(online, { timeout: 15000, message: 'the daemon connected' });
    return;
  } catch { /* started again below */ }
  console.log('# the launcher had no daemon for the next row: started again');
  await quit().catch(() => {});
  kill(launcher.processes('launcher.exe').concat(launcher.processes('aria2c.exe')).map((p) => p.pid));
  await restart();
  await waitFor(online, { timeout: 60000, message: 'the daemon connected after a new start' });
}

// The platform's catalogue has replaced the bundled one in the list.
function listed() {
  const ids = JSON.stringify(Object.keys(catalog));
  return waitFor(() => launcher.page.evaluate(`${ids}.every((id) => document.querySelector('.game-item[data-id="' + id + '"]'))`),
    { timeout: 60000, message: 'the platform\'s catalogue in the list' });
}

async function restart() {
  launcher.close();
  launcher = new Launcher(envir, installed, DEBUG_PORT);
  await launcher.start();
  await listed();
}

// Waits until no game downloads, checks or unpacks: what an earlier row left running has ended
// before a row that measures the disk.
function quiet() {
  return waitFor(() => launcher.page.evaluate(`Array.from(document.querySelectorAll('.game-item .gi-status'))
    .every((e) => !/正在|校验中|安装中|等待|排队/.test(e.textContent))`), { timeout: 120000, interval: 500, message: 'every game at rest' });
}

// One row: a launcher ready for it (unless it sees to that itself), what the page says from its
// start on, and a screenshot at its end, whatever the end.
function row(shot, title, { timeout = 120000, todo, disk = false, fresh = true } = {}, fn) {
  test(title, { timeout, todo }, async (t) => {
    if (disk && !envir.mounted) { t.skip(`no small filesystem for Documents: ${envir.why}`); return; }
    if (fresh) await ready();
    const mark = await launcher.mark().catch(() => 0);
    try {
      await fn({ said: () => launcher.said(mark) });
    } finally {
      await launcher.shot(shot).catch(() => {});
    }
  });
}

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'lumiq-player-'));
  const release = releaseFolder();
  gameExe = buildGame(path.join(tmp, 'game.exe'));
  server = new GameServer();
  await server.start();
  offer('starter', '起点', '1.0', pkg('1', 2 * MiB));
  offer('pausable', '暂停之谷', '1.0', pkg('1', 6 * MiB), { rate: 1 * MiB });
  offer('survivor', '幸存者', '1.0', pkg('1', 14 * MiB), { rate: 0.6 * MiB });
  offer('broken', '破损之书', '1.0', pkg('1', 1 * MiB, { damage: true }));
  offer('bigdl', '巨石', '1.0', pkg('1', 24 * MiB));
  offer('bigunpack', '深渊', '1.0', pkg('1', 14 * MiB));
  offer('quitter', '归途', '1.0', pkg('1', 8 * MiB), { rate: 1 * MiB, holdAt: 3 * MiB });
  offer('crasher', '断线', '1.0', pkg('1', 8 * MiB), { rate: 1 * MiB, holdAt: 3 * MiB });
  envir = environment({ mountMiB: 256 });
  installed = install(envir, release, `${server.base}/catalog.json`);
  launcher = new Launcher(envir, installed, DEBUG_PORT);
  await launcher.start();
  await listed();
});

after(async () => {
  if (launcher) launcher.close();
  if (envir) await envir.stop();
  if (server) await server.stop();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

row('install', 'install: a click on 下载游戏 downloads, checks and unpacks the game', {}, async () => {
  await launcher.select('starter');
  await launcher.primary('starter', '下载游戏');
  await installedOk('starter', 90000);
  assert.ok(exists(nuvra('update', 'starter', 'game.exe')), 'the game\'s program in its folder');
  assert.strictEqual(fs.readFileSync(nuvra('update', 'starter', 'version.txt'), 'utf8'), '1');
  assert.strictEqual((await launcher.game('starter')).entry, '已安装');
});

row('install-package', 'install: the package does not stay once the game is unpacked', { fresh: false }, async () => {
  assert.ok(!exists(fileOf('starter')), `${catalog.starter.file} still in the download folder`);
});

row('play', 'play: 开始游戏 runs the game\'s program', { timeout: 60000 }, async () => {
  await launcher.select('starter');
  await launcher.primary('starter', '开始游戏');
  const played = nuvra('update', 'starter', 'played.txt');
  await waitFor(() => fs.readFileSync(played, 'utf8').includes('version 1'), { timeout: 45000, message: 'the game to write played.txt' });
  assert.match(fs.readFileSync(nuvra('update', 'starter', 'save.dat'), 'utf8'), /played version 1/);
});

row('pause-resume', 'pause and resume: the download stops, then goes on from where it was', { timeout: 150000 }, async () => {
  const file = catalog.pausable.file;
  await launcher.select('pausable');
  await launcher.primary('pausable', '下载游戏');
  await waitFor(() => server.sentOf(file) >= 2 * MiB, { timeout: 30000, message: '2 MiB sent' });
  await launcher.primary('pausable', '暂停');
  await waitFor(async () => (await launcher.game('pausable')).primary === '继续下载', { message: 'the page to offer 继续下载' });
  // The daemon lets go of the server: every connection for the file ends.
  await waitFor(() => server.requestsOf(file).every((r) => r.ended), { timeout: 15000, message: 'the connection closed' });
  const sent = server.sentOf(file), count = server.requestsOf(file).length;
  assert.ok((await launcher.game('pausable')).entry.startsWith('已暂停'));
  await launcher.shot('paused');
  await launcher.primary('pausable', '继续下载');
  await waitFor(() => server.requestsOf(file).length > count, { timeout: 20000, message: 'a new request after 继续下载' });
  await installedOk('pausable', 90000);
  const again = server.requestsOf(file).slice(count).reduce((n, r) => n + r.sent, 0);
  assert.ok(again <= catalog.pausable.size - sent + 1.5 * MiB, `${again} bytes sent after 继续下载, ${sent} of ${catalog.pausable.size} before`);
});

row('steady', 'a download runs on without breaks (no pauses of the page\'s own)', { timeout: 60000 }, async () => {
  const file = catalog.survivor.file;
  await launcher.select('survivor');
  await launcher.primary('survivor', '下载游戏');
  await waitFor(() => server.requestsOf(file).length, { timeout: 20000, message: 'the download to start' });
  // Long enough for a pause of the page's every 15 s to show.
  await sleep(20000);
  assert.deepStrictEqual(server.requestsOf(file).map((r) => r.start), [0], 'one connection from the start, never dropped');
});

row('daemon-killed', 'the daemon killed: it comes back and the download completes', { timeout: 150000, fresh: false }, async () => {
  const file = catalog.survivor.file;
  const before = launcher.processes('aria2c.exe').map((p) => p.pid);
  assert.ok(before.length, 'the daemon runs');
  assert.ok(server.requestsOf(file).some((r) => !r.ended), 'survivor downloads');
  const count = server.requestsOf(file).length, sent = server.sentOf(file);
  kill(before);
  await waitFor(() => launcher.processes('aria2c.exe').some((p) => !before.includes(p.pid)), { timeout: 45000, message: 'a new daemon' });
  await waitFor(() => server.requestsOf(file).length > count, { timeout: 45000, message: 'the download asked for again' });
  await installedOk('survivor', 90000);
  const again = server.requestsOf(file).slice(count).reduce((n, r) => n + r.sent, 0);
  console.log(`# the daemon killed with ${sent} of ${catalog.survivor.size} bytes sent; ${again} bytes sent after`);
});

row('damaged', 'a damaged archive: the install fails and says the package is damaged', { timeout: 120000 }, async ({ said }) => {
  await launcher.select('broken');
  await launcher.primary('broken', '下载游戏');
  const g = await settled('broken', { timeout: 90000 });
  assert.notStrictEqual(g.primary, '开始游戏', 'not shown as installed');
  assert.notStrictEqual(g.entry, '已安装');
  assert.match(g.error, /损坏/, `the words: ${g.error}`);
});

row('update', 'update: the new version replaces the old folder, and the game\'s saves stay', { timeout: 180000 }, async () => {
  offer('starter', '起点', '2.0', pkg('2', 2 * MiB));
  const asked = server.requestsOf('catalog.json').length;
  await launcher.click('#btn-settings');
  await launcher.click('.modal button', { text: '立即刷新' });
  await waitFor(() => server.requestsOf('catalog.json').length > asked, { message: 'the catalogue read again' });
  await launcher.click('.modal [aria-label="关闭"]');
  await launcher.select('starter');
  await waitFor(async () => (await launcher.game('starter')).secondary.includes('更新'), { timeout: 30000, message: '更新 offered' });
  await launcher.secondary('更新');
  await waitFor(async () => {
    const g = await launcher.game('starter');
    return g.error || (g.where.includes('2.0') && g.entry === '已安装');
  }, { timeout: 120000, interval: 500, message: 'version 2.0 installed' });
  assert.strictEqual((await launcher.game('starter')).error, '');
  const wrong = [];
  if (fs.readFileSync(nuvra('update', 'starter~2', 'version.txt'), 'utf8') !== '2') wrong.push('version 2 is not in starter~2');
  if (exists(nuvra('update', 'starter'))) wrong.push(`the old folder is still there: ${fs.readdirSync(nuvra('update', 'starter')).join(', ')}`);
  if (!exists(nuvra('update', 'starter~2', 'save.dat'))) wrong.push('save.dat is not in the new folder');
  assert.deepStrictEqual(wrong, []);
  // The new version plays on the old version's save.
  await launcher.primary('starter', '开始游戏');
  await waitFor(() => fs.readFileSync(nuvra('update', 'starter~2', 'played.txt'), 'utf8').includes('version 2'),
    { timeout: 45000, message: 'version 2 played' });
  assert.match(fs.readFileSync(nuvra('update', 'starter~2', 'save.dat'), 'utf8'), /played version 1\nplayed version 2/);
});

row('uninstall', 'uninstall: 卸载 removes the game\'s files', { timeout: 60000 }, async ({ said }) => {
  await launcher.select('starter');
  await launcher.secondary('卸载');
  await launcher.confirm();
  await waitFor(async () => (await launcher.game('starter')).primary === '下载游戏' || /没能删除/.test(await said()),
    { timeout: 30000, message: 'the game uninstalled or a refusal' });
  const left = ['update/starter', 'update/starter~2', 'download/starter'].filter((p) => {
    const f = nuvra(...p.split('/'));
    return exists(f) && (fs.statSync(f).isFile() || fs.readdirSync(f).length);
  });
  assert.deepStrictEqual(left, [], 'the game\'s folders are empty or gone');
  assert.strictEqual((await launcher.game('starter')).primary, '下载游戏');
});

// A file that takes all but `leave` bytes of the Documents filesystem; answers what frees it.
function fill(leave) {
  const filler = path.join(envir.home, 'filler.bin');
  fs.rmSync(filler, { force: true });
  execFileSync('fallocate', ['-l', String(Math.max(0, envir.free() - leave)), filler]);
  return () => fs.rmSync(filler, { force: true });
}

// The games installed now, and a check that they are still whole.
function installedGames() {
  const ids = Object.keys(catalog).filter((id) => exists(nuvra('update', id, 'game.exe')));
  const sizes = ids.map((id) => fs.statSync(nuvra('update', id, 'data', fs.readdirSync(nuvra('update', id, 'data'))[0])).size);
  return () => ids.filter((id, i) => {
    try { return !exists(nuvra('update', id, 'game.exe')) || fs.statSync(nuvra('update', id, 'data', fs.readdirSync(nuvra('update', id, 'data'))[0])).size !== sizes[i]; } catch { return true; }
  });
}

row('disk-full-download', 'the disk full at download: said before it starts, nothing lost, and it installs once space is freed',
  { timeout: 240000, disk: true }, async ({ said }) => {
    await quiet();
    const damaged = installedGames();
    const free = fill(10 * MiB);
    try {
      await launcher.select('bigdl');
      await launcher.primary('bigdl', '下载游戏');
      const g = await settled('bigdl', { timeout: 60000 });
      await launcher.shot('disk-full-download-said');
      assert.match(`${g.error}\n${await said()}`, /空间/, 'the page says the disk lacks space');
      assert.ok(envir.free() > 8 * MiB, `the download filled the disk (${envir.free()} bytes left)`);
      assert.deepStrictEqual(damaged(), [], 'the games installed before are whole');
    } finally {
      free();
    }
    await launcher.click('#detail [data-role=primary]');
    await installedOk('bigdl', 90000);
  });

row('disk-full-unpack', 'the disk full at unpack: said, nothing half-written shown as installed, and a retry installs',
  { timeout: 240000, disk: true }, async ({ said }) => {
    await quiet();
    const damaged = installedGames();
    // Room for the package but not for what it unpacks to.
    const free = fill(20 * MiB);
    try {
      await launcher.select('bigunpack');
      await launcher.primary('bigunpack', '下载游戏');
      const g = await settled('bigunpack', { timeout: 90000 });
      await launcher.shot('disk-full-unpack-said');
      assert.notStrictEqual(g.primary, '开始游戏', 'not shown as installed');
      assert.match(`${g.error}\n${await said()}`, /空间/, 'the page says the disk lacks space');
      assert.deepStrictEqual(damaged(), [], 'the games installed before are whole');
    } finally {
      free();
    }
    await launcher.click('#detail [data-role=primary]');
    await installedOk('bigunpack', 90000);
  });

row('quit-resume', 'quit during a download: the next start goes on from where it was', { timeout: 240000 }, async () => {
  const file = catalog.quitter.file;
  await launcher.select('quitter');
  await launcher.primary('quitter', '下载游戏');
  await waitFor(() => server.sentOf(file) >= 3 * MiB, { timeout: 30000, message: '3 MiB sent' });
  await quit();
  const count = server.requestsOf(file).length;
  server.hold(file, null);
  await restart();
  await waitFor(() => server.requestsOf(file).length > count, { timeout: 60000, message: 'the download asked for again' });
  await launcher.select('quitter');
  await installedOk('quitter', 90000);
  // aria2's first request of a download it adds again starts at 0 until it has read its control
  // file: what counts is how much comes again.
  const again = server.requestsOf(file).slice(count).reduce((n, r) => n + r.sent, 0);
  console.log(`# quit with 3 MiB of ${catalog.quitter.size} bytes; ${again} bytes sent after the new start`);
  assert.ok(again <= catalog.quitter.size - 2 * MiB, `${again} bytes sent again for ${catalog.quitter.size} after 3 MiB`);
});

row('launcher-killed', 'the launcher killed during a download: started again, the download completes', { timeout: 240000 }, async () => {
  const file = catalog.crasher.file;
  await launcher.select('crasher');
  await launcher.primary('crasher', '下载游戏');
  await waitFor(() => server.sentOf(file) >= 3 * MiB, { timeout: 30000, message: '3 MiB sent' });
  const main = launcher.processes('launcher.exe').filter((p) => !p.cmd.includes('--type='));
  kill(main.map((p) => p.pid));
  try {
    await waitFor(() => !launcher.processes('launcher.exe').length, { timeout: 30000, message: 'the engine\'s processes gone with it' });
  } finally {
    kill(launcher.processes('launcher.exe').map((p) => p.pid));
  }
  server.hold(file, null);
  await restart();
  await launcher.select('crasher');
  await installedOk('crasher', 90000);
});

row('port-held', 'the daemon\'s port held by another program: the page says so, and the daemon starts once it is free', { timeout: 180000, fresh: false }, async () => {
  await quit().catch(() => {});
  kill(launcher.processes('launcher.exe').concat(launcher.processes('aria2c.exe')).map((p) => p.pid));
  // Takes connections and never answers, as a program stuck on the port would.
  const held = [];
  const holder = net.createServer((s) => held.push(s));
  await new Promise((resolve, reject) => { holder.once('error', reject); holder.listen(DAEMON_PORT, '127.0.0.1', resolve); });
  try {
    await restart();
    const mark = await launcher.mark();
    await waitFor(async () => { const w = await launcher.said(mark); return /51324/.test(w) && /占用/.test(w); },
      { timeout: 60000, interval: 1000, message: 'the page to say that another program holds port 51324' }).catch(async (e) => {
      const words = await launcher.page.evaluate('[document.querySelector("#notices").innerText, document.querySelector("#sb-daemon").innerText].join(" | ")');
      e.message += `; the page says: ${words.replace(/\s+/g, ' ')}`;
      throw e;
    });
  } finally {
    held.forEach((s) => s.destroy());
    await new Promise((r) => holder.close(r));
  }
  await waitFor(online, { timeout: 60000, message: 'the daemon connected once the port is free' });
  assert.ok(launcher.processes('aria2c.exe').length, 'the launcher\'s daemon runs');
});
