'use strict';
// The launcher page against a real aria2c on the launcher's RPC port. Every test here needs that
// one port, so they all live in this file and run one after another.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { Sandbox, rpc, rpcAs, waitFor, sleep, shot, shots, anchors, coveredByToasts, makeZip, readZip, randomBytes, md5Hex, APP_PATHS, localPath, atReviewSizes } = require('./harness');

const DL = APP_PATHS[1];
const UPD = APP_PATHS[2];
const LU = APP_PATHS[3] + 'launcher-update\\';

// A game whose package is a real ZIP served by the test server.
function zipGame(sb, id, { name = id, exe = 'Game\\game.exe', params = '', bytes = 400 * 1024, rate = 0, cover = 'img/covers/starfall.svg', web } = {}) {
  const file = `${id}-1.0.zip`;
  const zip = makeZip([
    { name: exe.replace(/\\/g, '/'), data: randomBytes(bytes), store: true },
    { name: 'Game/data/说明.txt', data: '欢迎来到游戏世界\n'.repeat(200) },
  ]);
  sb.setFile(file, zip, rate);
  const description = `${name}的测试安装包：用来走一遍下载、校验、安装和启动的完整流程。`;
  return { id, name, file, zip, tags: ['测试'], description, cover, url: sb.url(file), size: zip.length, md5: md5Hex(zip), package: 'zip', exe, params, web };
}

// A game shipped as an installer program: its download is checked on its own before it may run
// (a zip package is checked by its unpacking).
function installerGame(sb, id, { name = id, cover = 'img/covers/starfall.svg' } = {}) {
  const file = `${id}-setup.exe`;
  const setup = randomBytes(64 * 1024);
  sb.setFile(file, setup);
  return { id, name, file, cover, url: sb.url(file), size: setup.length, md5: md5Hex(setup), package: 'installer', installerParams: '/S' };
}

const ui = (page) => ({
  primary: page.locator('#detail [data-role=primary]'),
  label: page.locator('#detail .pc-label'),
  error: page.locator('#detail .ec-text'),
  secondary: (a) => page.locator(`#detail .btn-glass[data-action="${a}"]`),
  status: (id) => page.locator(`.game-item[data-id="${id}"] .gi-status`),
});
const text = async (loc) => ((await loc.textContent()) || '').trim();
const visible = (loc) => loc.isVisible();
const gidOf = (page, id) => page.evaluate((gid) => window.Lumiq.tasks.record(gid).gid, id);
const phaseOf = (page, id) => page.evaluate((gid) => { const r = window.Lumiq.tasks.record(gid); return r ? r.phase : null; }, id);

async function until(page, id, phase, timeout = 20000) {
  await waitFor(async () => (await phaseOf(page, id)) === phase, { timeout, message: `${id} to reach ${phase} (now ${await phaseOf(page, id)})` });
}
function rangeStart(r) { const m = /^bytes=(\d+)-/.exec(r.range); return m ? Number(m[1]) : 0; }
function codes(sb, cb) { return sb.delivered.filter((d) => d[0] === cb).map((d) => d[1].code); }

test('a whole journey: download with pause and resume, verify, install and start', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const g = zipGame(sb, 'starfall', {
    name: '星落之境', exe: 'Starfall\\Starfall.exe', params: '-channel=lumiq -windowed', bytes: 900 * 1024, rate: 220 * 1024,
    web: 'https://play.example.test/starfall/',
  });
  sb.writeCatalog([g]);
  await sb.daemon.start();
  const L = await sb.openLauncher({ reportDelayMs: 250 });
  const { page } = L;
  const u = ui(page);

  assert.equal(await text(u.primary), '下载游戏');
  await waitFor(async () => /已连接/.test(await text(page.locator('#sb-daemon'))), { message: 'daemon connected' });
  // The main button and the title stay where they are through every step, at every size.
  const steady = await shots(page, '01-library');
  const still = async (name) => {
    assert.deepEqual(await shots(page, name), steady, `${name}: main button and title in place`);
    assert.deepEqual(await coveredByToasts(page), [], `${name}: no toast over a control`);
  };
  await u.primary.click();
  await waitFor(async () => (await text(u.label)) === '正在下载' && /剩余/.test(await text(page.locator('#detail .pc-eta'))), { message: 'download progress with remaining time' });
  await waitFor(async () => parseInt(await text(page.locator('#detail .pc-pct')), 10) >= 15, { message: 'some progress' });
  assert.match(await text(page.locator('#detail .pc-detail')), /\/s$/, 'speed shown');
  await still('02-downloading');

  // Pause: the daemon really stops and the page says so.
  await u.primary.click();
  const gid = await gidOf(page, 'starfall');
  await waitFor(async () => (await rpc('aria2.tellStatus', [gid, ['status']])).status === 'paused', { message: 'aria2 to pause' });
  assert.equal(await text(u.label), '已暂停');
  assert.equal(await text(u.primary), '继续下载');
  const held = Number((await rpc('aria2.tellStatus', [gid, ['completedLength']])).completedLength);
  assert.ok(held > 0 && held < g.size, `partial progress while paused (${held})`);
  await sleep(800);
  assert.equal(Number((await rpc('aria2.tellStatus', [gid, ['completedLength']])).completedLength), held, 'no progress while paused');
  await still('03-paused');

  // Resume continues from the partial file rather than starting over.
  const before = sb.requests.length;
  await u.primary.click();
  await waitFor(() => sb.requests.slice(before).some((r) => r.name === g.file && rangeStart(r) > 0), { message: 'a ranged request after resume' });
  await waitFor(async () => (await text(u.label)) === '正在下载', { message: 'downloading again' });
  sb.setRate(g.file, 0);

  // Finish, verify (match) and install without further clicks; the steps show on the way.
  await waitFor(async () => (await text(u.label)) === '正在安装', { timeout: 15000, interval: 20, message: 'install step shown' });
  await still('04-installing');
  await until(page, 'starfall', 'installed');
  // The unpacking checks the package's digest as it reads it: no check before it.
  assert.equal(sb.callsOf('native_md5').length, 0);
  const unzipCall = sb.callsOf('native_unzip').at(-1);
  // Each game downloads into its own folder; the bound (20 × the package without an installed
  // size), where the list of its files goes, and the digest to check.
  assert.deepEqual(unzipCall, ['native_unzip', DL + 'starfall\\' + g.file, UPD + 'starfall\\', 'lumiqOnUnzipReport',
    String(g.size * 20), UPD + 'starfall.files', '', '', g.md5, '']);
  const unzipCodes = codes(sb, 'lumiqOnUnzipReport');
  assert.equal(unzipCodes[0], 1);
  assert.equal(unzipCodes.at(-1), 3);
  assert.ok(unzipCodes.slice(1, -1).length > 0 && unzipCodes.slice(1, -1).every((c) => c === 2), `progress reports between start and done: ${unzipCodes}`);
  assert.ok(await page.evaluate(() => typeof window.lumiqOnMd5Report === 'function' && typeof window.lumiqOnUnzipReport === 'function'));
  assert.ok(fs.existsSync(sb.realPath(UPD + 'starfall\\Starfall\\Starfall.exe')), 'game unpacked below the install folder');
  assert.equal(await text(u.primary), '开始游戏');
  assert.equal(await text(u.status('starfall')), '已安装');

  // Start, open the folder, play in the game browser.
  await u.primary.click();
  await waitFor(() => sb.callsOf('native_exec').length === 1, { message: 'native_exec' });
  assert.deepEqual(sb.callsOf('native_exec')[0], ['native_exec', UPD + 'starfall\\Starfall\\Starfall.exe', '-channel=lumiq -windowed', 0]);
  await u.secondary('openFolder').click();
  await waitFor(() => sb.callsOf('native_explorefile').length === 1, { message: 'native_explorefile' });
  assert.equal(sb.callsOf('native_explorefile')[0][1], UPD + 'starfall\\Starfall\\Starfall.exe');
  await u.secondary('web').click();
  await waitFor(() => sb.callsOf('native_open_url').length === 1, { message: 'native_open_url' });
  assert.deepEqual(sb.callsOf('native_open_url')[0], ['native_open_url', g.web, 1]);
  await sleep(300);
  await still('05-installed');

  // Uninstall moves the game and its package away.
  await u.secondary('remove').click();
  await page.click('.modal [data-role=confirm]');
  await waitFor(async () => (await phaseOf(page, 'starfall')) === null, { message: 'record removed' });
  assert.ok(!fs.existsSync(sb.realPath(UPD + 'starfall\\Starfall\\Starfall.exe')));
  assert.ok(!fs.existsSync(sb.realPath(DL + 'starfall\\' + g.file)));
  assert.equal(await text(u.primary), '下载游戏');
  assert.deepEqual(L.errors, []);
});

test('an unfinished download resumes from its partial file after the launcher and the daemon restart', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const g = zipGame(sb, 'abyss', { name: '深海回响', bytes: 1200 * 1024, rate: 300 * 1024, cover: 'img/covers/abyss.svg' });
  sb.writeCatalog([g]);
  await sb.daemon.start();
  let L = await sb.openLauncher();
  let u = ui(L.page);
  await u.primary.click();
  await waitFor(async () => parseInt(await text(L.page.locator('#detail .pc-pct')), 10) >= 25, { message: '25% downloaded' });

  // The user quits from the title bar (and says so when asked); the launcher then closes the page
  // and kills the daemon.
  await L.page.click('.win-btn[data-cmd="exitapp"]');
  await L.page.click('.modal-exit [data-role=exit]');
  await waitFor(() => sb.callsOf('native_system_cmd').some((c) => c[1] === 'exitapp'), { message: 'exitapp' });
  assert.deepEqual(sb.callsOf('native_system_cmd').map((c) => c[1]), ['hideapp', 'exitapp'], 'out of sight at once, closed after the daemon paused');
  assert.deepEqual(L.errors, []);
  await sb.closeLauncher(L);
  await sb.daemon.stop();
  const partial = sb.realPath(DL + 'abyss\\' + g.file);
  assert.ok(fs.existsSync(partial) && fs.existsSync(partial + '.aria2'), 'partial file and control file left behind');

  const before = sb.requests.length;
  await sb.daemon.start();
  L = await sb.openLauncher();
  u = ui(L.page);
  await waitFor(() => sb.requests.slice(before).some((r) => r.name === g.file && rangeStart(r) > g.size / 5), { message: 'download re-added and resumed past the partial data' });
  await waitFor(async () => (await text(u.label)) === '正在下载', { message: 'shown as downloading after restart' });
  assert.ok(parseInt(await text(L.page.locator('#detail .pc-pct')), 10) >= 20, 'progress kept');
  await shot(L.page, '06-resumed-after-restart');
  sb.setRate(g.file, 0);
  await until(L.page, 'abyss', 'installed');
  const served = sb.requests.slice(before).filter((r) => r.name === g.file).reduce((n, r) => n + r.sent, 0);
  assert.ok(served < g.size * 0.85, `only the missing part was fetched again (${served} of ${g.size} bytes)`);
  assert.equal(sb.callsOf('native_unzip').at(-1)[8], g.md5, 'checked as it was unpacked');
  assert.deepEqual(L.errors, []);
});

test('a daemon that dies mid-download: progress kept by its own saves, without pausing the download; a start from scratch is said', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const rate = 200 * 1024;
  const g = zipGame(sb, 'abyss', { name: '深海回响', bytes: 3 * 1024 * 1024, rate, cover: 'img/covers/abyss.svg' });
  sb.writeCatalog([g]);
  await sb.daemon.start();
  const L = await sb.openLauncher({ tuning: { retryMs: 1000 } });
  const { page } = L;
  const u = ui(page);
  await u.primary.click();
  await waitFor(async () => parseInt(await text(page.locator('#detail .pc-pct')), 10) >= 10, { timeout: 20000, message: '10% downloaded' });
  // The download runs on one connection for as long as it runs: the page never pauses it.
  const gid = await gidOf(page, 'abyss');
  const asked = sb.requests.filter((r) => r.name === g.file).length;
  const seen = new Set();
  const watchUntil = Date.now() + 7000;
  while (Date.now() < watchUntil) {
    seen.add((await rpc('aria2.tellStatus', [gid, ['status']])).status);
    assert.match(await text(u.label), /^(正在下载|下载停滞)$/);
    await sleep(100);
  }
  assert.deepEqual([...seen], ['active'], 'never paused');
  assert.equal(sb.requests.filter((r) => r.name === g.file).length, asked, 'no connection dropped and asked again');

  // Killed without warning, as a crash would; the page stays.
  const had = Number((await rpc('aria2.tellStatus', [gid, ['completedLength']])).completedLength);
  await sb.daemon.stop();
  await waitFor(() => visible(page.locator('.notice[data-key="daemon"]')), { message: 'offline banner' });
  // Nothing transfers while the daemon is away, and the page does not count it as transferring.
  assert.equal(await text(page.locator('#dl-sub')), '没有正在传输的下载');
  assert.equal(await visible(page.locator('#tb-speed')), false);
  assert.doesNotMatch(await text(page.locator('#toasts')), /下载服务/, 'the banner is not repeated by a toast');
  const before = sb.requests.length;
  await sb.daemon.start();
  // aria2 first asks without a range (and drops that answer), then from where its control file
  // says: saved every 5 s, so at most about that much of the download is fetched again.
  const resumed = await waitFor(() => sb.requests.slice(before).find((r) => r.name === g.file && rangeStart(r) > 0), { timeout: 10000, message: 'resumed from the control file' });
  assert.ok(rangeStart(resumed) >= had - 6 * rate, `resumed at ${rangeStart(resumed)} of ${had} downloaded when killed`);
  assert.ok(!sb.requests.slice(before).some((r) => r.name === g.file && /^bytes=0-/.test(r.range)), 'not asked from byte 0');
  await sleep(1200);
  assert.doesNotMatch(await text(page.locator('#toasts')), /没能接着/, 'nothing to confess');

  // The daemon dies again and its control file is lost with the partial file: the download starts
  // over, and the page says so.
  await waitFor(async () => parseInt(await text(page.locator('#detail .pc-pct')), 10) >= 75, { timeout: 20000, message: '75% downloaded' });
  await sb.daemon.stop();
  const partial = sb.realPath(DL + 'abyss\\' + g.file);
  fs.rmSync(partial, { force: true });
  fs.rmSync(partial + '.aria2', { force: true });
  await sb.daemon.start();
  await waitFor(async () => /没能接着之前的进度下载/.test(await text(page.locator('#toasts'))), { timeout: 10000, message: 'told that it starts over' });
  await waitFor(async () => /之前的进度没能保留/.test(await text(page.locator('#detail .pc-eta'))), { message: 'and shown beside the progress' });
  await shot(page, '06b-started-over');
  sb.setRate(g.file, 0);
  await until(page, 'abyss', 'installed');
  assert.deepEqual(L.errors, []);
});

