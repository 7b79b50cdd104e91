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
  assert.ok(sb.recycled().includes(UPD + 'neon') && !fs.existsSync(sb.realPath(UPD + 'neon\\Game\\game.exe')), 'its folder went to the Recycle Bin');
  assert.equal(await page.locator('#detail .hero-title').textContent(), '星落之境');

  // Offered again later: an ordinary game.
  sb.platform.catalog = { games: all };
  await waitFor(async () => (await listed(page)).join() === 'starfall,neon,farm', { message: 'back in the list' });
  assert.equal(await status(page, 'neon'), '未安装');
  assert.deepEqual(L.errors, []);
});

// Buttons whose label is cut or that lie outside what shows them, by label; empty when all read whole.
const cutLabels = (page) => page.evaluate(() => {
  const out = [];
  for (const b of document.querySelectorAll('#detail button, #view-downloads button')) {
    const r = b.getBoundingClientRect();
    if (!b.getClientRects().length || b.closest('[hidden]')) continue;
    const clip = b.closest('.hero, .dl-row, .card') || document.body;
    const c = clip.getBoundingClientRect();
    const texts = [b].concat(Array.from(b.querySelectorAll('span')));
    if (texts.some((e) => e.scrollWidth > e.clientWidth + 1) || r.right > c.right + 1 || r.left < c.left - 1 || r.right > innerWidth) {
      out.push((b.getAttribute('aria-label') || b.textContent).trim());
    }
  }
  return out;
});

test('every action reads whole at every size: what does not fit beside the main button is in "更多", reached by mouse and keyboard', async (t) => {
  const games = [
    game('neon', '霓虹街区', { version: '1.1', web: 'https://play.example.test/neon/' }),
    game('farm', '云端农场', { web: 'https://play.example.test/farm/' }),
  ];
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  sb.writeCatalog(games);
  onDisk(sb, 'neon');
  const L = await sb.openLauncher({ tuning: { retryMs: 60000, startGraceMs: 60000 } });
  const { page } = L;
  await waitFor(async () => (await status(page, 'neon')) === '有更新', { message: 'neon installed with an update' });
  const inline = () => page.locator('#detail .hero-actions > button[data-action]:not([hidden]):not([data-role=primary])').evaluateAll((es) => es.map((e) => e.dataset.action));
  const inMenu = () => page.locator('#detail .hero-menu > button:not([hidden])').evaluateAll((es) => es.map((e) => e.dataset.action));
  for (const id of ['neon', 'farm']) {
    await page.click(`.game-item[data-id="${id}"]`);
    const seen = await atReviewSizes(page, `41-actions-${id}`, async () => ({ cut: await cutLabels(page), inline: await inline(), menu: await inMenu() }));
    for (const [size, s] of Object.entries(seen)) {
      assert.deepEqual(s.cut, [], `${id} at ${size}: nothing cut`);
      const all = s.inline.concat(s.menu).sort();
      assert.deepEqual(all, id === 'neon' ? ['checkFiles', 'openFolder', 'remove', 'shortcut', 'update', 'web'] : ['web'], `${id} at ${size}: every action offered once`);
    }
    if (id === 'neon') {
      assert.deepEqual(seen['1920x1080'].menu, ['shortcut', 'checkFiles'], 'a wide window shows them all but the shortcut and the check, which are always in the menu');
      assert.ok(seen['1284x811@150'].menu.includes('remove'), 'at 150 % uninstalling is in the menu');
    }
  }

  // At 150 %: the menu opens from the keyboard, Escape gives focus back, a choice runs.
  await page.click('.game-item[data-id="neon"]');
  const cdp = await page.context().newCDPSession(page);
  await page.setViewportSize({ width: 856, height: 541 });
  await cdp.send('Emulation.setDeviceMetricsOverride', { width: 856, height: 541, deviceScaleFactor: 1.5, mobile: false });
  await waitFor(() => page.locator('#detail .hero-more').isVisible(), { message: 'the menu button' });
  await page.focus('#detail .hero-more');
  await page.keyboard.press('Enter');
  await waitFor(() => page.locator('#detail .hero-menu').isVisible(), { message: 'menu open' });
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("role") || document.activeElement.outerHTML.slice(0, 120)), "menuitem", "focus in the menu");
  assert.equal(await page.locator('#detail .hero-more').getAttribute('aria-expanded'), 'true');
  await page.keyboard.press('Escape');
  assert.ok(await page.locator('#detail .hero-menu').isHidden());
  assert.ok(await page.evaluate(() => document.activeElement.classList.contains('hero-more')), 'focus back on 更多');
  await page.locator('#detail .hero-more').click();
  await page.locator('#detail .hero-menu [data-action="openFolder"]').click();
  await waitFor(() => sb.callsOf('native_explorefile').length === 1, { message: 'folder opened from the menu' });
  assert.ok(await page.locator('#detail .hero-menu').isHidden(), 'the menu closes after a choice');
  await page.locator('#detail .hero-more').click();
  await page.mouse.click(5, 300);
  assert.ok(await page.locator('#detail .hero-menu').isHidden(), 'a click elsewhere closes it');
  await cdp.detach();
  assert.deepEqual(L.errors, []);
});

