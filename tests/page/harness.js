'use strict';
// Test bed for the launcher page: a temp "disk" that stands for the user's Windows folders, a
// throttled file server with Range support and faults on demand, a real aria2c daemon on the
// launcher's RPC port that takes only calls with its secret, and Chromium with the launcher's
// native functions replaced by a double that keeps their contracts.

const fs = require('node:fs');
const fsp = require('node:fs/promises');
const path = require('node:path');
const os = require('node:os');
const http = require('node:http');
const crypto = require('node:crypto');
const zlib = require('node:zlib');
const net = require('node:net');
const { spawn } = require('node:child_process');
const { pathToFileURL } = require('node:url');
const { rangeAnswer } = require('../support/http_range');
const { chromium } = require('playwright-core');

const REPO = path.resolve(__dirname, '..', '..');
const UI_DIR = path.join(REPO, 'launcherui');
const SHOT_DIR = path.join(__dirname, 'screenshots');
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const ARIA2C = process.env.ARIA2C_PATH || '/usr/bin/aria2c';
const RPC_PORT = 51324;
const RPC_URL = `http://127.0.0.1:${RPC_PORT}/jsonrpc`;
const EMPTY_MD5 = 'D41D8CD98F00B204E9800998ECF8427E';

const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// The daemon's fixed configuration lines: the launcher's own file.
const DAEMON_LINES = fs.readFileSync(path.join(REPO, 'launcher', 'aria2config.txt'), 'utf8')
  .split(/\r?\n/).filter((l) => l && !l.startsWith('#'));

// What native_getapppath answers: Windows folders with a trailing backslash.
const APP_PATHS = {
  0: 'C:\\Program Files\\Lumiq\\',
  1: 'C:\\Users\\玩家\\Documents\\nuvra\\download\\',
  2: 'C:\\Users\\玩家\\Documents\\nuvra\\update\\',
  3: 'C:\\Users\\玩家\\Documents\\nuvra\\',
};