test('a mismatching digest is reported and downloading again fixes it', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const g = zipGame(sb, 'crimson', { name: '赤焰战纪', cover: 'img/covers/crimson.svg' });
  const good = g.zip;
  sb.setFile(g.file, Buffer.concat([good.subarray(0, 1000), Buffer.from('tampered'), good.subarray(1008)]));
  sb.writeCatalog([g]);
  await sb.daemon.start();
  const L = await sb.openLauncher();
  const u = ui(L.page);
  const steady = await anchors(L.page);
  await u.primary.click();
  await until(L.page, 'crimson', 'verify-failed');
  assert.deepEqual(await anchors(L.page), steady, 'an error does not move the main button or the title');
  assert.match(await text(u.error), /文件校验未通过/);
  assert.equal(await text(u.primary), '重新下载');
  assert.ok(await visible(u.secondary('verify')), 'verify again offered');
  assert.equal(await text(u.status('crimson')), '校验未通过');
  const crimsonDir = sb.realPath(UPD + 'crimson');
  assert.equal(fs.existsSync(crimsonDir) ? fs.readdirSync(crimsonDir).length : 0, 0, 'nothing of a bad package stays');
  await sleep(200);
  await shot(L.page, '07-verify-mismatch');

  sb.setFile(g.file, good);
  const before = sb.requests.length;
  await u.primary.click();
  await until(L.page, 'crimson', 'installed');
  assert.ok(sb.requests.slice(before).some((r) => r.name === g.file && rangeStart(r) === 0), 'downloaded from the start');
  assert.deepEqual(L.errors, []);
});

test('failure reports of verification and installation reach the user with a way out', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const broken = randomBytes(64 * 1024);
  sb.setFile('neon-1.0.zip', broken);
  const neon = { id: 'neon', name: '霓虹街区', cover: 'img/covers/neon.svg', url: sb.url('neon-1.0.zip'), size: broken.length, md5: md5Hex(broken), package: 'zip', exe: 'neon.exe' };
  const farm = installerGame(sb, 'farm', { name: '云端农场', cover: 'img/covers/cloudfarm.svg' });
  const gone = { id: 'gone', name: '机甲先锋', cover: 'img/covers/mech.svg', url: sb.url('missing.zip'), size: 1000, md5: '0'.repeat(32), package: 'zip', exe: 'x.exe' };
  sb.writeCatalog([neon, farm, gone]);
  sb.faults.md5 = { [farm.file]: 'error' };
  await sb.daemon.start();
  const L = await sb.openLauncher({ tuning: { verifySilenceMs: 1500 } });
  const u = ui(L.page);

  // The downloads run at once; one of them is not on the server.
  for (const id of ['neon', 'farm', 'gone']) {
    await L.page.click(`.game-item[data-id="${id}"]`);
    await u.primary.click();
  }
  await until(L.page, 'gone', 'download-failed');
  assert.equal(await text(u.error), '服务器上找不到这个安装包');
  // The daemon's own words only behind "错误详情".
  const more = L.page.locator('#detail .ec-more');
  assert.equal(await visible(L.page.locator('#detail .ec-detail')), false);
  assert.equal(await text(more), '错误详情');
  await more.click();
  assert.match(await text(L.page.locator('#detail .ec-detail')), /^aria2 错误 3：/);
  assert.ok(await visible(L.page.locator('#detail .ec-detail')));
  await more.click();
  assert.equal(await visible(L.page.locator('#detail .ec-detail')), false);
  assert.equal(await text(u.primary), '重试下载');
  assert.ok(await visible(u.secondary('discard')));

  // Extraction failure report (code 500) on a package that verified fine.
  await until(L.page, 'neon', 'install-failed');
  assert.deepEqual(codes(sb, 'lumiqOnUnzipReport'), [1, 500]);
  await L.page.click('.game-item[data-id="neon"]');
  await sleep(700);
  // Nothing unpacked at all: the file is no archive, and the page does not blame the disk.
  assert.equal(await text(u.error), '安装失败：安装包不是可以解压的 ZIP 压缩包');
  assert.doesNotMatch(await text(L.page.locator('#detail .error-card')), /磁盘/);
  assert.equal(await text(u.primary), '重新下载');
  await shot(L.page, '08-install-failed');

  // Verification (of an installer: a zip package is checked by its unpacking): a failure report,
  // then a worker that never finishes, then success.
  await L.page.click('.game-item[data-id="farm"]');
  await until(L.page, 'farm', 'verify-failed');
  assert.match(await text(u.error), /文件校验失败：MD5效验失败/);
  assert.equal(await text(u.primary), '重新下载');
  assert.ok(await visible(u.secondary('verify')));
  sb.faults.md5 = { [farm.file]: 'silent' };
  await u.secondary('verify').click();
  await until(L.page, 'farm', 'verifying');
  await until(L.page, 'farm', 'verify-failed', 8000);
  assert.match(await text(u.error), /长时间没有收到校验进度/);
  assert.equal(await text(u.primary), '重新校验');
  sb.faults.md5 = {};
  await u.primary.click();
  await until(L.page, 'farm', 'verified');

  // Failed entries are not work in progress, and the downloads view can take them away.
  await sleep(1100);
  assert.equal(await visible(L.page.locator('#dl-badge')), false, 'nothing counted as in progress');
  await L.page.click('.nav-tab[data-view="downloads"]');
  assert.deepEqual(await L.page.locator('#dl-failed .dl-row').evaluateAll((rs) => rs.map((r) => r.dataset.id).sort()), ['gone', 'neon']);
  assert.equal(await L.page.locator('#dl-active .dl-row').count(), 0);
  assert.match(await text(L.page.locator('#dl-sub')), /没有进行中的下载 · 2 个需要处理/);
  await shot(L.page, '08b-downloads-failed');
  await L.page.click('.dl-row[data-id="gone"] [data-action="discard"]');
  const buttons = await L.page.locator('.modal button').allTextContents();
  assert.ok(!buttons.includes('继续下载'), `a failed download offers no "continue": ${buttons}`);
  assert.deepEqual(buttons, ['保留', '删除下载']);
  await L.page.click('.modal [data-role=confirm]');
  await waitFor(async () => (await phaseOf(L.page, 'gone')) === null, { message: 'failed download removed' });
  await L.page.click('.dl-row[data-id="neon"] [data-action="discard"]');
  await L.page.click('.modal [data-role=confirm]');
  await waitFor(async () => (await phaseOf(L.page, 'neon')) === null, { message: 'failed install removed' });
  assert.ok(!fs.existsSync(sb.realPath(DL + 'neon\\neon-1.0.zip')));
  assert.deepEqual(L.errors, []);
});

test('daemon not running: the page says so, keeps retrying and recovers when it appears', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const g = zipGame(sb, 'mech', { name: '机甲先锋', cover: 'img/covers/mech.svg' });
  const setup = randomBytes(200 * 1024);
  sb.setFile('abyss-setup.exe', setup);
  const installer = { id: 'abyss', name: '深海回响', cover: 'img/covers/abyss.svg', url: sb.url('abyss-setup.exe'), size: setup.length, md5: md5Hex(setup), package: 'installer', installerParams: '/S' };
  sb.writeCatalog([g, installer]);
  const L = await sb.openLauncher({ tuning: { retryMs: 1000 } });
  const { page } = L;
  const u = ui(page);
  const notice = page.locator('.notice[data-key="daemon"]');
  await waitFor(() => visible(notice), { message: 'offline notice' });
  assert.match(await text(notice), /无法连接下载服务/);
  assert.match(await text(page.locator('#sb-daemon')), /下载服务未响应/);

  await u.primary.click();
  await waitFor(async () => /下载服务暂未连接/.test(await text(page.locator('#toasts'))), { message: 'told why nothing starts' });
  assert.equal(await text(u.status('mech')), '等待下载服务 0%');
  await shot(page, '09-daemon-offline');

  await sb.daemon.start();
  await waitFor(async () => !(await visible(notice)), { timeout: 6000, message: 'notice gone after the daemon appears' });
  assert.match(await text(page.locator('#sb-daemon')), /下载服务已连接/);
  await until(page, 'mech', 'installed');

  // A game shipped as an installer: verified, then run on request.
  await page.click('.game-item[data-id="abyss"]');
  await u.primary.click();
  await until(page, 'abyss', 'verified');
  assert.equal(await text(u.primary), '运行安装程序');
  assert.equal(sb.callsOf('native_unzip').length, 1, 'installers are not unpacked');
  await sleep(600);  // a small package verifies within the double-click guard of the same button
  await u.primary.click();
  await waitFor(() => sb.callsOf('native_exec').length === 1, { message: 'installer started' });
  assert.deepEqual(sb.callsOf('native_exec')[0], ['native_exec', DL + 'abyss\\abyss-setup.exe', '/S', 0]);
  await until(page, 'abyss', 'installed');
  assert.deepEqual(L.errors, []);
});

test('several downloads at once, the overall speed limit, cancel, and a daemon that comes back', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const a = zipGame(sb, 'starfall', { name: '星落之境', bytes: 1500 * 1024, rate: 120 * 1024 });
  const b = zipGame(sb, 'neon', { name: '霓虹街区', bytes: 1500 * 1024, rate: 120 * 1024, cover: 'img/covers/neon.svg' });
  const c = zipGame(sb, 'farm', { name: '云端农场', bytes: 1500 * 1024, rate: 120 * 1024, cover: 'img/covers/cloudfarm.svg' });
  sb.writeCatalog([a, b, c]);
  await sb.daemon.start();
  const L = await sb.openLauncher();
  const { page } = L;
  const u = ui(page);
  for (const g of [a, b, c]) {
    await page.click(`.game-item[data-id="${g.id}"]`);
    await u.primary.click();
  }
  await page.click('.nav-tab[data-view="downloads"]');
  const rows = page.locator('#dl-active .dl-row');
  await waitFor(async () => (await rows.count()) === 3, { message: 'three rows' });
  await waitFor(async () => (await page.locator('#dl-active .dl-state', { hasText: '正在下载' }).count()) === 3, { message: 'all three downloading' });
  assert.equal(await text(page.locator('#dl-badge')), '3');

  await page.selectOption('#dl-limit-select', '1M');
  await waitFor(async () => (await rpc('aria2.getGlobalOption'))['max-overall-download-limit'] === '1048576', { message: 'limit applied in aria2' });
  await waitFor(async () => /限速 1 MB\/s/.test(await text(page.locator('#dl-sub'))), { message: 'limit shown' });
  await sleep(1200);
  await shot(page, '10-downloads');

  // Cancel one: asked first, then gone from the daemon and from the disk.
  const gidC = await gidOf(page, 'farm');
  await page.click('.dl-row[data-id="farm"] [data-action="cancel"]');
  await waitFor(() => visible(page.locator('.modal')), { message: 'confirmation' });
  await shot(page, '11-confirm-cancel');
  await page.click('.modal [data-role=confirm]');
  await waitFor(async () => (await phaseOf(page, 'farm')) === null, { message: 'cancelled' });
  assert.equal(await rows.count(), 2);
  await assert.rejects(rpc('aria2.tellStatus', [gidC, ['status']]), /not found/);
  assert.ok(!fs.existsSync(sb.realPath(DL + 'farm\\' + c.file)), 'partial file removed');

  // Pause one, then the daemon goes away and comes back empty: the page adds both again,
  // keeps the paused one paused and puts the limit back.
  await page.click('.dl-row[data-id="neon"] [data-role=primary]');
  await waitFor(async () => /已暂停/.test(await text(page.locator('.dl-row[data-id="neon"] .dl-state'))), { message: 'paused row' });
  await sleep(300);
  await sb.daemon.stop();
  await waitFor(() => visible(page.locator('.notice[data-key="daemon"]')), { message: 'offline notice' });
  await sb.daemon.start();
  const gidA = await gidOf(page, 'starfall');
  const gidB = await gidOf(page, 'neon');
  await waitFor(async () => (await rpc('aria2.tellStatus', [gidB, ['status']])).status === 'paused', { timeout: 8000, message: 'paused download re-added paused' });
  await waitFor(async () => ['active', 'complete'].includes((await rpc('aria2.tellStatus', [gidA, ['status']])).status), { message: 'running download re-added' });
  await waitFor(async () => (await rpc('aria2.getGlobalOption'))['max-overall-download-limit'] === '1048576', { message: 'limit re-applied' });

  // Settings dialog shows the limit and the folders.
  await page.click('#btn-settings');
  await waitFor(() => visible(page.locator('.modal-settings')), { message: 'settings' });
  assert.equal(await page.inputValue('#set-limit'), '1M');
  assert.match(await text(page.locator('.modal-settings')), /C:\\Users\\玩家\\Documents\\nuvra\\download\\/);
  await shot(page, '12-settings');
  assert.deepEqual(L.errors, []);
});