// Records as an earlier run left them, then the page loaded again.
async function withRecords(page, records) {
  await page.evaluate((recs) => {
    const key = 'lumiq.launcher.v1';
    const data = JSON.parse(localStorage.getItem(key) || '{}');
    data.tasks = Object.assign(data.tasks || {}, recs);
    localStorage.setItem(key, JSON.stringify(data));
  }, records);
  await page.reload();
}
const DL = APP_PATHS[1];
const installed = (id, extra) => Object.assign({ gameId: id, phase: 'installed', gid: '0123456789abcdef', error: '', createdAt: 1, updatedAt: 1 }, extra);

test('an installer closed before it finished: playing says so and offers "重新运行安装程序", which runs it again', async (t) => {
  const exe = UPD + 'abyss\\abyss.exe';
  const { sb, L, page } = await open(t, { bundled: [game('abyss', '深海回响', { package: 'installer', exe, installerParams: '/S' })] });
  const setup = DL + 'abyss\\abyss-setup.exe';
  fs.mkdirSync(path.dirname(sb.realPath(setup)), { recursive: true });
  fs.writeFileSync(sb.realPath(setup), 'MZ');
  await withRecords(page, { abyss: installed('abyss', { file: setup }) });
  const primary = page.locator('#detail [data-role=primary]');
  await waitFor(async () => (await primary.textContent()) === '开始游戏', { message: 'installed' });
  assert.equal(await page.locator('#detail [data-action="install"]').textContent(), '重新运行安装程序', 'offered beside the game as well');
  await primary.click();
  await waitFor(async () => (await primary.textContent()) === '重新运行安装程序', { message: 'the way out offered' });
  assert.match(await page.locator('#toasts').textContent(), /安装可能没有完成：请重新运行安装程序/);
  assert.equal(await status(page, 'abyss'), '安装未完成');
  assert.equal(sb.callsOf('native_exec').length, 0);
  await sleep(500);   // past the guard against a double click
  await primary.click();
  await waitFor(() => sb.callsOf('native_exec').length === 1, { message: 'installer run again' });
  assert.deepEqual(sb.callsOf('native_exec')[0].slice(1, 3), [setup, '/S']);
  await waitFor(async () => (await primary.textContent()) === '开始游戏', { message: 'back to play' });
  // This time the installer finished.
  fs.mkdirSync(path.dirname(sb.realPath(exe)), { recursive: true });
  fs.writeFileSync(sb.realPath(exe), 'MZ');
  await sleep(700);
  await primary.click();
  await waitFor(() => sb.callsOf('native_exec').length === 2, { message: 'the game starts' });
  assert.equal(sb.callsOf('native_exec')[1][1], exe);
  assert.deepEqual(L.errors, []);
});

const focusedIs = (page) => page.evaluate(() => {
  const e = document.activeElement;
  if (!e || e === document.body) return 'body';
  return e.dataset.id ? 'item:' + e.dataset.id : e.id || (e.dataset.role === 'primary' ? 'primary:' + e.textContent.trim() : e.textContent.trim());
});