// A second drive the tests can put a library folder on, and the player's desktop.
const OTHER_DRIVE = 'D:\\Games\\';
const DESKTOP = 'C:\\Users\\玩家\\Desktop\\';
const DISK_ROOTS = Object.values(APP_PATHS).concat([OTHER_DRIVE]);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(fn, { timeout = 10000, interval = 100, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) { last = e; }
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${message}` + (last instanceof Error ? `: ${last.message}` : ''));
    await sleep(interval);
  }
}

/* ---------- ZIP (enough for fixtures and for the extraction double) ---------- */

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();
function crc32(buf) {
  let c = 0xffffffff;
  for (let i = 0; i < buf.length; i++) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function makeZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name, 'utf8');
    const raw = Buffer.from(e.data || '');
    const deflate = !e.store && !e.name.endsWith('/');
    const body = deflate ? zlib.deflateRawSync(raw) : raw;
    const crc = crc32(raw);
    const lh = Buffer.alloc(30);
    lh.writeUInt32LE(0x04034b50, 0); lh.writeUInt16LE(20, 4); lh.writeUInt16LE(0x0800, 6);
    lh.writeUInt16LE(deflate ? 8 : 0, 8); lh.writeUInt32LE(crc, 14);
    lh.writeUInt32LE(body.length, 18); lh.writeUInt32LE(raw.length, 22); lh.writeUInt16LE(name.length, 26);
    locals.push(lh, name, body);
    const ch = Buffer.alloc(46);
    ch.writeUInt32LE(0x02014b50, 0); ch.writeUInt16LE(20, 4); ch.writeUInt16LE(20, 6); ch.writeUInt16LE(0x0800, 8);
    ch.writeUInt16LE(deflate ? 8 : 0, 10); ch.writeUInt32LE(crc, 16); ch.writeUInt32LE(body.length, 20);
    ch.writeUInt32LE(raw.length, 24); ch.writeUInt16LE(name.length, 28); ch.writeUInt32LE(offset, 42);
    centrals.push(ch, name);
    offset += lh.length + name.length + body.length;
  }
  const cd = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(entries.length, 8); end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(cd.length, 12); end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, cd, end]);
}

// Lists the entries of a ZIP archive; throws on anything that is not one.
function readZip(buf) {
  let eocd = -1;
  for (let i = buf.length - 22; i >= Math.max(0, buf.length - 22 - 65535); i--) {
    if (buf.readUInt32LE(i) === 0x06054b50) { eocd = i; break; }
  }
  if (eocd < 0) throw new Error('not a zip archive');
  const count = buf.readUInt16LE(eocd + 10);
  let p = buf.readUInt32LE(eocd + 16);
  const out = [];
  for (let i = 0; i < count; i++) {
    if (buf.readUInt32LE(p) !== 0x02014b50) throw new Error('bad central directory');
    const method = buf.readUInt16LE(p + 10);
    const crc = buf.readUInt32LE(p + 16);
    const csize = buf.readUInt32LE(p + 20);
    const size = buf.readUInt32LE(p + 24);
    const nlen = buf.readUInt16LE(p + 28), xlen = buf.readUInt16LE(p + 30), clen = buf.readUInt16LE(p + 32);
    const lho = buf.readUInt32LE(p + 42);
    const name = buf.toString('utf8', p + 46, p + 46 + nlen);
    p += 46 + nlen + xlen + clen;
    if (buf.readUInt32LE(lho) !== 0x04034b50) throw new Error('bad local header');
    const start = lho + 30 + buf.readUInt16LE(lho + 26) + buf.readUInt16LE(lho + 28);
    const body = buf.subarray(start, start + csize);
    out.push({ name, dir: name.endsWith('/'), crc, size, data: () => (method === 8 ? zlib.inflateRawSync(body) : Buffer.from(body)) });
  }
  return out;
}

/* ---------- paths as the launcher takes them ---------- */

// One absolute path of a local drive in the form the launcher's file functions take it
// (backslashes, no trailing separator), or null for what the launcher refuses: relative paths,
// network and device forms, wildcards, several paths in one (NUL), empty, "." or ".." segments,
// segments Windows would trim, characters no name may hold, and a drive's root unless allowRoot.
function localPath(text, allowRoot = false) {
  let p = String(text).replace(/\//g, '\\');
  if (!/^[A-Za-z]:\\/.test(p)) return null;
  p = p.replace(/\\+$/, '');
  if (p.length === 2) return allowRoot ? p + '\\' : null;
  const segments = p.slice(3).split('\\');
  const bad = (seg) => !seg || seg === '.' || seg === '..' || /[. ]$/.test(seg) || /[\x00-\x1f<>:"|?*]/.test(seg);
  return segments.some(bad) ? null : p;
}

/* ---------- the in-page double of the native functions ---------- */

// Runs in the page before its own scripts. Keeps the launcher's contracts: typed answers,
// string/integer argument conversion, forwarding functions that answer nothing, worker reports
// delivered in order through window[callbackName](report).
function nativeDouble(cfg) {
  if (!cfg.native) return;
  if (cfg.tuning) window.LUMIQ_TUNING = cfg.tuning;
  const host = (op, args) => window.__lumiqNativeHost(op, args);
  const S = (v) => (typeof v === 'string' ? v : '');
  const I = (v) => (typeof v === 'number' && Number.isInteger(v) ? v : 0);
  const log = (name, args) => { host('call', [name].concat(args)).catch(() => {}); };
  const fsCall = (op, p) => {
    const x = new XMLHttpRequest();
    x.open('GET', cfg.fsUrl + '?op=' + op + '&path=' + encodeURIComponent(p), false);
    x.send();
    return x.responseText === 'true';
  };
  // What only the launcher knows at the time of the call (its daemon's secret and state).
  const ask = (op) => {
    const x = new XMLHttpRequest();
    x.open('GET', cfg.nativeUrl + '?op=' + op, false);
    x.send();
    return x.responseText || undefined;
  };
  const fsNumber = (op, p) => {
    const x = new XMLHttpRequest();
    x.open('GET', cfg.fsUrl + '?op=' + op + '&path=' + encodeURIComponent(p), false);
    x.send();
    return x.responseText === '' ? undefined : Number(x.responseText);
  };
  const def = (name, f) => { window[name] = f; };
  def('native_system_cmd', function (word) {
    if (arguments.length < 1 || typeof word !== 'string') return undefined;
    log('native_system_cmd', [word]);
    return undefined;
  });
  def('native_open_url', function (url, mode) {
    if (arguments.length < 1) return undefined;
    log('native_open_url', [S(url), I(mode)]);
    return undefined;
  });
  def('native_exec', function (file, params, n) {
    if (arguments.length < 1) return undefined;
    log('native_exec', [S(file), S(params), I(n)]);
    return undefined;
  });
  def('native_explorefile', function (p) {
    if (arguments.length < 1) return undefined;
    log('native_explorefile', [S(p)]);
    return undefined;
  });
  // Optional entries past the third travel as strings, empty when left out; the log shows
  // only what the page passed.
  def('native_md5', function (file, gid, cb, want) {
    if (arguments.length < 1) return undefined;
    const args = [S(file), S(gid), S(cb)].concat(arguments.length > 3 ? [S(want)] : []);
    log('native_md5', args);
    host('md5', [S(file), S(gid), S(cb), S(want)]).catch(() => {});
    return undefined;
  });
  def('native_unzip', function (archive, out, cb, bound, listing, carryFrom, carryListing, md5, sha256, only) {
    if (arguments.length < 1) return undefined;
    const extra = [S(bound), S(listing), S(carryFrom), S(carryListing), S(md5), S(sha256), S(only)];
    log('native_unzip', [S(archive), S(out), S(cb)].concat(extra.slice(0, Math.max(0, arguments.length - 3))));
    host('unzip', [S(archive), S(out), S(cb)].concat(extra)).catch(() => {});
    return undefined;
  });
  def('native_verify', function (folder, listing, cb) {
    if (arguments.length < 1) return undefined;
    log('native_verify', [S(folder), S(listing), S(cb)]);
    host('verify', [S(folder), S(listing), S(cb)]).catch(() => {});
    return undefined;
  });
  def('native_get_channel', function () { return cfg.channel; });
  def('native_getversion', function () { return cfg.version; });
  def('native_rpcsecret', function () { return cfg.secret != null ? cfg.secret : ask('rpcsecret'); });
  def('native_daemonstate', function () { return ask('daemonstate'); });
  def('native_getapppath', function (n) {
    if (arguments.length < 1) return undefined;
    const k = I(n);
    return k >= 0 && k <= 3 ? cfg.paths[k] : undefined;
  });
  def('native_delfile', function (p, now) {
    if (arguments.length < 1) return undefined;
    log('native_delfile', [S(p), now === true]);
    return fsCall(now === true ? 'delete' : 'recycle', S(p));
  });
  def('native_diskfree', function (p) {
    if (arguments.length < 1) return undefined;
    return fsNumber('diskfree', S(p));
  });
  def('native_foldersize', function (p) {
    if (arguments.length < 1) return undefined;
    return fsNumber('size', S(p));
  });
  def('native_fileexists', function (p) {
    if (arguments.length < 1) return undefined;
    return fsCall('exists', S(p));
  });
  def('native_isfileinuse', function (p) {
    if (arguments.length < 1) return undefined;
    return fsCall('inuse', S(p));
  });
  // A program runs when the test says it does (sb.running), matched by the file it is, however
  // the page spells its path (another case, "." and ".." parts), as the launcher matches it.
  def('native_isrunning', function (p) {
    if (arguments.length < 1) return undefined;
    return fsCall('running', S(p));
  });
  // The dialog answers later, through the callback, what the test chose (sb.folderChoice).
  def('native_choosefolder', function (cb, start, title) {
    if (arguments.length < 1) return undefined;
    log('native_choosefolder', [S(cb), S(start), S(title)]);
    if (S(cb)) host('choosefolder', [S(cb)]).catch(() => {});
    return undefined;
  });
  // The launcher checks the id and writes the .lnk on the desktop under the game's name with
  // the characters no file name may hold as spaces; it answers the file's path.
  def('native_shortcut', function (id, name, icon) {
    if (arguments.length < 2 || typeof id !== 'string' || typeof name !== 'string') return undefined;
    if (!/^[A-Za-z0-9_-]{1,64}$/.test(id)) return undefined;
    log('native_shortcut', [id, name, S(icon)]);
    let file = name.replace(/[\x00-\x1f\x7f\\/:*?"<>|\s]/g, ' ').replace(/ +/g, ' ').replace(/^[ .]+|[ .]+$/g, '').slice(0, 80).replace(/[ .]+$/, '');
    if (!file) file = id;
    return cfg.desktop + file + '.lnk';
  });
  // Every game a start from outside asks for goes to the callback (sb.askToStart).
  def('native_startrequests', function (cb) {
    if (arguments.length < 1) return undefined;
    log('native_startrequests', [S(cb)]);
    host('startrequests', [S(cb)]).catch(() => {});
    return undefined;
  });
  def('native_showrunning', function (p) {
    if (arguments.length < 1) return undefined;
    log('native_showrunning', [S(p)]);
    return undefined;
  });
  // A request: answers nothing. The launcher shows the balloon only while its window is hidden,
  // and a click on it calls window.NotifyClicked(gameId); a test plays both parts.
  def('native_notify', function (title, text, game) {
    if (arguments.length < 1) return undefined;
    log('native_notify', [S(title), S(text), S(game)]);
    return undefined;
  });
}

/* ---------- sandbox ---------- */

class Sandbox {
  static async create({ games = [], files = {} } = {}) {
    const sb = new Sandbox();
    sb.root = await fsp.mkdtemp(path.join(os.tmpdir(), 'lumiq-page-'));
    sb.disk = path.join(sb.root, 'disk');
    sb.profile = path.join(sb.root, 'profile');
    sb.ui = path.join(sb.root, 'launcherui');
    await fsp.mkdir(sb.disk, { recursive: true });
    await fsp.mkdir(sb.profile, { recursive: true });
    sb.files = {};
    sb.requests = [];
    sb.calls = [];
    sb.marks = [];
    sb.delivered = [];
    sb.faults = {};
    sb.inUse = new Set();
    sb.trash = path.join(sb.root, 'trash');
    await fsp.mkdir(sb.trash, { recursive: true });
    sb.recycledPaths = [];
    sb.diskSize = null;
    sb.running = new Set();  // the Windows paths of the programs that run
    sb.otherDriveFree = 500 * 1024 ** 3;  // what native_diskfree answers for drive D:
    // What the folder dialog answers: a Windows folder, or null for a cancelled dialog.
    sb.folderChoice = null;
    // Games a start from outside asked for before the page listened (askToStart).
    sb.startQueue = [];
    sb.launchers = [];
    // The platform's server: its catalogue (null: not served), faults ('down' drops the
    // connection, a number answers that status) and the queries it was asked with.
    sb.platform = { catalog: null, fault: null, queries: [] };
    sb.config = null;
    // The launcher's secret for its daemon, new at every start of the daemon; the page learns it
    // only through native_rpcsecret. With the launcher's word on its daemon (native_daemonstate).
    sb.secret = crypto.randomBytes(16).toString('hex');
    sb.daemonState = '';
    sb.server = http.createServer((req, res) => sb._serve(req, res));
    await new Promise((r) => sb.server.listen(0, '127.0.0.1', r));
    sb.base = `http://127.0.0.1:${sb.server.address().port}`;
    for (const [name, f] of Object.entries(files)) sb.setFile(name, f.data, f.rate);
    sb.writeCatalog(games);
    sb.daemon = new Daemon(sb);
    return sb;
  }

  url(name) { return `${this.base}/files/${encodeURIComponent(name)}`; }

  // Points the page's configuration at this server's catalogue address.
  usePlatform(catalog, { refreshMinutes = 30 } = {}) {
    this.platform.catalog = catalog;
    this.config = { catalogueUrl: `${this.base}/platform/catalog`, refreshMinutes };
    fs.writeFileSync(path.join(this.ui, 'config.js'), 'window.LUMIQ_CONFIG = ' + JSON.stringify(this.config) + ';\n');
  }
  // headers: what the answer says besides the length (a content type, a Content-Disposition).
  setFile(name, data, rate = 0, headers = {}) { this.files[name] = { data: Buffer.from(data), rate, headers }; }
  setRate(name, rate) { this.files[name].rate = rate; }

  // A deployment replaces the catalogue script; the tests do the same on a copy of the page.
  writeCatalog(games) {
    fs.rmSync(this.ui, { recursive: true, force: true });
    fs.cpSync(UI_DIR, this.ui, { recursive: true });
    fs.writeFileSync(path.join(this.ui, 'catalog.js'), 'window.LUMIQ_CATALOG = ' + JSON.stringify({ games }, null, 2) + ';\n');
    if (this.config) fs.writeFileSync(path.join(this.ui, 'config.js'), 'window.LUMIQ_CONFIG = ' + JSON.stringify(this.config) + ';\n');
    this.pageUrl = pathToFileURL(path.join(this.ui, 'index.html')).href;
  }

  // Windows path handed to the page -> file on the test disk. aria2 on Linux takes a dir such as
  // "C:\Users\...\download\starfall\" as one relative folder name and writes "<dir>/<out>" below
  // its cwd, so every Windows folder is one flat folder on the disk named by its whole path.
  realPath(win) {
    if (!DISK_ROOTS.some((root) => win.startsWith(root))) return null;
    const cut = win.lastIndexOf('\\') + 1;
    return path.join(this.disk, win.slice(0, cut), win.slice(cut));
  }

  // Whether a program that runs is the file at the Windows path win: in any case, its "." and
  // ".." parts resolved.
  runs(win) {
    const norm = (p) => p.split('\\').reduce((out, part) => {
      if (part === '..') out.pop(); else if (part !== '.') out.push(part.toLowerCase());
      return out;
    }, []).join('\\');
    return [...this.running].some((r) => norm(r) === norm(win));
  }

  // Everything below a Windows folder: the flat folders whose names begin with its path.
  foldersUnder(win) {
    const prefix = win.endsWith('\\') ? win : win + '\\';
    if (!DISK_ROOTS.some((root) => prefix.startsWith(root))) return [];
    return fs.readdirSync(this.disk).filter((n) => n.startsWith(prefix)).map((n) => path.join(this.disk, n));
  }

  _serve(req, res) {
    const u = new URL(req.url, this.base);
    if (u.pathname === '/__fs') return this._fs(u, res);
    if (u.pathname === '/__native') {
      const op = u.searchParams.get('op');
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' });
      res.end(op === 'rpcsecret' ? this.secret : op === 'daemonstate' ? this.daemonState : '');
      return;
    }
    if (u.pathname === '/platform/catalog') return this._platform(req, u, res);
    const m = /^\/files\/(.+)$/.exec(u.pathname);
    const f = m && this.files[decodeURIComponent(m[1])];
    const range = req.headers.range || '';
    const entry = { name: m ? decodeURIComponent(m[1]) : u.pathname, method: req.method, range, at: Date.now(), sent: 0 };
    this.requests.push(entry);
    if (!f) { res.writeHead(404); res.end('not found'); return; }
    // Faults by file: status (answer that HTTP status), dropAt + downMs (cut the connection at that
    // offset once, then refuse connections for a while), stallAt (stop sending at that offset until
    // the fault is lifted, keeping the connection open).
    const fault = (this.faults.serve || {})[entry.name];
    if (fault && fault.downUntil && Date.now() < fault.downUntil) { req.socket.destroy(); return; }
    if (fault && fault.status) { res.writeHead(fault.status); res.end('fault'); return; }
    const answer = rangeAnswer(range, f.data.length);
    if (answer.status === 416) { res.writeHead(416, answer.headers); res.end(); return; }
    const { start, end } = answer;
    res.writeHead(answer.status, Object.assign({ 'Content-Type': 'application/octet-stream' }, f.headers, answer.headers));
    if (req.method === 'HEAD') { res.end(); return; }
    let pos = start;
    const step = () => {
      if (res.destroyed) return;
      const live = (this.faults.serve || {})[entry.name];
      if (live && live.dropAt != null && pos >= live.dropAt) {
        live.dropAt = null;
        live.downUntil = Date.now() + (live.downMs || 0);
        res.destroy();
        return;
      }
      if (live && live.stallAt != null && pos >= live.stallAt) { setTimeout(step, 50); return; }
      if (pos > end) { res.end(); return; }
      let n = f.rate ? Math.max(1, Math.floor(f.rate / 20)) : end - pos + 1;
      if (live && live.dropAt != null) n = Math.min(n, Math.max(1, live.dropAt - pos));
      if (live && live.stallAt != null) n = Math.min(n, Math.max(1, live.stallAt - pos));
      const chunk = f.data.subarray(pos, Math.min(end + 1, pos + n));
      pos += chunk.length;
      entry.sent += chunk.length;
      res.write(chunk);
      if (f.rate) setTimeout(step, 50); else setImmediate(step);
    };
    step();
  }

  // The platform's catalogue, answered to a file: page (Origin "null") as docs/catalogue.md says.
  _platform(req, u, res) {
    const p = this.platform;
    p.queries.push({ query: Object.fromEntries(u.searchParams), origin: req.headers.origin || '', at: Date.now() });
    if (p.fault === 'down') { req.socket.destroy(); return; }
    if (typeof p.fault === 'number') { res.writeHead(p.fault, { 'Access-Control-Allow-Origin': '*' }); res.end('fault'); return; }
    if (!p.catalog) { res.writeHead(404, { 'Access-Control-Allow-Origin': '*' }); res.end('no catalogue'); return; }
    const body = typeof p.catalog === 'string' ? p.catalog : JSON.stringify(p.catalog);
    res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' });
    res.end(body);
  }

  // The files a Windows path names on the test disk: the file itself, or everything below the folder.
  _targets(win) {
    const real = this.realPath(win);
    return (real && fs.existsSync(real) && fs.statSync(real).isFile() ? [real] : []).concat(this.foldersUnder(win));
  }

  // What the test disk's files hold, the Recycle Bin's included (it frees nothing on the drive).
  used() {
    const walk = (p) => {
      const st = fs.lstatSync(p, { throwIfNoEntry: false });
      if (!st) return 0;
      if (!st.isDirectory()) return st.size;
      return fs.readdirSync(p).reduce((n, e) => n + walk(path.join(p, e)), 0);
    };
    return walk(this.disk) + walk(this.trash);
  }

  // The free space native_diskfree answers: set diskSize (bytes) to give the test disk a size,
  // from which what its files hold is taken; null is a disk with room for anything.
  freeBytes() {
    return this.diskSize == null ? 1024 ** 4 : Math.max(0, this.diskSize - this.used());
  }

  // What the Recycle Bin holds: the Windows paths sent there, in order.
  recycled() { return this.recycledPaths.slice(); }

  _fs(u, res) {
    const op = u.searchParams.get('op');
    const given = u.searchParams.get('path') || '';
    // The launcher takes one absolute local path, never a pattern, a list or a network name.
    const win = localPath(given, op === 'diskfree');
    let answer = false;
    try {
      if (!win) answer = op === 'diskfree' || op === 'size' ? '' : false;
      else if (op === 'exists') { const real = this.realPath(win); answer = !!real && fs.statSync(real).isFile(); }
      // A running program holds its file, as on Windows.
      else if (op === 'inuse') { const real = this.realPath(win); answer = !!real && fs.existsSync(real) && (this.inUse.has(real) || this.runs(win)); }
      else if (op === 'running') { const real = this.realPath(win); answer = !!real && fs.existsSync(real) && fs.statSync(real).isFile() && this.runs(win); }
      else if (op === 'delete' || op === 'recycle') {
        const targets = this._targets(win);
        // A file in use keeps itself and its folder, as on Windows.
        if (targets.some((t) => this.inUse.has(t) || [...this.inUse].some((f) => path.dirname(f) === t))) answer = false;
        else {
          for (const t of targets) {
            if (op === 'recycle') {
              const to = path.join(this.trash, String(this.recycledPaths.length) + '-' + path.basename(t));
              fs.renameSync(t, to);
            } else fs.rmSync(t, { recursive: true, force: true });
          }
          if (op === 'recycle' && targets.length) this.recycledPaths.push(win);
          answer = targets.length > 0;
        }
      } else if (op === 'diskfree') answer = /^C:/i.test(win) ? this.freeBytes() : /^D:/i.test(win) ? this.otherDriveFree : '';
      else if (op === 'size') {
        const sizeOf = (p) => {
          const st = fs.statSync(p);
          return st.isDirectory() ? fs.readdirSync(p).reduce((n, e) => n + sizeOf(path.join(p, e)), 0) : st.size;
        };
        answer = this._targets(win).reduce((n, t) => n + sizeOf(t), 0);
      }
    } catch { answer = op === 'diskfree' || op === 'size' ? '' : false; }
    res.writeHead(200, { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' });
    res.end(String(answer));
  }

  // The browser-process side of the workers, reduced to the reports they send.
  _md5(file, gid, want) {
    const sha = want === 'sha256';
    const rep = (code, progress, md5, msg, sha256 = '') =>
      Object.assign({ code, filename: file, gid, progress, md5, msg }, sha ? { sha256 } : {});
    const out = [rep(1, 0, '', '开始MD5效验')];
    const fault = (this.faults.md5 || {})[file.split('\\').pop()];
    if (fault === 'silent') return out;
    if (fault === 'error') return out.concat([rep(500, 0, '', 'MD5效验失败')]);
    let data = Buffer.alloc(0);
    try { data = fs.readFileSync(this.realPath(file)); } catch { /* missing file: digest of no data */ }
    const hex = (alg) => crypto.createHash(alg).update(data).digest('hex').toUpperCase();
    return out.concat([rep(3, 100, hex('md5'), 'MD5效验完成', sha ? hex('sha256') : '')]);
  }

  // Like the worker: the entries' declared sizes are summed before anything is written and
  // checked against the bound and the disk's free space; a damaged entry stops the extraction
  // where it is found; on any failure whatever was written goes, and the report says why.
  // Faults by archive name: 'silent', 'error' (write-failed half-way), 'disk-full' (full
  // half-way), 'in-use', or { free: bytes } for the disk's free space (else unlimited).
  // With digests it checks them as well: a wrong archive fails as 'mismatch' whatever else its
  // unpacking meets, and keeps nothing; both reports then carry the digests found.
  // With only (names, one a line) just those files are written, each beside its file and put in
  // its place once all are whole; a name the package lacks fails before anything is written.
  _unzip(archive, outpath, bound = '', listing = '', carryFrom = '', carryListing = '', md5 = '', sha256 = '', only = '') {
    let found = {};
    const rep = (code, progress, msg) => Object.assign({ code, filename: archive, outpath, progress, msg }, code === 3 ? found : {});
    const out = [rep(1, 0, '开始解压')];
    const fault = (this.faults.unzip || {})[archive.split('\\').pop()];
    if (fault === 'silent') return out;
    let total = -1, free = -1;
    const written = [];
    let wrong = false;
    const fail = (reason) => {
      for (const f of written.reverse()) fs.rmSync(f, { force: true });
      return out.concat([Object.assign(rep(500, 0, '解压失败'), { reason: wrong ? 'mismatch' : reason, total, free }, found)]);
    };
    const base = outpath.endsWith('\\') ? outpath : outpath + '\\';
    let buf;
    try { buf = fs.readFileSync(this.realPath(archive)); } catch { return fail('missing'); }
    if (md5) {
      const hex = (alg) => crypto.createHash(alg).update(buf).digest('hex').toUpperCase();
      found = Object.assign({ md5: hex('md5') }, sha256 ? { sha256: hex('sha256') } : {});
      wrong = found.md5 !== md5.toUpperCase() || (!!sha256 && found.sha256 !== sha256.toUpperCase());
    }
    let entries;
    try { entries = readZip(buf); } catch { return fail('not-archive'); }
    const safe = (name) => { const parts = name.split(/[\\/]/); return !parts.includes('..') && !/^[\\/]|^[A-Za-z]:/.test(name) ? parts.join('\\') : null; };
    const files = entries.filter((e) => !e.dir && safe(e.name));
    const wanted = only ? new Set(only.split('\n').filter(Boolean).map((n) => n.toUpperCase())) : null;
    const chosen = wanted ? files.filter((f) => wanted.has(safe(f.name).toUpperCase())) : files;
    if (wanted && new Set(chosen.map((f) => safe(f.name).toUpperCase())).size !== wanted.size) return fail('not-in-package');
    const suffix = wanted ? '.lumiq-repair' : '';
    total = chosen.reduce((s, f) => s + f.size, 0);
    free = fault && fault.free != null ? fault.free : 1e12;
    if (/^\d+$/.test(bound) && Number(bound) > 0 && total > Number(bound)) return fail('too-large');
    if (total > free) return fail('disk-full');
    let done = 0;
    for (const [i, f] of chosen.entries()) {
      if (i === Math.floor(chosen.length / 2) && typeof fault === 'string') {
        return fail({ error: 'write-failed', 'disk-full': 'disk-full', 'in-use': 'in-use' }[fault] || fault);
      }
      let data;
      try { data = f.data(); } catch { return fail('damaged'); }
      const target = this.realPath(base + safe(f.name) + suffix);
      fs.mkdirSync(path.dirname(target), { recursive: true });
      written.push(target);
      fs.writeFileSync(target, data.subarray(0, f.size));
      if (data.length > f.size) return fail('too-large');
      if (crc32(data) !== f.crc) return fail('damaged');
      done += f.size;
      out.push(rep(2, total ? Math.round((done / total) * 100) : 100, '正在解压中...'));
    }
    if (wrong) return fail('mismatch');
    if (wanted) {
      for (const f of chosen) {
        const target = this.realPath(base + safe(f.name));
        if (this.inUse.has(target)) return fail('in-use');
        fs.renameSync(target + suffix, target);
      }
    }
    if (carryFrom) {
      // What the old folder holds beyond its package's list (all of it without a list), unless
      // the new package has the name; copied, so the old folder stays whole.
      const upper = (n) => n.toUpperCase();
      let oldNames = null;
      try {
        const text = fs.readFileSync(this.realPath(carryListing), 'utf8');
        if (text.startsWith('lumiq-files 1\n')) oldNames = new Set(text.split('\n').slice(1).filter(Boolean).map((l) => upper(l.split('\t')[2])));
      } catch { /* no list: keep everything */ }
      const newNames = new Set(files.map((f) => upper(safe(f.name))));
      const from = carryFrom.endsWith('\\') ? carryFrom : carryFrom + '\\';
      for (const dir of this.foldersUnder(from)) {
        const rel = path.basename(dir).slice(from.length);
        for (const name of fs.readdirSync(dir)) {
          if (!fs.statSync(path.join(dir, name)).isFile()) continue;
          const relative = rel + name;
          if ((oldNames && oldNames.has(upper(relative))) || newNames.has(upper(relative))) continue;
          const target = this.realPath(base + relative);
          fs.mkdirSync(path.dirname(target), { recursive: true });
          written.push(target);
          fs.copyFileSync(path.join(dir, name), target);
        }
      }
    }
    if (listing) {
      const lines = files.map((f) => `${f.crc.toString(16).toUpperCase().padStart(8, '0')}\t${f.size}\t${safe(f.name)}\n`);
      fs.mkdirSync(path.dirname(this.realPath(listing)), { recursive: true });
      fs.writeFileSync(this.realPath(listing), 'lumiq-files 1\n' + lines.join(''));
    }
    out.push(rep(3, 100, '解压完成'));
    return out;
  }

  // The check of a game's folder against its package's list, as the worker does it: the size, then
  // the CRC-32 of each listed file; an entry spelt other than the extraction writes its lists
  // is refused and never read. Faults by the folder's name: 'silent' (no report after the first).
  _verify(folder, listing) {
    const rep = (code, progress, msg) => ({ code, folder, listing, progress, msg });
    const out = [rep(1, 0, '开始校验游戏文件')];
    const fail = (reason) => out.concat([Object.assign(rep(500, 0, '游戏文件校验失败'), { reason })]);
    const base = localPath(folder), list = localPath(listing);
    if ((this.faults.verify || {})[(base || '').split('\\').pop()] === 'silent') return out;
    if (!base || !list) return fail('bad-path');
    let text;
    try { text = fs.readFileSync(this.realPath(list), 'utf8'); } catch { return fail('no-listing'); }
    if (!text.startsWith('lumiq-files 1\n') || !text.endsWith('\n')) return fail('bad-listing');
    const lines = text.slice(14, -1).split('\n').filter((l, i, all) => l || all.length > 1);
    const found = { files: 0, missing: [], changed: [], unreadable: [], refused: [] };
    const canonical = (n) => n !== '' && !/[:/]/.test(n) && n.split('\\').every((p) => p && !/^[. ]+$/.test(p) &&
      !/^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\.|$)/i.test(p));
    for (const line of lines) {
      const [crc, size, name] = line.split('\t');
      if (name === undefined || !/^([0-9A-Fa-f]{8}|-)$/.test(crc) || !/^\d+$/.test(size)) return fail('bad-listing');
      if (!canonical(name)) { found.refused.push(name); continue; }
      found.files++;
      const real = this.realPath(base + '\\' + name);
      const st = real && fs.statSync(real, { throwIfNoEntry: false });
      if (!st) found.missing.push(name);
      else if (!st.isFile() || st.size !== Number(size) || (crc !== '-' && crc32(fs.readFileSync(real)) !== parseInt(crc, 16))) found.changed.push(name);
    }
    out.push(rep(2, 50, '正在校验游戏文件...'));
    return out.concat([Object.assign(rep(3, 100, '游戏文件校验完成'), found)]);
  }

  async openLauncher({ native = true, tuning = null, reportDelayMs = 120, channel = 'tmro', version = '2.3.0.41', secret = null, viewport = { width: 1284, height: 811 } } = {}) {
    const context = await chromium.launchPersistentContext(this.profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport,
      locale: 'zh-CN',
    });
    const launcher = { context, errors: [], reportDelayMs };
    this.launchers.push(launcher);
    // A worker reports into whatever page the launcher shows at the time, across reloads, one
    // report after another like the real worker thread.
    const deliver = (cb, reports) => {
      let chain = Promise.resolve();
      for (const rep of reports) {
        chain = chain.then(() => sleep(launcher.reportDelayMs)).then(() => {
          this.delivered.push([cb, rep]);
          return launcher.page.evaluate(([c, r]) => { window[c](r); }, [cb, rep]).catch(() => {});
        });
      }
    };
    await context.exposeBinding('__lumiqNativeHost', (_src, op, args) => {
      if (op === 'call') { this.calls.push(args); return null; }
      if (op === 'mark') { this.marks.push(args[0]); return null; }
      if (op === 'md5') { deliver(args[2], this._md5(args[0], args[1], args[3])); return null; }
      if (op === 'unzip') { deliver(args[2], this._unzip(args[0], args[1], ...args.slice(3))); return null; }
      if (op === 'choosefolder') { deliver(args[0], [this.folderChoice ? { path: this.folderChoice.replace(/\\+$/, '') } : {}]); return null; }
      if (op === 'startrequests') {
        launcher.startCallback = args[0] || null;
        if (launcher.startCallback) deliver(launcher.startCallback, this.startQueue.splice(0).map((game) => ({ game })));
        return null;
      }
      if (op === 'verify') { deliver(args[2], this._verify(args[0], args[1])); return null; }
      return null;
    });
    launcher.askToStart = (id) => deliver(launcher.startCallback, [{ game: id }]);
    await context.addInitScript(nativeDouble, {
      native, tuning, reportDelayMs, channel, version, secret, paths: APP_PATHS, desktop: DESKTOP, fsUrl: `${this.base}/__fs`, nativeUrl: `${this.base}/__native`,
    });
    const page = context.pages()[0] || await context.newPage();
    page.on('pageerror', (e) => launcher.errors.push(String(e && e.stack || e)));
    launcher.page = page;
    await page.goto(this.pageUrl);
    return launcher;
  }

  async closeLauncher(launcher) {
    this.launchers = this.launchers.filter((l) => l !== launcher);
    await launcher.context.close().catch(() => {});
  }

  callsOf(name) { return this.calls.filter((c) => c[0] === name); }

  // Returns once every call the page made to the native functions before it (in an earlier task
  // of the page, its promise callbacks included) is in this.calls: a mark sent after them comes
  // through the same binding, in order.
  async callsDelivered(page) {
    const mark = this.marks.length + 1 + Math.random();
    await page.evaluate((m) => window.__lumiqNativeHost('mark', [m]), mark);
    await waitFor(() => this.marks.includes(mark), { message: 'the page\'s calls delivered' });
  }

  // A start from outside (a desktop shortcut) asks the launcher for a game: told to the page
  // that listens, or kept until one does.
  askToStart(launcher, id) {
    if (launcher && launcher.startCallback) launcher.askToStart(id);
    else this.startQueue.push(id);
  }

  async dispose() {
    for (const l of this.launchers.splice(0)) await l.context.close().catch(() => {});
    await this.daemon.releasePort({ start: false });
    await this.daemon.stop();
    await new Promise((r) => { this.server.closeAllConnections(); this.server.close(r); });
    await fsp.rm(this.root, { recursive: true, force: true }).catch(() => {});
  }
}

