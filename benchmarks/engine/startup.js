'use strict';
// The launcher's start on the real engine against a minimal host of ours showing the same
// page in one browser (what the engine costs by itself): process start to the page's first
// paint, and the browser process's peak private memory. Ratios printed last.
// Run inside a Wine environment: benchmarks/engine/run.sh
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { chromium } = require('playwright-core');
const { appFolder, processesMatching, waitFor, sleep } = require('../../tests/engine/wine');

const RUNS = Number(process.env.RUNS || 9);
const PORT = 9350;

// Private memory of a Wine process: its anonymous resident pages.
function rssAnonKiB(pid) {
  try {
    const m = /RssAnon:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}

async function once(dir, exe, args) {
  const t0 = Date.now();
  const child = spawn('/usr/lib/wine/wine64', [path.join(dir, exe), ...args],
    { env: { ...process.env, NUVRA_ENGINE_DEBUG_PORT: String(PORT) }, stdio: 'ignore' });
  const name = path.basename(dir);
  let peak = 0;
  const sampler = setInterval(() => {
    // The browser process: the program's own process, not a --type= subprocess.
    for (const p of processesMatching(new RegExp(`${name}.*${exe.replace('.', '\\.')}`))) {
      if (!p.cmd.includes('--type=')) peak = Math.max(peak, rssAnonKiB(p.pid));
    }
  }, 100);
  try {
    await waitFor(async () => {
      const targets = await (await fetch(`http://127.0.0.1:${PORT}/json/list`)).json();
      return targets.some((t) => t.url.endsWith('/launcherui/index.html'));
    }, { timeout: 180000, interval: 50, message: 'the page target' });
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${PORT}`);
    const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().endsWith('/launcherui/index.html'));
    const paint = await page.evaluate(() => new Promise((resolve) => {
      const done = () => {
        const e = performance.getEntriesByName('first-paint')[0];
        const n = performance.getEntriesByType('navigation')[0];
        if (e) resolve({ nav: performance.timeOrigin, html: performance.timeOrigin + (n ? n.responseEnd : 0), paint: performance.timeOrigin + e.startTime });
        else setTimeout(done, 50);
      };
      done();
    }));
    await sleep(3000);  // the page settles; memory keeps its peak
    await browser.close();
    return { startMs: paint.paint - t0, navMs: paint.nav - t0, htmlMs: paint.html - t0, peakKiB: peak };
  } finally {
    clearInterval(sampler);
    child.kill('SIGKILL');
    for (const p of processesMatching(new RegExp(name))) { try { process.kill(p.pid, 'SIGKILL'); } catch { /* gone */ } }
    await sleep(1500);
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

(async () => {
  const dir = appFolder('bench');
  const page = 'file:///Z:' + path.join(dir, 'launcherui', 'index.html');
  const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const loadBefore = load();
  const results = { launcher: [], host: [] };
  // One round not counted (the runtime's files warm from then on), then the two in turns, so
  // that a change in the machine's load falls on both.
  for (let i = -1; i < RUNS; ++i) {
    const round = {};
    for (const k of i % 2 ? ['launcher', 'host'] : ['host', 'launcher'])
      round[k] = k === 'launcher' ? await once(dir, 'launcher.exe', []) : await once(dir, 'minimal_host.exe', [page]);
    if (i < 0) continue;
    results.launcher.push(round.launcher);
    results.host.push(round.host);
  }
  const med = (rs, f) => Math.round(median(rs.map(f)));
  for (const [k, rs] of Object.entries(results)) {
    console.log(`${k}: first paint ${rs.map((r) => Math.round(r.startMs)).join(' ')} ms (median ${med(rs, (r) => r.startMs)}),` +
      ` peak private ${rs.map((r) => Math.round(r.peakKiB / 1024)).join(' ')} MiB`);
    // Where the time goes: the process's start to the page's navigation (the program's own
    // work, the engine's start and its browser), to the page's file read, to the first paint.
    console.log(`  medians: ${med(rs, (r) => r.navMs)} ms to navigation, + ${med(rs, (r) => r.htmlMs - r.navMs)} ms to the page's file,` +
      ` + ${med(rs, (r) => r.startMs - r.htmlMs)} ms to first paint`);
  }
  const startRatio = median(results.launcher.map((r) => r.startMs)) / median(results.host.map((r) => r.startMs));
  const memRatio = median(results.launcher.map((r) => r.peakKiB)) / median(results.host.map((r) => r.peakKiB));
  console.log(`memory ratio (launcher / minimal host, goal <= 1.1): ${memRatio.toFixed(3)}`);
  console.log(`start-up ratio (launcher / minimal host, goal <= 1.1): ${startRatio.toFixed(3)}`);
  console.log(`${RUNS} rounds; load average ${loadBefore} before, ${load()} after`);
  fs.rmSync(dir, { recursive: true, force: true });
})();