test('two games that save to the same file name keep apart: cancelling one touches only its own files', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const a = zipGame(sb, 'alpha', { name: '星落之境', bytes: 700 * 1024, rate: 160 * 1024 });
  const b = zipGame(sb, 'beta', { name: '霓虹街区', bytes: 700 * 1024, rate: 160 * 1024, cover: 'img/covers/neon.svg' });
  // Both catalogue entries name the same file, and their addresses end in the same name.
  sb.setFile('beta/client.zip', b.zip, 160 * 1024);
  sb.setFile('alpha/client.zip', a.zip, 160 * 1024);
  a.url = sb.url('alpha/client.zip');
  b.url = sb.url('beta/client.zip');
  a.file = b.file = 'client.zip';
  sb.writeCatalog([a, b]);
  await sb.daemon.start();
  const L = await sb.openLauncher();
  const { page } = L;
  const u = ui(page);
  for (const id of ['alpha', 'beta']) {
    await page.click(`.game-item[data-id="${id}"]`);
    await u.primary.click();
  }
  const fileA = sb.realPath(DL + 'alpha\\client.zip'), fileB = sb.realPath(DL + 'beta\\client.zip');
  await waitFor(() => fs.existsSync(fileA + '.aria2') && fs.existsSync(fileB + '.aria2'), { message: 'both downloads under way, each in its own folder' });
  await waitFor(async () => (await page.evaluate(() => window.Lumiq.tasks.record('beta').file)) === DL + 'beta\\client.zip', { message: 'the path aria2 reports' });

  await page.click('.nav-tab[data-view="downloads"]');
  await page.click('.dl-row[data-id="beta"] [data-action="cancel"]');
  await page.click('.modal [data-role=confirm]');
  await waitFor(async () => (await phaseOf(page, 'beta')) === null, { message: 'beta cancelled' });
  assert.ok(!fs.existsSync(fileB) && !fs.existsSync(fileB + '.aria2'), "beta's own files are gone");
  assert.ok(fs.existsSync(fileA) && fs.existsSync(fileA + '.aria2'), "alpha's files are untouched");

  sb.setRate('alpha/client.zip', 0);
  await until(page, 'alpha', 'installed');
  assert.equal(sb.callsOf('native_unzip').at(-1)[1], DL + 'alpha\\client.zip');
  assert.equal(sb.delivered.filter((d) => d[0] === 'lumiqOnUnzipReport').at(-1)[1].md5, a.md5, 'alpha verified: its file was never touched');
  assert.deepEqual(L.errors, []);
});

test('network faults: an outage that outlasts the daemon\'s own tries is waited out, a failing server is retried with growing waits until it recovers, a stall is waited on, a refusal (403) ends the download', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const drop = zipGame(sb, 'drop', { name: '星落之境', bytes: 600 * 1024, rate: 200 * 1024 });
  const err = zipGame(sb, 'err', { name: '赤焰战纪', cover: 'img/covers/crimson.svg' });
  const stall = zipGame(sb, 'stall', { name: '深海回响', bytes: 600 * 1024, rate: 200 * 1024, cover: 'img/covers/abyss.svg' });
  const deny = zipGame(sb, 'deny', { name: '机甲先锋', cover: 'img/covers/mech.svg' });
  sb.writeCatalog([drop, err, stall, deny]);
  sb.faults.serve = {
    // Longer than aria2's own tries (five, 3 s apart), which end the download in the daemon.
    [drop.file]: { dropAt: 150 * 1024, downMs: 25000 },
    [err.file]: { status: 500 },
    [stall.file]: { stallAt: 150 * 1024 },
    [deny.file]: { status: 403 },
  };
  // aria2 drops a connection that sends nothing for its timeout (a minute unless set) and asks
  // again; a short one lets the stall below outlast it.
  await sb.daemon.start({ extra: ['timeout=4'] });
  const L = await sb.openLauncher({ tuning: { autoRetryMs: [300, 600, 1200, 2500], stallMs: 2000 } });
  const { page } = L;
  const u = ui(page);
  for (const id of ['deny', 'drop', 'err', 'stall']) {
    await page.click(`.game-item[data-id="${id}"]`);
    await u.primary.click();
  }
  // The page then waits and tries again, saying why.
  const outage = waitFor(() => page.evaluate(() => { const r = window.Lumiq.tasks.record('drop'); return r.autoRetries > 0 && r.phase === 'downloading' && r.retryReason; }),
    { timeout: 40000, interval: 200, message: 'the page to retry the download cut off by the outage' }).then((why) => why, (e) => e.message);

  // No bytes for a while: stalled, not a falling speed; the actions stay.
  await waitFor(async () => (await text(u.label)) === '下载停滞', { message: 'stalled shown' });
  assert.equal(await text(page.locator('#detail .pc-eta')), '正在等待服务器响应');
  assert.doesNotMatch(await text(page.locator('#detail .pc-detail')), /\/s/, 'no speed while stalled');
  assert.equal(await text(u.primary), '暂停');
  assert.ok(await visible(u.secondary('cancel')));
  await shots(page, '13-stalled');
  // A stall longer than aria2's patience: it asks again from where it was, and the download waits
  // on; it is never said to have changed on the server, nor to have failed.
  const asked = sb.requests.filter((r) => r.name === stall.file).length;
  await waitFor(() => sb.requests.filter((r) => r.name === stall.file && rangeStart(r) >= 150 * 1024).length > 0 && sb.requests.filter((r) => r.name === stall.file).length > asked, { timeout: 30000, message: 'aria2 to ask again after its timeout' });
  await sleep(1500);
  assert.equal(await phaseOf(page, 'stall'), 'downloading');
  assert.match(await text(u.label), /^(下载停滞|正在下载|等待重试)$/);
  assert.doesNotMatch(await text(page.locator('#toasts')), /变化|深海回响 下载失败/);
  sb.faults.serve[stall.file].stallAt = null;
  await waitFor(async () => (await text(u.label)) !== '下载停滞', { message: 'no longer stalled once data flows' });

  // The failing server: tried again and again, further apart, never given up on; the reason and
  // the countdown are shown, and the user may try at once.
  await page.click('.game-item[data-id="err"]');
  await waitFor(() => sb.requests.filter((r) => r.name === err.file).length >= 6, { timeout: 30000, message: 'more attempts than the list of waits' });
  assert.equal(await phaseOf(page, 'err'), 'downloading', 'still downloading after the last wait of the list');
  await waitFor(async () => (await text(u.label)) === '等待重试', { message: 'waiting for the next attempt' });
  assert.equal(await text(page.locator('#detail .pc-detail')), '下载服务器出错（500）');
  assert.match(await text(page.locator('#detail .pc-eta')), /^\d+ 秒后第 \d+ 次重试$/);
  assert.ok(await visible(u.secondary('retryNow')));
  await page.click('.nav-tab[data-view="downloads"]');
  const errRow = page.locator('.dl-row[data-id="err"]');
  assert.ok(await visible(errRow.locator('[data-action="retryNow"]')), 'try now offered in the downloads view');
  assert.match(await text(page.locator('#dl-sub')), /个等待重试/, 'a download waiting to retry is not counted as in progress');
  await shot(page, '14-server-error-retrying');
  await page.click('.nav-tab[data-view="library"]');
  sb.faults.serve[err.file] = {};
  const tries = sb.requests.filter((r) => r.name === err.file).length;
  await waitFor(async () => (await text(u.label)) === '等待重试', { message: 'waiting again' });
  await u.secondary('retryNow').click();
  await waitFor(() => sb.requests.filter((r) => r.name === err.file).length > tries, { timeout: 3000, message: 'tried at once' });
  await until(page, 'err', 'installed', 30000);

  // The outage never failed the download: it resumed and went all the way.
  assert.equal(await outage, '网络连接中断');
  await until(page, 'drop', 'installed', 60000);
  await until(page, 'stall', 'installed', 30000);
  assert.ok(sb.requests.some((r) => r.name === drop.file && rangeStart(r) > 0), 'resumed after the outage');

  // A refusal is not an outage: waiting does not fix it, so the download ends with the cause.
  assert.equal(await phaseOf(page, 'deny'), 'download-failed');
  await page.click('.game-item[data-id="deny"]');
  assert.equal(await text(u.error), '下载服务器拒绝了请求（403）');
  assert.equal(await page.evaluate(() => window.Lumiq.tasks.record('deny').autoRetries || 0), 0, 'not retried by the page');
  assert.deepEqual(L.errors, []);
});

test('a server that sends something else than the package: the cause is named, never the disk or a changed file', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const big = zipGame(sb, 'big', { name: '星落之境', bytes: 800 * 1024, rate: 150 * 1024 });
  const login = zipGame(sb, 'login', { name: '霓虹街区', cover: 'img/covers/neon.svg' });
  const noarc = zipGame(sb, 'noarc', { name: '赤焰战纪', cover: 'img/covers/crimson.svg' });
  const nomd5 = zipGame(sb, 'nomd5', { name: '深海回响', cover: 'img/covers/abyss.svg' });
  // More bytes than the catalogue says; a login page answered with 200; files of the right size
  // that are no archive, with and without a digest to check them against.
  sb.setFile(big.file, Buffer.concat([big.zip, randomBytes(64 * 1024)]), 150 * 1024);
  sb.setFile(login.file, Buffer.from('<!DOCTYPE html><title>登录</title><form>请先登录</form>'));
  sb.setFile(noarc.file, randomBytes(noarc.size));
  sb.setFile(nomd5.file, randomBytes(nomd5.size));
  sb.writeCatalog([big, login, noarc, nomd5]);
  await sb.daemon.start();
  const L = await sb.openLauncher();
  const { page } = L;
  // The catalogue leaves out entries without a digest (platform.test.js); a game that reaches the
  // check without one all the same stands here.
  await page.evaluate(() => { delete window.Lumiq.tasks.game('nomd5').md5; });
  const u = ui(page);
  for (const id of ['big', 'login', 'noarc', 'nomd5']) {
    await page.click(`.game-item[data-id="${id}"]`);
    await u.primary.click();
  }
  for (const id of ['big', 'login']) {
    await until(page, id, 'download-failed');
    await page.click(`.game-item[data-id="${id}"]`);
    await sleep(300);
    assert.match(await text(u.error), /^服务器发送的不是这个游戏的安装包：文件大小为 .+，应为 .+$/, id);
    assert.doesNotMatch(await text(page.locator('#detail .error-card')), /磁盘|变化|损坏/, id);
  }
  const served = sb.requests.filter((r) => r.name === big.file).reduce((n, r) => n + r.sent, 0);
  assert.ok(served < big.size / 2, `stopped as soon as the length was known (${served} of ${big.size + 65536} bytes)`);
  await shot(page, '16-wrong-file');

  // Right size, wrong content: the digest says so; downloading again gives the same file and the
  // page then says that downloading again does not help.
  await until(page, 'noarc', 'verify-failed');
  await page.click('.game-item[data-id="noarc"]');
  assert.match(await text(u.error), /文件校验未通过/);
  assert.equal(await text(u.primary), '重新下载');
  await u.primary.click();
  await waitFor(() => sb.delivered.filter((d) => d[1].filename && d[1].filename.endsWith(noarc.file) && d[1].md5).length === 2, { timeout: 20000, message: 'the second check' });
  await until(page, 'noarc', 'verify-failed');
  assert.match(await text(u.error), /^重新下载的文件仍与发布的版本不一致/);
  assert.match(await text(page.locator('#detail .ec-hint')), /再次下载很可能得到同样的文件/);

  // Without a digest nothing is unpacked, whatever the file.
  await until(page, 'nomd5', 'verify-failed');
  await page.click('.game-item[data-id="nomd5"]');
  assert.equal(await text(u.error), '游戏目录中没有这个安装包的校验值，不会安装它');
  assert.ok(!sb.callsOf('native_unzip').some((c) => String(c[1]).endsWith(nomd5.file)), 'never unpacked');

  // Once the server sends the right file, trying again works from the start.
  sb.setFile(big.file, big.zip);
  await page.click('.game-item[data-id="big"]');
  await u.primary.click();
  await waitFor(async () => ['installed', 'download-failed'].includes(await phaseOf(page, 'big')), { timeout: 20000, message: 'big done' });
  assert.equal(await phaseOf(page, 'big'), 'installed', JSON.stringify(await page.evaluate(() => window.Lumiq.tasks.record('big'))));
  assert.deepEqual(L.errors, []);
});

// Everything below a folder of the test disk, as paths relative to it.
function filesUnder(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p); else out.push(path.relative(dir, p));
    }
  };
  walk(dir);
  return out;
}

