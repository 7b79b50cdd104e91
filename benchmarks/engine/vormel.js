'use strict';
// The game browser on the real engine against the minimal host showing the same page:
//  - first start: process start (with the hand-off argument of a page, as the launcher starts
//    it) to the first tab's first paint, against the minimal host's start to its first paint;
//  - hand-off: a second start with another address, from that process's start to the new tab's
//    first paint, against a bare program's start that hands the address to the running minimal
//    host plus that host's second browser's first paint.
// RUNS rounds after one round that is not counted (the runtime's files and each program's
// profile are warm from then on), the two programs' order swapped every round so that a
// change in the machine's load falls on both. Min and median of each; ratios printed last.
// Run inside a Wine environment: benchmarks/engine/run.sh
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { chromium } = require('playwright-core');
const { appFolder, processesMatching, waitFor, sleep } = require('../../tests/engine/wine');

const RUNS = Number(process.env.RUNS || 9);
const PORT = 9351;
const handOff = (url) => '-U' + Buffer.from(url, 'latin1').toString('base64');

function start(dir, exe, args) {
  return spawn('/usr/lib/wine/wine64', [path.join(dir, exe), ...args],
    { env: { ...process.env, NUVRA_ENGINE_DEBUG_PORT: String(PORT) }, stdio: 'ignore' });
}

// The wall-clock times of the page at url, once it is there: its navigation's start (what the
// program did before the engine asked for the page) and its first paint.
async function firstPaint(url) {
  await waitFor(async () => {
    const targets = await (await fetch(`http://127.0.0.1:${PORT}/json/list`)).json();
    return targets.some((t) => t.url === url);
  }, { timeout: 180000, interval: 50, message: `a page at ${url}` });
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${PORT}`);
  try {
    const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url() === url);
    return await page.evaluate(() => new Promise((resolve) => {
      const done = () => {
        const e = performance.getEntriesByName('first-paint')[0];
        if (e) resolve({ nav: performance.timeOrigin, paint: performance.timeOrigin + e.startTime }); else setTimeout(done, 50);
      };
      done();
    }));
  } finally {
    await browser.close().catch(() => {});  // leaves the program running
  }
}

// CPU time (clock ticks) used so far by the program's processes, and how many there are.
function cpuTicks(dir) {
  let ticks = 0, count = 0;
  for (const p of processesMatching(new RegExp(path.basename(dir)))) {
    try {
      const fields = fs.readFileSync(`/proc/${p.pid}/stat`, 'utf8').split(') ')[1].split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);  // utime, stime
      ++count;
    } catch { /* ended meanwhile */ }
  }
  return { ticks, count };
}

// Waits until the program has done what its start set going (the engine runs a short-lived
// process and other work of its own some seconds after the first page): five seconds, then
// until its processes use less than 30 ms of CPU in half a second with none started or ended.
// A hand-off measured one second after the first paint raced with that work.
async function settled(dir) {
  await sleep(5000);
  const end = Date.now() + 30000;
  let last = cpuTicks(dir);
  while (Date.now() < end) {
    await sleep(500);
    const now = cpuTicks(dir);
    if (now.count === last.count && now.ticks - last.ticks < 3) return;
    last = now;
  }
}

async function endAll(dir) {
  for (const p of processesMatching(new RegExp(path.basename(dir)))) { try { process.kill(p.pid, 'SIGKILL'); } catch { /* gone */ } }
  await sleep(1500);
}

// One program's first start and its hand-off of a second address.
async function once(dir, base, n, program) {
  const first = `${base}/first-${n}`, second = `${base}/second-${n}`;
  const kids = [];
  try {
    let t0 = Date.now();
    kids.push(program === 'vormel' ? start(dir, 'Vormel.exe', [handOff(first)]) : start(dir, 'minimal_host.exe', [first]));
    const a = await firstPaint(first);
    const startMs = a.paint - t0, startNavMs = a.nav - t0;
    await settled(dir);
    t0 = Date.now();
    kids.push(program === 'vormel' ? start(dir, 'Vormel.exe', [handOff(second)]) : start(dir, 'handoff_bare.exe', [second]));
    const b = await firstPaint(second);
    return { startMs, startNavMs, handOffMs: b.paint - t0, handOffNavMs: b.nav - t0 };
  } finally {
    for (const k of kids) k.kill('SIGKILL');
    await endAll(dir);
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const min = (xs) => Math.min(...xs);

(async () => {
  const server = http.createServer((req, res) => {
    res.setHeader('content-type', 'text/html; charset=utf-8');
    res.end(`<!doctype html><title>bench ${req.url}</title><h1>Lumiq</h1><p>${req.url}`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const dir = appFolder('vormelbench');
  const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const loadBefore = load();
  const results = { vormel: [], host: [] };
  try {
    for (let i = -1; i < RUNS; ++i) {
      const round = {};
      for (const program of i % 2 ? ['vormel', 'host'] : ['host', 'vormel']) round[program] = await once(dir, base, i + 1, program);
      if (i < 0) continue;  // the warm-up round
      results.vormel.push(round.vormel);
      results.host.push(round.host);
    }
  } finally {
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  const ms = (rs, k) => rs.map((r) => Math.round(r[k])).join(' ');
  const stats = (rs, k) => `min ${Math.round(min(rs.map((r) => r[k])))}, median ${Math.round(median(rs.map((r) => r[k])))}`;
  const ratios = (k) => {
    const of = (f) => (f(results.vormel.map((r) => r[k])) / f(results.host.map((r) => r[k]))).toFixed(3);
    return `${of(median)} (of the mins: ${of(min)})`;
  };
  console.log(`game browser: first start to first paint ${ms(results.vormel, 'startMs')} ms (${stats(results.vormel, 'startMs')}),` +
    ` hand-off to the new tab's first paint ${ms(results.vormel, 'handOffMs')} ms (${stats(results.vormel, 'handOffMs')})`);
  console.log(`minimal host: start to first paint ${ms(results.host, 'startMs')} ms (${stats(results.host, 'startMs')}),` +
    ` bare hand-off to a second browser's first paint ${ms(results.host, 'handOffMs')} ms (${stats(results.host, 'handOffMs')})`);
  // Where the time goes: from the process's start to the page's navigation (the programs' own
  // work and the engine's browser creation), and from there to the first paint (the page).
  const split = (rs, nav, all) => `${Math.round(median(rs.map((r) => r[nav])))} ms to navigation + ` +
    `${Math.round(median(rs.map((r) => r[all] - r[nav])))} ms to first paint`;
  console.log(`medians: game browser start ${split(results.vormel, 'startNavMs', 'startMs')}, hand-off ${split(results.vormel, 'handOffNavMs', 'handOffMs')}`);
  console.log(`medians: minimal host start ${split(results.host, 'startNavMs', 'startMs')}, bare hand-off ${split(results.host, 'handOffNavMs', 'handOffMs')}`);
  console.log(`game browser start-up ratio (/ minimal host, goal <= 1.1): ${ratios('startMs')}`);
  console.log(`hand-off ratio (/ bare start + second browser, goal <= 1.1): ${ratios('handOffMs')}`);
  console.log(`${RUNS} rounds; load average ${loadBefore} before, ${load()} after`);
})().catch((e) => { console.error(e); process.exit(1); });
