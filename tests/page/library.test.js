'use strict';
// The library as a player keeps it: games that stay when the platform stops offering them, labels
// that read whole at every size, sorting and filtering. No daemon is needed here.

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

async function open(t, { platform = null, bundled = [], tuning = {}, viewport } = {}) {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  sb.writeCatalog(bundled);
  if (platform) sb.usePlatform(platform);
  const L = await sb.openLauncher({ viewport, tuning: Object.assign({ retryMs: 60000, startGraceMs: 60000 }, tuning) });
  return { sb, L, page: L.page };
}
// Puts a game's program on the test disk, as an install would have left it.
function onDisk(sb, id, exe = 'Game\\game.exe') {
  const real = sb.realPath(UPD + id + '\\' + exe);
  fs.mkdirSync(path.dirname(real), { recursive: true });
  fs.writeFileSync(real, 'MZ');
}
const listed = (page) => page.locator('.game-item').evaluateAll((es) => es.map((e) => e.dataset.id));
const status = (page, id) => page.locator(`.game-item[data-id="${id}"] .gi-status`).textContent();

test('an installed game the platform stops offering stays in the library: marked, playable, uninstallable; one never installed goes', async (t) => {
  const all = [game('starfall', '星落之境'), game('neon', '霓虹街区', { web: 'https://play.example.test/neon/' }), game('farm', '云端农场')];
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  sb.writeCatalog([]);
  sb.usePlatform({ games: all });
  onDisk(sb, 'neon');
  const tuning = { retryMs: 60000, startGraceMs: 60000, catalogRefreshMs: 800 };
  let L = await sb.openLauncher({ tuning });
  let page = L.page;
  await waitFor(async () => (await listed(page)).join() === 'starfall,neon,farm', { message: 'the platform\'s list' });
  await waitFor(async () => (await status(page, 'neon')) === '有更新', { message: 'neon found on disk' });
  await page.click('.game-item[data-id="neon"]');

  // The platform drops neon (installed) and farm (never installed).
  sb.platform.catalog = { games: [all[0]] };
  await waitFor(async () => (await listed(page)).join() === 'starfall,neon', { message: 'farm gone, neon kept' });
  assert.equal(await status(page, 'neon'), '已安装 · 不再提供');
  assert.match(await page.locator('#detail .hero-update').textContent(), /平台已不再提供这款游戏，已安装的版本仍可以游玩和卸载/);
  assert.equal(await page.locator('#detail [data-role=primary]').textContent(), '开始游戏');
  const offered = await page.locator('#detail .hero-actions [data-action]:not([hidden])').evaluateAll((es) => es.map((e) => e.dataset.action));
  assert.deepEqual(offered.filter((a) => ['update', 'web', 'redownload', 'download'].includes(a)), [], 'nothing to download or open on the web');
  await page.locator('.nav-tab[data-view="downloads"]').click();
  assert.equal(await page.locator('#dl-done .dl-row[data-id="neon"]').count(), 1, 'still in the downloads view');
  await page.locator('.nav-tab[data-view="library"]').click();
  await page.click('#detail [data-role=primary]');
  await waitFor(() => sb.callsOf('native_exec').length === 1, { message: 'plays' });
  assert.equal(sb.callsOf('native_exec')[0][1], UPD + 'neon\\Game\\game.exe');

  // A new run that starts on the platform's copy without it keeps it too.
  await sb.closeLauncher(L);
  L = await sb.openLauncher({ tuning });
  page = L.page;
  await waitFor(async () => (await listed(page)).join() === 'starfall,neon', { message: 'kept after a restart' });
  await page.click('.game-item[data-id="neon"]');
  await atReviewSizes(page, '40-no-longer-offered');
  await page.locator('#detail .hero-actions [data-action="remove"]').click();
  await page.locator('.modal [data-role=confirm]').click();
  await waitFor(async () => (await listed(page)).join() === 'starfall', { message: 'uninstalled, it leaves the library' });
  assert.ok(sb.callsOf('native_delfile').some((c) => c[1] === UPD + 'neon\\'), 'its folder went');
  assert.equal(await page.locator('#detail .hero-title').textContent(), '星落之境');

  // Offered again later: an ordinary game.
  sb.platform.catalog = { games: all };
  await waitFor(async () => (await listed(page)).join() === 'starfall,neon,farm', { message: 'back in the list' });
  assert.equal(await status(page, 'neon'), '未安装');
  assert.deepEqual(L.errors, []);
});