/* ---------- the download daemon ---------- */

// A call to the test's daemon; token is the secret to send (none: a call without one).
function rpcAs(token, method, params = [], timeout = 2000) {
  return new Promise((resolve, reject) => {
    const body = JSON.stringify({ jsonrpc: '2.0', id: 't', method, params: token ? [`token:${token}`, ...params] : params });
    const req = http.request(RPC_URL, { method: 'POST', timeout, headers: { 'Content-Type': 'application/json' } }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { data += d; });
      res.on('end', () => {
        try {
          const j = JSON.parse(data);
          if (j.error) reject(Object.assign(new Error(j.error.message), { rpc: true }));
          else resolve(j.result);
        } catch (e) { reject(e); }
      });
    });
    req.on('timeout', () => req.destroy(new Error('rpc timeout')));
    req.on('error', reject);
    req.end(body);
  });
}

let current = null;   // the sandbox whose daemon runs
function rpc(method, params = [], timeout = 2000) { return rpcAs(current && current.secret, method, params, timeout); }

class Daemon {
  constructor(sb) { this.sb = sb; this.proc = null; this.holder = null; this.extra = []; }

  // Started as the launcher starts it: with a new secret, and the launcher says it runs.
  // extra: configuration lines after the launcher's own.
  async start({ extra = this.extra } = {}) {
    if (await rpcAs(null, 'aria2.getVersion', [], 500).then(() => true, (e) => !!e.rpc)) {
      throw new Error(`something already answers on port ${RPC_PORT}; stop it before running the page tests`);
    }
    this.extra = extra;
    current = this.sb;
    this.sb.secret = crypto.randomBytes(16).toString('hex');
    this.sb.daemonState = 'running';
    const conf = path.join(this.sb.root, 'aria2.conf');
    const lines = DAEMON_LINES.concat([
      `dir=${path.join(this.sb.disk, 'aria2-default')}/`,
      `save-session=${path.join(this.sb.root, 'aria2.session')}`,
      `rpc-secret=${this.sb.secret}`,
    ], extra);
    fs.writeFileSync(conf, lines.join('\n') + '\n');
    const log = fs.openSync(path.join(this.sb.root, 'aria2.log'), 'a');
    this.proc = spawn(ARIA2C, [`--conf-path=${conf}`], { cwd: this.sb.disk, stdio: ['ignore', log, log] });
    fs.closeSync(log);
    const proc = this.proc;
    this.exited = new Promise((r) => proc.once('exit', r));
    try {
      await waitFor(() => rpc('aria2.getVersion', [], 500).then(() => true), { timeout: 20000, interval: 100, message: 'aria2c to answer' });
    } catch (e) {
      // Say why: a daemon that ended (and its own last words) reads differently from a slow one.
      const ended = proc.exitCode !== null || proc.signalCode !== null ? `aria2c ended (${proc.exitCode ?? proc.signalCode}); ` : '';
      const said = fs.readFileSync(path.join(this.sb.root, 'aria2.log'), 'utf8').trim().split('\n').slice(-5).join(' | ');
      e.message += `; ${ended}its log: ${said || '(empty)'}`;
      throw e;
    }
  }