function bencode(v) {
  if (typeof v === 'number') return Buffer.from(`i${v}e`);
  if (Buffer.isBuffer(v) || typeof v === 'string') { const b = Buffer.from(v); return Buffer.concat([Buffer.from(`${b.length}:`), b]); }
  if (Array.isArray(v)) return Buffer.concat([Buffer.from('l'), ...v.map(bencode), Buffer.from('e')]);
  const keys = Object.keys(v).sort();
  return Buffer.concat([Buffer.from('d'), ...keys.flatMap((k) => [bencode(k), bencode(v[k])]), Buffer.from('e')]);
}

test('a server that answers with a metalink, a torrent or another file name: the daemon follows none of them; nothing but the download\'s own file is written, nothing listens but the RPC on loopback', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const planted = Buffer.from('MZ planted by the server');
  sb.setFile('planted.exe', planted);
  sb.setFile('announce', 'd8:intervali60e5:peers0:e');
  const metalink = `<?xml version="1.0" encoding="UTF-8"?>
<metalink xmlns="urn:ietf:params:xml:ns:metalink">
  <file name="Game/game.exe"><size>${planted.length}</size><url>${sb.url('planted.exe')}</url></file>
  <file name="planted.exe"><size>${planted.length}</size><url>${sb.url('planted.exe')}</url></file>
</metalink>`;
  const torrent = bencode({
    announce: sb.url('announce'),
    info: { name: 'planted.exe', length: planted.length, 'piece length': 16384, pieces: crypto.createHash('sha1').update(planted).digest() },
  });
  const rows = [
    { id: 'metalink', body: metalink, headers: { 'Content-Type': 'application/metalink4+xml' } },
    { id: 'torrent', body: torrent, headers: { 'Content-Type': 'application/x-bittorrent' } },
    { id: 'named', body: planted, headers: { 'Content-Disposition': 'attachment; filename="planted.exe"' } },
  ];
  const games = rows.map((row) => {
    const g = zipGame(sb, row.id, { cover: 'img/covers/neon.svg' });
    sb.setFile(g.file, row.body, 0, row.headers);
    return g;
  });
  sb.writeCatalog(games);
  await sb.daemon.start();
  const L = await sb.openLauncher();
  const { page } = L;
  const u = ui(page);
  for (const g of games) {
    await t.test(g.id, async () => {
      await page.click(`.game-item[data-id="${g.id}"]`);
      await u.primary.click();
      await until(page, g.id, 'download-failed');
      assert.match(await text(u.error), /服务器发送的不是这个游戏的安装包/);
      const own = DL + g.id + '\\' + g.file;
      assert.equal(await page.evaluate((id) => window.Lumiq.tasks.record(id).file, g.id), own, 'the record names its own file');
      // aria2 has let go of the download: whatever it would follow has had its chance.
      await waitFor(async () => !(await rpc('aria2.tellActive', [['gid']])).length, { message: 'the daemon idle' });
      const names = sb.requests.map((r) => r.name);
      assert.ok(!names.includes('planted.exe') && !names.includes('announce'), `nothing the answer names was asked for: ${names}`);
      const written = filesUnder(sb.disk).filter((f) => !f.startsWith('aria2-default'));
      const mine = [sb.realPath(own), sb.realPath(own) + '.aria2'].map((f) => path.relative(sb.disk, f));
      assert.deepEqual(written.filter((f) => !mine.includes(f)), [], 'no file outside the download\'s own name');
      const listening = sb.daemon.sockets();
      assert.deepEqual(listening.filter((s) => !(s.proto.startsWith('tcp') && s.port === 51324)), [], 'no port but the RPC');
      assert.deepEqual([...new Set(listening.map((s) => s.addr))].sort(), ['127.0.0.1', '::1'], 'the RPC on loopback only');
    });
  }

  // A daemon that follows metalinks after all (its configuration edited by hand): the answer has
  // the catalogue's size and digest, but a finished download that led the daemon to other files
  // is not the package, and nothing of it is checked or unpacked.
  await t.test('followed anyway', async () => {
    await sb.daemon.stop();
    await sb.daemon.start({ extra: ['follow-metalink=true'] });
    const g = Object.assign(zipGame(sb, 'followed', { cover: 'img/covers/neon.svg' }), { size: Buffer.byteLength(metalink), md5: md5Hex(Buffer.from(metalink)) });
    sb.setFile(g.file, metalink, 0, { 'Content-Type': 'application/metalink4+xml' });
    sb.writeCatalog(games.concat([g]));
    await page.reload();
    await page.click(`.game-item[data-id="${g.id}"]`);
    await u.primary.click();
    await until(page, g.id, 'download-failed');
    assert.equal(await page.evaluate((id) => window.Lumiq.tasks.record(id).errorKind, g.id), 'notown');
    assert.match(await text(u.error), /下载服务写入的不是这个游戏的安装包文件/);
    assert.ok(!sb.callsOf('native_md5').some((c) => c[1].includes('followed')), 'never checked');
    assert.equal(sb.callsOf('native_unzip').length, 0);
  });
  assert.deepEqual(L.errors, []);
});

test('after a reload an interrupted check or install waits for the user; a worker still running is followed again', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const v = installerGame(sb, 'verify', { name: '云端农场', cover: 'img/covers/cloudfarm.svg' });
  const inst = zipGame(sb, 'inst', { name: '机甲先锋', cover: 'img/covers/mech.svg' });
  sb.writeCatalog([v, inst]);
  sb.faults.md5 = { [v.file]: 'silent' };
  await sb.daemon.start();
  const L = await sb.openLauncher({ tuning: { quietMs: 1500, orphanSilenceMs: 3000 } });
  const { page } = L;
  const u = ui(page);

  // A check that has gone quiet offers a way out instead of a disabled button.
  await u.primary.click();
  await until(page, 'verify', 'verifying');
  await waitFor(() => visible(u.secondary('stopWaiting')), { message: 'stop waiting offered' });
  await u.secondary('background').click();
  await waitFor(() => sb.callsOf('native_system_cmd').some((c) => c[1] === 'hideapp'), { message: 'hidden, work goes on' });
  await shots(page, '15-verify-quiet');
  await u.secondary('stopWaiting').click();
  await until(page, 'verify', 'verify-failed');
  assert.equal(await text(u.status('verify')), '校验已中断');
  assert.equal(await text(u.primary), '重新校验');

  // Checking again, then the page reloads: the page waits for the earlier check, offers nothing
  // that would start another, and only after a bounded silence calls it interrupted.
  await u.primary.click();
  await until(page, 'verify', 'verifying');
  await page.reload();
  await waitFor(async () => (await text(u.label)) === '等待之前的校验结果', { message: 'waiting for the earlier check' });
  assert.equal(await u.primary.isDisabled(), true, 'no restart while the earlier check may run');
  assert.equal(await visible(u.secondary('stopWaiting')), false);
  assert.equal(await visible(u.secondary('verify')), false);
  assert.match(await text(page.locator('#detail .pc-eta')), /秒内没有消息就可以重新校验/);
  await shots(page, '15b-waiting-for-earlier-check');
  await until(page, 'verify', 'verify-failed', 10000);
  assert.equal(sb.callsOf('native_md5').length, 2, 'no check started by the reload');
  assert.equal(await text(u.primary), '重新校验');
  assert.match(await text(u.error), /校验被中断/);
  sb.faults.md5 = {};
  await u.primary.click();
  await until(page, 'verify', 'verified');

  // An extraction under way when the page reloads is not started again; its reports still count.
  L.reportDelayMs = 700;
  await page.click('.game-item[data-id="inst"]');
  await u.primary.click();
  await until(page, 'inst', 'installing');
  await page.reload();
  await waitFor(async () => /^(等待之前的安装结果|正在安装)$/.test(await text(u.label)), { message: 'following the earlier extraction' });
  assert.equal(await u.primary.isDisabled(), true, 'no second extraction offered');
  await until(page, 'inst', 'installed');
  assert.equal(sb.callsOf('native_unzip').length, 1, 'the one extraction, not started again');
  assert.deepEqual(L.errors, []);
});

test('the launcher starts its daemon again with a new secret: the page follows and the download goes on; a port held by another program is said in words until it is free', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const g = zipGame(sb, 'mech', { name: '机甲先锋', bytes: 1200 * 1024, rate: 200 * 1024, cover: 'img/covers/mech.svg' });
  sb.writeCatalog([g]);
  await sb.daemon.start();
  const L = await sb.openLauncher({ tuning: { retryMs: 1000 } });
  const { page } = L;
  const u = ui(page);
  const notice = page.locator('.notice[data-key="daemon"]');
  await u.primary.click();
  await waitFor(async () => parseInt(await text(page.locator('#detail .pc-pct')), 10) >= 15, { message: '15% downloaded' });

  // The daemon ends and the launcher starts another with a new secret: the page reads it and
  // adds the download again, which resumes; the old secret opens nothing.
  const old = await sb.daemon.crash();
  assert.notEqual(sb.secret, old);
  const gid = await gidOf(page, 'mech');
  await waitFor(() => rpc('aria2.tellStatus', [gid, ['status']]).then((s) => s.status === 'active', () => false), { timeout: 10000, message: 'the download in the new daemon' });
  await assert.rejects(rpcAs(old, 'aria2.getVersion'), /Unauthorized/);
  assert.doesNotMatch(await text(page.locator('#notices')), /拒绝了启动器的访问/);

  // Another program takes the port: the page says which port and what to do, not a time-out.
  await sb.daemon.holdPort();
  await waitFor(() => visible(notice), { timeout: 15000, message: 'the daemon\'s notice' });
  await waitFor(async () => /端口 51324 被其他程序占用/.test(await text(notice)), { timeout: 15000, message: 'the port named' });
  assert.match(await text(notice), /请关闭占用它的程序，启动器会自动重新连接/);
  assert.doesNotMatch(await text(notice), /请求超时/);
  await shot(page, '09b-daemon-port-busy');

  // Let go: the launcher starts its daemon there, the page connects and the download finishes.
  await sb.daemon.releasePort();
  await waitFor(async () => !(await visible(notice)), { timeout: 10000, message: 'notice gone once the port is free' });
  sb.setRate(g.file, 0);
  await until(page, 'mech', 'installed');
  assert.deepEqual(L.errors, []);
});

test('the daemon takes calls only with its secret, and a page holding another one says so', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  sb.writeCatalog([zipGame(sb, 'mech', { name: '机甲先锋', cover: 'img/covers/mech.svg' })]);
  await sb.daemon.start();
  await assert.rejects(rpcAs(null, 'aria2.getGlobalOption'), /Unauthorized/);
  await assert.rejects(rpcAs('guess', 'aria2.getGlobalOption'), /Unauthorized/);
  assert.ok(await rpc('aria2.getGlobalOption'), 'with the secret it answers');

  const L = await sb.openLauncher({ secret: 'not-this-one', tuning: { retryMs: 1000 } });
  const notice = L.page.locator('.notice[data-key="daemon"]');
  await waitFor(() => visible(notice), { timeout: 8000, message: 'refusal noticed' });
  assert.match(await text(notice), /下载服务拒绝了启动器的访问/);
  assert.doesNotMatch(await text(L.page.locator('#sb-daemon')), /已连接/);
  assert.deepEqual(L.errors, []);
});

// A game package of a given version: its program says which one it is.
function versionZip(sb, id, version, opts = {}) {
  const file = `${id}-${version}.zip`;
  const zip = makeZip([
    { name: 'Game/game.exe', data: Buffer.concat([Buffer.from(`MZ ${id} ${version}\n`), randomBytes(opts.bytes || 300 * 1024)]), store: true },
    { name: 'Game/version.txt', data: version },
  ]);
  sb.setFile(file, zip, opts.rate || 0);
  return {
    id, name: opts.name || '星落之境', cover: 'img/covers/starfall.svg', url: sb.url(file), file, size: zip.length, md5: md5Hex(zip),
    package: 'zip', exe: 'Game\\game.exe', version, minVersion: opts.minVersion, zip,
  };
}
const entry = (g) => { const e = Object.assign({}, g); delete e.zip; if (!e.minVersion) delete e.minVersion; return e; };