test('focus stays where the keyboard can go on: after an uninstall, on PageDown in a long list; the speed-limit list applies on Enter or on leaving it', async (t) => {
  const many = Array.from({ length: 60 }, (_, i) => game(`g${String(i).padStart(2, '0')}`, `游戏 ${i}`));
  const { sb, L, page } = await (async () => {
    const sb = await Sandbox.create();
    t.after(() => sb.dispose());
    sb.writeCatalog(many);
    onDisk(sb, 'g00');
    const L = await sb.openLauncher({ tuning: { retryMs: 60000, startGraceMs: 60000 } });
    return { sb, L, page: L.page };
  })();
  await waitFor(async () => (await status(page, 'g00')) === '有更新', { message: 'g00 installed' });

  // Uninstalled from the keyboard: the focus goes to the main button, not to the page.
  await page.click('.game-item[data-id="g00"]');
  await page.focus('#detail [data-action="remove"]');
  await page.keyboard.press('Enter');
  await waitFor(() => page.locator('.modal').isVisible(), { message: 'asked' });
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await status(page, 'g00')) === '未安装', { message: 'uninstalled' });
  await waitFor(async () => (await focusedIs(page)) === 'primary:下载游戏', { message: 'focus on the main button' });

  // PageDown and PageUp move a page of entries and keep the focused one in view.
  await page.focus('.game-item[data-id="g00"]');
  for (const [key, further] of [['PageDown', true], ['PageDown', true], ['PageUp', false]]) {
    const before = await page.evaluate(() => window.Lumiq.library.selected());
    await page.keyboard.press(key);
    const now = await page.evaluate(() => window.Lumiq.library.selected());
    assert.ok(further ? now > before : now < before, `${key}: ${before} -> ${now}`);
    assert.equal(await focusedIs(page), 'item:' + now);
    const inView = await page.evaluate(() => {
      const e = document.activeElement.getBoundingClientRect(), l = document.getElementById('game-list').getBoundingClientRect();
      return e.top >= l.top - 1 && e.bottom <= l.bottom + 1;
    });
    assert.ok(inView, `${key}: the focused entry is in view`);
  }

  // Stepping through the list applies nothing; Enter applies, and so does leaving it.
  await page.click('.nav-tab[data-view="downloads"]');
  const limit = () => page.evaluate(() => window.Lumiq.tasks.speedLimit());
  const toasts = () => page.locator('.toast:not(.toast-more)').count();
  await page.focus('#dl-limit-select');
  for (const [keys, want] of [[['ArrowDown', 'ArrowDown'], '0'], [['Enter'], '1M'], [['ArrowDown'], '1M'], [['Tab'], '2M']]) {
    for (const k of keys) await page.keyboard.press(k);
    await sleep(150);
    assert.equal(await limit(), want, `after ${keys.join('+')}`);
  }
  assert.ok(await toasts() <= 2, 'one toast per choice applied');
  await page.selectOption('#dl-limit-select', '5M');
  assert.equal(await limit(), '5M', 'a choice made with the mouse applies at once');
  assert.deepEqual(L.errors, []);
});

test('screen readers get names, states and values: the search box, progress bars, the install steps, and two different buttons under two different names', async (t) => {
  const { L, page } = await open(t, { bundled: [game('neon', '霓虹街区'), game('farm', '云端农场')] });
  await withRecords(page, {
    neon: { gameId: 'neon', phase: 'downloading', userPaused: true, url: 'http://127.0.0.1:9/neon.zip', gid: '0123456789abcdef', dir: DL + 'neon\\', out: 'neon.zip', file: DL + 'neon\\neon.zip', completed: 512, total: 2048 },
    farm: {
      gameId: 'farm', phase: 'download-failed', url: 'http://127.0.0.1:9/farm.zip', gid: '0123456789abcdee', dir: DL + 'farm\\', out: 'farm.zip', file: DL + 'farm\\farm.zip', completed: 300, total: 2048,
      error: '下载服务器出错（500）', errorHint: '请稍后重试', errorKind: '', errorDetail: 'aria2 错误 22：status=500',
    },
  });
  assert.equal(await page.getByRole('searchbox', { name: '搜索游戏' }).count(), 1);
  await page.click('.game-item[data-id="neon"]');
  const bar = page.locator('#detail').getByRole('progressbar');
  await waitFor(async () => (await bar.getAttribute('aria-valuenow')) === '25', { message: 'the detail bar\'s value' });
  assert.equal(await bar.getAttribute('aria-valuetext'), '已暂停 25%');
  assert.equal(await page.locator('.game-item[data-id="neon"]').getByRole('progressbar').getAttribute('aria-valuenow'), '25', 'the list entry\'s bar');
  const steps = await page.locator('#detail .steps li').evaluateAll((es) => es.map((e) => [e.textContent, e.getAttribute('aria-current')]));
  assert.deepEqual(steps, [['下载：进行中', 'step'], ['校验：未开始', null], ['安装：未开始', null], ['开始游戏：未开始', null]]);

  await page.click('.nav-tab[data-view="downloads"]');
  const row = page.locator('.dl-row[data-id="farm"]');
  assert.equal(await row.getByRole('button', { name: '错误详情' }).count(), 1, 'the error\'s details');
  assert.equal(await row.getByRole('button', { name: '在游戏库中查看' }).count(), 1, 'the game in the library');
  assert.equal(await page.locator('.dl-row[data-id="neon"]').getByRole('progressbar').getAttribute('aria-valuenow'), '25');
  assert.deepEqual(L.errors, []);
});

