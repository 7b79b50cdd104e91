'use strict';
// What the player tests stand on: the release's 64-bit folder laid out where its installer puts
// it, in a Wine environment of its own whose Documents folder (the launcher's downloads and
// games, and the Recycle Bin beside them) is a small filesystem of its own when the test may
// mount one; the launcher started as a user starts it, its page found through the engine's
// DevTools port and clicked at its controls' places; processes found and ended by their image.
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const { REPO, wineEnvironment, waitFor, sleep } = require('../engine/wine');
const { devTools, connect } = require('../engine/devtools');

const WINE = '/usr/lib/wine/wine64';
const DIST = path.join(REPO, 'dist');
const TEST_BUILD = path.join(REPO, 'build', 'win64-cef', 'bin');
const SHOTS = process.env.NUVRA_PLAYER_SHOTS || path.join(REPO, 'build', 'player-screens');
const js = (v) => JSON.stringify(v);

// The 64-bit folder the release built, as users get it (scripts/release).
function releaseFolder() {
  let info;
  try { info = JSON.parse(fs.readFileSync(path.join(DIST, 'release.json'), 'utf8')); } catch { info = null; }
  const folder = info && path.join(DIST, `Lumiq-${info.version}-win64`);
  if (!folder || !fs.existsSync(path.join(folder, 'launcher.exe'))) {
    throw new Error('no 64-bit release folder in dist/: run scripts/release first');
  }
  if (info.win64.engine !== 'cef') throw new Error(`the release's 64-bit folder runs on the ${info.win64.engine} engine, not the real one`);
  return { folder, version: info.version };
}

// A Wine environment of its own. With mount: its home (where Wine keeps the user's Documents and
// the Recycle Bin) becomes a filesystem of that many MiB, so the launcher's disk can run full.
function environment({ mountMiB = 0 } = {}) {
  const wine = wineEnvironment();
  const home = wine.env.HOME;
  let mounted = false, why = '';
  if (mountMiB) {
    if (process.getuid && process.getuid() !== 0) why = 'mounting a filesystem needs root';
    else {
      const keep = `${home}.kept`;
      fs.renameSync(home, keep);
      fs.mkdirSync(home);
      const r = spawnSync('mount', ['-t', 'tmpfs', '-o', `size=${mountMiB}m,mode=755`, 'tmpfs', home], { encoding: 'utf8' });
      if (r.status === 0) {
        mounted = true;
        execFileSync('cp', ['-a', `${keep}/.`, home]);
        fs.rmSync(keep, { recursive: true, force: true });
      } else {
        why = `mount failed: ${(r.stderr || '').trim()}`;
        fs.rmdirSync(home);
        fs.renameSync(keep, home);
      }
    }
  }
  const unmount = () => { if (mounted) { spawnSync('umount', ['-l', home]); mounted = false; } };
  process.once('exit', unmount);
  const prefix = wine.env.WINEPREFIX;
  const user = fs.readdirSync(path.join(prefix, 'drive_c', 'users')).find((u) => u !== 'Public');
  const profile = path.join(prefix, 'drive_c', 'users', user);
  return {
    wine, env: wine.env, prefix, home, mounted, why,
    documents: path.join(profile, 'Documents'),   // Wine links it to the home
    profile,
    winProfile: `C:\\users\\${user}`,
    free() { const s = fs.statfsSync(home); return s.bavail * s.bsize; },
    async stop() {
      // Nothing of Wine may hold the filesystem when it goes, and the prefix goes after it.
      spawnSync('/usr/lib/wine/wineserver', ['-k'], { env: wine.env });
      await sleep(500);
      unmount();
      await wine.stop();
    },
  };
}

