/*
 * Per-game pipeline: download (aria2) -> verify (native_md5) -> install (native_unzip) -> play.
 * This file holds what every stage works on: the records, the catalogue they belong to and the
 * runtime state beside them. The stages, each in a file of its own in this folder, hang their
 * functions on the same object; tasks.js, loaded last, starts them and gives the page its API.
 *
 * The page is the only one who remembers downloads across launcher runs: the daemon starts empty
 * each time, so every unfinished download is added again (same gid, dir and file name) and aria2
 * resumes the partial file from its control file. Records are persisted on every phase change;
 * speeds and percentages are runtime-only.
 *
 * Each game downloads into a folder of its own, and the file a record names is the one aria2 says
 * it writes: cancelling or downloading again touches that game's files and nothing else.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var T = L.tuning;

  var games = {};          // id -> catalogue entry
  var rt = {};             // id -> runtime-only state
  var listeners = [];
  var noticeListeners = [];

  function tasks() { return L.store.data.tasks; }
  function rec(id) { return tasks()[id] || null; }
  function R(id) {
    return rt[id] || (rt[id] = {
      speed: 0, status: null, progress: null, lastReportAt: 0, adding: false, busy: false,
      lastCompleted: -1, lastProgressAt: 0, stalled: false, orphan: false, resumeFrom: null, lastRate: 0
    });
  }
  function save() { L.store.save(); }
  function changed() {
    for (var i = 0; i < listeners.length; i++) {
      try { listeners[i](); } catch (e) { if (window.console) console.error(e); }
    }
  }
  // about (optional): { game: id, tray: the title of the tray balloon it also becomes }.
  function notice(kind, text, about) {
    for (var i = 0; i < noticeListeners.length; i++) {
      try { noticeListeners[i](kind, text, about || null); } catch (e) { if (window.console) console.error(e); }
    }
  }
  function setPhase(r, phase, extra) {
    r.phase = phase;
    r.updatedAt = Date.now();
    // A new error (or none) replaces everything said about the previous one.
    if (extra && 'error' in extra) { r.errorKind = ''; r.errorHint = ''; r.errorDetail = ''; }
    if (extra) for (var k in extra) if (Object.prototype.hasOwnProperty.call(extra, k)) r[k] = extra[k];
    save();
  }
  function gameOf(r) { return r && games[r.gameId]; }
  function exePath(r) {
    var g = gameOf(r);
    if (!g || !g.exe) return null;
    if (g.package === 'installer') return g.exe;
    return r.installDir ? U.joinWin(r.installDir, g.exe) : null;
  }
  function downloadingRecords() {
    var out = [];
    var all = tasks();
    for (var id in all) if (all[id] && all[id].phase === 'downloading' && games[id]) out.push(all[id]);
    return out;
  }

  /* ---------- library folders ---------- */

  // Games go into library folders: the launcher's own (its install folder) and those the player
  // added, on any drive. Each record keeps its own folder, so moving new installs elsewhere
  // leaves the installed games where they are.
  function withSlash(p) { return p ? String(p).replace(/[\\/]+$/, '') + '\\' : ''; }
  function sameFolder(a, b) { return withSlash(a).toLowerCase() === withSlash(b).toLowerCase(); }
  function defaultLibrary() { return withSlash(L.native.appPath(2)); }
  function libraries() {
    var out = [], seen = {};
    var add = function (p) {
      p = withSlash(p);
      if (p && !seen[p.toLowerCase()]) { seen[p.toLowerCase()] = true; out.push(p); }
    };
    add(defaultLibrary());
    var extra = L.store.data.settings.libraries;
    if (Array.isArray(extra)) extra.forEach(function (p) { if (typeof p === 'string') add(p); });
    return out;
  }
  // Where new installs go: the player's choice while it is still a library folder.
  function installLibrary() {
    var chosen = L.store.data.settings.installLibrary, all = libraries();
    for (var i = 0; i < all.length; i++) if (chosen && sameFolder(all[i], chosen)) return all[i];
    return all[0] || '';
  }
  // The library folder that holds a game folder, or ''.
  function libraryOf(dir) {
    var d = withSlash(dir).toLowerCase(), all = libraries(), best = '';
    all.forEach(function (lib) { if (d.indexOf(lib.toLowerCase()) === 0 && lib.length > best.length) best = lib; });
    return best;
  }
  // The library a record installs into: the one chosen when its download began, while it is one.
  function libraryFor(r) {
    return (r && r.library && libraries().some(function (l) { return sameFolder(l, r.library); })) ? withSlash(r.library) : installLibrary();
  }

  // A game has two folders in its library, used in turn: an update goes into the one not in use.
  function gameDirs(id, library) {
    var base = library || installLibrary();
    if (!base) return [];
    var main = U.joinWin(base, U.safeFolder(id));
    return [main + '\\', main + '~2\\'];
  }

  // The daemon's secret, read again whenever the daemon may have changed: the launcher starts a
  // new daemon with a new secret when its daemon ends.
  var secret = null, secretRead = false;
  function currentSecret() {
    if (!secretRead) { secret = L.native.rpcSecret(); secretRead = true; }
    return secret;
  }
  // Reads the secret again; true when it changed.
  function refreshSecret() {
    var before = secret;
    secretRead = false;
    return currentSecret() !== before;
  }

  // A finished download is ours only when the daemon wrote exactly one file, at the path the
  // page gave it, and followed it with nothing (a metalink's or a torrent's downloads).
  function ownFileOnly(file, status) {
    var files = status && status.files;
    if (!file || !files || files.length !== 1 || !files[0].path) return false;
    if (status.followedBy && status.followedBy.length) return false;
    return U.winPath(files[0].path).toLowerCase() === String(file).toLowerCase();
  }

  // A download's bytes are of no use to anyone once given up: they go at once, not to the
  // Recycle Bin, which frees nothing on the drive.
  function deleteDownloadFiles(r) {
    if (!r.file) return;
    L.native.delfile(r.file, true);
    // A stale control file would make aria2 resume into the new file.
    if (L.native.fileExists(r.file + '.aria2') !== false) L.native.delfile(r.file + '.aria2', true);
  }

  // An unpacked package has done its work, unless the player keeps packages.
  function dropPackage(r) {
    var g = gameOf(r);
    if (!r.file || !g || g.package === 'installer' || L.store.data.settings.keepPackages) return;
    deleteDownloadFiles(r);
    if (L.native.fileExists(r.file) !== true) { r.file = ''; save(); }
  }

  /* ---------- disk space ---------- */

  // Kept free beyond what a step needs: the file system's own books and the daemon's files.
  var SPACE_RESERVE = 16 * 1024 * 1024;

  function driveOf(p) { var m = /^([A-Za-z]):/.exec(p || ''); return m ? m[1].toUpperCase() + ':' : ''; }

  // needs: [{ path, bytes }]. What is missing on the first drive that cannot hold its share, or
  // null when everything fits or the launcher cannot tell (nothing is refused on a guess).
  function spaceShort(needs) {
    var drives = {}, keys = [];
    needs.forEach(function (n) {
      var b = Math.max(0, Number(n.bytes) || 0);
      if (!b || !n.path) return;
      var k = driveOf(n.path) || n.path;
      if (!drives[k]) { drives[k] = { path: n.path, need: 0 }; keys.push(k); }
      drives[k].need += b;
    });
    for (var i = 0; i < keys.length; i++) {
      var d = drives[keys[i]];
      var free = L.native.diskFree(d.path);
      if (free == null || free >= d.need + SPACE_RESERVE) continue;
      return { drive: driveOf(d.path), need: d.need + SPACE_RESERVE, free: free, missing: d.need + SPACE_RESERVE - free };
    }
    return null;
  }
  // What a zip's files take once unpacked: the catalogue's installed size, else at least the
  // package's own (the worker's sum of the entries is exact and refuses what does not fit).
  function unpackSize(g) {
    if (!g || g.package !== 'zip') return 0;
    if (Number.isSafeInteger(g.installedSize) && g.installedSize > 0) return g.installedSize;
    return Number(g.size) || 0;
  }
  function spaceWords(short) {
    return '还需要 ' + U.fmtBytes(Math.ceil(short.missing)) + ' 可用空间';
  }
  function spaceHint(short, what, button) {
    return what + '需要 ' + U.fmtBytes(short.need) + '，' + (short.drive ? short.drive + ' 盘' : '磁盘') +
      '只剩 ' + U.fmtBytes(short.free) + '；请清理磁盘后点“' + button + '”';
  }

  L.taskCore = {
    aria2: new L.Aria2(T.rpcUrl, T.rpcTimeoutMs, currentSecret),
    refreshSecret: refreshSecret,
    // Error kinds of a check or an extraction the page stopped following; its reports still count.
    INTERRUPTED: ['interrupted', 'abandoned'],
    games: games,          // changed in place: every stage holds this object
    order: [],             // catalogue order of ids, changed in place too
    rt: rt,
    listeners: listeners,
    noticeListeners: noticeListeners,
    installQueue: [],      // changed in place
    installing: null,      // id of the extraction in flight; the launcher tracks one extraction at a time
    conn: { state: 'connecting', error: '', nextRetryAt: 0, version: '', attempts: 0 },
    globalStat: { downloadSpeed: 0, numActive: 0, numWaiting: 0 },
    tasks: tasks,
    rec: rec,
    R: R,
    save: save,
    changed: changed,
    notice: notice,
    setPhase: setPhase,
    gameOf: gameOf,
    exePath: exePath,
    downloadingRecords: downloadingRecords,
    gameDirs: gameDirs,
    libraries: libraries,
    defaultLibrary: defaultLibrary,
    installLibrary: installLibrary,
    libraryOf: libraryOf,
    libraryFor: libraryFor,
    sameFolder: sameFolder,
    deleteDownloadFiles: deleteDownloadFiles,
    ownFileOnly: ownFileOnly,
    dropPackage: dropPackage,
    spaceShort: spaceShort,
    unpackSize: unpackSize,
    spaceWords: spaceWords,
    spaceHint: spaceHint
  };
})();
