'use strict';
// The game browser on the real engine against the minimal host showing the same page:
//  - first start: process start (with the hand-off argument of a page, as the launcher starts
//    it) to the first tab's first paint, against the minimal host's start to its first paint;
//  - hand-off: a second start with another address, from that process's start to the new tab's
//    first paint, against a bare program's start that hands the address to the running minimal
//    host plus that host's second browser's first paint.
// Medians of RUNS runs taken in turns; ratios printed last.
// Run inside a Wine environment: benchmarks/engine/run.sh
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { chromium } = require('playwright-core');
const { appFolder, processesMatching, waitFor, sleep } = require('../../tests/engine/wine');

const RUNS = Number(process.env.RUNS || 5);
const PORT = 9351;
const handOff = (url) => '-U' + Buffer.from(url, 'latin1').toString('base64');

function start(dir, exe, args) {
  return spawn('/usr/lib/wine/wine64', [path.join(dir, exe), ...args],
    { env: { ...process.env, NUVRA_ENGINE_DEBUG_PORT: String(PORT) }, stdio: 'ignore' });
}

// The wall-clock time of the first paint of the page at url, once it is there.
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
        if (e) resolve(performance.timeOrigin + e.startTime); else setTimeout(done, 50);
      };
      done();
    }));
  } finally {
    await browser.close().catch(() => {});  // leaves the program running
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
    const startMs = (await firstPaint(first)) - t0;
    await sleep(1000);  // the first page settles
    t0 = Date.now();
    kids.push(program === 'vormel' ? start(dir, 'Vormel.exe', [handOff(second)]) : start(dir, 'handoff_bare.exe', [second]));
    const handOffMs = (await firstPaint(second)) - t0;
    return { startMs, handOffMs };
  } finally {
    for (const k of kids) k.kill('SIGKILL');
    await endAll(dir);
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

(async () => {
  const server = http.createServer((req, res) => {
    res.setHeader('content-type', 'text/html; charset=utf-8');
    res.end(`<!doctype html><title>bench ${req.url}</title><h1>Lumiq</h1><p>${req.url}`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const dir = appFolder('vormelbench');
  const results = { vormel: [], host: [] };
  try {
    for (let i = 0; i < RUNS; ++i) {
      results.vormel.push(await once(dir, base, i, 'vormel'));
      results.host.push(await once(dir, base, i, 'host'));
    }
  } finally {
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  const ms = (rs, k) => rs.map((r) => Math.round(r[k])).join(' ');
  const m = (rs, k) => median(rs.map((r) => r[k]));
  console.log(`game browser: first start to first paint ${ms(results.vormel, 'startMs')} ms (median ${Math.round(m(results.vormel, 'startMs'))}),` +
    ` hand-off to the new tab's first paint ${ms(results.vormel, 'handOffMs')} ms (median ${Math.round(m(results.vormel, 'handOffMs'))})`);
  console.log(`minimal host: start to first paint ${ms(results.host, 'startMs')} ms (median ${Math.round(m(results.host, 'startMs'))}),` +
    ` bare hand-off to a second browser's first paint ${ms(results.host, 'handOffMs')} ms (median ${Math.round(m(results.host, 'handOffMs'))})`);
  console.log(`game browser start-up ratio (/ minimal host, goal <= 1.1): ${(m(results.vormel, 'startMs') / m(results.host, 'startMs')).toFixed(3)}`);
  console.log(`hand-off ratio (/ bare start + second browser, goal <= 1.3): ${(m(results.vormel, 'handOffMs') / m(results.host, 'handOffMs')).toFixed(3)}`);
})().catch((e) => { console.error(e); process.exit(1); });
