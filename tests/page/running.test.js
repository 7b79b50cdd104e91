'use strict';
// A game whose program runs is shown as running, and "开始游戏" brings it forward instead of
// starting a second copy, unless its catalogue entry lets it run more than once.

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
const installed = (id) => ({ gameId: id, phase: 'installed', gid: '0123456789abcdef', error: '', createdAt: 1, updatedAt: 1, installDir: UPD + id + '\\', version: '1.0', file: '' });

test('a running game is shown as running; starting it again brings it forward, unless it may run more than once', async (t) => {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  sb.writeCatalog([game('neon', '霓虹街区'), game('farm', '云端农场', { multiInstance: true }), game('abyss', '深渊', { multiInstance: 'yes' })]);
  for (const id of ['neon', 'farm', 'abyss']) {
    const real = sb.realPath(UPD + id + '\\Game\\game.exe');
    fs.mkdirSync(path.dirname(real), { recursive: true });
    fs.writeFileSync(real, 'MZ');
  }
  const L = await sb.openLauncher({ tuning: { retryMs: 60000, startGraceMs: 60000, runPollMs: 200, repeatGuardMs: 50 } });
  const page = L.page;
  await page.evaluate((recs) => {
    const key = 'lumiq.launcher.v1';
    const data = JSON.parse(localStorage.getItem(key) || '{}');
    data.tasks = Object.assign(data.tasks || {}, recs);
    localStorage.setItem(key, JSON.stringify(data));
  }, { neon: installed('neon'), farm: installed('farm'), abyss: installed('abyss') });
  await page.reload();
  const status = (id) => page.locator(`.game-item[data-id="${id}"] .gi-status`).textContent();
  const play = async (id) => { await page.click(`.game-item[data-id="${id}"]`); await page.click('#detail [data-role=primary]'); };
  await waitFor(async () => (await status('neon')) === '已安装', { message: 'installed' });

  // The launcher matches the program by its file, whatever the spelling of its path.
  sb.running.add(UPD.toUpperCase() + 'NEON\\Game\\.\\GAME.EXE');
  await waitFor(async () => (await status('neon')) === '运行中', { message: 'shown as running' });
  await page.click('.game-item[data-id="neon"]');
  assert.equal(await page.locator('#detail [data-role=primary]').textContent(), '开始游戏');
  await atReviewSizes(page, '46-running');
  await play('neon');
  await waitFor(() => sb.callsOf('native_showrunning').length === 1, { message: 'brought forward' });
  assert.equal(sb.callsOf('native_showrunning')[0][1], UPD + 'neon\\Game\\game.exe');
  assert.match(await page.locator('#toasts').textContent(), /霓虹街区 正在运行/);
  assert.equal(sb.callsOf('native_exec').length, 0, 'no second copy');
  // An update waits for the game to end.
  assert.equal(await page.evaluate(() => window.Lumiq.native.fileInUse(window.Lumiq.tasks.exePath(window.Lumiq.tasks.record('neon')))), true);

  // A game the catalogue lets run more than once starts another copy; a flag of the wrong type is no leave.
  for (const id of ['farm', 'abyss']) sb.running.add(UPD + id + '\\Game\\game.exe');
  await waitFor(async () => (await status('farm')) === '运行中' && (await status('abyss')) === '运行中', { message: 'both running' });
  await play('farm');
  await waitFor(() => sb.callsOf('native_exec').length === 1, { message: 'a second copy of the game that may run twice' });
  assert.equal(sb.callsOf('native_exec')[0][1], UPD + 'farm\\Game\\game.exe');
  await play('abyss');
  await waitFor(() => sb.callsOf('native_showrunning').length === 2, { message: 'the other brought forward' });
  assert.equal(sb.callsOf('native_exec').length, 1);

  // Ended: shown as installed again, and it starts.
  sb.running.clear();
  await waitFor(async () => (await status('neon')) === '已安装', { message: 'no longer running' });
  await play('neon');
  await waitFor(() => sb.callsOf('native_exec').length === 2, { message: 'started' });

  // Started just now, before the next look: the click asks again, and starts no second copy.
  await page.evaluate(() => { window.Lumiq.tuning.runPollMs = 1e9; });
  sb.running.add(UPD + 'neon\\Game\\game.exe');
  await play('neon');
  await waitFor(() => sb.callsOf('native_showrunning').length === 3, { message: 'asked at the click' });
  assert.equal(sb.callsOf('native_exec').length, 2);
  assert.deepEqual(L.errors, []);
});