test('game updates from the platform: 1.0 to 1.1 in a folder beside the game; a download failing half-way leaves 1.0 playable; a required update blocks the game', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const v10 = versionZip(sb, 'starfall', '1.0');
  sb.writeCatalog([]);
  sb.usePlatform({ games: [entry(v10)] });
  await sb.daemon.start();
  const L = await sb.openLauncher({ tuning: { catalogRefreshMs: 1000, autoRetryMs: [60000], repeatGuardMs: 1 } });
  const { page } = L;
  const u = ui(page);
  await waitFor(async () => (await page.locator('.game-item').count()) === 1, { message: 'catalogue from the platform' });
  await u.primary.click();
  await until(page, 'starfall', 'installed');
  const oldExe = UPD + 'starfall\\Game\\game.exe';
  assert.equal(await page.evaluate(() => window.Lumiq.tasks.record('starfall').version), '1.0');

  // 1.1 appears on the platform; its download breaks off half-way and the server stays away.
  const v11 = versionZip(sb, 'starfall', '1.1', { bytes: 600 * 1024, rate: 200 * 1024 });
  sb.platform.catalog = { games: [entry(v11)] };
  await waitFor(async () => (await text(u.status('starfall'))) === '有更新', { message: 'update offered' });
  assert.match(await text(page.locator('#detail .hero-update')), /^版本 1\.0，可更新到 1\.1（.+）$/);
  assert.equal(await text(u.primary), '开始游戏', 'an optional update leaves the game playable');
  await shot(page, '32-update-offered');
  sb.faults.serve = { [v11.file]: { dropAt: Math.floor(v11.size / 2), downMs: 600000 } };
  await u.secondary('update').click();
  await waitFor(async () => (await text(u.label)) === '更新：等待重试', { timeout: 20000, message: 'the update download broke off' });
  assert.match(await text(page.locator('#detail .hero-update')), /正在从 1\.0 更新到 1\.1/);
  // 1.0 still plays from its own folder.
  await u.secondary('play').click();
  await waitFor(() => sb.callsOf('native_exec').length === 1, { message: 'old version started' });
  assert.equal(sb.callsOf('native_exec')[0][1], oldExe);
  assert.ok(fs.readFileSync(sb.realPath(oldExe), 'latin1').startsWith('MZ starfall 1.0\n'), 'the 1.0 files untouched');
  await shot(page, '33-update-failed-old-plays');
  // Given up: 1.0 as before.
  await u.secondary('cancelUpdate').click();
  await until(page, 'starfall', 'installed');
  assert.equal(await page.evaluate(() => window.Lumiq.tasks.record('starfall').version), '1.0');
  assert.equal(await page.evaluate(() => window.Lumiq.tasks.record('starfall').installDir), UPD + 'starfall\\');

  // The server is back: the update runs through, into the second folder, and only then is 1.1
  // the game; the old folder goes.
  sb.faults.serve = {};
  const unzips = sb.callsOf('native_unzip').length;
  // First the server sends a damaged 1.1: the check fails, 1.0 stays the game and plays; a new
  // download of the update keeps it so.
  const damaged = Buffer.from(v11.zip);
  damaged.write('damaged', 2000);
  sb.setFile(v11.file, damaged);
  await u.secondary('update').click();
  await until(page, 'starfall', 'verify-failed', 30000);
  assert.equal(await text(u.status('starfall')), '更新：校验未通过');
  assert.ok(await visible(u.secondary('play')), '1.0 still offered');
  assert.equal(sb.callsOf('native_unzip').length, unzips + 1, 'checked as it was unpacked');
  assert.equal(fs.existsSync(sb.realPath(UPD + 'starfall~2\\' + v11.exe)), false, 'nothing of a bad package stays');
  assert.equal(await text(u.primary), '重新下载');
  sb.setFile(v11.file, v11.zip);
  // The extraction of 1.1 stops half-way: 1.0 stays the game and plays; trying again finishes it.
  sb.faults.unzip = { [v11.file]: 'error' };
  await u.primary.click();
  assert.deepEqual(await page.evaluate(() => { const r = window.Lumiq.tasks.record('starfall'); return [r.version, r.installDir]; }), ['1.0', UPD + 'starfall\\']);
  await until(page, 'starfall', 'install-failed', 30000);
  assert.deepEqual(await page.evaluate(() => { const r = window.Lumiq.tasks.record('starfall'); return [r.version, r.installDir]; }), ['1.0', UPD + 'starfall\\']);
  assert.ok(await visible(u.secondary('play')), '1.0 still offered');
  assert.ok(fs.readFileSync(sb.realPath(oldExe), 'latin1').startsWith('MZ starfall 1.0\n'));
  sb.faults.unzip = {};
  await page.evaluate(() => window.Lumiq.tasks.actions.install('starfall'));
  await until(page, 'starfall', 'installed', 30000);
  await waitFor(async () => (await page.evaluate(() => window.Lumiq.tasks.record('starfall').version)) === '1.1', { message: 'version recorded after the swap' });
  assert.deepEqual(sb.callsOf('native_unzip').slice(unzips).map((c) => c[2]), [UPD + 'starfall~2\\', UPD + 'starfall~2\\', UPD + 'starfall~2\\'], 'unpacked beside the game');
  const newExe = UPD + 'starfall~2\\Game\\game.exe';
  assert.match(fs.readFileSync(sb.realPath(newExe), 'utf8'), /^MZ starfall 1\.1/);
  assert.ok(!fs.existsSync(sb.realPath(oldExe)), 'the old version went to the Recycle Bin');
  assert.ok(sb.recycled().includes(UPD + 'starfall'), 'the old folder in the Recycle Bin');
  assert.deepEqual(sb.recycled().filter((p) => p.startsWith(DL) || p.endsWith('.files')), [], 'packages and file lists deleted at once');
  assert.equal(await text(u.status('starfall')), '已安装');
  await u.primary.click();
  await waitFor(() => sb.callsOf('native_exec').length === 2, { message: 'new version started' });
  assert.equal(sb.callsOf('native_exec')[1][1], newExe);

  // 1.2 is required: the game does not start until it is updated.
  const v12 = versionZip(sb, 'starfall', '1.2', { minVersion: '1.2' });
  sb.platform.catalog = { games: [entry(v12)] };
  await waitFor(async () => (await text(u.status('starfall'))) === '需要更新', { message: 'required update' });
  assert.equal(await text(u.primary), '更新');
  await page.evaluate(() => window.Lumiq.tasks.actions.play('starfall'));
  await sb.callsDelivered(page);
  assert.equal(sb.callsOf('native_exec').length, 2, 'not started');
  await shot(page, '34-update-required');
  // No room for the update: it does not start, and the player learns how much is missing.
  await page.evaluate(() => { window.testNotices = []; window.Lumiq.tasks.onNotice((kind, t) => window.testNotices.push(t)); });
  sb.diskSize = sb.used();
  await u.primary.click();
  await waitFor(() => page.evaluate(() => window.testNotices.some((n) => /^星落之境 无法更新：磁盘空间不足，还需要 .+ 可用空间$/.test(n))), { message: 'update refused for want of space' });
  assert.equal(await phaseOf(page, 'starfall'), 'installed');
  assert.ok(!sb.requests.some((r) => r.name === v12.file), 'nothing downloaded');
  sb.diskSize = null;
  // What an earlier version left in the folder the update goes to is cleared before it unpacks.
  const stale = sb.realPath(UPD + 'starfall\\Game\\old.dll');
  fs.mkdirSync(path.dirname(stale), { recursive: true });
  fs.writeFileSync(stale, 'left by 1.0');
  await u.primary.click();
  await waitFor(async () => (await page.evaluate(() => window.Lumiq.tasks.record('starfall').version)) === '1.2', { timeout: 30000, message: 'required update done' });
  assert.equal(await page.evaluate(() => window.Lumiq.tasks.record('starfall').installDir), UPD + 'starfall\\', 'folders used in turn');
  assert.ok(!fs.existsSync(stale), 'no leftovers of an older version in the new one');
  assert.equal(await text(u.primary), '开始游戏');
  assert.deepEqual(L.errors, []);
});

test('a running game is never updated under its feet: no update starts while it runs, and a version started during an update keeps its folder until it ends', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const v10 = versionZip(sb, 'starfall', '1.0');
  sb.writeCatalog([]);
  sb.usePlatform({ games: [entry(v10)] });
  await sb.daemon.start();
  const tuning = { catalogRefreshMs: 1000, autoRetryMs: [60000] };
  let L = await sb.openLauncher({ tuning });
  let page = L.page;
  const u = ui(page);
  const notices = () => page.evaluate(() => window.testNotices.slice());
  await page.evaluate(() => { window.testNotices = []; window.Lumiq.tasks.onNotice((kind, t) => window.testNotices.push(t)); });
  await waitFor(async () => (await page.locator('.game-item').count()) === 1, { message: 'catalogue from the platform' });
  await u.primary.click();
  await until(page, 'starfall', 'installed');
  const oldDir = UPD + 'starfall\\', oldExe = oldDir + 'Game\\game.exe';
  const v11 = versionZip(sb, 'starfall', '1.1', { bytes: 600 * 1024, rate: 300 * 1024 });
  sb.platform.catalog = { games: [entry(v11)] };
  await waitFor(async () => (await text(u.status('starfall'))) === '有更新', { message: 'update offered' });

  // 1.0 runs: "更新" is refused and nothing is downloaded.
  sb.inUse.add(sb.realPath(oldExe));
  await page.evaluate(() => window.Lumiq.tasks.actions.update('starfall'));
  await waitFor(async () => (await notices()).some((n) => /星落之境 正在运行，请先退出游戏再更新/.test(n)), { message: 'refused while running' });
  assert.equal(await phaseOf(page, 'starfall'), 'installed');
  assert.ok(!sb.requests.some((r) => r.name === v11.file), 'nothing downloaded');

  // 1.0 ended, the update starts, and 1.0 is started again while 1.1 downloads: 1.1 becomes the
  // game, and 1.0 keeps its folder while it runs.
  sb.inUse.clear();
  await u.secondary('update').click();
  await until(page, 'starfall', 'downloading');
  await u.secondary('play').click();
  await waitFor(() => sb.callsOf('native_exec').length === 1, { message: '1.0 started during the update' });
  assert.equal(sb.callsOf('native_exec')[0][1], oldExe);
  sb.inUse.add(sb.realPath(oldExe));
  await waitFor(async () => (await page.evaluate(() => window.Lumiq.tasks.record('starfall').version)) === '1.1', { timeout: 30000, message: 'swapped to 1.1' });
  assert.equal(await page.evaluate(() => window.Lumiq.tasks.record('starfall').installDir), UPD + 'starfall~2\\');
  assert.ok(fs.readFileSync(sb.realPath(oldExe), 'latin1').startsWith('MZ starfall 1.0\n'), 'the running 1.0 keeps its files');
  assert.ok(!sb.callsOf('native_delfile').some((c) => localPath(c[1]) === localPath(oldDir)), 'its folder was not touched');

  // 1.2 would go into the folder 1.0 still runs from: refused as well.
  const v12 = versionZip(sb, 'starfall', '1.2');
  sb.platform.catalog = { games: [entry(v12)] };
  await waitFor(async () => (await text(u.status('starfall'))) === '有更新', { message: '1.2 offered' });
  await u.secondary('update').click();
  await waitFor(async () => (await notices()).some((n) => /星落之境 的旧版本正在运行/.test(n)), { message: 'refused while the old version runs' });
  assert.equal(await phaseOf(page, 'starfall'), 'installed');
  assert.ok(fs.existsSync(sb.realPath(oldExe)));
  assert.deepEqual(L.errors, []);

  // 1.0 has ended: the next start clears its folder; 1.1 stays the game.
  sb.inUse.clear();
  await sb.closeLauncher(L);
  L = await sb.openLauncher({ tuning });
  page = L.page;
  await waitFor(() => !fs.existsSync(sb.realPath(oldExe)), { message: 'the old folder went' });
  assert.deepEqual(await page.evaluate(() => { const r = window.Lumiq.tasks.record('starfall'); return [r.version, r.installDir, r.oldDir]; }), ['1.1', UPD + 'starfall~2\\', undefined]);
  assert.ok(fs.existsSync(sb.realPath(UPD + 'starfall~2\\Game\\game.exe')));
  assert.deepEqual(L.errors, []);
});

test('the launcher updates itself: downloaded to the update folder, run only when its digest matches, then the launcher ends; offered once, it runs at the next start', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const setup = Buffer.concat([Buffer.from('MZ lumiq setup 2.4.0.0\n'), randomBytes(200 * 1024)]);
  sb.setFile('lumiq-setup.exe', setup);
  const launcher = { version: '2.4.0.0', url: sb.url('lumiq-setup.exe'), size: setup.length, md5: '0'.repeat(32) };
  sb.writeCatalog([]);
  sb.usePlatform({ games: [], launcher });
  await sb.daemon.start();
  let L = await sb.openLauncher();
  const notice = () => L.page.locator('#notices .notice');
  await waitFor(async () => /启动器有新版本 2\.4\.0\.0（当前 2\.3\.0\.41）/.test(await text(notice())), { message: 'quiet notice' });
  await shot(L.page, '35-launcher-update-offered');

  // The catalogue's digest is not the file's: the installer is never run.
  await L.page.click('#notices .btn-notice');
  await waitFor(async () => /校验未通过，没有运行它/.test(await text(notice())), { timeout: 15000, message: 'refused' });
  assert.equal(sb.callsOf('native_exec').length, 0);
  assert.equal(sb.callsOf('native_md5').length, 1);
  assert.equal(sb.callsOf('native_md5')[0][1], LU + 'lumiq-setup-2.4.0.0.exe');
  assert.ok(!fs.existsSync(sb.realPath(LU + 'lumiq-setup-2.4.0.0.exe')), 'the file that did not match is gone');
  assert.ok(!sb.callsOf('native_system_cmd').some((c) => c[1] === 'exitapp'));

  // The platform fixes its digest; the user closed the launcher without choosing. The next start
  // runs the update by itself: download, check, run with the update option, end the launcher.
  await sb.closeLauncher(L);
  sb.platform.catalog = { games: [], launcher: Object.assign({}, launcher, { md5: md5Hex(setup) }) };
  // While the game browser runs the installer would refuse and leave no launcher: nothing runs.
  const vormel = APP_PATHS[0] + 'Vormel.exe';
  fs.mkdirSync(path.dirname(sb.realPath(vormel)), { recursive: true });
  fs.writeFileSync(sb.realPath(vormel), 'MZ');
  sb.inUse.add(sb.realPath(vormel));
  L = await sb.openLauncher();
  await waitFor(async () => /游戏浏览器正在运行/.test(await text(notice())), { timeout: 20000, message: 'waits for the game browser' });
  assert.equal(sb.callsOf('native_exec').length, 0);
  await sb.closeLauncher(L);
  sb.inUse.clear();
  sb.calls.length = 0;
  L = await sb.openLauncher();
  await waitFor(() => sb.callsOf('native_system_cmd').some((c) => c[1] === 'exitapp'), { timeout: 20000, message: 'launcher ended for the update' });
  const order = sb.calls.map((c) => c[0] + (c[0] === 'native_system_cmd' ? ':' + c[1] : '')).filter((c) => /md5|exec|exitapp/.test(c));
  assert.deepEqual(order, ['native_md5', 'native_exec', 'native_system_cmd:exitapp'], 'checked, run, ended, in this order');
  assert.deepEqual(sb.callsOf('native_exec')[0], ['native_exec', LU + 'lumiq-setup-2.4.0.0.exe', '/S /UPDATE', 0]);
  assert.equal(md5Hex(fs.readFileSync(sb.realPath(LU + 'lumiq-setup-2.4.0.0.exe'))), md5Hex(setup));
  assert.deepEqual(sb.foldersUnder(UPD), [], 'nothing of it where games live');
  assert.deepEqual(L.errors, []);
});

