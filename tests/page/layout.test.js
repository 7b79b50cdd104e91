'use strict';
// The page's keyboard, layout and input checks: no daemon is needed here.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Sandbox, waitFor, sleep, shots, coveredByToasts, atReviewSizes } = require('./harness');

const LONG_NAME = '星辰大海的尽头：失落王国与永不熄灭的灯塔守望者之最终篇章（豪华纪念版）';
const LONG_TEXT = '在流星划过的夜空下，你将穿越七座浮空群岛，收集坠落的星辰碎片。'.repeat(24);
// The downloads never happen: any digest will do.
const MD5 = '0123456789ABCDEF0123456789ABCDEF';
const GAMES = [
  {
    id: 'epic', name: LONG_NAME, cover: 'img/covers/starfall.svg', url: 'http://127.0.0.1:9/epic.zip', size: 1 << 30, md5: MD5,
    package: 'zip', exe: 'a.exe', description: LONG_TEXT, tagline: '一句很长的简介'.repeat(12),
    tags: ['开放世界', '角色扮演', '单人', '多人在线', '策略', '模拟经营', '休闲', '射击', '竞技', '冒险', '解谜', '一个特别特别特别长的标签名字'],
  },
  { id: 'neon', name: '霓虹街区', cover: 'img/covers/neon.svg', url: 'http://127.0.0.1:9/neon.zip', size: 1024, md5: MD5, package: 'zip', exe: 'b.exe', tags: ['竞速'], description: '短简介。' },
  { id: 'farm', name: '云端农场', cover: 'img/covers/cloudfarm.svg', url: 'http://127.0.0.1:9/farm.zip', size: 1024, md5: MD5, package: 'zip', exe: 'c.exe', web: 'https://play.example.test/farm/' },
];

async function open(t, opts) {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  sb.writeCatalog(GAMES);
  const L = await sb.openLauncher(Object.assign({ tuning: { retryMs: 60000, startGraceMs: 60000 } }, opts));
  return { sb, L, page: L.page };
}
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e ? (e.dataset.id ? 'item:' + e.dataset.id : e.id || e.getAttribute('aria-label') || (e.tagName === 'BUTTON' && e.textContent.trim()) || e.className) : null;
});
const inModal = (page) => page.evaluate(() => !!document.activeElement && !!document.activeElement.closest('.modal'));

test('keyboard: the game list is one Tab stop moved with the arrows; dialogs hold focus and give it back; every stop shows a ring', async (t) => {
  const { page, L } = await open(t);
  await page.focus('#search');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'item:epic', 'the selected game is the list\'s Tab stop');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'item:neon');
  assert.equal(await page.locator('.game-item[data-id="neon"]').getAttribute('aria-selected'), 'true');
  assert.equal(await page.locator('#detail .hero-title').textContent(), '霓虹街区');
  await page.keyboard.press('End');
  assert.equal(await focused(page), 'item:farm');
  await page.keyboard.press('Home');
  assert.equal(await focused(page), 'item:epic');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Tab');
  assert.notEqual(String(await focused(page)).slice(0, 5), 'item:', 'one Tab leaves the list');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'item:neon', 'and Shift+Tab comes back to the selected game');

  // Every Tab stop of the page shows where the keyboard is.
  await page.focus('#search');
  const seen = [];
  for (let i = 0; i < 16; i++) {
    await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return null;
      // The ring may be drawn by the field around a bare input.
      const ringed = (n) => {
        const s = getComputedStyle(n);
        return (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || (s.boxShadow && s.boxShadow !== 'none');
      };
      const shown = ringed(e) || (e.tagName === 'INPUT' && ringed(e.parentElement));
      return { who: e.dataset.id || e.id || e.getAttribute('aria-label') || e.textContent.trim().slice(0, 12), shown };
    });
    if (ring) seen.push(ring);
  }
  assert.ok(seen.length >= 10, `tabbed through the page (${seen.length})`);
  assert.deepEqual(seen.filter((s) => !s.shown).map((s) => s.who), [], 'focus ring on every stop');

  // A dialog keeps the keyboard inside and gives focus back to the button that opened it.
  await page.focus('#btn-settings');
  await page.keyboard.press('Enter');
  await waitFor(() => page.locator('.modal-settings').isVisible(), { message: 'settings open' });
  assert.ok(await inModal(page));
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press(i % 4 === 3 ? 'Shift+Tab' : 'Tab');
    assert.ok(await inModal(page), `focus inside the dialog after ${i + 1} presses`);
  }
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.modal').count(), 0);
  assert.equal(await focused(page), 'btn-settings');
  assert.deepEqual(L.errors, []);
});

