'use strict';
// The page's own window frame and its behaviour around the launcher: no daemon is needed here.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Sandbox, waitFor, sleep, shot, UI_DIR } = require('./harness');

// The downloads never happen: any digest will do.
const MD5 = '0123456789ABCDEF0123456789ABCDEF';
const GAMES = [
  { id: 'starfall', name: '星落之境', cover: 'img/covers/starfall.svg', url: 'http://127.0.0.1:9/starfall.zip', size: 1024, md5: MD5, package: 'zip', exe: 'a.exe' },
  { id: 'neon', name: '霓虹街区', cover: 'img/covers/neon.svg', url: 'http://127.0.0.1:9/neon.zip', size: 1024, md5: MD5, package: 'zip', exe: 'b.exe', web: 'https://play.example.test/neon/' },
];

async function open(t, opts) {
  const sb = await Sandbox.create();
  t.after(() => sb.dispose());
  sb.writeCatalog(GAMES);
  const L = await sb.openLauncher(opts);
  return { sb, L, page: L.page };
}
const words = (sb) => sb.callsOf('native_system_cmd').map((c) => c[1]);

test('title bar: press moves the window, buttons send their commands, double-click maximises', async (t) => {
  const { sb, L, page } = await open(t);
  const bar = await page.locator('#titlebar').boundingBox();
  const fill = await page.locator('.titlebar-fill').boundingBox();
  const x = fill.x + fill.width / 2, y = bar.y + bar.height / 2;

  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.up();
  await waitFor(() => words(sb).length === 1, { message: 'movewindows' });
  assert.deepEqual(words(sb), ['movewindows']);

  await sleep(600);   // not a double click
  sb.calls.length = 0;
  await page.mouse.dblclick(x, y);
  await sleep(400);
  assert.deepEqual(words(sb), ['movewindows', 'maxwindows'], 'one move for the first press, one maximise for the double click');

  for (const [selector, word] of [
    ['[data-cmd="minwindows"]', 'minwindows'],
    ['#btn-max', 'maxwindows'],
    ['[data-cmd="hideapp"]', 'hideapp'],
    ['[data-cmd="exitapp"]', 'exitapp'],
  ]) {
    sb.calls.length = 0;
    await page.click(`#titlebar ${selector}`);
    await waitFor(() => words(sb).length > 0, { message: word });
    await sleep(100);
    assert.deepEqual(words(sb), [word], `${selector} sends only ${word}`);
  }

  // Other controls in the bar do not start a move either.
  sb.calls.length = 0;
  await page.click('.nav-tab[data-view="downloads"]');
  await page.click('#btn-settings');
  await page.keyboard.press('Escape');
  await sleep(150);
  assert.deepEqual(words(sb), []);
  assert.deepEqual(L.errors, []);
});

test('IsZoomed from the launcher switches the maximise button to restore and back', async (t) => {
  const { page, L } = await open(t);
  const btn = page.locator('#btn-max');
  const icon = () => btn.locator('use').getAttribute('href');
  assert.equal(await btn.getAttribute('title'), '最大化');
  assert.equal(await icon(), '#i-max');
  await page.evaluate(() => window.IsZoomed(1));
  assert.equal(await btn.getAttribute('title'), '还原');
  assert.equal(await icon(), '#i-restore');
  await page.evaluate(() => window.IsZoomed(0));
  assert.equal(await btn.getAttribute('title'), '最大化');
  assert.equal(await icon(), '#i-max');
  assert.deepEqual(L.errors, []);
});

test('channel and version in the corner; the library from the catalogue', async (t) => {
  const { page, L } = await open(t, { channel: 'abc', version: '1.2.3.4' });
  assert.match(await page.locator('#sb-build').textContent(), /渠道\s*abc.*版本\s*1\.2\.3\.4/);
  assert.equal(await page.locator('.game-item').count(), 2);
  assert.equal(await page.locator('#detail .hero-title').textContent(), '星落之境');
  await page.fill('#search', '霓虹');
  assert.equal(await page.locator('.game-item:visible').count(), 1);
  assert.deepEqual(L.errors, []);
});

test('outside the launcher (no native functions) the page still works and says what is missing', async (t) => {
  const { page, L } = await open(t, { native: false, tuning: { retryMs: 1000 } });
  await waitFor(() => page.locator('.notice[data-key="native"]').isVisible(), { message: 'native notice' });
  assert.match(await page.locator('.notice[data-key="native"]').textContent(), /不在 Lumiq 启动器中运行/);
  assert.match(await page.locator('#sb-build').textContent(), /渠道\s*未知/);
  await page.locator('.win-btn[data-cmd="minwindows"]').click();
  await page.mouse.dblclick(700, 20);
  await page.evaluate(() => window.IsZoomed(1));
  assert.equal(await page.locator('#btn-max').getAttribute('title'), '还原');
  await page.click('.game-item[data-id="neon"]');
  await sleep(700);
  await shot(page, '00-outside-launcher');
  assert.deepEqual(L.errors, []);
});

test('page sources stay within what a Chromium 98 engine runs', () => {
  const banned = [
    [/\.at\(\s*-?\d/, 'Array.prototype.at'], [/\.findLast(Index)?\(/, 'findLast'], [/structuredClone\(/, 'structuredClone'],
    [/\.hasOwn\(/, 'Object.hasOwn'], [/AbortSignal\.timeout/, 'AbortSignal.timeout'], [/\.toSorted\(|\.toReversed\(|\.toSpliced\(/, 'change-array-by-copy'],
    [/\bawait\b/, 'await (no async code in classic page scripts)'], [/^\s*(import|export)\s/m, 'modules'],
  ];
  const cssBanned = [[/:has\(/, ':has()'], [/@layer/, '@layer'], [/@container/, 'container queries'], [/color-mix\(/, 'color-mix'],
    [/\b\d+(dvh|svh|lvh)\b/, 'dynamic viewport units'], [/text-wrap\s*:/, 'text-wrap'], [/&\s*[.:#\[]/, 'CSS nesting']];
  const files = [];
  (function walk(d) {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p); else files.push(p);
    }
  })(UI_DIR);
  const problems = [];
  for (const f of files) {
    // Comments may name what they avoid.
    const src = fs.readFileSync(f, 'utf8').replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|\s)\/\/.*$/gm, '$1');
    const list = f.endsWith('.js') ? banned : f.endsWith('.css') ? cssBanned : [];
    for (const [re, what] of list) if (re.test(src)) problems.push(`${path.relative(UI_DIR, f)}: ${what}`);
    if (f.endsWith('.html') && /type=["']module/.test(src)) problems.push(`${path.relative(UI_DIR, f)}: module script`);
  }
  assert.deepEqual(problems, []);
});