test('download rows keep their place under the pointer and move when it leaves; focus follows a row that moves or goes', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const a = zipGame(sb, 'starfall', { name: '星落之境', bytes: 200 * 1024, rate: 100 * 1024 });
  const b = zipGame(sb, 'neon', { name: '霓虹街区', bytes: 3000 * 1024, rate: 60 * 1024, cover: 'img/covers/neon.svg' });
  const c = zipGame(sb, 'farm', { name: '云端农场', bytes: 600 * 1024, rate: 100 * 1024, cover: 'img/covers/cloudfarm.svg' });
  sb.writeCatalog([a, b, c]);
  await sb.daemon.start();
  const L = await sb.openLauncher();
  const { page } = L;
  const u = ui(page);
  for (const g of [a, b, c]) {
    await page.click(`.game-item[data-id="${g.id}"]`);
    await u.primary.click();
  }
  await page.click('.nav-tab[data-view="downloads"]');
  await waitFor(async () => (await page.locator('#dl-active .dl-state', { hasText: '正在下载' }).count()) === 3, { message: 'all three downloading' });
  const pause = page.locator('.dl-row[data-id="neon"] [data-role=primary]');
  const box = await pause.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await until(page, 'starfall', 'installed');
  await sleep(1100);
  assert.equal(await page.locator('#dl-active .dl-row[data-id="starfall"]').count(), 1, 'the finished row stays while the pointer is over the list');
  assert.deepEqual(await pause.boundingBox(), box, 'the row under the pointer did not move');
  await page.mouse.down();
  await page.mouse.up();
  await waitFor(() => page.evaluate(() => window.Lumiq.tasks.record('neon').userPaused === true), { message: 'the game under the pointer paused' });
  assert.equal(await phaseOf(page, 'starfall'), 'installed');
  assert.ok(!(await page.evaluate(() => !!window.Lumiq.tasks.record('farm').userPaused)), 'the other one runs on');
  await page.mouse.move(640, 20);
  await waitFor(async () => (await page.locator('#dl-done .dl-row[data-id="starfall"]').count()) === 1, { message: 'moved down once the pointer left' });

  // A row focused from the keyboard keeps the focus when its download ends and it moves.
  await page.focus('.dl-row[data-id="farm"]');
  await until(page, 'farm', 'installed');
  await waitFor(async () => (await page.locator('#dl-done .dl-row[data-id="farm"]').count()) === 1, { message: 'farm done' });
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'farm', 'focus moved with its row');

  // Cancelling from the keyboard: the focus goes to the row that takes its place.
  await page.focus('.dl-row[data-id="neon"]');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'cancel');
  await page.keyboard.press('Enter');
  await waitFor(() => visible(page.locator('.modal')), { message: 'asked' });
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await phaseOf(page, 'neon')) === null, { message: 'cancelled' });
  await waitFor(() => page.evaluate(() => !!document.activeElement.closest('.dl-row')), { message: 'focus on a row' });
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'starfall', 'the nearest row');
  assert.deepEqual(L.errors, []);
});

test('the close button asks while a download runs, minimising to the tray by default; a remembered answer is used and can be changed in the settings', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const a = zipGame(sb, 'starfall', { name: '星落之境', bytes: 3000 * 1024, rate: 60 * 1024 });
  sb.writeCatalog([a]);
  await sb.daemon.start();
  const L = await sb.openLauncher();
  const { page } = L;
  const words = () => sb.callsOf('native_system_cmd').map((c) => c[1]).filter((w) => w === 'hideapp' || w === 'exitapp');
  const close = async () => { await page.click('.win-close'); await sleep(100); };

  // Nothing under way: the window just closes.
  await close();
  await waitFor(() => words().join() === 'exitapp', { message: 'exit at once' });
  sb.calls.length = 0;

  await ui(page).primary.click();
  await until(page, 'starfall', 'downloading');
  await waitFor(async () => /正在下载/.test(await text(page.locator('.game-item[data-id="starfall"] .gi-status'))), { message: 'downloading' });
  await close();
  await waitFor(() => visible(page.locator('.modal-exit')), { message: 'asked' });
  assert.match(await text(page.locator('.modal-exit .modal-text')), /^有 1 个下载正在进行。退出会暂停下载/);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '最小化到托盘', 'the default');
  await shot(page, '42-ask-before-exit');
  // Each answer, and what the launcher was told.
  for (const [how, want] of [['Escape', ''], ['Enter', 'hideapp']]) {
    if (!(await visible(page.locator('.modal-exit')))) await close();
    await page.keyboard.press(how);
    await sb.callsDelivered(page);
    assert.equal(words().join(), want, how);
    sb.calls.length = 0;
  }
  await close();
  await page.check('#exit-remember');
  await page.click('.modal-exit [data-role=exit]');
  await waitFor(() => words().includes('exitapp'), { message: 'exit chosen' });
  assert.equal(await phaseOf(page, 'starfall'), 'downloading');
  sb.calls.length = 0;
  // The daemon paused it on the way out; the launcher did not end after all here. Resume.
  await page.evaluate(() => window.Lumiq.tasks.actions.resume('starfall'));
  await sleep(200);
  await close();
  await waitFor(() => words().includes('exitapp'), { message: 'remembered: exit without asking' });
  assert.ok(!(await visible(page.locator('.modal-exit'))));

  await page.click('#btn-settings');
  assert.equal(await page.inputValue('#set-close'), 'exit');
  await page.selectOption('#set-close', 'ask');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.Lumiq.store.data.settings.closeAction), 'ask');
  assert.deepEqual(L.errors, []);
});

test('a finished download, a failed one and a new update each ask once for a tray balloon about their game; a click on one opens that game', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const v10 = versionZip(sb, 'starfall', '1.0');
  const deny = zipGame(sb, 'deny', { name: '机甲先锋', cover: 'img/covers/mech.svg' });
  sb.faults.serve = { [deny.file]: { status: 403 } };
  sb.writeCatalog([]);
  sb.usePlatform({ games: [entry(v10), entry(deny)] });
  await sb.daemon.start();
  const L = await sb.openLauncher({ tuning: { catalogRefreshMs: 1000, autoRetryMs: [60000] } });
  const { page } = L;
  const u = ui(page);
  const balloons = () => sb.callsOf('native_notify').map((c) => c.slice(1));
  await waitFor(async () => (await page.locator('.game-item').count()) === 2, { message: 'catalogue from the platform' });
  for (const id of ['starfall', 'deny']) {
    await page.click(`.game-item[data-id="${id}"]`);
    await u.primary.click();
  }
  await until(page, 'starfall', 'installed');
  await until(page, 'deny', 'download-failed');
  sb.platform.catalog = { games: [entry(versionZip(sb, 'starfall', '1.1')), entry(deny)] };
  await waitFor(() => balloons().length >= 3, { message: 'three balloons asked for' });
  assert.deepEqual(balloons().sort(), [
    ['下载失败', '机甲先锋 下载失败：下载服务器拒绝了请求（403）', 'deny'],
    ['下载完成', '星落之境 下载完成', 'starfall'],
    ['有可用更新', '星落之境 可更新到 1.1', 'starfall'],
  ]);
  assert.ok(await page.evaluate(() => window.Lumiq.store.data.notices.some((n) => n.text === '星落之境 可更新到 1.1')), 'in the notification list too');
  // A later catalogue that changes something else does not say the same update again.
  sb.platform.catalog = { games: [entry(versionZip(sb, 'starfall', '1.1')), Object.assign(entry(deny), { name: '机甲先锋 重制版' })] };
  await waitFor(async () => /机甲先锋 重制版/.test(await text(page.locator('.game-item[data-id="deny"]'))), { message: 'the next catalogue applied' });
  assert.equal(balloons().length, 3);

  // The launcher's call after a click on a balloon: that game, in the library.
  const where = () => page.evaluate(() => [document.querySelector('.nav-tab.is-active').getAttribute('data-view'), window.Lumiq.store.data.selected]);
  await page.click('.nav-tab[data-view="downloads"]');
  await page.evaluate(() => window.NotifyClicked('deny'));
  assert.deepEqual(await where(), ['library', 'deny']);
  assert.equal(await page.evaluate(() => document.activeElement.closest('.game-item').getAttribute('data-id')), 'deny');
  // Anything but the id of a game listed changes nothing.
  await page.click('.nav-tab[data-view="downloads"]');
  for (const bad of ['no-such-game', 'deny"', '', 42, null, { id: 'starfall' }]) await page.evaluate((v) => window.NotifyClicked(v), bad);
  assert.deepEqual(await where(), ['downloads', 'deny']);
  assert.deepEqual(L.errors, []);
});

test('the queue says what it does: a waiting download\'s place and why, "优先下载" moves one to the front, "全部暂停" and "全部继续"', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const ids = ['q1', 'q2', 'q3', 'q4', 'q5', 'q6', 'q7'];
  const games = ids.map((id) => zipGame(sb, id, { name: '排队游戏 ' + id, bytes: 2000 * 1024, rate: 30 * 1024 }));
  sb.writeCatalog(games);
  await sb.daemon.start();
  const L = await sb.openLauncher();
  const { page } = L;
  for (const id of ids) {
    await page.click(`.game-item[data-id="${id}"]`);
    await ui(page).primary.click();
    await until(page, id, 'downloading');
  }
  await page.click('.nav-tab[data-view="downloads"]');
  const state = (id) => text(page.locator(`.dl-row[data-id="${id}"] .dl-state`));
  await waitFor(async () => /^排队中 · 第 2 位/.test(await state('q7')), { message: 'q7 second in the queue' });
  assert.match(await state('q6'), /^排队中 · 第 1 位/);
  assert.equal(await text(page.locator('.dl-row[data-id="q7"] .dl-eta')), '同时最多下载 5 个，有空位时自动开始');
  assert.ok(!(await visible(page.locator('.dl-row[data-id="q6"] [data-action="prioritize"]'))), 'the first needs no push');
  await shot(page, '46-queue');
  await page.locator('.dl-row[data-id="q7"] [data-action="prioritize"]').click();
  await waitFor(async () => /^排队中 · 第 1 位/.test(await state('q7')), { message: 'q7 first now' });
  const waiting = await rpc('aria2.tellWaiting', [0, 10, ['gid', 'status']]);
  assert.equal(waiting.filter((s) => s.status === 'waiting')[0].gid, await gidOf(page, 'q7'), 'first in the daemon\'s queue');
  assert.match(await state('q6'), /^排队中 · 第 2 位/);

  await page.click('#dl-pause-all');
  await waitFor(() => page.evaluate((all) => all.every((id) => window.Lumiq.tasks.record(id).userPaused), ids), { message: 'all paused' });
  assert.ok(await page.locator('#dl-pause-all').isHidden());
  await page.click('#dl-resume-all');
  await waitFor(() => page.evaluate((all) => all.every((id) => !window.Lumiq.tasks.record(id).userPaused), ids), { message: 'all running again' });
  await waitFor(async () => (await rpc('aria2.tellActive', [['gid']])).length === 5, { message: 'five running in the daemon' });
  assert.deepEqual(L.errors, []);
});