  // The daemon's own sockets from the kernel's tables: TCP ones that listen, and every bound UDP
  // one (DHT would be one), as { proto, addr, port }.
  sockets() {
    if (!this.proc) return [];
    const pid = this.proc.pid;
    const inodes = new Set();
    for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
      let link = '';
      try { link = fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { continue; }  // closed meanwhile
      const m = /^socket:\[(\d+)\]$/.exec(link);
      if (m) inodes.add(m[1]);
    }
    const out = [];
    for (const proto of ['tcp', 'tcp6', 'udp', 'udp6']) {
      const rows = fs.readFileSync(`/proc/${pid}/net/${proto}`, 'utf8').trim().split('\n').slice(1);
      for (const row of rows) {
        const f = row.trim().split(/\s+/);
        const [addrHex, portHex] = f[1].split(':');
        if (!inodes.has(f[9])) continue;
        if (proto.startsWith('tcp') && f[3] !== '0A') continue;   // LISTEN
        const addr = addrHex.length === 8 ? addrHex.match(/../g).reverse().map((b) => parseInt(b, 16)).join('.')
          : (addrHex === '00000000000000000000000001000000' ? '::1' : addrHex === '0'.repeat(32) ? '::' : addrHex);
        out.push({ proto, addr, port: parseInt(portHex, 16) });
      }
    }
    return out;
  }

