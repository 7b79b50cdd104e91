'use strict';
// Where games go: library folders on any drive, chosen through the system's folder dialog; and
// games started from outside, through a desktop shortcut, as "开始游戏" starts them.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Sandbox, waitFor, makeZip, randomBytes, md5Hex, atReviewSizes, APP_PATHS, OTHER_DRIVE, DESKTOP } = require('./harness');
// No download daemon here: the downloads' ends are played by the test (see downloaded).

const UPD = APP_PATHS[2];
const text = async (loc) => ((await loc.textContent()) || '').trim();
// Everything the page told the player, toasts that made way for others included.
const said = (page) => page.evaluate(() => (window.Lumiq.store.data.notices || []).map((n) => n.text).join('\n'));
const phaseOf = (page, id) => page.evaluate((gid) => { const r = window.Lumiq.tasks.record(gid); return r ? r.phase : null; }, id);

function zipGame(sb, id, name, version = '1.0') {
  const file = `${id}-${version}.zip`;
  const zip = makeZip([{ name: 'Game/game.exe', data: randomBytes(64 * 1024), store: true }, { name: 'Game/readme.txt', data: name }]);
  sb.setFile(file, zip);
  return { id, name, file, cover: 'img/covers/starfall.svg', url: sb.url(file), size: zip.length, md5: md5Hex(zip), package: 'zip', exe: 'Game\\game.exe', version };
}
function onDisk(sb, dir) {
  const real = sb.realPath(dir + 'Game\\game.exe');
  fs.mkdirSync(path.dirname(real), { recursive: true });
  fs.writeFileSync(real, 'MZ');
}
const installed = (id, dir, extra) => Object.assign({
  gameId: id, phase: 'installed', gid: '0123456789abcdef', error: '', createdAt: 1, updatedAt: 1, installDir: dir, version: '1.0', file: '',
}, extra);
// The download done, as the daemon and the check would leave it: the package at the record's
// file, verified; the page unpacks it.
async function downloaded(sb, page, g) {
  const file = await page.evaluate((id) => window.Lumiq.tasks.record(id).file, g.id);
  fs.mkdirSync(path.dirname(sb.realPath(file)), { recursive: true });
  fs.writeFileSync(sb.realPath(file), sb.files[g.file].data);
  await page.evaluate((id) => {
    const r = window.Lumiq.tasks.record(id);
    r.phase = 'verified';
    window.Lumiq.taskCore.enqueueInstall(id);
  }, g.id);
  await waitFor(async () => (await phaseOf(page, g.id)) === 'installed', { message: `${g.id} installed` });
}
async function withRecords(page, records) {
  await page.evaluate((recs) => {
    const key = 'lumiq.launcher.v1';
    const data = JSON.parse(localStorage.getItem(key) || '{}');
    data.tasks = Object.assign(data.tasks || {}, recs);
    localStorage.setItem(key, JSON.stringify(data));
  }, records);
  await page.reload();
}
const libraryRows = (page) => page.locator('#set-libraries .lib-folder').evaluateAll((es) => es.map((e) => ({
  lib: e.dataset.library, chosen: e.querySelector('input[type=radio]').checked, space: e.querySelector('.lib-space').textContent,
  removable: !!e.querySelector('[data-key^=remove]') && !e.querySelector('[data-key^=remove]').disabled,
})));

