'use strict';
// The launcher page with a library of 1,000 games against the same page with 20, in Chromium
// through the page tests' harness, measured with the browser's own performance timeline:
//  - load: from the start of the page's navigation to the paint that shows the library (the
//    list entries in view and the selected game's title; element timing);
//  - typing: a search typed and erased key by key; the longest frame (gap between animation
//    frames) and the longest keystroke from input to its next paint (event timing, reported
//    from 16 ms on, so "< 16" means every keystroke's update fitted one frame);
//  - scrolling: the list scrolled by the wheel from top to bottom; the longest frame and the
//    frames over 16.7 ms (one frame at 60 Hz) plus a few ms of timer slack;
//  - for both, from a DevTools trace of the renderer's main thread: each keystroke from its
//    keydown to the end of the frame that painted its update, and each frame's work, in time
//    passed and in time on a core. Frame gaps and event timing also count time the renderer
//    waited for a core or for the browser's compositor, which a loaded machine stretches; the
//    time on a core is the page's own cost and is what the 16 ms goals are judged by.
// Figures are medians over RUNS page loads per size, taken in turns. Ratios printed last.
// usage: node benchmarks/page_library.js   (env: RUNS, default 5; GAMES, default 1000)
const { Sandbox, sleep } = require('../tests/page/harness');

const RUNS = Number(process.env.RUNS || 5);
const BIG = Number(process.env.GAMES || 1000);
const SMALL = 20;
const SLACK_MS = 20;  // a frame later than this missed its 60 Hz slot
const FRAME_MS = 16;  // main-thread work that fits one frame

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
  const b = window.__bench = { painted: [], events: [], frames: [], recording: false, since: 0 };
  const mark = (root) => {
    if (!(root instanceof Element)) return;
    const els = root.matches('.gi-name, .hero-title') ? [root] : root.querySelectorAll('.gi-name, .hero-title');
    for (const e of els) e.setAttribute('elementtiming', 'library');
  };
  new MutationObserver((ms) => { for (const m of ms) m.addedNodes.forEach(mark); })
    .observe(document, { childList: true, subtree: true });
  new PerformanceObserver((l) => { for (const e of l.getEntries()) b.painted.push(e.renderTime || e.loadTime); })
    .observe({ type: 'element', buffered: true });
  // Entries arrive after their paint: the click that focused the search field would otherwise
  // count as typing. Keystrokes only, from the recording's start.
  new PerformanceObserver((l) => {
    for (const e of l.getEntries()) {
      if (b.recording && e.startTime >= b.since && e.interactionId && /^key/.test(e.name)) b.events.push({ name: e.name, duration: e.duration });
    }
  }).observe({ type: 'event', durationThreshold: 16, buffered: true });
  const tick = (t) => { if (b.recording) b.frames.push(t); requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
}

function gaps(frames) {
  const out = [];
  for (let i = 1; i < frames.length; ++i) out.push(frames[i] - frames[i - 1]);
  return out;
}

// The renderer's own timeline (a DevTools trace) says what the page's main thread did, in time
// passed and in time it ran on a core: on a machine shared with other work the first includes
// waiting for a core, the second is the page's own cost.
const TRACE_CATEGORIES = 'devtools.timeline,disabled-by-default-devtools.timeline,benchmark';

async function startTrace(cdp) {
  const events = [];
  const onData = (e) => { for (const x of e.value) events.push(x); };
  cdp.on('Tracing.dataCollected', onData);
  await cdp.send('Tracing.start', { categories: TRACE_CATEGORIES, transferMode: 'ReportEvents' });
  return async () => {
    const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
    await cdp.send('Tracing.end');
    await done;
    cdp.off('Tracing.dataCollected', onData);
    return events;
  };
}

// The page's main thread: the renderer thread that dispatched the input.
function mainThread(events) {
  const count = new Map();
  for (const e of events) {
    if (e.name !== 'EventDispatch') continue;
    const k = e.pid + ':' + e.tid;
    count.set(k, (count.get(k) || 0) + 1);
  }
  const best = [...count.entries()].sort((a, b) => b[1] - a[1])[0];
  if (!best) return null;
  const done = (e) => e.pid + ':' + e.tid === best[0] && e.ph === 'X';
  const byTs = (a, b) => a.ts - b.ts;
  return {
    tasks: events.filter((e) => done(e) && e.name === 'RunTask').sort(byTs),
    frames: events.filter((e) => done(e) && e.name === 'ProxyMain::BeginMainFrame').sort(byTs),
    dispatch: events.filter((e) => done(e) && e.name === 'EventDispatch').sort(byTs),
  };
}

// Time passed and time on a core of the main thread's tasks begun between two moments (µs in,
// ms out).
function spent(m, from, to) {
  let wall = 0, cpu = 0;
  for (const t of m.tasks) {
    if (t.ts < from || t.ts >= to) continue;
    wall += t.dur;
    cpu += t.tdur || 0;
  }
  return { wall: wall / 1000, cpu: cpu / 1000 };
}

// Each keystroke: from the task that dispatched its keydown to the end of the first frame begun
// after its last input event, i.e. the frame that painted what it changed.
function keystrokes(m) {
  const out = [];
  const keys = m.dispatch.filter((e) => e.args && e.args.data && e.args.data.type === 'keydown');
  keys.forEach((k, i) => {
    const until = i + 1 < keys.length ? keys[i + 1].ts : Infinity;
    const inputs = m.dispatch.filter((e) => e.ts >= k.ts && e.ts < until && e.args.data.type === 'input');
    const last = inputs.length ? inputs[inputs.length - 1] : k;
    const frame = m.frames.find((f) => f.ts >= last.ts + last.dur);
    const task = m.tasks.find((t) => t.ts <= k.ts && t.ts + t.dur >= k.ts + k.dur);
    if (!frame || !task) return;
    const s = spent(m, task.ts, frame.ts + frame.dur);
    out.push({ wall: (frame.ts + frame.dur - task.ts) / 1000, cpu: s.cpu });
  });
  return out;
}

