/*
 * The platform: the game catalogue from its server (checked entry by entry, the last good copy
 * kept for when it cannot be reached, the bundled catalog.js below that) and the launcher's own
 * updates, which run only once the installer's digest matches the one the catalogue gave.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var tasks = L.tasks;

  var CACHE_KEY = 'lumiq.catalog.v1';
  var MD5_CALLBACK = 'lumiqOnLauncherMd5';
  var UPDATE_PARAMS = '/S /UPDATE';
  var cfg = window.LUMIQ_CONFIG || {};
  var refreshMs = (L.tuning.catalogRefreshMs || (Number(cfg.refreshMinutes) || 30) * 60000);

  var state = {
    source: 'bundled',   // bundled | cache | platform
    refreshedAt: 0,      // when the catalogue in use came from the platform
    error: '',           // why the last refresh failed
    refreshing: false,
    notes: [],           // entries left out, in words
    launcher: null,      // the catalogue's launcher entry
    lu: null             // the launcher update under way
  };
  var listeners = [];
  function changed() { listeners.forEach(function (f) { try { f(); } catch (e) { if (window.console) console.error(e); } }); }

  /* ---------- checking a catalogue ---------- */

  var ID = /^[A-Za-z0-9_-]{1,64}$/;
  var MD5 = /^[0-9A-Fa-f]{32}$/;
  var SHA256 = /^[0-9A-Fa-f]{64}$/;
  var VERSION = /^\d{1,9}(\.\d{1,9}){0,3}$/;
  var HTTP = /^https?:\/\/[^\s]+$/i;

  // A path that stays inside the game's folder: relative, no drive, no "..", no UNC or device.
  function insidePath(p) {
    if (typeof p !== 'string' || !p || p.length > 260) return false;
    if (/^[\\/]/.test(p) || /^[A-Za-z]:/.test(p) || p.indexOf(':') >= 0) return false;
    return !p.split(/[\\/]+/).some(function (part) { return part === '..' || part === '.'; });
  }
  // An installer's program lies wherever the installer puts it, but on a drive of this machine:
  // "X:\…", never a share, an address or a device form (\\?\, \??\).
  function installedPath(p) {
    if (typeof p !== 'string' || !p || p.length > 260 || !/^[A-Za-z]:\\/.test(p)) return false;
    if (p.indexOf(':', 2) >= 0 || /[\u0000-\u001f]/.test(p)) return false;
    return !p.slice(3).split(/[\\/]+/).some(function (part) { return part === '..' || part === '.'; });
  }
  // A page of the platform's site, on http(s) with a host.
  function webAddress(v) {
    if (typeof v !== 'string' || v.length > 2048 || !HTTP.test(v)) return false;
    try { var u = new URL(v); return (u.protocol === 'http:' || u.protocol === 'https:') && !!u.hostname; } catch (e) { return false; }
  }
  // A picture from the platform's site, or one of the page's own files by a relative address
  // inside its folder; never a share ("\\host\share", "file://host/…") or another local file,
  // which the engine would open, a share with the user's credentials.
  function pictureAddress(v) {
    if (typeof v !== 'string' || !v || v.length > 2048) return false;
    if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(v)) return webAddress(v);
    if (/^[\\/]/.test(v) || /[\\%?#\s]/.test(v)) return false;
    return !v.split('/').some(function (part) { return part === '..' || part === '.' || part === ''; });
  }

  // An entry as the page may use it, or the reason it is left out.
  function checkGame(e) {
    if (!e || typeof e !== 'object' || Array.isArray(e)) return { why: '不是一个对象' };
    if (typeof e.id !== 'string' || !ID.test(e.id)) return { why: 'id 缺失或含有不允许的字符' };
    if (typeof e.name !== 'string' || !e.name.trim()) return { why: 'name 缺失' };
    if (typeof e.url !== 'string' || !HTTP.test(e.url)) return { why: 'url 不是 http(s) 地址' };
    if (typeof e.size !== 'number' || !Number.isSafeInteger(e.size) || e.size <= 0) return { why: 'size 不是正整数' };
    // Every package ends in a program the user runs, unpacked or run straight from the download:
    // never without its digest.
    if (e.md5 == null) return { why: 'md5 缺失：没有校验值的安装包不会被安装' };
    if (typeof e.md5 !== 'string' || !MD5.test(e.md5)) return { why: 'md5 不是 32 位十六进制' };
    if (e.sha256 != null && (typeof e.sha256 !== 'string' || !SHA256.test(e.sha256))) return { why: 'sha256 不是 64 位十六进制' };
    if (e.installedSize != null && (!Number.isSafeInteger(e.installedSize) || e.installedSize <= 0)) return { why: 'installedSize 不是正整数' };
    if (e.package !== 'zip' && e.package !== 'installer') return { why: 'package 只能是 zip 或 installer' };
    if (e.file != null && (typeof e.file !== 'string' || !insidePath(e.file) || /[\\/]/.test(e.file))) return { why: 'file 必须是一个文件名' };
    if (e.package === 'zip' && e.exe != null && !insidePath(e.exe)) return { why: 'exe 离开了游戏目录' };
    if (e.package === 'installer' && e.exe != null && !installedPath(e.exe)) return { why: 'exe 必须是本机磁盘上的完整路径（X:\\…）' };
    if (typeof e.cover === 'string' && !pictureAddress(e.cover)) return { why: 'cover 只能是 http(s) 地址或启动器自带的图片' };
    if (typeof e.web === 'string' && !webAddress(e.web)) return { why: 'web 不是 http(s) 地址' };
    if (e.version != null && (typeof e.version !== 'string' || !VERSION.test(e.version))) return { why: 'version 格式不对' };
    if (e.minVersion != null && (typeof e.minVersion !== 'string' || !VERSION.test(e.minVersion))) return { why: 'minVersion 格式不对' };
    var g = {};
    ['id', 'name', 'url', 'size', 'md5', 'sha256', 'installedSize', 'package', 'file', 'exe', 'version', 'minVersion'].forEach(function (k) { if (e[k] != null) g[k] = e[k]; });
    if (g.md5) g.md5 = g.md5.toUpperCase();
    if (g.sha256) g.sha256 = g.sha256.toUpperCase();
    // Words and pictures: a wrong type only loses that field.
    ['tagline', 'description', 'developer', 'cover', 'params', 'installerParams'].forEach(function (k) {
      if (typeof e[k] === 'string') g[k] = e[k];
    });
    if (typeof e.web === 'string') g.web = e.web;
    if (typeof e.multiInstance === 'boolean') g.multiInstance = e.multiInstance;
    if (Array.isArray(e.tags)) g.tags = e.tags.filter(function (t) { return typeof t === 'string'; });
    return { game: g };
  }

  function checkLauncher(e) {
    if (e == null) return { entry: null };
    if (typeof e !== 'object' || typeof e.version !== 'string' || !VERSION.test(e.version) ||
        typeof e.url !== 'string' || !HTTP.test(e.url) || !Number.isSafeInteger(e.size) || e.size <= 0 ||
        typeof e.md5 !== 'string' || !MD5.test(e.md5)) {
      return { why: 'launcher 条目缺少 version、url、size 或 md5，或格式不对' };
    }
    return { entry: { version: e.version, url: e.url, size: e.size, md5: e.md5.toUpperCase() } };
  }

  // null when the data is no catalogue at all.
  function check(data) {
    if (!data || typeof data !== 'object' || !Array.isArray(data.games)) return null;
    var out = { games: [], launcher: null, notes: [] }, seen = {};
    data.games.forEach(function (e, i) {
      var c = checkGame(e);
      var name = '第 ' + (i + 1) + ' 个条目' + (e && typeof e.id === 'string' ? '（' + e.id.slice(0, 64) + '）' : '');
      if (c.why) { out.notes.push(name + '：' + c.why); return; }
      if (seen[c.game.id]) { out.notes.push(name + '：id 重复'); return; }
      seen[c.game.id] = true;
      out.games.push(c.game);
    });
    var l = checkLauncher(data.launcher);
    if (l.why) out.notes.push(l.why); else out.launcher = l.entry;
    return out;
  }

  /* ---------- where the catalogue comes from ---------- */

  function readCache() {
    try {
      var c = JSON.parse(window.localStorage.getItem(CACHE_KEY) || 'null');
      var ok = c && check(c.data);
      return ok ? { at: Number(c.at) || 0, data: c.data, checked: ok } : null;
    } catch (e) { return null; }
  }

  // What the page starts with: the last copy from the platform, else the bundled list.
  function initial() {
    var c = cfg.catalogueUrl ? readCache() : null;
    if (c) {
      state.source = 'cache';
      state.refreshedAt = c.at;
      apply(c.checked, false);
      return c.checked;
    }
    var b = check(window.LUMIQ_CATALOG) || { games: [], launcher: null, notes: [] };
    state.source = 'bundled';
    apply(b, false);
    return b;
  }

  function apply(checked, live) {
    state.notes = checked.notes;
    state.launcher = checked.launcher;
    if (checked.notes.length && window.console) console.warn('[catalog] left out: ' + checked.notes.join('; '));
    if (live) {
      tasks.setCatalogue(checked);
      L.library.rebuild();
      // A failed launcher update is tried afresh with what the new catalogue says.
      if (state.lu && state.lu.phase === 'failed') state.lu = null;
      if (started) offerLauncherUpdate();
    }
  }

  function catalogueAddress() {
    var url = String(cfg.catalogueUrl);
    var q = 'channel=' + encodeURIComponent(L.native.channel() || '') + '&version=' + encodeURIComponent(L.native.version() || '');
    return url + (url.indexOf('?') >= 0 ? '&' : '?') + q;
  }

  function refresh() {
    if (!cfg.catalogueUrl || state.refreshing) return Promise.resolve(false);
    state.refreshing = true;
    changed();
    var ctrl = typeof AbortController === 'function' ? new AbortController() : null;
    var timer = setTimeout(function () { if (ctrl) ctrl.abort(); }, L.tuning.catalogTimeoutMs || 15000);
    return fetch(catalogueAddress(), { cache: 'no-store', credentials: 'omit', signal: ctrl ? ctrl.signal : undefined }).then(function (res) {
      if (!res.ok) throw new Error('平台返回了 HTTP ' + res.status);
      return res.text();
    }).then(function (text) {
      var data;
      try { data = JSON.parse(text); } catch (e) { throw new Error('平台返回的目录不是 JSON'); }
      var checked = check(data);
      if (!checked) throw new Error('平台返回的不是游戏目录');
      var raw = JSON.stringify(data);
      try { window.localStorage.setItem(CACHE_KEY, JSON.stringify({ at: Date.now(), data: data })); } catch (e) { /* kept for this run only */ }
      var same = state.raw === raw;
      state.raw = raw;
      state.source = 'platform';
      state.refreshedAt = Date.now();
      state.error = '';
      if (!same) apply(checked, true);
      return true;
    }).then(null, function (e) {
      state.error = e && e.name === 'AbortError' ? '连接平台超时' : (e && e.message && !/fetch/i.test(e.message) ? e.message : '无法连接平台');
      return false;
    }).then(function (ok) {
      clearTimeout(timer);
      state.refreshing = false;
      changed();
      return ok;
    });
  }

  /* ---------- the launcher's own update ---------- */

  function newerLauncher() {
    var e = state.launcher, mine = L.native.version();
    if (!e || !mine || !L.native.available()) return null;
    return tasks.cmpVersion(e.version, mine) > 0 ? e : null;
  }

  var firstRun = true;
  function offerLauncherUpdate() {
    var e = newerLauncher();
    if (!e || state.lu) return;
    var s = L.store.data.settings;
    // Offered before and not taken then: it runs at this start.
    if (firstRun && !sessionReloaded && s.launcherOffered === e.version) { firstRun = false; runLauncherUpdate(); return; }
    firstRun = false;
    if (s.launcherOffered !== e.version) { s.launcherOffered = e.version; L.store.save(); }
    changed();
  }

  function luFail(text, detail) {
    state.lu = { phase: 'failed', version: state.lu ? state.lu.version : '', error: text, detail: detail || '' };
    changed();
  }

  var pendingRun = false;
  function runLauncherUpdate() {
    var e = newerLauncher();
    if (!e || (state.lu && state.lu.phase !== 'failed')) return;
    // The daemon downloads it: wait for it to answer.
    if (tasks.conn.state !== 'online') { pendingRun = true; state.lu = { phase: 'waiting', version: e.version }; changed(); return; }
    pendingRun = false;
    // A folder of its own, never one where games are unpacked and run from.
    var data = L.native.appPath(3);
    if (!data) return luFail('无法获取更新目录');
    var dir = U.joinWin(data, 'launcher-update') + '\\';
    var file = U.joinWin(dir, 'lumiq-setup-' + e.version + '.exe');
    state.lu = { phase: 'downloading', version: e.version, entry: e, file: file, gid: U.randomGid(), pct: 0 };
    changed();
    // A complete file from an earlier try only needs its check.
    if (L.native.fileExists(file) === true && L.native.fileExists(file + '.aria2') === false) { verifyInstaller(); return; }
    var lu = state.lu;
    tasks.aria2.request('aria2.addUri', [[e.url], {
      gid: lu.gid, dir: dir, out: U.baseName(file), 'continue': 'true', 'allow-overwrite': 'true', 'max-tries': '5', 'retry-wait': '3'
    }]).then(function () { setTimeout(pollInstaller, 500); }, function (err) {
      luFail('无法开始下载启动器更新', err.message);
    });
  }

  function pollInstaller() {
    var lu = state.lu;
    if (!lu || lu.phase !== 'downloading') return;
    tasks.aria2.request('aria2.tellStatus', [lu.gid, ['status', 'totalLength', 'completedLength', 'errorCode', 'errorMessage', 'files', 'followedBy']]).then(function (s) {
      var total = Number(s.totalLength) || 0, done = Number(s.completedLength) || 0;
      if (total && total !== lu.entry.size) {
        tasks.aria2.request('aria2.forceRemove', [lu.gid]).then(null, function () {});
        return luFail('服务器发送的不是启动器的安装程序：文件大小为 ' + U.fmtBytes(total) + '，应为 ' + U.fmtBytes(lu.entry.size));
      }
      lu.pct = total ? Math.floor(done / total * 100) : 0;
      changed();
      if (s.status === 'complete') {
        tasks.aria2.request('aria2.removeDownloadResult', [lu.gid]).then(null, function () {});
        if (!L.taskCore.ownFileOnly(lu.file, s)) return luFail('下载服务写入的不是启动器的安装程序，没有运行它');
        verifyInstaller();
        return;
      }
      if (s.status === 'error' || s.status === 'removed') {
        var d = L.Aria2.describeError(s.errorCode, s.errorMessage);
        return luFail('启动器更新下载失败：' + d.text, d.detail);
      }
      setTimeout(pollInstaller, 1000);
    }, function (err) {
      if (err.kind === 'offline') { setTimeout(pollInstaller, 2000); return; }
      luFail('启动器更新下载失败', err.message);
    });
  }

  function verifyInstaller() {
    var lu = state.lu;
    lu.phase = 'verifying';
    lu.check = 'launcher#' + U.randomGid();
    changed();
    if (!L.native.md5(lu.file, lu.check, MD5_CALLBACK)) luFail('当前环境无法校验启动器更新');
  }

  function onMd5(rep) {
    var lu = state.lu;
    if (!rep || !lu || lu.phase !== 'verifying' || rep.gid !== lu.check || Number(rep.code) !== 3) return;
    var got = String(rep.md5 || '').toUpperCase();
    if (got !== lu.entry.md5) {
      // Never run what does not match: the file goes, and the next try downloads it again.
      L.native.delfile(lu.file, true);
      return luFail('启动器更新的安装程序校验未通过，没有运行它', '文件的 MD5 ' + got + '，目录中为 ' + lu.entry.md5);
    }
    // The installer refuses while the game browser runs, and the launcher would be gone by then.
    var app = L.native.appPath(0);
    if (app && L.native.fileInUse(U.joinWin(app, 'Vormel.exe')) === true) {
      return luFail('游戏浏览器正在运行，请关闭它后再更新启动器');
    }
    lu.phase = 'installing';
    changed();
    // Downloads pause first so that they resume after the new launcher starts.
    tasks.prepareExit().then(null, function () {}).then(function () {
      L.native.exec(lu.file, UPDATE_PARAMS);
      L.native.systemCmd('exitapp');
    });
  }
  window[MD5_CALLBACK] = onMd5;

  var started = false;
  var sessionReloaded = false;
  try { sessionReloaded = window.sessionStorage.getItem('lumiq.run') === '1'; } catch (e) { sessionReloaded = false; }

  function start() {
    tasks.onChange(function () {
      if (pendingRun && tasks.conn.state === 'online') { state.lu = null; runLauncherUpdate(); }
    });
    // The update offered at an earlier start runs with the freshest catalogue there is.
    if (!cfg.catalogueUrl) { started = true; offerLauncherUpdate(); return; }
    refresh().then(function () { started = true; offerLauncherUpdate(); });
    setInterval(refresh, refreshMs);
  }

  L.platform = {
    initial: initial, start: start, refresh: refresh, state: state, check: check,
    newerLauncher: newerLauncher, updateLauncher: runLauncherUpdate,
    onChange: function (f) { listeners.push(f); },
    configured: function () { return !!cfg.catalogueUrl; }
  };
})();