test('the small things: a long name gives way in a toast, the newest version is called so, finished downloads can be updated and cleared, a game without a picture gets a tile, the cards fit small windows', async (t) => {
  const LONG = 'Chronicles of the Endless Lighthouse Keeper Remastered Deluxe Collector Edition';
  const games = [
    game('long', LONG, { cover: undefined, version: '1.1.0' }),
    game('neon', '霓虹街区', { cover: 'img/covers/neon.svg', version: '1.1.0' }),
    game('farm', '云端农场', { cover: 'img/covers/missing.svg' }),
  ];
  const { sb, L, page } = await open(t, { bundled: games });
  for (const id of ['long', 'neon']) onDisk(sb, id);
  await withRecords(page, {
    long: installed('long', { installDir: UPD + 'long\\', version: '1.0.0', file: '' }),
    neon: installed('neon', { installDir: UPD + 'neon\\', version: '1.0.0', file: '' }),
  });
  await page.click('.game-item[data-id="long"]');
  assert.equal(await page.locator('#detail .hero-version').textContent(), '最新版本 1.1.0');
  assert.match(await page.locator('#detail .hero-update').textContent(), /^版本 1\.0\.0，可更新到 1\.1\.0/);

  // No picture, or one that does not load: a tile, never a broken image.
  for (const id of ['long', 'farm']) {
    await page.click(`.game-item[data-id="${id}"]`);
    await waitFor(() => page.locator(`.game-item[data-id="${id}"] .cover-blank`).count(), { message: `${id}: tile in the list` });
    assert.equal(await page.locator('#detail .hero-art .cover-blank').count(), 1, `${id}: tile in the detail`);
  }
  assert.equal(await page.locator('img.gi-thumb').evaluateAll((es) => es.filter((e) => !e.complete || !e.naturalWidth).length), 0, 'no broken image');

  // The reason stays readable beside a long name.
  await page.setViewportSize({ width: 960, height: 600 });
  await page.evaluate((n) => window.Lumiq.dialogs.toast('error', n + ' 需要先更新到 1.1.0 才能开始游戏'), LONG);
  const t1 = page.locator('.toast').last();
  const parts = await t1.locator('.toast-text > span').evaluateAll((es) => es.map((e) => ({ text: e.textContent, cut: e.scrollWidth > e.clientWidth + 1 })));
  assert.deepEqual(parts.map((p) => p.cut), [true, false], 'the name is cut, the reason is not');
  assert.equal(parts[1].text, ' 需要先更新到 1.1.0 才能开始游戏');

  // At the small sizes the cards below the game are not cut off.
  const fits = await atReviewSizes(page, '43-small-things', () => page.evaluate(() => {
    const d = document.getElementById('detail');
    return d.scrollHeight <= d.clientHeight + 1;
  }));
  assert.deepEqual(Object.entries(fits).filter(([, ok]) => !ok).map(([s]) => s), [], 'the detail fits without scrolling');

  // Finished downloads: an update from the row, and clearing the list.
  await page.click('.nav-tab[data-view="downloads"]');
  const rowsDone = () => page.locator('#dl-done .dl-row').evaluateAll((es) => es.map((e) => e.dataset.id));
  assert.deepEqual(await rowsDone(), ['long', 'neon']);
  assert.ok(await page.locator('.dl-row[data-id="neon"] [data-action="update"]').isVisible(), '更新 offered in the row');
  const rowsCut = await atReviewSizes(page, '43-downloads-done', () => cutLabels(page));
  assert.deepEqual(Object.entries(rowsCut).filter(([, c]) => c.length), [], 'the rows\' labels read whole');
  await page.locator('.dl-row[data-id="long"] [data-action="clear"]').click();
  assert.deepEqual(await rowsDone(), ['neon']);
  await page.click('#dl-clear-done');
  assert.deepEqual(await rowsDone(), []);
  assert.equal(await page.locator('#dl-empty').isVisible(), true);
  assert.equal(await status(page, 'neon'), '有更新', 'the games themselves stay installed');
  assert.deepEqual(L.errors, []);
});