test('a long library: the keyboard reaches every game, focus and the Tab stop survive scrolling, screen readers get each entry\'s place', async (t) => {
  // Every seventh name is long enough to wrap, so entries differ in height.
  const games = Array.from({ length: 240 }, (_, i) => ({
    id: `g${i}`, name: `游戏 ${i}` + (i % 7 === 3 ? ' 一个很长很长很长很长的名字' : '') + (i % 10 === 4 ? ' 星落' : ''),
    cover: 'img/covers/neon.svg', url: `http://127.0.0.1:9/g${i}.zip`, size: 1024, md5: MD5, package: 'zip', exe: 'g.exe',
  }));
  const sb = await Sandbox.create({ games });
  t.after(() => sb.dispose());
  const L = await sb.openLauncher({ tuning: { retryMs: 60000, startGraceMs: 60000 } });
  const page = L.page;
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const inView = (id) => page.evaluate((x) => {
    const e = document.querySelector(`.game-item[data-id="${x}"]`);
    if (!e) return false;
    const a = e.getBoundingClientRect(), l = document.getElementById('game-list').getBoundingClientRect();
    return a.top >= l.top - 1 && a.bottom <= l.bottom + 1;
  }, id);
  const place = (id) => page.evaluate((x) => {
    const e = document.querySelector(`.game-item[data-id="${x}"]`);
    return e && [e.getAttribute('aria-posinset'), e.getAttribute('aria-setsize'), e.getAttribute('aria-selected')].join(' ');
  }, id);

  await page.focus('#search');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'item:g0');
  assert.equal(await place('g0'), '1 240 true');
  await page.keyboard.press('End');
  assert.equal(await focused(page), 'item:g239', 'End reaches the last game');
  await frame();
  assert.ok(await inView('g239'), 'and shows it');
  assert.equal(await place('g239'), '240 240 true');
  assert.equal(await page.locator('#detail .hero-title').textContent(), '游戏 239');

  // Scrolled far from it, the focused game keeps the focus and the keys go on from it.
  const box = await page.locator('#game-list').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 40 && await page.evaluate(() => document.getElementById('game-list').scrollTop > 0); i++) {
    await page.mouse.wheel(0, -2000);
    await frame();
  }
  assert.ok(await inView('g0'), 'scrolled to the top');
  assert.equal(await focused(page), 'item:g239', 'focus stays on the game scrolled away');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(page), 'item:g238');
  await frame();
  assert.ok(await inView('g238'));

  // The Tab stop is there wherever the list is scrolled.
  await page.keyboard.press('Home');
  await page.focus('#search');
  await page.evaluate(() => { document.getElementById('game-list').scrollTop = 1e6; });
  await frame();
  await frame();
  assert.ok(await inView('g239'), 'the list scrolls to its last game');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'item:g0', 'the selected game is still the Tab stop');

  // A search counts and places its matches among themselves.
  await page.fill('#search', '星落');
  assert.equal(await page.locator('#game-count').textContent(), '24 / 240');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'item:g4', 'the first match is the Tab stop');
  assert.equal(await place('g4'), '1 24 false');
  await page.keyboard.press('End');
  assert.equal(await focused(page), 'item:g234');
  assert.equal(await place('g234'), '24 24 true');
  await page.fill('#search', '');
  await frame();
  assert.ok(await inView('g234'), 'the selected game stays in view when the search is cleared');
  assert.deepEqual(L.errors, []);
});