test('an extraction that fails says why in the player\'s words, and trying again once the cause is gone installs', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  // A damaged package whose digest is right (the catalogue names the damaged file), a package
  // that unpacks to far more than itself, one the disk has no room for, one that fills the disk
  // half-way, and one whose file is held by a running program.
  const mk = (id, name, entries) => {
    const zip = makeZip(entries);
    const file = `${id}-1.0.zip`;
    sb.setFile(file, zip);
    return { id, name, file, zip, cover: 'img/covers/starfall.svg', url: sb.url(file), size: zip.length, md5: md5Hex(zip), package: 'zip', exe: 'Game\\game.exe' };
  };
  const files = [{ name: 'Game/game.exe', data: randomBytes(40 * 1024), store: true }, { name: 'Game/data.txt', data: '数据\n'.repeat(100) }];
  const good = makeZip(files);
  const bad = Buffer.from(good);
  bad[good.indexOf(Buffer.from('Game/game.exe')) + 'Game/game.exe'.length + 100] ^= 0xff;  // inside the stored program
  const damaged = { id: 'broken', name: '霓虹街区', file: 'broken-1.0.zip', cover: 'img/covers/neon.svg', url: sb.url('broken-1.0.zip'), size: bad.length, md5: md5Hex(bad), package: 'zip', exe: 'Game\\game.exe' };
  sb.setFile(damaged.file, bad);
  const bomb = mk('bomb', '云端农场', [{ name: 'Game/game.exe', data: 'MZ' }, { name: 'Game/zeros.bin', data: Buffer.alloc(4 << 20) }]);
  const roomless = mk('roomless', '机甲先锋', files);
  const filling = mk('filling', '深海回响', files);
  const held = mk('held', '星落之境', files);
  sb.writeCatalog([damaged, bomb, roomless, filling, held].map((g) => { const e = Object.assign({}, g); delete e.zip; return e; }));
  sb.faults.unzip = { [roomless.file]: { free: 10 * 1024 }, [filling.file]: 'disk-full', [held.file]: 'in-use' };
  await sb.daemon.start();
  const L = await sb.openLauncher({ reportDelayMs: 30 });
  const u = ui(L.page);
  for (const g of [damaged, bomb, roomless, filling, held]) {
    await L.page.click(`.game-item[data-id="${g.id}"]`);
    await u.primary.click();
  }
  const cases = [
    [damaged, 'damaged', /^安装失败：安装包已损坏/, /重新下载/, '重新下载'],
    [bomb, 'too-large', /^安装失败：安装包解压后远大于发布的大小，已停止解压以保护磁盘（声明 4\.0+ MB）$/, /重新下载/, '重新下载'],
    [roomless, 'disk-full', /^安装失败：磁盘空间不足，解压需要 .+，只剩 10(\.0+)? KB$/, /^请在安装目录所在的磁盘上腾出至少 .+ 后点“重试安装”$/, '重试安装'],
    [filling, 'disk-full', /^安装失败：磁盘在解压途中写满了，解压需要 /, /腾出更多空间/, '重试安装'],
    [held, 'in-use', /^安装失败：游戏文件正被其他程序使用$/, /请退出正在运行的游戏/, '重试安装'],
  ];
  for (const [g, reason, error, hint, primary] of cases) {
    await until(L.page, g.id, 'install-failed');
    const report = sb.delivered.filter((d) => d[0] === 'lumiqOnUnzipReport' && d[1].filename.endsWith(g.file)).at(-1)[1];
    assert.equal(report.reason, reason, g.id);
    await L.page.click(`.game-item[data-id="${g.id}"]`);
    await waitFor(async () => error.test(await text(u.error)), { message: `${g.id}: ${await text(u.error)}` });
    assert.match(await text(L.page.locator('#detail .ec-hint')), hint, g.id);
    assert.equal(await text(u.primary), primary, g.id);
    // Nothing half-written is left to be taken for the game.
    assert.ok(!fs.existsSync(sb.realPath(UPD + g.id + '\\Game\\game.exe')), `${g.id}: nothing left installed`);
    assert.ok(!fs.existsSync(sb.realPath(UPD + g.id + '.files')), `${g.id}: no list of a failed install`);
    if (g === roomless) await shot(L.page, '60-install-disk-full');
    if (g === damaged) await shot(L.page, '61-install-damaged');
  }
  // The damaged entry was reported where it was found, never after 100 %.
  const broken = sb.delivered.filter((d) => d[0] === 'lumiqOnUnzipReport' && d[1].filename.endsWith(damaged.file)).map((d) => d[1]);
  assert.ok(broken.every((r) => r.code !== 2 || r.progress < 100), JSON.stringify(broken));
  // The cause gone, "重试安装" installs.
  sb.faults.unzip = {};
  for (const g of [roomless, filling, held]) {
    await L.page.click(`.game-item[data-id="${g.id}"]`);
    await u.primary.click();
    await until(L.page, g.id, 'installed');
    assert.ok(fs.existsSync(sb.realPath(UPD + g.id + '\\Game\\game.exe')), g.id);
  }
  // The damaged one downloads again and, the server now sending the good package, installs.
  sb.setFile(damaged.file, good);
  sb.writeCatalog([Object.assign({}, damaged, { size: good.length, md5: md5Hex(good) })]);
  await L.page.reload();
  await L.page.click(`.game-item[data-id="${damaged.id}"]`);
  await waitFor(async () => (await text(u.primary)) === '重新下载', { message: 'redownload offered after reload' });
  await u.primary.click();
  await until(L.page, damaged.id, 'installed', 30000);
  assert.deepEqual(L.errors, []);
});

test('an update keeps what the game wrote: saves and settings move to the new version unless its package has the file', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const v10 = versionZip(sb, 'starfall', '1.0');
  sb.writeCatalog([]);
  sb.usePlatform({ games: [entry(v10)] });
  await sb.daemon.start();
  const L = await sb.openLauncher({ tuning: { catalogRefreshMs: 1000 } });
  const { page } = L;
  const u = ui(page);
  await waitFor(async () => (await page.locator('.game-item').count()) === 1, { message: 'catalogue from the platform' });
  await u.primary.click();
  await until(page, 'starfall', 'installed');
  // The list of 1.0's files lies beside its folder.
  const list10 = fs.readFileSync(sb.realPath(UPD + 'starfall.files'), 'utf8');
  assert.match(list10, /^lumiq-files 1\n[0-9A-F]{8}\t\d+\tGame\\game\.exe\n[0-9A-F]{8}\t3\tGame\\version\.txt\n$/);
  // Played: the game writes a save, its settings, and a file of a name the next package brings.
  const write = (rel, data) => { const p = sb.realPath(UPD + 'starfall\\' + rel); fs.mkdirSync(path.dirname(p), { recursive: true }); fs.writeFileSync(p, data); };
  write('Game\\saves\\slot1.sav', 'level 7');
  write('Game\\settings.ini', 'volume=3');
  write('Game\\readme.txt', 'written by the game');

  const v11 = versionZip(sb, 'starfall', '1.1');
  const v11zip = makeZip([
    { name: 'Game/game.exe', data: 'MZ starfall 1.1\n', store: true },
    { name: 'Game/version.txt', data: '1.1' },
    { name: 'Game/readme.txt', data: 'from the package' },
  ]);
  sb.setFile(v11.file, v11zip);
  sb.platform.catalog = { games: [entry(Object.assign({}, v11, { size: v11zip.length, md5: md5Hex(v11zip) }))] };
  await waitFor(async () => (await text(u.status('starfall'))) === '有更新', { message: 'update offered' });
  await u.secondary('update').click();
  await waitFor(async () => (await page.evaluate(() => window.Lumiq.tasks.record('starfall').version)) === '1.1', { timeout: 30000, message: 'updated' });
  const call = sb.callsOf('native_unzip').at(-1);
  assert.deepEqual(call.slice(4, 8), [String(v11zip.length * 20), UPD + 'starfall~2.files', UPD + 'starfall\\', UPD + 'starfall.files']);
  const read = (rel) => fs.readFileSync(sb.realPath(UPD + 'starfall~2\\' + rel), 'utf8');
  assert.equal(read('Game\\saves\\slot1.sav'), 'level 7');
  assert.equal(read('Game\\settings.ini'), 'volume=3');
  assert.equal(read('Game\\readme.txt'), 'from the package', 'the new package\'s file wins');
  assert.match(read('Game\\game.exe'), /^MZ starfall 1\.1/);
  assert.ok(!fs.existsSync(sb.realPath(UPD + 'starfall\\Game\\game.exe')), 'the old folder went');
  assert.ok(!fs.existsSync(sb.realPath(UPD + 'starfall.files')), 'and its list');
  // The next update carries the save again, from the second folder back to the first.
  const v12zip = makeZip([{ name: 'Game/game.exe', data: 'MZ starfall 1.2\n', store: true }, { name: 'Game/version.txt', data: '1.2' }]);
  const v12 = versionZip(sb, 'starfall', '1.2');
  sb.setFile(v12.file, v12zip);
  sb.platform.catalog = { games: [entry(Object.assign({}, v12, { size: v12zip.length, md5: md5Hex(v12zip) }))] };
  await waitFor(async () => (await text(u.status('starfall'))) === '有更新', { message: 'second update offered' });
  await u.secondary('update').click();
  await waitFor(async () => (await page.evaluate(() => window.Lumiq.tasks.record('starfall').version)) === '1.2', { timeout: 30000, message: 'updated again' });
  assert.equal(fs.readFileSync(sb.realPath(UPD + 'starfall\\Game\\saves\\slot1.sav'), 'utf8'), 'level 7');
  // readme.txt was 1.1's own file and 1.2 has none: it goes with 1.1.
  assert.ok(!fs.existsSync(sb.realPath(UPD + 'starfall\\Game\\readme.txt')));
  assert.deepEqual(L.errors, []);
});

// An action of the detail, in the "更多" menu when it did not fit the row.
async function act(page, key) {
  if (await page.locator(`#detail .hero-menu [data-action="${key}"]`).count()) await page.locator('#detail .hero-more').click();
  await page.locator(`#detail [data-action="${key}"]:not([data-role])`).click();
}

test('an installed game\'s files are checked against its package\'s list and repaired: only what is missing or changed is rewritten, what the game wrote stays, a list entry leading out of the folder is refused; a repair needs the version installed', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const g = versionZip(sb, 'starfall', '1.0');
  const zip = makeZip([
    { name: 'Game/game.exe', data: Buffer.concat([Buffer.from('MZ starfall 1.0\n'), randomBytes(300 * 1024)]), store: true },
    { name: 'Game/data/关卡.dat', data: '第一关\n'.repeat(50) },
    { name: 'Game/version.txt', data: '1.0' },
  ]);
  sb.setFile(g.file, zip);
  Object.assign(g, { size: zip.length, md5: md5Hex(zip) });
  sb.writeCatalog([]);
  sb.usePlatform({ games: [entry(g)] });
  await sb.daemon.start();
  const L = await sb.openLauncher({ tuning: { catalogRefreshMs: 800 } });
  const { page } = L;
  const u = ui(page);
  const real = (rel) => sb.realPath(UPD + 'starfall\\' + rel);
  // What the player was told, toasts gone included.
  const toasts = () => page.evaluate(() => window.Lumiq.store.data.notices.map((n) => n.text).join('\n'));
  await waitFor(async () => (await page.locator('.game-item').count()) === 1, { message: 'catalogue from the platform' });
  await u.primary.click();
  await until(page, 'starfall', 'installed');

  // Whole as installed: the worker gets the folder and the list beside it.
  await act(page, 'checkFiles');
  await waitFor(async () => /星落之境 游戏文件完好（3 个文件）/.test(await toasts()), { message: 'checked whole' });
  assert.deepEqual(sb.callsOf('native_verify').at(-1).slice(1), [UPD + 'starfall\\', UPD + 'starfall.files', 'lumiqOnFilesReport']);
  assert.match(await text(page.locator('#detail .where')), /文件校验今天 \d\d:\d\d · 全部 3 个文件完好/);
  assert.equal(await text(u.primary), '开始游戏');

  // A byte of the program changed, a data file gone, a save the game wrote, and a list entry
  // that leads out of the folder to a file that is there.
  const exe = fs.readFileSync(real('Game\\game.exe'));
  exe[1000] ^= 0xff;
  fs.writeFileSync(real('Game\\game.exe'), exe);
  fs.rmSync(real('Game\\data\\关卡.dat'));
  fs.mkdirSync(path.dirname(real('Game\\saves\\slot1.sav')), { recursive: true });
  fs.writeFileSync(real('Game\\saves\\slot1.sav'), 'level 7');
  fs.writeFileSync(sb.realPath(UPD + 'outside.txt'), 'not the game\'s');
  fs.appendFileSync(sb.realPath(UPD + 'starfall.files'), '00000000\t1\t..\\outside.txt\n');
  await act(page, 'checkFiles');
  await waitFor(async () => (await text(u.primary)) === '修复', { message: 'repair offered' });
  assert.equal(await text(u.error), '校验发现：1 个文件缺失，1 个文件已改动，清单中 1 项指向游戏目录之外，已跳过');
  assert.match(await text(page.locator('#detail .ec-hint')), /只替换这些文件，存档和设置不受影响/);
  await page.locator('#detail .ec-more').click();
  assert.equal(await text(page.locator('#detail .ec-detail')), '缺失：Game\\data\\关卡.dat\n已改动：Game\\game.exe\n清单中被拒绝：..\\outside.txt');
  assert.ok(await visible(u.secondary('play')), 'the game still plays');
  await atReviewSizes(page, '45-files-checked', async () => {
    // Every action reads whole, in the row or in the "更多" menu.
    const cut = await page.locator('#detail .hero-actions .btn:not([hidden])').evaluateAll((bs) => bs.filter((b) => b.offsetParent && b.scrollWidth > b.clientWidth + 1).map((b) => b.textContent));
    assert.deepEqual(cut, []);
  });

  // The repair downloads the package again and rewrites those two files only.
  await u.primary.click();
  await waitFor(async () => /星落之境 修复完成，游戏文件完好（3 个文件）/.test(await toasts()), { timeout: 30000, message: 'repaired and checked again' });
  const call = sb.callsOf('native_unzip').at(-1);
  assert.deepEqual(call.slice(2), [UPD + 'starfall\\', 'lumiqOnUnzipReport', String(zip.length * 20), UPD + 'starfall.files', '', '', g.md5, '',
    'Game\\data\\关卡.dat\nGame\\game.exe']);
  assert.deepEqual(fs.readFileSync(real('Game\\game.exe')), readZip(zip).find((e) => e.name === 'Game/game.exe').data());
  assert.equal(fs.readFileSync(real('Game\\data\\关卡.dat'), 'utf8'), '第一关\n'.repeat(50));
  assert.equal(fs.readFileSync(real('Game\\saves\\slot1.sav'), 'utf8'), 'level 7');
  assert.equal(fs.readFileSync(sb.realPath(UPD + 'outside.txt'), 'utf8'), 'not the game\'s');
  assert.equal(await phaseOf(page, 'starfall'), 'installed');
  assert.equal(await text(u.primary), '开始游戏');
  assert.ok(!fs.existsSync(sb.realPath(DL + 'starfall\\' + g.file)), 'the package went again');

  // Once the platform offers another version its package cannot mend this one: the update can.
  fs.rmSync(real('Game\\version.txt'));
  const v11 = versionZip(sb, 'starfall', '1.1');
  sb.platform.catalog = { games: [entry(v11)] };
  await waitFor(async () => (await text(u.status('starfall'))) === '有更新', { message: 'update offered' });
  await act(page, 'checkFiles');
  await waitFor(async () => /1 个文件缺失/.test(await text(u.error)), { message: 'checked again' });
  assert.equal(await text(page.locator('#detail .ec-hint')), '已装版本 1.0 与平台提供的 1.1 不同；点“更新”会换上完整的新版本');
  assert.equal(await text(u.primary), '开始游戏');
  assert.equal(await page.locator('#detail [data-action="repair"]').count(), 0);

  // Without the list there is nothing to check against; the page says so.
  fs.rmSync(sb.realPath(UPD + 'starfall.files'));
  await act(page, 'checkFiles');
  await waitFor(async () => /没有找到这个游戏安装时的文件清单/.test(await text(u.error)), { message: 'no list' });
  assert.deepEqual(L.errors, []);
});