// The release folder laid out where its installer puts it (%LOCALAPPDATA%\Programs\Lumiq); the
// engine's files are linked, not copied. The page's configuration names the test's platform.
function install(envir, { folder }, catalogueUrl) {
  const rel = ['AppData', 'Local', 'Programs', 'Lumiq'];
  const dir = path.join(envir.profile, ...rel);
  fs.mkdirSync(dir, { recursive: true });
  for (const f of fs.readdirSync(folder)) {
    const from = path.join(folder, f);
    if (f === 'Bin' || f === 'licenses') fs.symlinkSync(from, path.join(dir, f));
    else if (fs.statSync(from).isDirectory()) fs.cpSync(from, path.join(dir, f), { recursive: true });
    else fs.copyFileSync(from, path.join(dir, f));
  }
  fs.writeFileSync(path.join(dir, 'launcherui', 'config.js'),
    `window.LUMIQ_CONFIG = { catalogueUrl: ${js(catalogueUrl)}, refreshMinutes: 30 };\n`);
  // The shipped programs read no test variable, so they would open no DevTools port: the same
  // programs as the real-engine tests build them (the same sources and version, with the build
  // option ENGINE_TEST_VARIABLES on) take their place.
  for (const program of ['launcher.exe', 'Vormel.exe']) {
    const built = path.join(TEST_BUILD, program);
    if (!fs.existsSync(built)) throw new Error(`no ${built}: build the preset win64-cef first`);
    fs.copyFileSync(built, path.join(dir, program));
  }
  return { dir, win: `${envir.winProfile}\\${rel.join('\\')}` };
}