test('layout: long names, many tags and a long description stay readable and keep the cards steady', async (t) => {
  const { page, L } = await open(t, { viewport: { width: 1024, height: 720 } });
  const m = await page.evaluate(() => {
    const box = (e) => e.getBoundingClientRect();
    const title = document.querySelector('#detail .hero-title');
    const item = document.querySelector('.game-item[data-id="epic"] .gi-name');
    const hero = box(document.querySelector('#detail .hero'));
    const chips = Array.from(document.querySelectorAll('#detail .chip'));
    const about = document.querySelector('#detail .about-text');
    return {
      titleLines: Math.round(box(title).height / parseFloat(getComputedStyle(title).lineHeight)),
      titleHover: title.title,
      itemLines: Math.round(box(item).height / parseFloat(getComputedStyle(item).lineHeight)),
      itemHover: item.title,
      chipsInside: chips.every((c) => box(c).right <= hero.right - 20 && box(c).width > 20),
      more: chips.length ? chips[chips.length - 1].textContent : '',
      aboutScrolls: about.scrollHeight > about.clientHeight + 10,
      steps: box(document.querySelector('#detail .card-steps')).height,
    };
  });
  assert.equal(m.titleLines, 2, 'the title wraps to two lines');
  assert.equal(m.titleHover, GAMES[0].name, 'the full name on hover');
  assert.equal(m.itemLines, 2);
  assert.equal(m.itemHover, GAMES[0].name);
  assert.ok(m.chipsInside, 'every tag inside the hero, none squashed');
  assert.equal(m.more, '+7');
  assert.ok(m.aboutScrolls, 'the description scrolls inside its card');
  await shots(page, '20-long-texts');
  await page.click('.game-item[data-id="neon"]');
  const steps = await page.evaluate(() => document.querySelector('#detail .card-steps').getBoundingClientRect().height);
  assert.equal(steps, m.steps, 'the steps card is as tall beside a long description as beside a short one');

  // A search with no match says so where the list was; the count shows the matches.
  const listTop = (await page.locator('#game-list').boundingBox()).y;
  await page.fill('#search', '不存在的游戏');
  const empty = page.locator('#list-empty');
  assert.ok(await empty.isVisible());
  assert.match(await empty.textContent(), /没有找到与“不存在的游戏”匹配的游戏/);
  assert.ok(Math.abs((await empty.boundingBox()).y - listTop) < 4, 'in the list\'s place');
  assert.equal(await page.locator('#game-count').textContent(), '0 / 3');
  await shots(page, '21-search-empty');
  await page.fill('#search', '霓虹');
  assert.equal(await page.locator('#game-count').textContent(), '1 / 3');
  assert.equal(await page.locator('.game-item:visible').count(), 1);
  assert.deepEqual(L.errors, []);
});

test('toasts lie where nothing can be clicked, in both views and at every size', async (t) => {
  const { page, L } = await open(t);
  const burst = () => page.evaluate(() => {
    const ui = window.Lumiq.ui;
    ui.toast('ok', '星落之境 安装完成，可以开始游戏了');
    ui.toast('error', '霓虹街区 下载失败：下载服务器出错（500）。这是一条很长很长很长很长很长很长的消息');
    ui.toast('warn', '下载服务暂未连接，连接后将自动开始下载');
  });
  for (const view of ['library', 'downloads']) {
    await page.click(`.nav-tab[data-view="${view}"]`);
    await burst();
    await sleep(300);
    for (const [w, h] of [[1024, 720], [1284, 811], [1920, 1040]]) {
      await page.setViewportSize({ width: w, height: h });
      await sleep(60);
      assert.deepEqual(await coveredByToasts(page), [], `${view} at ${w}x${h}`);
    }
    await shots(page, `22-toasts-${view}`);
  }
  assert.deepEqual(L.errors, []);
});

test('custom speed limit: an empty or absurd value is an input error with the range shown, a sound one applies', async (t) => {
  const { page, L } = await open(t);
  const limit = () => page.evaluate(() => window.Lumiq.tasks.speedLimit());
  await page.click('#btn-settings');
  const input = page.locator('#set-limit-custom');
  const error = page.locator('#set-limit-error');
  for (const [value, why] of [['', /请填写限速数值/], ['  ', /请填写限速数值/], ['99999999999', /超出范围.*1 – 1048576/], ['-5', /0（不限速）或 1 – 1048576/], ['2.5', /整数/], ['abc', /整数/], ['８００Ｋ', /整数/]]) {
    await input.fill(value);
    await page.click('#set-limit-apply');
    assert.ok(await error.isVisible(), `"${value}" refused`);
    assert.match(await error.textContent(), why);
    assert.equal(await input.getAttribute('aria-invalid'), 'true');
    assert.equal(await limit(), '0', `"${value}" leaves the limit as it was`);
  }
  await shots(page, '23-limit-error');
  // Full-width digits from a Chinese input method are digits.
  await input.fill('８００');
  assert.ok(!(await error.isVisible()), 'typing clears the error');
  await input.press('Enter');
  await waitFor(async () => (await limit()) === '800K', { message: 'limit applied' });
  assert.ok(!(await error.isVisible()));
  assert.equal(await page.inputValue('#set-limit'), '800K');
  await input.fill('0');
  await page.click('#set-limit-apply');
  await waitFor(async () => (await limit()) === '0', { message: 'no limit' });
  assert.deepEqual(L.errors, []);
});

