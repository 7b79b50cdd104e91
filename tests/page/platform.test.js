'use strict';
// The catalogue from the platform's server and games found on disk without a record. No daemon is
// needed here; downloads and updates are in launcher.test.js, which owns the daemon's port.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Sandbox, waitFor, sleep, APP_PATHS, atReviewSizes } = require('./harness');

const UPD = APP_PATHS[2];
const MD5 = '0123456789ABCDEF0123456789ABCDEF';
const game = (id, name, extra) => Object.assign({
  id, name, cover: 'img/covers/starfall.svg', url: `http://127.0.0.1:9/${id}.zip`, size: 2048, md5: MD5, package: 'zip', exe: 'Game\\game.exe', version: '1.0',
}, extra);

const BUNDLED = [game('starfall', '星落之境')];
const GOOD = [game('starfall', '星落之境'), game('neon', '霓虹街区', { cover: 'img/covers/neon.svg' })];
// Each of these is left out with a note; none of them may break the page.
const BAD = [
  { name: '没有 id', url: 'http://127.0.0.1:9/x.zip', size: 1, package: 'zip' },
  game('up', '上级目录', { exe: '..\\..\\Windows\\evil.exe' }),
  game('abs', '绝对路径', { exe: '\\Windows\\evil.exe' }),
  game('drive', '盘符', { exe: 'C:\\Windows\\evil.exe' }),
  game('unc', '网络路径', { exe: '\\\\server\\share\\evil.exe' }),
  game('file', '文件名', { file: '..\\evil.zip' }),
  game('md5', '坏摘要', { md5: 'not-a-digest' }),
  game('size', '坏大小', { size: -1 }),
  game('kind', '坏类型', { package: 'msi' }),
  game('setup', '没有摘要的安装程序', { package: 'installer', md5: undefined }),
  game('nozip', '没有摘要的压缩包', { md5: undefined }),
  game('sha', '坏 SHA-256', { sha256: 'ABC' }),
  game('unpacked', '坏解压大小', { installedSize: 0 }),
  game('neon', '重复的 id'),
  'not even an object',
  // Addresses that would reach another machine or a file outside the page.
  game('cover-unc', '共享封面', { cover: '\\\\fileserver\\share\\x.png' }),
  game('cover-file', '文件封面', { cover: 'file://fileserver/share/x.png' }),
  game('cover-slashes', '斜杠封面', { cover: '//fileserver/share/x.png' }),
  game('cover-up', '上级封面', { cover: '../../../Windows/x.png' }),
  game('cover-encoded', '编码封面', { cover: 'img/%2e%2e/%2e%2e/x.png' }),
  game('cover-script', '脚本封面', { cover: 'javascript:alert(1)' }),
  game('web-file', '文件网页', { web: 'file://fileserver/share/x.html' }),
  game('web-unc', '共享网页', { web: '\\\\fileserver\\share\\x.html' }),
  game('inst-url', '地址安装', { package: 'installer', exe: 'file://fileserver/share/x.exe' }),
  game('inst-unc', '共享安装', { package: 'installer', exe: '\\\\fileserver\\share\\x.exe' }),
  game('inst-slashes', '斜杠安装', { package: 'installer', exe: '//fileserver/share/x.exe' }),
  game('inst-device', '设备安装', { package: 'installer', exe: '\\\\?\\C:\\Games\\x.exe' }),
  game('inst-nt', '内核安装', { package: 'installer', exe: '\\??\\C:\\Games\\x.exe' }),
  game('inst-up', '上级安装', { package: 'installer', exe: 'C:\\Games\\..\\Windows\\x.exe' }),
  game('inst-relative', '相对安装', { package: 'installer', exe: 'Games\\x.exe' }),
  game('inst-stream', '数据流安装', { package: 'installer', exe: 'C:\\Games\\x.exe:evil' }),
];
// Kept: a picture and a page of the platform's site, an installed program on a drive.
const GOOD_ADDRESSES = [
  game('remote-cover', '远程封面', { cover: 'https://cdn.example.com/covers/x.png', web: 'http://play.example.com/x/' }),
  game('installed', '已安装程序', { package: 'installer', exe: 'D:\\Games\\星落\\Starfall.exe' }),
];