test('sort and filter the library; search by name, pinyin initials, developer and tag, with what matched shown', async (t) => {
  const games = [
    game('starfall', '星落之境', { developer: 'Lumiq Studio', tags: ['冒险', '开放世界'] }),
    game('neon', '霓虹街区', { developer: 'Neon Works', tags: ['竞速'], version: '1.1' }),
    game('farm', '云端农场', { developer: 'Cloud Farm Co', tags: ['模拟经营', '休闲'] }),
    game('abyss', '深海回响', { developer: 'Lumiq Studio' }),
  ];
  const { sb, L, page } = await open(t, { bundled: games });
  for (const id of ['starfall', 'neon']) onDisk(sb, id);
  const now = Date.now();
  await withRecords(page, {
    starfall: installed('starfall', { installDir: UPD + 'starfall\\', version: '1.0', file: '', lastPlayedAt: now - 3600000 }),
    neon: installed('neon', { installDir: UPD + 'neon\\', version: '1.0', file: '', lastPlayedAt: now - 600000 }),
  });
  const shownWith = () => page.locator('.game-item').evaluateAll((es) => es.map((e) => {
    const m = e.querySelector('.gi-match');
    return e.dataset.id + (m && !m.hidden ? '（' + m.textContent + '）' : '');
  }).join(' '));
  const search = async (q) => { await page.fill('#search', q); await sleep(50); };
  for (const [q, want] of [
    ['xlzj', 'starfall'], ['NH', 'neon'], ['ydnc', 'farm'], ['lumiq', 'starfall（开发者：Lumiq Studio） abyss（开发者：Lumiq Studio）'],
    ['休闲', 'farm（标签：休闲）'], ['云端', 'farm'], ['zzzz', ''],
  ]) {
    await search(q);
    assert.equal(await shownWith(), want, `search "${q}"`);
  }
  assert.match(await page.locator('#list-empty').textContent(), /没有找到与“zzzz”匹配的游戏/);
  await search('');
  for (const [show, sort, want] of [
    ['installed', 'catalog', 'starfall neon'], ['notInstalled', 'catalog', 'farm abyss'], ['update', 'catalog', 'neon'],
    ['all', 'recent', 'neon starfall farm abyss'], ['all', 'name', 'neon abyss starfall farm'], ['installed', 'recent', 'neon starfall'],
  ]) {
    await page.selectOption('#lib-show', show);
    await page.selectOption('#lib-sort', sort);
    assert.equal(await shownWith(), want, `${show} by ${sort}`);
  }
  assert.equal(await page.locator('#game-count').textContent(), '2 / 4');
  assert.equal(await page.locator('#list-title').textContent(), '已安装');
  await atReviewSizes(page, '44-sort-filter');
  await page.reload();
  assert.equal(await shownWith(), 'neon starfall', 'the choice is remembered');
  assert.equal(await page.inputValue('#lib-show'), 'installed');
  assert.deepEqual(L.errors, []);
});