  // The daemon ends by itself (a crash, a kill); the launcher notices and starts it again at once,
  // with a new secret. Answers the secret it had.
  async crash() {
    const old = this.sb.secret;
    await this.stop();
    await this.start();
    return old;
  }

  // Another program takes the port (it takes connections and never answers, as a stuck server
  // does): the launcher starts no daemon on it and says so.
  async holdPort() {
    await this.stop();
    this.holder = net.createServer((s) => { this.holder.held.add(s); s.on('close', () => this.holder && this.holder.held.delete(s)); });
    this.holder.held = new Set();
    await new Promise((r, j) => this.holder.once('error', j).listen(RPC_PORT, '127.0.0.1', r));
    this.sb.daemonState = 'port-busy';
  }

  // The program lets the port go; the launcher starts its daemon there (unless told not to).
  async releasePort({ start = true } = {}) {
    const holder = this.holder;
    if (!holder) return;
    this.holder = null;
    for (const s of holder.held) s.destroy();
    await new Promise((r) => holder.close(r));
    if (start) await this.start();
  }

  // Like the launcher: terminate at once, no shutdown request.
  async stop() {
    if (!this.proc) return;
    const proc = this.proc;
    this.proc = null;
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
    await Promise.race([this.exited, sleep(5000)]);
  }
}