// Records as the page keeps them, for a page opened with work already under way.
function seed(page, tasks) {
  return page.evaluate((t) => {
    localStorage.setItem('lumiq.launcher.v1', JSON.stringify({ tasks: t, settings: { speedLimit: '0' }, selected: null }));
  }, tasks);
}
const failedRecord = (id, extra) => Object.assign({
  gameId: id, phase: 'download-failed', url: 'http://127.0.0.1:9/' + id + '.zip', gid: '0123456789abcdef',
  dir: 'C:\\Users\\玩家\\Documents\\nuvra\\download\\' + id + '\\', out: id + '.zip',
  file: 'C:\\Users\\玩家\\Documents\\nuvra\\download\\' + id + '\\' + id + '.zip', completed: 300, total: 1024,
  error: '下载服务器出错（500）', errorHint: '请稍后重试', errorKind: '',
  errorDetail: 'aria2 错误 22：The response status is not successful. status=500 URI=http://127.0.0.1:9/' + id + '.zip',
}, extra);

test('a double click on an action does it once; a second press within moments does nothing', async (t) => {
  const { page, L } = await open(t);
  await page.dblclick('#detail [data-role=primary]');
  await sleep(800);
  const r = await page.evaluate(() => window.Lumiq.tasks.record('epic'));
  assert.equal(r.phase, 'downloading');
  assert.equal(r.userPaused, false, 'not paused by the second click');
  assert.equal(await page.locator('#detail [data-role=primary]').textContent(), '暂停');
  // Later presses act as usual.
  await page.click('#detail [data-role=primary]');
  await waitFor(() => page.evaluate(() => window.Lumiq.tasks.record('epic').userPaused), { message: 'paused by a later click' });
  assert.deepEqual(L.errors, []);
});

test('the offline banner and the toasts take no room: nothing moves, nothing is cut, at every size', async (t) => {
  const { page, L } = await open(t, { tuning: { retryMs: 60000, startGraceMs: 60000 } });
  await seed(page, { epic: failedRecord('epic'), neon: failedRecord('neon'), farm: failedRecord('farm') });
  await page.reload();
  const boxes = () => page.evaluate(() => {
    const r = (sel) => { const b = document.querySelector(sel).getBoundingClientRect(); return [b.x, b.y, b.width, b.height].map(Math.round).join(','); };
    return { main: r('.main'), title: r('#detail .hero-title'), primary: r('#detail [data-role=primary]') };
  });
  const calm = await boxes();
  // The daemon goes missing (a refusal looks the same) and toasts pile up.
  await page.evaluate(() => {
    const c = window.Lumiq.tasks.conn;
    c.state = 'offline'; c.error = '连接被拒绝，下载服务可能没有运行'; c.nextRetryAt = Date.now() + 7000;
    window.Lumiq.ui.renderAll();
    window.Lumiq.ui.toast('ok', '星落之境 安装完成，可以开始游戏了');
    window.Lumiq.ui.toast('error', '霓虹街区 下载失败：下载服务器出错（500）');
  });
  await waitFor(() => page.locator('.notice[data-key="daemon"]').isVisible(), { message: 'banner' });
  assert.deepEqual(await boxes(), calm, 'banner and toasts move nothing');
  // The daemon's state is said once: the banner stands in for the status text.
  assert.equal(await page.locator('#sb-daemon').isVisible(), false);
  await page.click('.nav-tab[data-view="downloads"]');
  const m = await atReviewSizes(page, '24-offline-toasts', () => page.evaluate(() => {
    // Toasts arriving at this size: the newest is read whole, and the banner keeps its headline.
    document.getElementById('toasts').textContent = '';
    window.Lumiq.ui.toast('ok', '星落之境 安装完成，可以开始游戏了');
    window.Lumiq.ui.toast('error', '霓虹街区 下载失败：下载服务器出错（500）');
    const words = document.querySelector('#toasts .toast:last-child .toast-text');
    const said = document.querySelector('.notice[data-key="daemon"] .notice-text');
    const head = document.createRange();
    head.setStart(said.firstChild, 0);
    head.setEnd(said.firstChild, '无法连接下载服务'.length);
    const view = document.querySelector('#view-downloads');
    view.scrollTop = view.scrollHeight;
    const bottom = view.getBoundingClientRect().bottom;
    const rows = Array.from(document.querySelectorAll('.dl-row'));
    const last = rows[rows.length - 1].getBoundingClientRect();
    const retry = document.querySelector('.notice[data-key="daemon"] .btn-notice').getBoundingClientRect();
    const extra = document.querySelector('.notice[data-key="daemon"] .notice-extra');
    return {
      lastRowInside: last.bottom <= bottom + 0.5, retryShown: retry.width > 30, countdown: extra.scrollWidth <= extra.clientWidth + 1 && /秒后自动重试/.test(extra.textContent),
      newestToastWhole: words.scrollWidth <= words.clientWidth + 1, headline: head.getBoundingClientRect().right <= said.getBoundingClientRect().right + 0.5,
    };
  }));
  for (const [size, v] of Object.entries(m)) assert.deepEqual(v, { lastRowInside: true, retryShown: true, countdown: true, newestToastWhole: true, headline: true }, size);
  assert.deepEqual(await coveredByToasts(page), []);
  assert.deepEqual(L.errors, []);
});