async function open(t, { platform = null, bundled = BUNDLED, tuning = {} } = {}) {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  sb.writeCatalog(bundled);
  if (platform) sb.usePlatform(platform);
  const L = await sb.openLauncher({ tuning: Object.assign({ retryMs: 60000, startGraceMs: 60000 }, tuning) });
  return { sb, L, page: L.page };
}
const listed = (page) => page.locator('.game-item').evaluateAll((es) => es.map((e) => e.dataset.id));
const foot = (page) => page.locator('#catalog-state').textContent();

test('the catalogue from the platform: asked with channel and version, refreshed, kept for an offline start, bad entries left out', async (t) => {
  const { sb, L, page } = await open(t, { platform: { games: GOOD.concat(BAD, GOOD_ADDRESSES) }, tuning: { catalogRefreshMs: 1500 } });
  await waitFor(async () => (await listed(page)).join() === 'starfall,neon,remote-cover,installed', { message: 'the platform\'s list replaces the bundled one' });
  const q = sb.platform.queries[0];
  assert.deepEqual(q.query, { channel: 'tmro', version: '2.3.0.41' });
  assert.equal(q.origin, 'null', 'asked from a file: page');
  assert.match(await foot(page), /^游戏目录更新于 /);

  // The settings say what was left out and why.
  await page.click('#btn-settings');
  const notes = page.locator('#set-catalog-notes');
  assert.match(await notes.locator('summary').textContent(), new RegExp(`已忽略 ${BAD.length} 个无效条目`));
  const why = await notes.locator('li').allTextContents();
  for (const [id, text] of [['up', 'exe 离开了游戏目录'], ['abs', 'exe 离开了游戏目录'], ['drive', 'exe 离开了游戏目录'], ['unc', 'exe 离开了游戏目录'],
    ['file', 'file 必须是一个文件名'], ['md5', 'md5 不是 32 位十六进制'], ['size', 'size 不是正整数'], ['kind', 'package 只能是 zip 或 installer'], ['setup', 'md5 缺失：没有校验值的安装包不会被安装'],
    ['nozip', 'md5 缺失：没有校验值的安装包不会被安装'], ['neon', 'id 重复'], ['sha', 'sha256 不是 64 位十六进制'],
    ['unpacked', 'installedSize 不是正整数'],
    ...BAD.filter((e) => /^cover-/.test(e.id)).map((e) => [e.id, 'cover 只能是 http(s) 地址或启动器自带的图片']),
    ...BAD.filter((e) => /^web-/.test(e.id)).map((e) => [e.id, 'web 不是 http(s) 地址']),
    ...BAD.filter((e) => /^inst-/.test(e.id)).map((e) => [e.id, 'exe 必须是本机磁盘上的完整路径（X:\\…）'])]) {
    assert.ok(why.some((w) => w.includes(`（${id}）`) && w.includes(text)), `${id}: ${text} in ${why.join(' | ')}`);
  }
  assert.ok(why.some((w) => /id 缺失/.test(w)));
  await page.keyboard.press('Escape');

  // A change on the platform arrives with the next refresh.
  sb.platform.catalog = { games: GOOD.concat([game('farm', '云端农场', { cover: 'img/covers/cloudfarm.svg' })]) };
  await waitFor(async () => (await listed(page)).join() === 'starfall,neon,farm', { message: 'refreshed list' });
  assert.ok(sb.platform.queries.length >= 2);

  // A platform that answers nonsense or not at all changes nothing.
  sb.platform.catalog = '<html>维护中</html>';
  await waitFor(() => sb.platform.queries.length >= 4, { message: 'refresh tried' });
  assert.equal((await listed(page)).join(), 'starfall,neon,farm');
  await waitFor(async () => /无法连接平台，使用 .+ 保存的游戏目录/.test(await foot(page)), { message: 'stale list said' });

  // A new run with the platform out of reach starts on the last good copy, and says so.
  await sb.closeLauncher(L);
  sb.platform.fault = 'down';
  const L2 = await sb.openLauncher({ tuning: { retryMs: 60000, startGraceMs: 60000 } });
  assert.equal((await listed(L2.page)).join(), 'starfall,neon,farm', 'the cached copy, not the bundled list');
  await waitFor(async () => /无法连接平台，使用 .+ 保存的游戏目录/.test(await foot(L2.page)), { message: 'offline start said' });
  await atReviewSizes(L2.page, '30-catalogue-offline');
  assert.deepEqual(L.errors, []);
  assert.deepEqual(L2.errors, []);
});