/* ---------- page helpers ---------- */

async function shot(page, name) {
  fs.mkdirSync(SHOT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(SHOT_DIR, `${name}.png`), animations: 'disabled' });
}

// The window sizes the launcher is tried at.
const SIZES = [[1024, 720], [1284, 811], [1920, 1040]];

// The sizes a layout change is looked at: small, usual and large windows, and the usual window at
// 150 % zoom (fewer CSS pixels, each drawn 1.5 times as large).
const REVIEW_SIZES = [
  { name: '960x600', width: 960, height: 600, scale: 1 },
  { name: '1284x811', width: 1284, height: 811, scale: 1 },
  { name: '1920x1080', width: 1920, height: 1080, scale: 1 },
  { name: '2560x1440', width: 2560, height: 1440, scale: 1 },
  { name: '1284x811@150', width: 856, height: 541, scale: 1.5 },
];

// Runs fn(size) with the page at each review size and takes a screenshot there; answers fn's
// results by size name.
async function atReviewSizes(page, name, fn) {
  const out = {};
  const before = page.viewportSize();
  const cdp = await page.context().newCDPSession(page);
  try {
    for (const size of REVIEW_SIZES) {
      await page.setViewportSize({ width: size.width, height: size.height });
      await cdp.send('Emulation.setDeviceMetricsOverride', { width: size.width, height: size.height, deviceScaleFactor: size.scale, mobile: false });
      await sleep(120);
      // Laid out at the new size: two frames have gone by since it was set.
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      out[size.name] = fn ? await fn(size) : null;
      await shot(page, `${name}-${size.name}`);
    }
  } finally {
    await cdp.send('Emulation.clearDeviceMetricsOverride').catch(() => {});
    await cdp.detach().catch(() => {});
    await page.setViewportSize(before);
  }
  return out;
}