test('a library folder on another drive takes new installs; the games installed elsewhere stay there and play', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const neon = zipGame(sb, 'neon', '霓虹街区');
  const farm = zipGame(sb, 'farm', '云端农场');
  sb.writeCatalog([neon, farm]);
  onDisk(sb, UPD + 'neon\\');
  const L = await sb.openLauncher({ tuning: { retryMs: 60000, startGraceMs: 60000, repeatGuardMs: 50 } });
  const { page } = L;
  await withRecords(page, { neon: installed('neon', UPD + 'neon\\') });

  // At first the launcher's own folder is the one library, with its game and its free space.
  await page.click('#btn-settings');
  assert.deepEqual(await libraryRows(page), [{ lib: UPD, chosen: true, space: '启动器的安装目录 · 新游戏安装到这里 · 1 个游戏 · 游戏占用 2 B · 磁盘可用 1.00 TB', removable: false }]);

  // Cancelled: nothing changes. Chosen: the dialog opened at the library in use, the new folder takes new installs.
  sb.folderChoice = null;
  await page.click('#set-library-add');
  await waitFor(() => sb.delivered.some((d) => d[0] === 'lumiqOnFolderChosen'), { message: 'the cancelled dialog answered' });
  assert.equal((await libraryRows(page)).length, 1);
  sb.folderChoice = 'D:\\Games\\';
  await page.click('#set-library-add');
  await waitFor(async () => (await libraryRows(page)).length === 2, { message: 'the folder added' });
  assert.deepEqual(sb.callsOf('native_choosefolder').map((c) => c.slice(1)), [['lumiqOnFolderChosen', UPD, '选择游戏库文件夹'], ['lumiqOnFolderChosen', UPD, '选择游戏库文件夹']]);
  assert.deepEqual(await libraryRows(page), [
    { lib: UPD, chosen: false, space: '启动器的安装目录 · 1 个游戏 · 游戏占用 2 B · 磁盘可用 1.00 TB', removable: false },
    { lib: OTHER_DRIVE, chosen: true, space: '新游戏安装到这里 · 没有已安装的游戏 · 磁盘可用 500 GB', removable: true },
  ]);
  // A folder that cannot be one is refused with the reason (the reasons: the next test).
  sb.folderChoice = 'D:\\Games\\more';
  await page.click('#set-library-add');
  await waitFor(async () => /另一个游戏库/.test(await said(page)), { message: 'refused' });
  assert.equal((await libraryRows(page)).length, 2);
  await atReviewSizes(page, '60-library-folders');
  await page.keyboard.press('Escape');

  // A new install goes into the chosen folder, from its download on.
  await page.click('.game-item[data-id="farm"]');
  await page.click('#detail [data-role=primary]');
  await waitFor(async () => (await phaseOf(page, 'farm')) === 'downloading', { message: 'farm downloading' });
  // The library chosen when the download began holds, whatever is chosen meanwhile.
  await page.evaluate(() => { window.Lumiq.store.data.settings.installLibrary = ''; });
  await downloaded(sb, page, farm);
  assert.equal(sb.callsOf('native_unzip').pop()[2], OTHER_DRIVE + 'farm\\');
  assert.equal(await page.evaluate(() => window.Lumiq.tasks.record('farm').installDir), OTHER_DRIVE + 'farm\\');
  assert.ok(fs.existsSync(sb.realPath(OTHER_DRIVE + 'farm\\Game\\game.exe')));
  assert.match(await text(page.locator('#detail .where')), /D:\\Games\\farm\\/);

  // Both play from where they are.
  await page.click('#detail [data-role=primary]');
  await page.click('.game-item[data-id="neon"]');
  await page.click('#detail [data-role=primary]');
  await waitFor(() => sb.callsOf('native_exec').length === 2, { message: 'both started' });
  assert.deepEqual(sb.callsOf('native_exec').map((c) => c[1]), [OTHER_DRIVE + 'farm\\Game\\game.exe', UPD + 'neon\\Game\\game.exe']);

  // Settings count each library's games; one that holds a game cannot be removed, an empty one can.
  await page.click('#btn-settings');
  const rows = await libraryRows(page);
  assert.deepEqual(rows.map((r) => [r.space.replace(/ · 游戏占用.*/, ''), r.removable]), [['启动器的安装目录 · 新游戏安装到这里 · 1 个游戏', false], ['1 个游戏', false]]);
  await page.keyboard.press('Escape');

  // An update goes beside the version in use, in that game's own library.
  sb.writeCatalog([Object.assign({}, neon, { version: '1.1' }), Object.assign({}, farm, { version: '1.1' })]);
  await page.reload();
  const updateDir = (id) => page.evaluate((gid) => { window.Lumiq.tasks.actions.update(gid); return window.Lumiq.tasks.record(gid).update.dir; }, id);
  assert.equal(await updateDir('farm'), OTHER_DRIVE + 'farm~2\\');
  assert.equal(await updateDir('neon'), UPD + 'neon~2\\');
  await page.evaluate(() => Promise.all(['farm', 'neon'].map((id) => window.Lumiq.tasks.actions.cancelUpdate(id))));
  await waitFor(async () => (await phaseOf(page, 'farm')) === 'installed', { message: 'update given up' });

  // Removing the library folder from the list leaves new installs to the launcher's own again.
  await page.evaluate(() => window.Lumiq.tasks.actions.remove('farm'));
  await page.click('#btn-settings');
  await page.click('#set-libraries [data-key="remove-1"]');
  assert.deepEqual((await libraryRows(page)).map((r) => [r.lib, r.chosen]), [[UPD, true]]);
  assert.deepEqual(L.errors, []);
});

test('what the folder dialog answers becomes a library folder, or the reason it cannot', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  sb.writeCatalog([]);
  const { page } = await sb.openLauncher({ tuning: { retryMs: 60000, startGraceMs: 60000 } });
  const cases = [
    ['E:\\Games', { library: 'E:\\Games\\' }],
    ['E:\\', { library: 'E:\\LumiqGames\\' }],  // not loose at the top of a drive
    ['E:', { library: 'E:\\LumiqGames\\' }],
    [UPD.toUpperCase(), { error: '这个文件夹已经是游戏库了' }],
    [UPD + 'neon', { error: '游戏库不能放在另一个游戏库里面，也不能包含另一个游戏库' }],
    ['C:\\Users', { error: '游戏库不能放在另一个游戏库里面，也不能包含另一个游戏库' }],
    [APP_PATHS[0], { error: '不能把游戏放在启动器自己的文件夹里：更新或卸载启动器时会删除它们' }],
    [APP_PATHS[1] + 'x', { error: '游戏库不能和下载目录重叠' }],
    ['\\\\server\\share', { error: '只能选择本机磁盘上的文件夹' }],
  ];
  for (const [choice, want] of cases) {
    assert.deepEqual(await page.evaluate((c) => window.Lumiq.settings.libraryFromChoice(c), choice), want, choice);
  }
});