test('no copy and no platform: the bundled list, and the page says where it comes from', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  sb.writeCatalog(BUNDLED);
  sb.usePlatform(null);
  sb.platform.fault = 503;
  const L = await sb.openLauncher({ tuning: { retryMs: 60000, startGraceMs: 60000 } });
  await waitFor(() => sb.platform.queries.length >= 1, { message: 'platform asked' });
  await sleep(300);
  assert.equal((await listed(L.page)).join(), 'starfall');
  assert.equal(await foot(L.page), '无法连接平台，使用启动器自带的游戏目录');
  assert.deepEqual(L.errors, []);
});

test('a game whose program is in its folder counts as installed without a record, at an unknown version with an update offered', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const games = [game('starfall', '星落之境', { version: '1.1' }), game('neon', '霓虹街区', { version: '2.0', minVersion: '2.0', cover: 'img/covers/neon.svg' })];
  sb.writeCatalog(games);
  // The engine's data was cleared: the files are there, the page's records are not.
  for (const p of [UPD + 'starfall\\Game\\game.exe', UPD + 'neon~2\\Game\\game.exe']) {
    const real = sb.realPath(p);
    fs.mkdirSync(path.dirname(real), { recursive: true });
    fs.writeFileSync(real, 'MZ');
  }
  const L = await sb.openLauncher({ tuning: { retryMs: 60000, startGraceMs: 60000 } });
  const { page } = L;
  await waitFor(async () => (await page.locator('.game-item[data-id="starfall"] .gi-status').textContent()) === '有更新', { message: 'found on disk' });
  assert.match(await page.locator('#detail .hero-update').textContent(), /^版本未知，可更新到 1\.1/);
  assert.equal(await page.locator('#detail [data-role=primary]').textContent(), '开始游戏');
  assert.ok(await page.locator('#detail .btn-glass[data-action="update"]').isVisible(), 'update offered');
  assert.match(await page.locator('#detail .where').textContent(), /已装版本未知/);
  await page.click('#detail [data-role=primary]');
  await waitFor(() => sb.callsOf('native_exec').length === 1, { message: 'plays' });
  assert.equal(sb.callsOf('native_exec')[0][1], UPD + 'starfall\\Game\\game.exe');

  // Found in its second folder; the catalogue requires a version it cannot prove.
  await page.click('.game-item[data-id="neon"]');
  await waitFor(async () => (await page.locator('.game-item[data-id="neon"] .gi-status').textContent()) === '需要更新', { message: 'found in the second folder' });
  assert.equal(await page.locator('#detail [data-role=primary]').textContent(), '更新');
  assert.match(await page.locator('#detail .hero-update').textContent(), /需要更新到 2\.0 才能开始游戏/);
  await page.evaluate(() => window.Lumiq.tasks.actions.play('neon'));
  await sleep(300);
  assert.equal(sb.callsOf('native_exec').length, 1, 'a required update blocks the game');
  assert.equal(await page.evaluate(() => window.Lumiq.tasks.record('neon').installDir), UPD + 'neon~2\\');
  await atReviewSizes(page, '31-found-on-disk');
  assert.deepEqual(L.errors, []);
});

test('a package address whose last part is no file name ("..", ".", dots and spaces) downloads into the game\'s own folder', async (t) => {
  const cases = { up: 'http://127.0.0.1:9/pkg/..', encoded: 'http://127.0.0.1:9/pkg/%2E%2E', dot: 'http://127.0.0.1:9/pkg/.', trail: 'http://127.0.0.1:9/pkg/%2E%2E%20%20' };
  const { page } = await open(t, { bundled: Object.entries(cases).map(([id, url]) => game(id, id, { url })) });
  for (const [id, url] of Object.entries(cases)) {
    const file = await page.evaluate((gid) => { window.Lumiq.tasks.actions.download(gid); return window.Lumiq.tasks.record(gid).file; }, id);
    assert.equal(file, `${APP_PATHS[1]}${id}\\download.bin`, url);
  }
});