// Where the selected game's main button and title lie (null when there is no detail).
function anchors(page) {
  return page.evaluate(() => {
    const box = (sel) => {
      const e = document.querySelector(sel);
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return [r.x, r.y, r.width, r.height].map(Math.round).join(',');
    };
    return { primary: box('#detail [data-role=primary]'), title: box('#detail .hero-title') };
  });
}

// Screenshots of the page as it is, at each size; answers the anchors at each size.
async function shots(page, name) {
  const out = {};
  const before = page.viewportSize();
  for (const [w, h] of SIZES) {
    await page.setViewportSize({ width: w, height: h });
    await sleep(60);
    out[`${w}x${h}`] = await anchors(page);
    await shot(page, `${name}-${w}x${h}`);
  }
  await page.setViewportSize(before);
  return out;
}

// Controls that a toast lies over, by their text or label; empty when toasts cover nothing.
function coveredByToasts(page) {
  return page.evaluate(() => {
    const toasts = Array.from(document.querySelectorAll('.toast')).map((t) => t.getBoundingClientRect());
    const hits = [];
    for (const c of document.querySelectorAll('button, select, input, [role=option], a[href]')) {
      if (c.closest('.toast')) continue;
      const r = c.getBoundingClientRect();
      if (!r.width || !r.height) continue;
      if (toasts.some((t) => t.left < r.right && r.left < t.right && t.top < r.bottom && r.top < t.bottom)) {
        hits.push((c.getAttribute('aria-label') || c.textContent || c.tagName).trim());
      }
    }
    return hits;
  });
}

function randomBytes(n) { return crypto.randomBytes(n); }
function md5Hex(buf) { return crypto.createHash('md5').update(buf).digest('hex').toUpperCase(); }

module.exports = {
  Sandbox, rpc, rpcAs, waitFor, sleep, shot, shots, anchors, coveredByToasts, SIZES, REVIEW_SIZES, atReviewSizes, makeZip, readZip, randomBytes, md5Hex,
  APP_PATHS, OTHER_DRIVE, DESKTOP, RPC_PORT, UI_DIR, EMPTY_MD5, localPath,
};