// This environment's processes whose program is named image: [{ pid, cmd }].
function processes(envir, image) {
  const found = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`).toString().split('\0').includes(`WINEPREFIX=${envir.prefix}`)) continue;
      const argv = fs.readFileSync(`/proc/${pid}/cmdline`).toString().split('\0');
      const program = argv[0].replace(/\//g, '\\').split('\\').pop().toLowerCase();
      if (program === image.toLowerCase()) found.push({ pid: Number(pid), cmd: argv.join(' ') });
    } catch { /* ended meanwhile */ }
  }
  return found;
}

function kill(pids) { for (const pid of pids) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } } }

// The launcher as a user starts it (its shortcut starts it in its folder), with the engine's
// DevTools port open for the test.
class Launcher {
  constructor(envir, installed, port) {
    this.envir = envir;
    this.installed = installed;
    this.port = port;
    this.page = null;
    this.child = null;
  }

  async start() {
    const log = fs.openSync(path.join(this.envir.prefix, 'launcher.log'), 'a');
    this.child = spawn(WINE, [`${this.installed.win}\\launcher.exe`], {
      cwd: this.installed.dir, env: { ...this.envir.env, NUVRA_ENGINE_DEBUG_PORT: String(this.port) }, stdio: ['ignore', log, log],
    });
    fs.closeSync(log);
    const { pageTargets } = devTools(this.port);
    const target = await waitFor(async () => (await pageTargets()).find((x) => x.url.endsWith('/launcherui/index.html')),
      { timeout: 180000, interval: 500, message: 'the launcher page among the engine\'s targets' });
    this.page = await connect(target);
    await waitFor(() => this.page.evaluate('typeof native_getversion === "function" && !!document.querySelector("#sb-daemon")'),
      { timeout: 60000, message: 'the page with its native functions' });
    // What the page says in passing (toasts, notices) is kept for the rows to read.
    await this.page.evaluate(`(() => {
      window.__said = [];
      const note = (n) => { const t = (n.textContent || '').trim(); if (t && window.__said[window.__said.length - 1] !== t) window.__said.push(t); };
      new MutationObserver((ms) => ms.forEach((m) => { m.addedNodes.forEach((n) => n.nodeType === 1 && note(n)); if (m.type === 'characterData') note(m.target.parentNode); }))
        .observe(document.querySelector('.statusbar'), { childList: true, subtree: true, characterData: true });
    })()`);
    return this;
  }

  // A point in what the page has said, for said() to start from.
  mark() { return this.page.evaluate('window.__said.length'); }
  // What the page has said in its status bar (toasts, notices, the daemon's state) since mark,
  // and what it says now.
  async said(mark = 0) {
    return (await this.page.evaluate(`window.__said.slice(${Number(mark)}).join("\\n") + "\\n" + document.querySelector(".statusbar").innerText`)) || '';
  }

  processes(image = 'launcher.exe') { return processes(this.envir, image); }

  // The page's words for one game: the detail view (when it shows that game) and its list entry.
  async game(id) {
    return this.page.evaluate(`(() => {
      const q = (s) => document.querySelector(s);
      const t = (s) => { const e = q(s); return e && e.getClientRects().length ? e.innerText.trim() : ''; };
      const entry = q('.game-item[data-id=${js(id)}] .gi-status');
      const p = q('#detail [data-role=primary]');
      const shown = q('.game-item.is-selected') && q('.game-item.is-selected').getAttribute('data-id') === ${js(id)};
      return {
        entry: entry ? entry.textContent.trim() : '',
        shown,
        primary: shown && p ? p.innerText.trim() : '',
        action: shown && p ? p.getAttribute('data-action') : '',
        progress: shown ? t('#detail [data-role=progress] .pc-label') + ' ' + t('#detail .pc-pct') + ' ' + t('#detail .pc-detail') : '',
        error: shown ? [t('#detail .ec-text'), t('#detail .ec-hint')].filter(Boolean).join(' · ') : '',
        secondary: shown ? Array.from(document.querySelectorAll('#detail .hero-actions [data-action]')).filter((b) => !b.hidden).map((b) => b.innerText.trim()) : [],
        where: shown ? t('#detail .where') : '',
      };
    })()`);
  }

  // A click where the player sees the control: its box's middle, after checking that nothing
  // lies over it there.
  async click(selector, { text = null, timeout = 30000 } = {}) {
    const find = `(() => {
      const all = Array.from(document.querySelectorAll(${js(selector)}));
      const e = all.find((e) => e.getClientRects().length && !e.disabled && !e.closest('[hidden]') &&
        (${js(text)} === null || e.innerText.trim() === ${js(text)} || e.innerText.trim().includes(${js(text)})));
      if (!e) return null;
      e.scrollIntoView({ block: 'nearest' });
      const r = e.getBoundingClientRect();
      const x = r.left + r.width / 2, y = r.top + r.height / 2;
      const hit = document.elementFromPoint(x, y);
      return hit && (hit === e || e.contains(hit)) ? { x, y } : null;
    })()`;
    const at = await waitFor(() => this.page.evaluate(find),
      { timeout, message: `a visible, enabled ${selector}${text ? ` saying ${text}` : ''} to click` });
    await this.page.click(at.x, at.y);
  }

  async select(id) {
    await this.click(`.game-item[data-id=${js(id)}]`);
    await waitFor(async () => (await this.game(id)).shown, { message: `${id} shown in the detail view` });
  }

  // The game's main button, when it says one of labels.
  async primary(id, labels) {
    const want = [].concat(labels);
    await waitFor(async () => want.includes((await this.game(id)).primary), { timeout: 30000, message: `${id}'s button to say ${want.join(' or ')}` });
    await this.click('#detail [data-role=primary]');
  }

  async secondary(label) { await this.click('#detail .hero-actions [data-action]', { text: label }); }

  async confirm() { await this.click('.modal [data-role=confirm]'); }

  // Closes a dialog a failed row may have left open.
  async settle() {
    for (let i = 0; i < 3 && (await this.page.evaluate('!document.querySelector("#modal-layer").hidden')); i++) {
      await this.click('.modal .btn-ghost, .modal [aria-label="关闭"]', { timeout: 5000 }).catch(() => {});
      await sleep(300);
    }
  }

  // The whole screen, as the player sees it, once the page has painted what it shows.
  async shot(name) {
    fs.mkdirSync(SHOTS, { recursive: true });
    await this.page.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))').catch(() => {});
    await sleep(400);
    spawnSync('import', ['-window', 'root', '-display', this.envir.env.DISPLAY, path.join(SHOTS, `${name}.png`)]);
  }

  close() { if (this.page) this.page.close(); this.page = null; }
}

// The game's program, built for Windows.
function buildGame(out) {
  execFileSync('x86_64-w64-mingw32-gcc', ['-O2', '-s', '-municode', '-mwindows', '-o', out, path.join(__dirname, 'game.c')]);
  return fs.readFileSync(out);
}

module.exports = { releaseFolder, environment, install, processes, kill, Launcher, buildGame, waitFor, sleep, js, SHOTS };
