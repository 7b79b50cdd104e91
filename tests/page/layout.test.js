'use strict';
// The page's keyboard, layout and input checks: no daemon is needed here.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Sandbox, waitFor, sleep, shots, coveredByToasts } = require('./harness');

const LONG_NAME = '星辰大海的尽头：失落王国与永不熄灭的灯塔守望者之最终篇章（豪华纪念版）';
const LONG_TEXT = '在流星划过的夜空下，你将穿越七座浮空群岛，收集坠落的星辰碎片。'.repeat(24);
const GAMES = [
  {
    id: 'epic', name: LONG_NAME, cover: 'img/covers/starfall.svg', url: 'http://127.0.0.1:9/epic.zip', size: 1 << 30,
    package: 'zip', exe: 'a.exe', description: LONG_TEXT, tagline: '一句很长的简介'.repeat(12),
    tags: ['开放世界', '角色扮演', '单人', '多人在线', '策略', '模拟经营', '休闲', '射击', '竞技', '冒险', '解谜', '一个特别特别特别长的标签名字'],
  },
  { id: 'neon', name: '霓虹街区', cover: 'img/covers/neon.svg', url: 'http://127.0.0.1:9/neon.zip', size: 1024, package: 'zip', exe: 'b.exe', tags: ['竞速'], description: '短简介。' },
  { id: 'farm', name: '云端农场', cover: 'img/covers/cloudfarm.svg', url: 'http://127.0.0.1:9/farm.zip', size: 1024, package: 'zip', exe: 'c.exe', web: 'https://play.example.test/farm/' },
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
  return e ? (e.dataset.id ? 'item:' + e.dataset.id : e.id || e.getAttribute('aria-label') || e.className) : null;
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
  for (const [value, why] of [['', /请填写限速数值/], ['  ', /请填写限速数值/], ['99999999999', /超出范围.*1 – 1048576/], ['-5', /0（不限速）或 1 – 1048576/], ['2.5', /整数/], ['abc', /整数/]]) {
    await input.fill(value);
    await page.click('#set-limit-apply');
    assert.ok(await error.isVisible(), `"${value}" refused`);
    assert.match(await error.textContent(), why);
    assert.equal(await input.getAttribute('aria-invalid'), 'true');
    assert.equal(await limit(), '0', `"${value}" leaves the limit as it was`);
  }
  await shots(page, '23-limit-error');
  await input.fill('800');
  assert.ok(!(await error.isVisible()), 'typing clears the error');
  await input.press('Enter');
  await waitFor(async () => (await limit()) === '800K', { message: 'limit applied' });
  assert.equal(await page.inputValue('#set-limit'), '800K');
  await input.fill('0');
  await page.click('#set-limit-apply');
  await waitFor(async () => (await limit()) === '0', { message: 'no limit' });
  assert.deepEqual(L.errors, []);
});