test('words and measure: long words break, separators follow their item, countdowns stay whole, wide windows keep a readable width', async (t) => {
  const word = 'Supercalifragilisticexpialidocious'.repeat(6);
  const games = [Object.assign({}, GAMES[0], { description: word + ' ' + GAMES[0].description, developer: 'Lumiq Interactive Entertainment Studio', version: '1.2.3.4567' })].concat(GAMES.slice(1));
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  sb.writeCatalog(games);
  const L = await sb.openLauncher({ tuning: { retryMs: 60000, startGraceMs: 60000 } });
  const { page } = L;
  // A download waiting for its next attempt, so the countdown shows.
  await page.evaluate(() => {
    const now = Date.now();
    localStorage.setItem('lumiq.launcher.v1', JSON.stringify({ selected: 'epic', settings: { speedLimit: '0' }, tasks: { epic: {
      gameId: 'epic', phase: 'downloading', url: 'http://127.0.0.1:9/epic.zip', gid: '0123456789abcdef', dir: '', out: 'epic.zip', file: 'epic.zip',
      completed: 500 << 20, total: 1 << 30, userPaused: false, retryAt: now + 3600000, autoRetries: 7, retryReason: '网络连接中断',
    } } }));
  });
  await page.reload();
  await page.evaluate(() => { const c = window.Lumiq.tasks.conn; c.state = 'online'; window.Lumiq.ui.renderAll(); });
  // Online again at each size: the page's own attempts to reach the (absent) daemon say otherwise.
  // The countdown is measured once the page shows it again and has laid it out at this size.
  const countdownShown = () => waitFor(() => page.evaluate(() => {
    window.Lumiq.tasks.conn.state = 'online';
    window.Lumiq.ui.renderAll();
    const eta = document.querySelector('#detail .pc-eta');
    return !!eta && /后第 7 次重试$/.test(eta.textContent) && eta.getClientRects().length > 0;
  }), { timeout: 15000, message: 'the countdown on show' }).catch(() => false);
  const m = await atReviewSizes(page, '25-measure', async () => { await countdownShown(); return page.evaluate(async () => {
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    window.Lumiq.tasks.conn.state = 'online';
    window.Lumiq.ui.renderAll();
    const box = (sel) => document.querySelector(sel).getBoundingClientRect();
    const about = document.querySelector('#detail .about-text');
    const eta = document.querySelector('#detail .pc-eta');
    const metas = Array.from(document.querySelectorAll('#detail .hero-meta span'));
    // A span that starts a line: nothing before it on that line; it must not begin with a separator.
    const lineStarts = metas.filter((s, i) => i === 0 || s.getBoundingClientRect().top > metas[i - 1].getBoundingClientRect().top + 2);
    const startsWithDot = lineStarts.some((s) => getComputedStyle(s, '::before').content !== 'none' && getComputedStyle(s, '::before').content !== 'normal');
    const detail = box('#detail'), lower = box('#detail .detail-lower'), hero = box('#detail .hero-content');
    return {
      wordInside: about.scrollWidth <= about.clientWidth + 1,
      startsWithDot,
      etaWhole: eta.scrollWidth <= eta.clientWidth + 2 && /后第 7 次重试$/.test(eta.textContent) ? true : eta.textContent + ' ' + eta.scrollWidth + '/' + eta.clientWidth,
      aboutWidth: Math.round(about.getBoundingClientRect().width),
      centred: Math.abs((lower.left + lower.right) / 2 - (detail.left + detail.right) / 2) < 12,
      aligned: Math.abs(hero.left + parseFloat(getComputedStyle(document.querySelector('#detail .hero-content')).paddingLeft) - (lower.left + 40)) < 2,
    };
  }); });
  for (const [size, v] of Object.entries(m)) {
    assert.ok(v.wordInside, `${size}: the long word breaks inside its card`);
    assert.equal(v.startsWithDot, false, `${size}: no line of the meta row starts with a separator`);
    assert.equal(v.etaWhole, true, `${size}: countdown whole`);
    assert.ok(v.centred, `${size}: cards centred`);
    assert.ok(v.aligned, `${size}: the hero's text lines up with the cards`);
  }
  assert.ok(m['2560x1440'].aboutWidth < 800, `lines of a readable length at 2560 (${m['2560x1440'].aboutWidth} px)`);
  assert.deepEqual(L.errors, []);
});