test('a desktop shortcut is offered once after an install and is always in "更多"', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const farm = zipGame(sb, 'farm', '云端农场');
  sb.writeCatalog([farm]);
  const L = await sb.openLauncher({ tuning: { retryMs: 60000, startGraceMs: 60000, repeatGuardMs: 50 } });
  const { page } = L;
  await page.click('#detail [data-role=primary]');
  await waitFor(async () => (await phaseOf(page, 'farm')) === 'downloading', { message: 'farm downloading' });
  await downloaded(sb, page, farm);
  const offer = page.locator('#detail [data-role=offer]');
  await waitFor(() => offer.isVisible(), { message: 'the offer' });
  await atReviewSizes(page, '61-shortcut-offer');
  await page.click('#detail [data-role=offer-yes]');
  assert.deepEqual(sb.callsOf('native_shortcut').map((c) => c.slice(1)), [['farm', '云端农场', UPD + 'farm\\Game\\game.exe']]);
  await waitFor(async () => /已在桌面创建 云端农场 的快捷方式/.test(await said(page)), { message: 'told' });
  assert.ok(await offer.isHidden(), 'offered once');
  assert.ok(await page.evaluate(() => document.activeElement.getAttribute('data-role') === 'primary'), 'focus on the main button');
  await page.reload();
  assert.ok(await page.locator('#detail [data-role=offer]').isHidden(), 'not again after a reload');

  // In "更多", whatever the room; from there too.
  await page.click('#detail .hero-more');
  await page.click('#detail .hero-menu [data-action="shortcut"]');
  await waitFor(() => sb.callsOf('native_shortcut').length === 2, { message: 'from the menu' });
  assert.match(await page.evaluate(() => window.Lumiq.native.shortcut('farm', 'A/B:C', '')), new RegExp('^' + DESKTOP.replace(/\\/g, '\\\\') + 'A B C\\.lnk$'));

  // "不用了" dismisses it for good.
  await page.evaluate(() => { window.Lumiq.tasks.record('farm').offerShortcut = true; window.Lumiq.ui.renderAll(); });
  await page.click('#detail [data-role=offer-no]');
  assert.ok(await page.locator('#detail [data-role=offer]').isHidden());
  assert.equal(await page.evaluate(() => !!window.Lumiq.tasks.record('farm').offerShortcut), false);
  assert.equal(sb.callsOf('native_shortcut').length, 3);
  assert.deepEqual(L.errors, []);
});

test('a game a shortcut asks for starts as "开始游戏" starts it; one that cannot is shown with the reason', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  const neon = zipGame(sb, 'neon', '霓虹街区'), farm = zipGame(sb, 'farm', '云端农场');
  const abyss = Object.assign(zipGame(sb, 'abyss', '深渊', '2.0'), { minVersion: '2.0' });
  sb.writeCatalog([neon, farm, abyss]);
  onDisk(sb, UPD + 'neon\\');
  onDisk(sb, UPD + 'abyss\\');
  const L = await sb.openLauncher({ tuning: { retryMs: 60000, startGraceMs: 60000 } });
  const { page } = L;
  await withRecords(page, { neon: installed('neon', UPD + 'neon\\'), abyss: installed('abyss', UPD + 'abyss\\') });
  // Asked for before the page listens (the launcher's own command line): kept until it does.
  L.startCallback = null;
  sb.askToStart(null, 'neon');
  await page.reload();
  await waitFor(() => sb.callsOf('native_exec').length === 1, { message: 'started' });
  assert.equal(sb.callsOf('native_exec')[0][1], UPD + 'neon\\Game\\game.exe');
  assert.ok(await page.evaluate(() => window.Lumiq.tasks.record('neon').lastPlayedAt > 0), 'play time counts');

  const cases = [
    ['farm', /云端农场 还没有安装完成/],
    ['abyss', /深渊 需要先更新到 2.0/],
    ['ghost', /快捷方式指向的游戏不在游戏库中（ghost）/],
  ];
  for (const [id, words] of cases) {
    await page.click('#btn-settings');  // from wherever the player was
    sb.askToStart(L, id);
    await waitFor(async () => words.test(await said(page)), { message: id });
    if (id !== 'ghost') assert.equal(await page.evaluate(() => window.Lumiq.library.selected()), id, `${id} shown`);
    await page.keyboard.press('Escape');
  }
  assert.equal(sb.callsOf('native_exec').length, 1, 'nothing else started');
  // Every page the launcher shows listens again.
  await page.reload();
  await waitFor(() => sb.callsOf('native_startrequests').length === 4, { message: 'listening after each load' });
  assert.deepEqual(L.errors, []);
});