test('last played and play time: counted from the start until the program ends, kept across runs, shown with the game', async (t) => {
  const games = [game('neon', '霓虹街区'), game('farm', '云端农场')];
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  sb.writeCatalog(games);
  for (const id of ['neon', 'farm']) onDisk(sb, id);
  const tuning = { retryMs: 60000, startGraceMs: 60000, playPollMs: 150, playStartMs: 1500 };
  let L = await sb.openLauncher({ tuning });
  let page = L.page;
  const now = Date.now();
  // farm: a session the previous run left open, last seen running an hour after its start.
  await withRecords(page, {
    neon: installed('neon', { installDir: UPD + 'neon\\', version: '1.0', file: '' }),
    farm: installed('farm', { installDir: UPD + 'farm\\', version: '1.0', file: '', lastPlayedAt: now - 3 * 3600000, playFrom: now - 3 * 3600000, playSeenAt: now - 2 * 3600000, playOpen: true, playTime: 30 * 60000 }),
  });
  const where = () => page.locator('#detail .hero-meta .hero-played').evaluateAll((es) => Object.fromEntries(es.map((e) => e.textContent.split(' ')).map((p) => [p[0], p.slice(1).join(' ')])));
  const rec = (id) => page.evaluate((x) => window.Lumiq.tasks.record(x), id);
  await page.click('.game-item[data-id="farm"]');
  await waitFor(async () => (await rec('farm')).playOpen === false, { message: 'the open session closed' });
  assert.equal((await rec('farm')).playTime, 90 * 60000, 'the time up to when it was last seen');
  await waitFor(async () => (await where())['游戏时长'] === '1.5 小时', { message: 'shown' });

  await page.click('.game-item[data-id="neon"]');
  assert.equal((await where())['上次游玩'], undefined, 'never played: nothing said');
  const exe = sb.realPath(UPD + 'neon\\Game\\game.exe');
  await page.click('#detail [data-role=primary]');
  await waitFor(() => sb.callsOf('native_exec').length === 1, { message: 'started' });
  await sleep(500);
  sb.inUse.add(exe);   // the program is up and holds its file
  await sleep(1800);
  sb.inUse.delete(exe);
  await waitFor(async () => (await rec('neon')).playOpen === false, { message: 'the end seen' });
  const played = (await rec('neon')).playTime;
  assert.ok(played >= 2000 && played < 4500, `from the start to the end (${played} ms)`);
  const w = await where();
  assert.match(w['上次游玩'], /^今天 \d\d:\d\d$/);
  assert.equal(w['游戏时长'], '不到 1 分钟');

  // Started again, never seen running (the program failed to start): nothing is added.
  await sleep(600);
  await page.click('#detail [data-role=primary]');
  await waitFor(() => sb.callsOf('native_exec').length === 2, { message: 'started again' });
  await waitFor(async () => (await rec('neon')).playOpen === false, { timeout: 5000, message: 'given up after the start window' });
  assert.equal((await rec('neon')).playTime, played);
  await atReviewSizes(page, '45-play-time');
  assert.deepEqual(L.errors, []);
});

test('a notification list in the window: a burst of messages makes one toast of the rest, the bell counts what was not read, a message leads to its game, the list is kept', async (t) => {
  const games = Array.from({ length: 8 }, (_, i) => game(`d${i}`, `完成的游戏 ${i}`));
  const { L, page } = await open(t, { bundled: games });
  // Eight downloads end at once, each with its message.
  await page.evaluate((names) => names.forEach((n) => window.Lumiq.dialogs.toast('ok', n + ' 已安装完成')), games.map((g) => g.name));
  assert.equal(await page.locator('.toast:not(.toast-more)').count(), 2, 'two toasts');
  assert.equal(await page.locator('.toast-more').textContent(), '另有 6 条通知');
  assert.equal(await page.locator('#notice-badge').textContent(), '8');
  assert.equal(await page.locator('#btn-notices').getAttribute('aria-label'), '通知（8 条未读）');
  await page.locator('.toast-more .toast-go').click();
  const items = page.locator('.nl-panel .nl-item');
  assert.equal(await items.count(), 8);
  assert.equal(await items.first().locator('.nl-text').textContent(), '完成的游戏 7 已安装完成', 'newest first');
  assert.ok(await page.locator('#notice-badge').isHidden(), 'read once the list is open');
  await atReviewSizes(page, '47-notices');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.nl-panel').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-notices', 'focus back on the bell');
  await page.reload();
  await page.click('#btn-notices');
  assert.equal(await items.count(), 8, 'kept across a reload');
  await items.nth(3).getByRole('button', { name: '查看完成的游戏 4' }).click();
  assert.equal(await page.locator('#detail .hero-title').textContent(), '完成的游戏 4', 'the message leads to its game');
  assert.equal(await page.locator('.nl-panel').count(), 0);
  await page.click('#btn-notices');
  await page.click('#notices-clear');
  assert.equal(await page.locator('.nl-empty').textContent(), '没有通知');
  assert.deepEqual(L.errors, []);
});