test('keyboard: Enter or Space on a search result selects it; the downloads view is one Tab stop per row with its actions on the arrows', async (t) => {
  const { page, L } = await open(t);
  await page.fill('#search', '云端');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'item:farm', 'the first match is the Tab stop');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#detail .hero-title').textContent(), '云端农场', 'Enter selects it');
  await page.fill('#search', '霓虹');
  await page.keyboard.press('Tab');
  await page.keyboard.press(' ');
  assert.equal(await page.locator('#detail .hero-title').textContent(), '霓虹街区', 'Space selects it');
  await page.fill('#search', '');

  await seed(page, { epic: failedRecord('epic'), neon: failedRecord('neon'), farm: failedRecord('farm') });
  await page.reload();
  await page.click('.nav-tab[data-view="downloads"]');
  await page.focus('#dl-limit-select');
  const stops = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    stops.push(await focused(page));
  }
  assert.deepEqual(stops.slice(0, 3), ['item:epic', 'item:neon', 'item:farm'], 'one stop per row');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'item:neon');
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(page), '错误详情', 'the row\'s first control, left to right');
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(page), '重试下载');
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(page), '删除');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await focused(page), '重试下载');
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'item:neon', 'back to the row');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'item:farm');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await page.evaluate(() => window.Lumiq.tasks.record('farm').phase)) === 'downloading', { message: 'Enter runs the row\'s main action' });
  await atReviewSizes(page, '26-downloads-keyboard');
  assert.deepEqual(L.errors, []);
});

test('words for a download: one resuming from its partial file says so; only transferring downloads are counted', async (t) => {
  const { page, L } = await open(t);
  await seed(page, {
    epic: Object.assign(failedRecord('epic'), { phase: 'downloading', completed: 470, total: 1000, userPaused: false, error: '', errorDetail: '' }),
    neon: Object.assign(failedRecord('neon'), { phase: 'downloading', completed: 100, total: 1024, userPaused: false, retryAt: Date.now() + 600000, autoRetries: 2, retryReason: '网络连接中断', error: '', errorDetail: '' }),
  });
  await page.reload();
  // The daemon answers, but has not reported on the resumed download yet.
  await page.evaluate(() => { window.Lumiq.tasks.conn.state = 'online'; window.Lumiq.ui.renderAll(); });
  await page.click('.game-item[data-id="epic"]');
  assert.equal(await page.locator('#detail .pc-label').textContent(), '正在继续下载');
  assert.equal(await page.locator('#detail .pc-eta').textContent(), '从 47% 处继续');
  await page.click('.nav-tab[data-view="downloads"]');
  assert.equal(await page.locator('#dl-sub').textContent(), '没有正在传输的下载 · 1 个等待重试');
  assert.equal(await page.locator('#tb-speed').isVisible(), false);
  assert.deepEqual(L.errors, []);
});
