'use strict';
// The launcher page with a library of 1,000 games against the same page with 20, in Chromium
// through the page tests' harness, measured with the browser's own performance timeline:
//  - load: from the start of the page's navigation to the paint that shows the library (the
//    list entries in view and the selected game's title; element timing);
//  - typing: a search typed and erased key by key; the longest frame (gap between animation
//    frames) and the longest keystroke from input to its next paint (event timing, reported
//    from 16 ms on, so "< 16" means every keystroke's update fitted one frame);
//  - scrolling: the list scrolled by the wheel from top to bottom; the longest frame and the
//    frames over 16.7 ms (one frame at 60 Hz) plus a few ms of timer slack.
// Figures are medians over RUNS page loads per size, taken in turns. Ratios printed last.
// usage: node benchmarks/page_library.js   (env: RUNS, default 5; GAMES, default 1000)
const { Sandbox, sleep } = require('../tests/page/harness');

const RUNS = Number(process.env.RUNS || 5);
const BIG = Number(process.env.GAMES || 1000);
const SMALL = 20;
const SLACK_MS = 20;  // a frame later than this missed its 60 Hz slot

const COVERS = ['starfall', 'neon', 'mech', 'abyss', 'cloudfarm', 'crimson'];
const WORDS = ['星落', '霓虹', '机甲', '深海', '云端', '赤焰', '幻境', '远航', '迷城', '风暴'];
const TAGS = ['开放世界', '角色扮演', '单人', '竞速', '多人在线', '策略', '休闲', '射击', '解谜', '模拟'];
const EN = ['Sky', 'Neon', 'Mech', 'Deep', 'Cloud', 'Ember', 'Dream', 'Voyage', 'Maze', 'Storm'];

function catalogue(n) {
  const games = [];
  for (let i = 0; i < n; ++i) {
    const a = i % 10, b = Math.floor(i / 10) % 10;
    games.push({
      id: `game-${i}`,
      name: `${WORDS[a]}${WORDS[b]} ${EN[a]} ${EN[b]} ${i}`,
      tagline: `第 ${i} 款游戏的一句话简介`,
      description: `${WORDS[a]}与${WORDS[b]}的故事。`.repeat(8),
      tags: [TAGS[a], TAGS[b], TAGS[(a + b) % 10]],
      developer: `${EN[b]} Studio`,
      version: `1.${i % 7}.${i % 13}`,
      cover: `img/covers/${COVERS[i % COVERS.length]}.svg`,
      url: `https://cdn.lumiq.example/games/g${i}/g${i}-1.0.zip`,
      size: 100 * 1024 * 1024 + i * 4096,
      md5: (i.toString(16).padStart(8, '0')).repeat(4).toUpperCase(),
      package: 'zip',
      exe: `G${i}\\game.exe`,
    });
  }
  return games;
}

