'use strict';
// Running our Windows programs on the real engine under Wine, for tests that drive them
// through the engine's DevTools protocol.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync, execFileSync } = require('node:child_process');

const REPO = path.resolve(__dirname, '..', '..');
const CEF_BIN = path.join(REPO, 'build', 'win64-cef', 'bin');  // the programs on the real engine
const SIM_BIN = path.join(REPO, 'build', 'win64', 'bin');      // test stand-ins
const RUNTIME = path.join(REPO, 'deps', 'cef', 'win64');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(fn, { timeout = 10000, interval = 250, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${message}${lastError ? `: ${lastError.message}` : ''}`);
    await sleep(interval);
  }
}

// A fresh app folder: the program, the engine runtime as Bin, the page, 7z.dll and the daemon
// (Debian's aria2c behind the Windows stand-in).
function appFolder(program) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `lumiq-engine-${program}-`));
  for (const f of fs.readdirSync(CEF_BIN)) {
    if (f === 'Bin') continue;
    fs.copyFileSync(path.join(CEF_BIN, f), path.join(dir, f));
  }
  fs.symlinkSync(RUNTIME, path.join(dir, 'Bin'));
  fs.symlinkSync(path.join(REPO, 'launcherui'), path.join(dir, 'launcherui'));
  const standin = path.join(SIM_BIN, 'aria2c_standin.exe');
  if (fs.existsSync(standin)) fs.copyFileSync(standin, path.join(dir, 'aria2c.exe'));
  return dir;
}

// A Wine environment of its own (scripts/wine-env: display, prefix, one persistent
// wineserver) in which several programs can run, as a user's session would have them. Never the
// caller's: the test command runs these files inside the environment of its Windows tests, whose
// prefix a test's stop would otherwise delete under it (and with it the Recycle Bin's folders).
function wineEnvironment() {
  const outer = { ...process.env };
  for (const name of ['WINEPREFIX', 'DISPLAY', 'NUVRA_XVFB_PID', 'NUVRA_WINE_READY', 'NUVRA_WINE_OWNED']) delete outer[name];
  const out = execFileSync('bash', ['-c', `. "${REPO}/scripts/wine-env" >/dev/null 2>&1; export NUVRA_XVFB_PID; env -0`],
    { env: outer, maxBuffer: 1 << 22 });
  const env = {};
  for (const line of out.toString().split('\0')) {
    const eq = line.indexOf('=');
    if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
  }
  // The system debugger names nothing that runs: a crashed process ends, as on Windows with none
  // registered, instead of being held by Wine's own, which here never lets it go.
  spawnSync('/usr/lib/wine/wine64', ['reg', 'add', 'HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug',
    '/v', 'Debugger', '/t', 'REG_SZ', '/d', 'false', '/f'], { env, stdio: 'ignore' });
  return {
    env,
    // Starts dir/exe in this environment; its stderr goes to dir/wine.log.
    start(dir, exe, args = [], extra = {}) {
      const log = fs.openSync(path.join(dir, 'wine.log'), 'a');
      const child = spawn('/usr/lib/wine/wine64', [path.join(dir, exe), ...args],
        { env: { ...env, ...extra }, stdio: ['ignore', 'ignore', log] });
      fs.closeSync(log);
      return {
        child,
        exited: new Promise((resolve) => child.on('exit', (code) => resolve(code))),
        // The last lines Wine and the programs of dir wrote, for a failure's message.
        log: () => {
          try { return fs.readFileSync(path.join(dir, 'wine.log'), 'utf8').trim().split('\n').slice(-8).join(' | '); } catch { return ''; }
        },
      };
    },
    async stop() {
      spawnSync('/usr/lib/wine/wineserver', ['-k'], { env });
      if (env.WINEPREFIX && env.WINEPREFIX.includes('nuvra-wine.')) {
        fs.rmSync(env.WINEPREFIX, { recursive: true, force: true });
        fs.rmSync(`${env.WINEPREFIX}.boot.log`, { force: true });
      }
      if (env.NUVRA_XVFB_PID) { try { process.kill(Number(env.NUVRA_XVFB_PID)); } catch { /* gone */ } }
      await sleep(500);
    },
  };
}

// Starts dir/exe under wine64 in a Wine environment of its own.
function startWineProgram(dir, exe, args = [], extra = {}) {
  const wine = wineEnvironment();
  const run = wine.start(dir, exe, args, extra);
  return {
    wine,
    exited: run.exited,
    async stop() {
      await wine.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Processes of this machine whose command line matches re.
function processesMatching(re) {
  const found = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
      if (re.test(cmd)) found.push({ pid: Number(pid), cmd });
    } catch { /* ended meanwhile */ }
  }
  return found;
}

module.exports = { REPO, appFolder, wineEnvironment, startWineProgram, processesMatching, waitFor, sleep };