// Each frame: the main thread's tasks begun after the previous frame, up to this one's end.
function frameWork(m) {
  const out = [];
  for (let i = 1; i < m.frames.length; ++i) {
    const a = m.frames[i - 1], b = m.frames[i];
    out.push(spent(m, a.ts + 1, b.ts + b.dur));
  }
  return out;
}

async function record(page, cdp, fn) {
  await page.evaluate(() => { Object.assign(window.__bench, { recording: true, since: performance.now(), frames: [], events: [] }); });
  const stop = await startTrace(cdp);
  await fn();
  await sleep(300);  // the last update's frame
  const trace = await stop();
  const r = await page.evaluate(() => { window.__bench.recording = false; return { frames: window.__bench.frames, events: window.__bench.events }; });
  const g = gaps(r.frames);
  const m = mainThread(trace);
  const keys = m ? keystrokes(m) : [];
  const work = m ? frameWork(m) : [];
  const most = (xs) => (xs.length ? Math.max(...xs) : 0);
  return {
    longestFrame: most(g),
    late: g.filter((x) => x > SLACK_MS).length,
    frames: g.length,
    longestKey: most(r.events.map((e) => e.duration)),
    keyWall: most(keys.map((k) => k.wall)),
    keyCpu: most(keys.map((k) => k.cpu)),
    workWall: most(work.map((w) => w.wall)),
    workCpu: most(work.map((w) => w.cpu)),
    overCpu: work.filter((w) => w.cpu > FRAME_MS).length,
    overWall: work.filter((w) => w.wall > FRAME_MS).length,
    workFrames: work.length,
  };
}

async function once(launcher, n) {
  const { page } = launcher;
  const cdp = launcher.cdp || (launcher.cdp = await launcher.context.newCDPSession(page));
  await page.reload();
  // The list holds entries only for what is in view: the count says the catalogue is in.
  await page.waitForFunction((count) => document.getElementById('game-count').textContent === String(count) &&
    !!document.querySelector('#game-list .game-item'), n);
  await sleep(1500);  // every element of the first screen has painted
  const load = await page.evaluate(() => Math.max(...window.__bench.painted));

  await page.click('#search');
  const typing = await record(page, cdp, async () => {
    await page.keyboard.type('sky 1', { delay: 150 });
    for (let i = 0; i < 5; ++i) { await page.keyboard.press('Backspace'); await sleep(150); }
  });

  const box = await page.locator('#game-list').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const scrolling = await record(page, cdp, async () => {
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
        keyWall: median(rs.map((r) => r.typing.keyWall)),
        keyCpu: median(rs.map((r) => r.typing.keyCpu)),
        workWall: median(rs.map((r) => r.scrolling.workWall)),
        workCpu: median(rs.map((r) => r.scrolling.workCpu)),
        overCpu: median(rs.map((r) => r.scrolling.overCpu)),
        overWall: median(rs.map((r) => r.scrolling.overWall)),
        workFrames: median(rs.map((r) => r.scrolling.workFrames)),
      };
      const x = fig[n];
      console.log(`${n} games: load to the library's first paint ${f1(x.load)} ms (${rs.map((r) => Math.round(r.load)).join(' ')});` +
        ` typing: longest frame ${f1(x.typeFrame)} ms, longest keystroke to paint ${x.typeKey ? f1(x.typeKey) + ' ms' : '< 16 ms'},` +
        ` ${x.typeLate} late frames; scrolling: longest frame ${f1(x.scrollFrame)} ms, ${x.scrollLate} of ${x.scrollFrames} frames late` +
        ` (medians of ${RUNS})`);
      console.log(`${n} games, the renderer's main thread (trace): keystroke to the end of its frame ${f1(x.keyWall)} ms passed,` +
        ` ${f1(x.keyCpu)} ms on a core; scrolling: longest frame's work ${f1(x.workWall)} ms passed, ${f1(x.workCpu)} ms on a core,` +
        ` ${x.overCpu} of ${x.workFrames} frames over ${FRAME_MS} ms on a core (${x.overWall} in time passed)`);
    }
    const big = fig[BIG], small = fig[SMALL];
    const ratio = (a, b) => (a / b).toFixed(3);
    console.log(`== ratios (${BIG} games / ${SMALL}; goal)`);
    console.log(`load to first full paint:          ${ratio(big.load, small.load)}`);
    console.log(`longest frame while typing:        ${ratio(big.typeFrame, small.typeFrame)} (${f1(big.typeFrame)} ms)`);
    console.log(`longest keystroke to its paint:    ${big.typeKey ? f1(big.typeKey) + ' ms' : '< 16 ms'} (every keystroke within 16 ms)`);
    console.log(`longest frame while scrolling:     ${ratio(big.scrollFrame, small.scrollFrame)} (${f1(big.scrollFrame)} ms; no frame over 16 ms: ${big.scrollLate} late)`);
    console.log(`main thread, keystroke to paint:   ${ratio(big.keyCpu, small.keyCpu)} (${f1(big.keyCpu)} ms on a core, ${f1(big.keyWall)} ms passed; within ${FRAME_MS} ms)`);
    console.log(`main thread, a scrolling frame:    ${ratio(big.workCpu, small.workCpu)} (${f1(big.workCpu)} ms on a core, ${f1(big.workWall)} ms passed; ${big.overCpu} frames over ${FRAME_MS} ms on a core)`);
  } finally {
    for (const n of sizes) await boxes[n].sb.dispose();
  }
})().catch((e) => { console.error(e); process.exit(1); });