test('a catalogue SHA-256 is checked beside the MD5: a mismatch fails the check even when the MD5 matches', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const ok = zipGame(sb, 'strong', { name: '星落之境' });
  const forged = zipGame(sb, 'forged', { name: '霓虹街区', cover: 'img/covers/neon.svg' });
  const sha = (buf) => require('node:crypto').createHash('sha256').update(buf).digest('hex');
  const e = (g, extra) => { const x = Object.assign({}, g, extra); delete x.zip; return x; };
  sb.writeCatalog([e(ok, { sha256: sha(ok.zip) }), e(forged, { sha256: sha(Buffer.from('something else')) })]);
  await sb.daemon.start();
  const L = await sb.openLauncher();
  const u = ui(L.page);
  for (const id of ['strong', 'forged']) {
    await L.page.click(`.game-item[data-id="${id}"]`);
    await u.primary.click();
  }
  await until(L.page, 'strong', 'installed');
  await until(L.page, 'forged', 'verify-failed');
  const asked = sb.callsOf('native_unzip');
  assert.ok(asked.length === 2 && asked.every((c) => /^[0-9a-f]{64}$/i.test(c[9])), 'both digests asked for');
  await L.page.click('.game-item[data-id="forged"]');
  assert.match(await text(u.error), /^文件校验未通过/);
  assert.match(await L.page.evaluate(() => window.Lumiq.tasks.record('forged').errorDetail), /^文件的 SHA-256 [0-9A-F]{64}，应为 /);
  assert.equal(fs.existsSync(sb.realPath(UPD + 'forged\\' + forged.exe)), false, 'nothing of it stays');
  assert.deepEqual(L.errors, []);
});

test('under a speed limit the speed and the time left hold steady, and the total is the rows\' sum', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const a = zipGame(sb, 'starfall', { name: '星落之境', bytes: 24 * 1024 * 1024 });
  const b = zipGame(sb, 'neon', { name: '霓虹街区', bytes: 24 * 1024 * 1024, cover: 'img/covers/neon.svg' });
  sb.writeCatalog([a, b].map(({ zip, ...g }) => g));   // the catalogue without the packages' bytes
  await sb.daemon.start();
  const L = await sb.openLauncher();
  const { page } = L;
  await page.click('.nav-tab[data-view="downloads"]');
  await page.selectOption('#dl-limit-select', '1M');
  await page.click('.nav-tab[data-view="library"]');
  for (const g of [a, b]) {
    await page.click(`.game-item[data-id="${g.id}"]`);
    await ui(page).primary.click();
  }
  await page.click('.nav-tab[data-view="downloads"]');
  await waitFor(async () => (await page.locator('#dl-active .dl-state', { hasText: '正在下载' }).count()) === 2, { message: 'both downloading' });
  await sleep(6000);
  const bytes = (s) => {
    const m = /([\d.]+) (B|KB|MB)\/s/.exec(s || '');
    return m ? Number(m[1]) * { B: 1, KB: 1024, MB: 1048576 }[m[2]] : NaN;
  };
  const seen = { starfall: [], neon: [], total: [], off: [] };
  // Long enough to take in several of the daemon's control-file saves (one every 5 s).
  for (let i = 0; i < 36; i++) {
    const s = await page.evaluate(() => ({
      starfall: document.querySelector('.dl-row[data-id="starfall"] .dl-detail').textContent,
      neon: document.querySelector('.dl-row[data-id="neon"] .dl-detail').textContent,
      total: document.getElementById('dl-total-speed').textContent,
    }));
    const row = { starfall: bytes(s.starfall), neon: bytes(s.neon), total: bytes(s.total) };
    for (const k of ['starfall', 'neon', 'total']) seen[k].push(row[k]);
    seen.off.push(Math.abs(row.total - row.starfall - row.neon) / row.total);
    await sleep(500);
  }
  const spread = (xs) => Math.max(...xs) / Math.min(...xs);
  // The daemon shares the limit between the two unevenly from moment to moment; their sum holds.
  for (const [k, most] of [['total', 1.6], ['starfall', 2.5], ['neon', 2.5]]) {
    assert.ok(spread(seen[k]) < most, `${k} steady: ${seen[k].map((x) => Math.round(x / 1024)).join(' ')} KB/s`);
  }
  assert.ok(Math.max(...seen.off) < 0.01, `the total is the rows' sum: ${seen.total.map((x) => Math.round(x / 1024)).join(' ')}`);
  assert.deepEqual(L.errors, []);
});

test('disk space: a download or an unpack that would not fit does not start and says what is missing; a package goes at once after its install, a cancelled download at once, an uninstalled game to the Recycle Bin; the settings show what the folders hold', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const g = zipGame(sb, 'starfall', { name: '星落之境', bytes: 600 * 1024, rate: 400 * 1024 });
  const m = zipGame(sb, 'moonrise', { name: '月出', bytes: 300 * 1024, rate: 60 * 1024 });
  sb.writeCatalog([g, m]);
  await sb.daemon.start();
  // The same button is pressed again as soon as it offers the next step.
  const L = await sb.openLauncher({ tuning: { repeatGuardMs: 1 } });
  const { page } = L;
  const u = ui(page);
  const MB = 1024 * 1024, RESERVE = 16 * MB;
  const fmt = (n) => page.evaluate((b) => window.Lumiq.util.fmtBytes(b), n);
  const pkg = (x) => DL + x.id + '\\' + x.file;
  const deletes = (p) => sb.callsOf('native_delfile').filter((c) => localPath(c[1]) === localPath(p));
  await waitFor(async () => /已连接/.test(await text(page.locator('#sb-daemon'))), { message: 'daemon connected' });

  // The package and its unpacked files do not fit beside each other: nothing is downloaded, and
  // the player learns how much is missing.
  sb.diskSize = sb.used() + RESERVE;
  await u.primary.click();
  await until(page, 'starfall', 'download-failed');
  assert.equal(await text(u.error), `磁盘空间不足，没有开始下载：还需要 ${await fmt(2 * g.size)} 可用空间`);
  assert.ok((await text(page.locator('#detail'))).includes(`下载和安装共需要 ${await fmt(2 * g.size + RESERVE)}，C: 盘只剩 16.0 MB`));
  assert.equal(await text(u.primary), '重试下载');
  assert.ok(!sb.requests.some((r) => r.name === g.file), 'nothing asked of the server');
  assert.deepEqual(await rpc('aria2.tellActive', [['gid']]), [], 'nothing given to the daemon');
  await shot(page, '40-no-space-to-download');

  // Room again: the download runs; while it runs the disk fills, so the unpack does not start.
  sb.diskSize = null;
  await u.primary.click();
  await until(page, 'starfall', 'downloading');
  await waitFor(() => fs.existsSync(sb.realPath(pkg(g))), { message: 'the package on disk' });
  sb.diskSize = sb.used() - MB;
  await until(page, 'starfall', 'install-failed', 30000);
  assert.equal(await text(u.error), `磁盘空间不足，没有开始安装：还需要 ${await fmt(g.size + RESERVE)} 可用空间`);
  assert.equal(sb.callsOf('native_unzip').length, 0, 'nothing unpacked');
  assert.equal(await text(u.primary), '重试安装');
  await shot(page, '41-no-space-to-unpack');
  sb.diskSize = null;
  await u.primary.click();
  await until(page, 'starfall', 'installed');
  // The package has done its work: gone at once, not to the Recycle Bin.
  assert.ok(!fs.existsSync(sb.realPath(pkg(g))), 'the package went after the install');
  assert.deepEqual(deletes(pkg(g)).map((c) => c[2]), [true]);
  assert.deepEqual(sb.recycled(), []);

  // A cancelled download frees its space at once.
  await page.click('.game-item[data-id="moonrise"]');
  await u.primary.click();
  await waitFor(() => fs.existsSync(sb.realPath(pkg(m))), { message: 'moonrise on disk' });
  await u.secondary('cancel').click();
  await page.click('.modal [data-role=confirm]');
  await waitFor(async () => (await phaseOf(page, 'moonrise')) === null, { message: 'download cancelled' });
  assert.ok(!fs.existsSync(sb.realPath(pkg(m))) && !fs.existsSync(sb.realPath(pkg(m) + '.aria2')));
  assert.ok(deletes(pkg(m)).length > 0 && deletes(pkg(m)).every((c) => c[2] === true), 'deleted at once');
  assert.deepEqual(sb.recycled(), []);

  // The settings show what the folders hold and keep packages on request.
  await page.click('#btn-settings');
  await waitFor(() => visible(page.locator('.modal-settings')), { message: 'settings' });
  const held = sb.foldersUnder(UPD).reduce((n, d) => n + fs.readdirSync(d).reduce((k, f) => k + fs.statSync(path.join(d, f)).size, 0), 0);
  assert.ok(held > 600 * 1024);
  assert.ok((await text(page.locator('#set-space-games'))).endsWith(` · 游戏占用 ${await fmt(held)} · 磁盘可用 1.00 TB`));
  assert.equal(await text(page.locator('#set-space-dl')), '安装包占用 0 B · 磁盘可用 1.00 TB');
  await shot(page, '42-settings-space');
  await page.click('#set-keep-packages');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.Lumiq.store.data.settings.keepPackages), true);

  // A kept package stays after its install; uninstalling sends the game to the Recycle Bin and
  // deletes its package at once.
  sb.setRate(m.file, 0);
  await u.primary.click();
  await until(page, 'moonrise', 'installed');
  assert.ok(fs.existsSync(sb.realPath(pkg(m))), 'the package kept');
  await u.secondary('remove').click();
  assert.match(await text(page.locator('.modal')), /游戏文件将被移到回收站，安装包将被删除/);
  await page.click('.modal [data-role=confirm]');
  await waitFor(async () => (await phaseOf(page, 'moonrise')) === null, { message: 'moonrise uninstalled' });
  assert.ok(!fs.existsSync(sb.realPath(UPD + 'moonrise\\Game\\game.exe')) && !fs.existsSync(sb.realPath(pkg(m))));
  assert.deepEqual(sb.recycled(), [UPD + 'moonrise']);
  assert.equal(await text(u.primary), '下载游戏');

  // A game whose program runs is not uninstalled; once it has ended, it is.
  await page.click('.game-item[data-id="starfall"]');
  sb.inUse.add(sb.realPath(UPD + 'starfall\\Game\\game.exe'));
  await page.evaluate(() => { window.testNotices = []; window.Lumiq.tasks.onNotice((kind, t) => window.testNotices.push(t)); });
  await u.secondary('remove').click();
  await page.click('.modal [data-role=confirm]');
  await waitFor(() => page.evaluate(() => window.testNotices.includes('星落之境 正在运行，请先退出游戏再卸载')), { message: 'refused while running' });
  assert.equal(await phaseOf(page, 'starfall'), 'installed');
  sb.inUse.clear();
  await u.secondary('remove').click();
  await page.click('.modal [data-role=confirm]');
  await waitFor(async () => (await phaseOf(page, 'starfall')) === null, { message: 'starfall uninstalled' });
  assert.deepEqual(sb.recycled(), [UPD + 'moonrise', UPD + 'starfall']);
  // The install folder's own files lie in a flat folder of the disk; every game's in one below it.
  const own = path.dirname(sb.realPath(UPD + 'x'));
  assert.deepEqual(sb.foldersUnder(UPD).filter((d) => d !== own), [], 'nothing of the games left in their folders');
  assert.deepEqual(fs.existsSync(own) ? fs.readdirSync(own) : [], [], 'nor beside them (the lists of their files)');
  assert.deepEqual(L.errors, []);
});