// Runs in the page before its scripts (after the harness's double): element timing on what the first screen of the library
// shows, event timing from 16 ms, and a frame recorder switched on for typing and scrolling.
function observe() {
  // The harness's double asks its test server for every file check over a synchronous request;
  // the launcher answers in the page's own process. A fresh disk: nothing installed.
  window.native_fileexists = function (p) { return arguments.length < 1 ? undefined : (void p, false); };
  const b = window.__bench = { painted: [], events: [], frames: [], recording: false };
  const mark = (root) => {
    if (!(root instanceof Element)) return;
    const els = root.matches('.gi-name, .hero-title') ? [root] : root.querySelectorAll('.gi-name, .hero-title');
    for (const e of els) e.setAttribute('elementtiming', 'library');
  };
  new MutationObserver((ms) => { for (const m of ms) m.addedNodes.forEach(mark); })
    .observe(document, { childList: true, subtree: true });
  new PerformanceObserver((l) => { for (const e of l.getEntries()) b.painted.push(e.renderTime || e.loadTime); })
    .observe({ type: 'element', buffered: true });
  new PerformanceObserver((l) => {
    for (const e of l.getEntries()) if (b.recording) b.events.push({ name: e.name, duration: e.duration });
  }).observe({ type: 'event', durationThreshold: 16, buffered: true });
  const tick = (t) => { if (b.recording) b.frames.push(t); requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
}

function gaps(frames) {
  const out = [];
  for (let i = 1; i < frames.length; ++i) out.push(frames[i] - frames[i - 1]);
  return out;
}

async function record(page, fn) {
  await page.evaluate(() => { Object.assign(window.__bench, { recording: true, frames: [], events: [] }); });
  await fn();
  await sleep(300);  // the last update's frame
  const r = await page.evaluate(() => { window.__bench.recording = false; return { frames: window.__bench.frames, events: window.__bench.events }; });
  const g = gaps(r.frames);
  return {
    longestFrame: g.length ? Math.max(...g) : 0,
    late: g.filter((x) => x > SLACK_MS).length,
    frames: g.length,
    longestKey: r.events.length ? Math.max(...r.events.map((e) => e.duration)) : 0,
  };
}

async function once(launcher, n) {
  const { page } = launcher;
  await page.reload();
  await page.waitForFunction((count) => document.querySelectorAll('#game-list .game-item').length === count, n);
  await sleep(1500);  // every element of the first screen has painted
  const load = await page.evaluate(() => Math.max(...window.__bench.painted));

  await page.click('#search');
  const typing = await record(page, async () => {
    await page.keyboard.type('sky 1', { delay: 150 });
    for (let i = 0; i < 5; ++i) { await page.keyboard.press('Backspace'); await sleep(150); }
  });

  const box = await page.locator('#game-list').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const scrolling = await record(page, async () => {
    for (let i = 0; i < 60; ++i) {
      await page.mouse.wheel(0, 240);
      await sleep(40);
      const end = await page.evaluate(() => { const l = document.getElementById('game-list'); return l.scrollTop + l.clientHeight >= l.scrollHeight - 1; });
      if (end) break;
    }
  });
  return { load, typing, scrolling };
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const f1 = (x) => x.toFixed(1);

(async () => {
  const sizes = [BIG, SMALL];
  const boxes = {};
  for (const n of sizes) {
    const sb = await Sandbox.create({ games: catalogue(n) });
    const launcher = await sb.openLauncher();
    await launcher.context.addInitScript(observe);
    boxes[n] = { sb, launcher, runs: [] };
  }
  try {
    await once(boxes[BIG].launcher, BIG);  // warm-up: the files in the cache for both alike
    await once(boxes[SMALL].launcher, SMALL);
    for (let i = 0; i < RUNS; ++i) {
      for (const n of sizes) boxes[n].runs.push(await once(boxes[n].launcher, n));
    }
    const fig = {};
    for (const n of sizes) {
      const rs = boxes[n].runs;
      fig[n] = {
        load: median(rs.map((r) => r.load)),
        typeFrame: median(rs.map((r) => r.typing.longestFrame)),
        typeKey: median(rs.map((r) => r.typing.longestKey)),
        typeLate: median(rs.map((r) => r.typing.late)),
        scrollFrame: median(rs.map((r) => r.scrolling.longestFrame)),
        scrollLate: median(rs.map((r) => r.scrolling.late)),
        scrollFrames: median(rs.map((r) => r.scrolling.frames)),
      };
      const x = fig[n];
      console.log(`${n} games: load to the library's first paint ${f1(x.load)} ms (${rs.map((r) => Math.round(r.load)).join(' ')});` +
        ` typing: longest frame ${f1(x.typeFrame)} ms, longest keystroke to paint ${x.typeKey ? f1(x.typeKey) + ' ms' : '< 16 ms'},` +
        ` ${x.typeLate} late frames; scrolling: longest frame ${f1(x.scrollFrame)} ms, ${x.scrollLate} of ${x.scrollFrames} frames late` +
        ` (medians of ${RUNS})`);
    }
    const big = fig[BIG], small = fig[SMALL];
    const ratio = (a, b) => (a / b).toFixed(3);
    console.log(`== ratios (${BIG} games / ${SMALL}; goal)`);
    console.log(`load to first full paint:          ${ratio(big.load, small.load)}`);
    console.log(`longest frame while typing:        ${ratio(big.typeFrame, small.typeFrame)} (${f1(big.typeFrame)} ms)`);
    console.log(`longest keystroke to its paint:    ${big.typeKey ? f1(big.typeKey) + ' ms' : '< 16 ms'} (every keystroke within 16 ms)`);
    console.log(`longest frame while scrolling:     ${ratio(big.scrollFrame, small.scrollFrame)} (${f1(big.scrollFrame)} ms; no frame over 16 ms: ${big.scrollLate} late)`);
  } finally {
    for (const n of sizes) await boxes[n].sb.dispose();
  }
})().catch((e) => { console.error(e); process.exit(1); });
