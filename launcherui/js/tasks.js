/*
 * Per-game pipeline: download (aria2) -> verify (native_md5) -> install (native_unzip) -> play.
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

  var MD5_CALLBACK = 'lumiqOnMd5Report';
  var UNZIP_CALLBACK = 'lumiqOnUnzipReport';
  var EMPTY_MD5 = 'D41D8CD98F00B204E9800998ECF8427E';
  var STATUS_KEYS = ['gid', 'status', 'totalLength', 'completedLength', 'downloadSpeed', 'errorCode', 'errorMessage', 'files'];

  var aria2 = new L.Aria2(T.rpcUrl, T.rpcTimeoutMs, function () { return L.native.rpcSecret(); });
  var INTERRUPTED = ['interrupted', 'abandoned'];
  var games = {};          // id -> catalogue entry
  var order = [];          // catalogue order of ids
  var rt = {};             // id -> runtime-only state
  var listeners = [];
  var noticeListeners = [];
  var installQueue = [];
  var installing = null;   // id of the extraction in flight; the launcher tracks one extraction at a time
  var pollTimer = null;
  var polling = false;
  var verifySeq = 0;
  var holdUntil = 0;       // while the launcher is closing, leave the daemon's paused downloads alone

  var conn = { state: 'connecting', error: '', nextRetryAt: 0, version: '', attempts: 0 };
  var startedAt = Date.now();
  var everOnline = false;
  var globalStat = { downloadSpeed: 0, numActive: 0, numWaiting: 0 };

  function tasks() { return L.store.data.tasks; }
  function rec(id) { return tasks()[id] || null; }
  function R(id) {
    return rt[id] || (rt[id] = {
      speed: 0, status: null, progress: null, lastReportAt: 0, adding: false, busy: false,
      lastCompleted: -1, lastProgressAt: 0, stalled: false, orphan: false, resumeFrom: null,
      checkpointAt: 0, checkpointDone: 0, checkpointing: false
    });
  }
  function save() { L.store.save(); }
  function changed() {
    for (var i = 0; i < listeners.length; i++) {
      try { listeners[i](); } catch (e) { if (window.console) console.error(e); }
    }
  }
  function notice(kind, text) {
    for (var i = 0; i < noticeListeners.length; i++) {
      try { noticeListeners[i](kind, text); } catch (e) { if (window.console) console.error(e); }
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

  /* ---------- daemon connection and polling ---------- */

  function setOnline(version) {
    var was = conn.state;
    everOnline = true;
    conn.state = 'online';
    conn.error = '';
    conn.attempts = 0;
    if (version) conn.version = version;
    if (was !== 'online') {
      applySpeedLimit(true);
      if (was === 'offline') notice('ok', '下载服务已连接');
    }
  }
  function setOffline(err) {
    var was = conn.state;
    conn.state = 'offline';
    conn.error = err && err.kind === 'auth' ? '下载服务拒绝了启动器的访问，请重新启动 Lumiq 启动器'
      : (err && err.message) || '下载服务没有响应';
    conn.attempts++;
    conn.nextRetryAt = Date.now() + T.retryMs;
    var all = tasks();
    for (var id in all) if (rt[id]) { rt[id].speed = 0; rt[id].status = null; }
    globalStat.downloadSpeed = 0;
  }

  function schedule(ms) {
    if (pollTimer) clearTimeout(pollTimer);
    pollTimer = setTimeout(tick, ms);
  }
  function kick() { if (!polling) schedule(0); }

  function tick() {
    pollTimer = null;
    if (polling) return;
    polling = true;
    var recs = downloadingRecords();
    var calls = [['aria2.getGlobalStat', []]];
    var withGid = [];
    for (var i = 0; i < recs.length; i++) {
      calls.push(['aria2.tellStatus', [recs[i].gid, STATUS_KEYS]]);
      withGid.push(recs[i]);
    }
    if (conn.state !== 'online') calls.push(['aria2.getVersion', []]);
    aria2.multicall(calls).then(function (results) {
      var gs = results[0];
      // The daemon answers but refuses our secret: as good as no daemon.
      if (!gs.ok && gs.error.kind === 'auth') { setOffline(gs.error); return; }
      var ver = conn.state !== 'online' ? results[results.length - 1] : null;
      setOnline(ver && ver.ok && ver.value ? ver.value.version : '');
      if (gs.ok) {
        globalStat.downloadSpeed = Number(gs.value.downloadSpeed) || 0;
        globalStat.numActive = Number(gs.value.numActive) || 0;
        globalStat.numWaiting = Number(gs.value.numWaiting) || 0;
      }
      for (var j = 0; j < withGid.length; j++) applyStatus(withGid[j], results[j + 1]);
    }, function (err) {
      if (!everOnline && Date.now() - startedAt < T.startGraceMs) { conn.error = err.message; return; }
      if (err.kind === 'offline' || err.kind === 'auth') setOffline(err);
      else { conn.state = 'offline'; conn.error = err.message; conn.nextRetryAt = Date.now() + T.retryMs; }
    }).then(function () {
      polling = false;
      changed();
      var next = conn.state === 'connecting' ? 500
        : conn.state !== 'online' ? T.retryMs : (downloadingRecords().length ? T.pollMs : T.idlePollMs);
      schedule(next);
    });
  }

  function applyStatus(r, res) {
    if (r.phase !== 'downloading') return;   // the user acted while the poll was in flight
    var x = R(r.gameId), now = Date.now();
    if (!res.ok) {
      x.status = null;
      x.speed = 0;
      if (L.Aria2.isNotFound(res.error)) addToDaemon(r);
      return;
    }
    var s = res.value;
    x.status = s.status;
    var total = Number(s.totalLength) || 0;
    var done = Number(s.completedLength) || 0;
    // A download added again reports nothing until aria2 has learnt the size and read its
    // control file: keep showing what was remembered until then.
    var want = Number((gameOf(r) || {}).size) || 0;
    // The server's length is known before much arrives: a different one is a different file
    // (an error page, another build), and no amount of retrying makes it the game's package.
    if (total > 0 && want && total !== want) { wrongFile(r, total, want); return; }
    if (total > 0 && x.resumeFrom != null && (s.status === 'active' || s.status === 'paused')) {
      // aria2 resumes from what its control file last recorded; say so when that is far behind.
      if (x.resumeFrom - done > Math.max(256 * 1024, total * 0.05)) {
        r.restartedAt = Date.now();
        r.restartedTo = done;
        notice('warn', gameOf(r).name + ' 没能接着之前的进度下载，已从 ' + U.fmtBytes(done) + ' 处重新开始');
      }
      x.resumeFrom = null;
    }
    if (total > 0) { r.total = total; r.completed = done; }
    x.speed = s.status === 'active' ? (Number(s.downloadSpeed) || 0) : 0;
    followFile(r, s.files);

    if (s.status === 'active') {
      if (done > x.lastCompleted) {
        if (x.lastCompleted >= 0 && r.autoRetries) r.autoRetries = 0;   // data flows again
        x.lastCompleted = done;
        x.lastProgressAt = now;
      }
      if (!x.lastProgressAt) x.lastProgressAt = now;
      x.stalled = now - x.lastProgressAt >= T.stallMs;
    } else {
      x.lastProgressAt = 0;
      x.stalled = false;
    }

    if (s.status === 'active' || s.status === 'waiting') {
      if (total > 0 && !r.serverTotal) r.serverTotal = total;
      if (r.userPaused) rpcQuiet('aria2.pause', [r.gid]);
      checkpoint(r, x, done, now);
    } else if (s.status === 'paused') {
      x.checkpointing = false;
      if (!r.userPaused && now > holdUntil) rpcQuiet('aria2.unpause', [r.gid]);
    } else if (s.status === 'complete') {
      r.completed = r.total = total || r.total;
      x.status = null;
      setPhase(r, 'downloaded', { userPaused: false, autoRetries: 0 });
      rpcQuiet('aria2.removeDownloadResult', [r.gid]);
      notice('ok', gameOf(r).name + ' 下载完成');
      startVerify(r.gameId);
    } else if (s.status === 'error') {
      x.status = null;
      rpcQuiet('aria2.removeDownloadResult', [r.gid]);
      var d = L.Aria2.describeError(s.errorCode, s.errorMessage);
      var kind = d.kind || '';
      // Without a size in the catalogue only a change of the server's own length tells.
      if (!want && r.serverTotal && total && total !== r.serverTotal) {
        d = { text: '服务器上的安装包已经变化，无法接着下载', hint: '请重新下载', detail: d.detail, transient: false };
        kind = 'changed';
      }
      var tries = r.autoRetries || 0;
      if (d.transient) {
        // aria2 gives up on an address within moments; wait, longer each time, and add the
        // download again, which resumes from the control file. Only errors that waiting cannot
        // fix end a download.
        var waits = T.autoRetryMs;
        r.autoRetries = tries + 1;
        r.retryAt = now + waits[Math.min(tries, waits.length - 1)];
        r.retryReason = d.text;
        r.retryDetail = d.detail;
        r.gid = U.randomGid();
        save();
        return;
      }
      setPhase(r, 'download-failed', { error: d.text, errorHint: d.hint, errorDetail: d.detail, errorKind: kind, retryAt: 0 });
      notice('error', gameOf(r).name + ' 下载失败：' + d.text);
    } else if (s.status === 'removed') {
      x.status = null;
      setPhase(r, 'download-failed', { error: '下载已被移除', errorHint: '请点“重试下载”重新开始', errorDetail: '', errorKind: '' });
      rpcQuiet('aria2.removeDownloadResult', [r.gid]);
    }
    save();
  }

  // Removes a download from the daemon and waits (bounded) until aria2 has let go of its file,
  // taking the file's name from aria2 once more: it may have renamed it since the last poll.
  function letGo(r, gid) {
    return rpcQuiet('aria2.forceRemove', [gid]).then(function () {
      var deadline = Date.now() + 4000;
      function check() {
        return aria2.request('aria2.tellStatus', [gid, ['status', 'files']]).then(function (s) {
          followFile(r, s.files);
          if (s.status === 'removed' || s.status === 'complete' || s.status === 'error' || Date.now() > deadline) return;
          return new Promise(function (res) { setTimeout(res, 150); }).then(check);
        }, function () { /* gone or offline */ });
      }
      return check();
    }).then(function () { rpcQuiet('aria2.removeDownloadResult', [gid]); });
  }

  function wrongFile(r, got, want) {
    var x = R(r.gameId);
    x.status = null;
    x.speed = 0;
    var gid = r.gid;
    // The other file's bytes are of no use to the next attempt.
    letGo(r, gid).then(function () { if (r.phase === 'download-failed') deleteDownloadFiles(r); });
    r.gid = U.randomGid();
    // What was written belongs to the other file: the next attempt starts afresh.
    r.fresh = true;
    r.completed = 0;
    r.total = want;
    setPhase(r, 'download-failed', {
      error: '服务器发送的不是这个游戏的安装包：文件大小为 ' + U.fmtBytes(got) + '，应为 ' + U.fmtBytes(want),
      errorHint: '这不是网络问题，重试很可能得到同样的文件；请稍后再试或联系客服',
      errorDetail: '服务器报告的长度 ' + got + ' 字节，游戏目录中的大小 ' + want + ' 字节',
      errorKind: 'wrongfile', retryAt: 0, autoRetries: 0
    });
    notice('error', gameOf(r).name + ' 下载失败：服务器发送的文件不对');
  }

  // aria2 writes a download's control file only every minute, and a daemon that dies loses what
  // came since. A pause writes it at once; the next poll lets the download go on.
  function checkpoint(r, x, done, now) {
    if (!T.checkpointMs || r.userPaused || (x.checkpointing && now - x.checkpointAt < 10000)) return;
    if (now - x.checkpointAt < T.checkpointMs || done - x.checkpointDone < T.checkpointBytes) return;
    x.checkpointAt = now;
    x.checkpointDone = done;
    x.checkpointing = true;
    rpcQuiet('aria2.pause', [r.gid]);
  }

  // The file is wherever aria2 says it writes it (it renames to avoid a clash).
  function followFile(r, files) {
    var p = files && files[0] && files[0].path;
    if (!p) return;
    var actual = U.winPath(p);
    if (actual !== r.file) { r.file = actual; r.out = U.baseName(actual); save(); }
  }

  function rpcQuiet(method, params) {
    return aria2.request(method, params).then(null, function (e) { return e; });
  }

  function addToDaemon(r) {
    var x = R(r.gameId);
    if (x.adding || conn.state !== 'online') return;
    if (r.retryAt && !r.userPaused && Date.now() < r.retryAt) return;
    x.adding = true;
    // aria2's own retries are immediate; a few waits between them outlast a short outage.
    var opts = { gid: r.gid, out: r.out, 'max-tries': '5', 'retry-wait': '3' };
    if (r.dir) opts.dir = r.dir;
    if (r.fresh) { opts['continue'] = 'false'; opts['allow-overwrite'] = 'true'; }
    else opts['continue'] = 'true';
    if (r.userPaused) opts.pause = 'true';
    aria2.request('aria2.addUri', [[r.url], opts]).then(function () {
      x.adding = false;
      if (r.phase !== 'downloading') { rpcQuiet('aria2.forceRemove', [r.gid]); return; }
      x.resumeFrom = r.fresh ? null : (r.completed || 0);
      r.fresh = false;
      r.retryAt = 0;
      x.lastProgressAt = 0;
      x.checkpointAt = Date.now();
      x.checkpointDone = r.completed || 0;
      save();
      kick();
    }, function (err) {
      x.adding = false;
      if (r.phase !== 'downloading') return;
      if (err.kind === 'offline' || err.kind === 'auth') { setOffline(err); changed(); return; }
      if (/gid/i.test(err.message || '')) {
        // The gid is still held by an old result: take a new one and try again on the next poll.
        r.gid = U.randomGid();
        save();
        return;
      }
      setPhase(r, 'download-failed', {
        error: '下载服务没有接受这个下载', errorHint: '请重试；如果一直失败，请重新启动 Lumiq 启动器',
        errorDetail: 'aria2：' + err.message, errorKind: 'rejected'
      });
      notice('error', gameOf(r).name + ' 无法开始下载');
      changed();
    });
  }

  /* ---------- speed limit ---------- */

  function applySpeedLimit(quiet) {
    var v = String(L.store.data.settings.speedLimit || '0');
    if (conn.state !== 'online') return Promise.resolve(false);
    return aria2.request('aria2.changeGlobalOption', [{ 'max-overall-download-limit': v }]).then(function () {
      return true;
    }, function (err) {
      if (!quiet) notice('error', '无法设置下载限速，请稍后重试');
      return false;
    });
  }

  /* ---------- verification ---------- */

  function startVerify(id) {
    var r = rec(id), g = games[id];
    if (!r || !g) return;
    var x = R(id);
    if (!g.md5 && g.package === 'installer') {
      setPhase(r, 'verify-failed', { error: '游戏目录中没有这个安装程序的校验值，不会运行它', errorHint: '请联系客服', errorKind: 'unavailable' });
      changed();
      return;
    }
    if (!g.md5) { setPhase(r, 'verified', { error: '' }); afterVerified(r); changed(); return; }
    if (!L.native.has('native_md5')) {
      setPhase(r, 'verify-failed', { error: '当前环境无法校验文件：请在 Lumiq 启动器中打开', errorKind: 'unavailable' });
      changed();
      return;
    }
    if (L.native.fileExists(r.file) === false) {
      setPhase(r, 'verify-failed', { error: '找不到已下载的文件，它可能已被移动或删除', errorKind: 'missing' });
      changed();
      return;
    }
    r.verifyGid = id + '#' + Date.now().toString(36) + '-' + (++verifySeq);
    x.progress = 0;
    x.lastReportAt = Date.now();
    setPhase(r, 'verifying', { error: '', errorKind: '' });
    changed();
    L.native.md5(r.file, r.verifyGid, MD5_CALLBACK);
  }

  function onMd5Report(rep) {
    if (!rep || typeof rep !== 'object') return;
    var all = tasks(), r = null;
    for (var id in all) if (all[id] && all[id].verifyGid === rep.gid) r = all[id];
    if (!r) return;   // stale or foreign report
    // A check we stopped following (or that a reload cut off) still reports: follow it again.
    if (r.phase === 'verify-failed' && INTERRUPTED.indexOf(r.errorKind) >= 0) setPhase(r, 'verifying', { error: '', errorKind: '' });
    if (r.phase !== 'verifying' || !gameOf(r)) return;
    var g = gameOf(r), x = R(r.gameId);
    x.lastReportAt = Date.now();
    x.orphan = false;
    var code = Number(rep.code);
    if (code === 1) {
      x.progress = 0;
    } else if (code === 2) {
      var p = U.clampPct(rep.progress);
      if (p != null) x.progress = p;
    } else if (code === 3) {
      var got = String(rep.md5 || '').toUpperCase();
      var want = String(g.md5).toUpperCase();
      x.progress = null;
      if (got === want) {
        setPhase(r, 'verified', { error: '', errorKind: '' });
        notice('ok', g.name + ' 文件校验通过');
        afterVerified(r);
      } else if (got === EMPTY_MD5) {
        setPhase(r, 'verify-failed', { error: '找不到已下载的文件或文件为空，请重新下载', errorKind: 'missing' });
        notice('error', g.name + ' 校验失败：找不到文件');
      } else if (r.prevMd5 === got) {
        // The same wrong file twice: the server sends it, another download will not help.
        setPhase(r, 'verify-failed', {
          error: '重新下载的文件仍与发布的版本不一致：服务器发送的不是这个版本的安装包',
          errorHint: '再次下载很可能得到同样的文件；请稍后再试或联系客服',
          errorDetail: '文件的 MD5 ' + got + '，应为 ' + want,
          errorKind: 'wrongfile', gotMd5: got
        });
        notice('error', g.name + ' 校验未通过：服务器发送的文件不对');
      } else {
        setPhase(r, 'verify-failed', {
          error: '文件校验未通过：下载的文件与发布的版本不一致，可能已损坏',
          errorHint: '请重新下载',
          errorDetail: '文件的 MD5 ' + got + '，应为 ' + want,
          errorKind: 'mismatch',
          gotMd5: got
        });
        notice('error', g.name + ' 文件校验未通过');
      }
    } else if (code === 500) {
      x.progress = null;
      setPhase(r, 'verify-failed', { error: '文件校验失败：' + (rep.msg || '校验程序报告了错误'), errorKind: 'report' });
      notice('error', g.name + ' 文件校验失败');
    }
    changed();
  }

  function afterVerified(r) {
    var g = gameOf(r);
    if (g && g.package !== 'installer') enqueueInstall(r.gameId);
  }

  /* ---------- installation ---------- */

  function enqueueInstall(id) {
    if (installing === id || installQueue.indexOf(id) >= 0) return;
    installQueue.push(id);
    pumpInstall();
  }

  function pumpInstall() {
    while (!installing && installQueue.length) {
      var id = installQueue.shift();
      var r = rec(id), g = games[id];
      if (!r || !g || (r.phase !== 'verified' && r.phase !== 'install-failed')) continue;
      var x = R(id);
      if (!L.native.has('native_unzip')) {
        setPhase(r, 'install-failed', { error: '当前环境无法安装：请在 Lumiq 启动器中打开' });
        continue;
      }
      var base = L.native.appPath(2);
      if (!base) {
        setPhase(r, 'install-failed', { error: '无法获取安装目录' });
        continue;
      }
      if (L.native.fileExists(r.file) === false) {
        setPhase(r, 'install-failed', { error: '找不到安装包，请重新下载', errorKind: 'missing' });
        continue;
      }
      var target;
      if (r.update) {
        // An update unpacks into the other of the game's two folders; the one in use stays as it is.
        target = r.update.dir;
        // Whatever an earlier attempt left there goes first.
        L.native.delfile(target);
        r.update.tried = true;
      } else {
        target = r.installDir = U.joinWin(base, U.safeFolder(id)) + '\\';
      }
      x.progress = 0;
      x.lastReportAt = Date.now();
      installing = id;
      setPhase(r, 'installing', { error: '', errorKind: '' });
      L.native.unzip(r.file, target, UNZIP_CALLBACK);
    }
    changed();
  }

  function unpackDir(r) { return r.update ? r.update.dir : r.installDir; }

  // Versions as dotted numbers; -1, 0, 1. Anything else compares as equal.
  function cmpVersion(a, b) {
    var x = String(a || '').split('.'), y = String(b || '').split('.');
    for (var i = 0; i < Math.max(x.length, y.length); i++) {
      var p = Number(x[i] || 0), q = Number(y[i] || 0);
      if (!isFinite(p) || !isFinite(q)) return 0;
      if (p !== q) return p < q ? -1 : 1;
    }
    return 0;
  }

  // A game has two folders, used in turn: an update goes into the one not in use.
  function gameDirs(id) {
    var base = L.native.appPath(2);
    if (!base) return [];
    var main = U.joinWin(base, U.safeFolder(id));
    return [main + '\\', main + '~2\\'];
  }
  function otherDir(id, dir) {
    var d = gameDirs(id);
    return d.length ? (dir === d[1] ? d[0] : d[1]) : '';
  }

  // The new version is complete in its own folder: only now does it become the game.
  function finishUpdate(r, g) {
    var newExe = g.exe ? U.joinWin(r.update.dir, g.exe) : null;
    if (newExe && L.native.fileExists(newExe) === false) {
      setPhase(r, 'install-failed', { error: '更新包已解压，但没有找到游戏程序 ' + g.exe, errorHint: '旧版本仍然可以开始游戏', errorKind: '' });
      notice('error', g.name + ' 更新失败');
      finishInstall(r);
      return;
    }
    var old = r.installDir, to = r.update.to;
    r.installDir = r.update.dir;
    r.version = to;
    delete r.update;
    setPhase(r, 'installed', { error: '', errorKind: '' });
    // The old folder goes to the Recycle Bin; a game started meanwhile keeps it for now.
    if (old && old !== r.installDir) L.native.delfile(old);
    if (r.file) { L.native.delfile(r.file); r.file = ''; save(); }
    notice('ok', g.name + ' 已更新到 ' + (to || '最新版本'));
    finishInstall(r);
  }

  function finishInstall(r) {
    installing = null;
    R(r.gameId).progress = null;
    pumpInstall();
  }

  function onUnzipReport(rep) {
    if (!rep || typeof rep !== 'object') return;
    var r = installing ? rec(installing) : adoptableInstall(rep);
    // Only the extraction we started is ours; anything else is stale.
    if (!r || rep.filename !== r.file || rep.outpath !== unpackDir(r)) return;
    if (!installing) { installing = r.gameId; setPhase(r, 'installing', { error: '', errorKind: '' }); }
    if (r.phase !== 'installing' || !gameOf(r)) return;
    var g = gameOf(r), x = R(r.gameId);
    x.lastReportAt = Date.now();
    x.orphan = false;
    var code = Number(rep.code);
    if (code === 1) {
      x.progress = 0;
      x.unpacked = false;
    } else if (code === 2) {
      var p = U.clampPct(rep.progress);
      if (p != null) x.progress = p;
      x.unpacked = true;
    } else if (code === 3 && r.update) {
      finishUpdate(r, g);
    } else if (code === 3) {
      var exe = exePath(r);
      if (exe && L.native.fileExists(exe) === false) {
        setPhase(r, 'install-failed', { error: '安装包已解压，但没有找到游戏程序 ' + g.exe + '，安装包可能不完整' });
        notice('error', g.name + ' 安装失败');
      } else {
        setPhase(r, 'installed', { error: '', errorKind: '', version: g.version || '' });
        notice('ok', g.name + ' 安装完成，可以开始游戏了');
      }
      finishInstall(r);
    } else if (code === 500) {
      // The worker gives no reason. Nothing unpacked at all means the archive did not open.
      if (!x.unpacked) {
        setPhase(r, 'install-failed', {
          error: '安装失败：安装包不是可以解压的 ZIP 压缩包',
          errorHint: '下载的文件不是这个游戏的安装包；请重新下载，如果仍然失败请联系客服',
          errorDetail: '解压程序：' + (rep.msg || '解压失败'), errorKind: 'notarchive'
        });
      } else {
        setPhase(r, 'install-failed', {
          error: '安装失败：解压到一半停止了',
          errorHint: '请确认安装目录可以写入、游戏没有在运行后点“重试安装”',
          errorDetail: '解压程序：' + (rep.msg || '解压失败') + '（已解压 ' + (x.progress || 0) + '%）'
        });
      }
      notice('error', g.name + ' 安装失败');
      finishInstall(r);
    }
    changed();
  }

  // An extraction we stopped following (or that a reload cut off) may still be running; its
  // reports name its archive and folder.
  function adoptableInstall(rep) {
    var all = tasks();
    for (var id in all) {
      var r = all[id];
      if (r && r.phase === 'install-failed' && INTERRUPTED.indexOf(r.errorKind) >= 0 &&
          r.file === rep.filename && unpackDir(r) === rep.outpath) return r;
    }
    return null;
  }

  /* ---------- watchdog: nothing may stay busy forever ---------- */

  function watchdog() {
    var now = Date.now(), all = tasks(), dirty = false;
    for (var id in all) {
      var r = all[id];
      if (!r || !rt[id] || !games[id]) continue;
      if (rt[id].orphan && (r.phase === 'verifying' || r.phase === 'installing') && now - rt[id].lastReportAt > T.orphanSilenceMs) {
        // The worker started before the reload has not spoken up: it is gone.
        rt[id].orphan = false;
        rt[id].progress = null;
        if (r.phase === 'verifying') {
          setPhase(r, 'verify-failed', { error: '文件校验被中断了', errorHint: '请点“重新校验”再次检查文件', errorKind: 'interrupted' });
        } else {
          setPhase(r, 'install-failed', { error: '安装被中断了', errorHint: '之前的解压没有再报告进度；请点“重试安装”', errorKind: 'interrupted' });
          if (installing === id) finishInstall(r);
        }
        dirty = true;
      } else if (r.phase === 'verifying' && now - rt[id].lastReportAt > T.verifySilenceMs) {
        r.verifyGid = null;
        rt[id].progress = null;
        setPhase(r, 'verify-failed', { error: '文件校验没有完成：长时间没有收到校验进度', errorKind: 'timeout' });
        notice('error', games[id].name + ' 文件校验没有完成');
        dirty = true;
      } else if (r.phase === 'installing' && now - rt[id].lastReportAt > T.installSilenceMs) {
        setPhase(r, 'install-failed', { error: '安装没有完成：长时间没有收到安装进度' });
        notice('error', games[id].name + ' 安装没有完成');
        if (installing === id) finishInstall(r);
        dirty = true;
      }
    }
    if (dirty) changed();
  }

  /* ---------- user actions ---------- */

  function newDownloadRecord(g, fresh) {
    var root = L.native.appPath(1);
    var dir = root ? U.joinWin(root, U.safeFolder(g.id)) + '\\' : '';
    var out = U.baseName(g.file || '').replace(/[\\/:*?"<>|]/g, '_');
    if (!out || /^\.+$/.test(out)) out = U.fileNameFromUrl(g.url);
    return {
      gameId: g.id, phase: 'downloading', url: g.url, gid: U.randomGid(),
      dir: dir, out: out, file: dir ? U.joinWin(dir, out) : out,
      userPaused: false, fresh: !!fresh, completed: 0, total: Number(g.size) || 0,
      error: '', createdAt: Date.now(), updatedAt: Date.now()
    };
  }

  function deleteDownloadFiles(r) {
    if (!r.file) return;
    L.native.delfile(r.file);
    // A stale control file would make aria2 resume into the new file.
    if (L.native.fileExists(r.file + '.aria2') !== false) L.native.delfile(r.file + '.aria2');
  }

  var actions = {
    download: function (id) {
      var g = games[id];
      if (!g) return;
      var old = rec(id);
      if (old && old.phase !== 'download-failed') return;
      tasks()[id] = newDownloadRecord(g, false);
      save();
      if (conn.state !== 'online') notice('warn', '下载服务暂未连接，连接后将自动开始下载');
      changed();
      addToDaemon(tasks()[id]);
    },
    pause: function (id) {
      var r = rec(id);
      if (!r || r.phase !== 'downloading') return;
      r.userPaused = true;
      R(id).speed = 0;
      save();
      changed();
      if (conn.state === 'online') aria2.request('aria2.pause', [r.gid]).then(kick, function (e) {
        if (!L.Aria2.isNotFound(e) && e.kind !== 'offline') notice('error', '暂停失败：' + e.message);
        kick();
      });
    },
    resume: function (id) {
      var r = rec(id);
      if (!r || r.phase !== 'downloading') return;
      r.userPaused = false;
      save();
      changed();
      if (conn.state !== 'online') { notice('warn', '下载服务暂未连接，连接后将自动继续'); return; }
      aria2.request('aria2.unpause', [r.gid]).then(kick, function (e) {
        if (L.Aria2.isNotFound(e)) addToDaemon(r);
        else if (e.kind !== 'offline' && !/cannot be unpaused|not paused/i.test(e.message)) notice('error', '继续下载失败：' + e.message);
        kick();
      });
    },
    retryDownload: function (id) {
      var r = rec(id);
      if (!r || r.phase !== 'download-failed') return;
      rpcQuiet('aria2.removeDownloadResult', [r.gid]);
      r.gid = U.randomGid();
      r.userPaused = false;
      setPhase(r, 'downloading', { error: '', errorKind: '', autoRetries: 0, retryAt: 0 });
      changed();
      addToDaemon(r);
    },
    // Download the catalogue's version beside the installed one; the old one stays playable
    // until the new one is complete.
    update: function (id) {
      var r = rec(id), g = games[id];
      if (!r || !g || r.phase !== 'installed' || r.update || g.package !== 'zip') return;
      var exe = exePath(r);
      if (exe && L.native.fileInUse(exe) === true) { notice('error', g.name + ' 正在运行，请先退出游戏再更新'); return; }
      var dir = otherDir(id, r.installDir);
      if (!dir) { notice('error', '无法获取安装目录'); return; }
      if (r.file) L.native.delfile(r.file);
      var d = newDownloadRecord(g, true);
      r.update = { from: r.version || '', to: g.version || '', dir: dir };
      ['url', 'gid', 'dir', 'out', 'file', 'completed', 'total', 'createdAt'].forEach(function (k) { r[k] = d[k]; });
      r.userPaused = false;
      r.fresh = true;
      setPhase(r, 'downloading', { error: '', errorKind: '', autoRetries: 0, retryAt: 0, prevMd5: '' });
      changed();
      addToDaemon(r);
    },
    // Give up an update: the installed version stays as it was.
    cancelUpdate: function (id) {
      var r = rec(id), g = games[id];
      if (!r || !r.update || r.phase === 'installing') return Promise.resolve();
      var gid = r.gid, wasDownloading = r.phase === 'downloading';
      r.phase = 'cancelling';
      changed();
      var done = function () {
        deleteDownloadFiles(r);
        if (r.update.tried) L.native.delfile(r.update.dir);
        delete r.update;
        r.file = '';
        r.verifyGid = null;
        R(id).progress = null;
        setPhase(r, 'installed', { error: '', errorKind: '', retryAt: 0 });
        notice('ok', g ? g.name + ' 的更新已取消' : '更新已取消');
        changed();
      };
      if (!wasDownloading || conn.state !== 'online') { done(); return Promise.resolve(); }
      return letGo(r, gid).then(done);
    },
    // Skip the wait before the next automatic attempt.
    retryNow: function (id) {
      var r = rec(id);
      if (!r || r.phase !== 'downloading' || !r.retryAt) return;
      r.retryAt = 0;
      save();
      changed();
      addToDaemon(r);
    },
    cancel: function (id) {
      var r = rec(id);
      if (!r || (r.phase !== 'downloading' && r.phase !== 'download-failed')) return Promise.resolve();
      var x = R(id);
      x.busy = true;
      changed();
      var gid = r.gid;
      var finish = function () {
        deleteDownloadFiles(r);
        delete tasks()[id];
        delete rt[id];
        save();
        changed();
      };
      if (conn.state !== 'online') { finish(); return Promise.resolve(); }
      r.phase = 'cancelling';
      return letGo(r, gid).then(finish);
    },
    redownload: function (id) {
      var g = games[id], r = rec(id);
      if (!g || !r) return;
      if (installing === id) return;
      deleteDownloadFiles(r);
      var nr = newDownloadRecord(g, true);
      if (r.gotMd5) nr.prevMd5 = r.gotMd5;
      if (r.update) {
        // The installed version's record stays; only the update's download starts over.
        ['url', 'gid', 'dir', 'out', 'file', 'completed', 'total', 'createdAt', 'prevMd5'].forEach(function (k) { r[k] = nr[k]; });
        r.userPaused = false;
        r.fresh = true;
        setPhase(r, 'downloading', { error: '', errorKind: '', autoRetries: 0, retryAt: 0 });
        changed();
        addToDaemon(r);
        return;
      }
      tasks()[id] = nr;
      save();
      changed();
      addToDaemon(tasks()[id]);
    },
    // Stop following a check or an extraction that has gone quiet; it is shown as interrupted, and
    // its reports are still taken if it turns out to be alive.
    stopWaiting: function (id) {
      var r = rec(id), g = games[id];
      if (!r || !g) return;
      if (r.phase === 'verifying') {
        R(id).progress = null;
        setPhase(r, 'verify-failed', { error: '已停止等待校验结果', errorHint: '校验可能仍在后台进行；也可以点“重新校验”再试一次', errorKind: 'abandoned' });
      } else if (r.phase === 'installing') {
        setPhase(r, 'install-failed', { error: '已停止等待安装结果', errorHint: '解压可能仍在后台进行，完成后会自动显示；也可以点“重试安装”', errorKind: 'abandoned' });
        if (installing === id) finishInstall(r);
      } else return;
      changed();
    },
    // Out of sight, work goes on: the launcher keeps running in the tray.
    background: function () { L.native.systemCmd('hideapp'); },
    verify: function (id) {
      var r = rec(id);
      if (!r || ['downloaded', 'verify-failed', 'verified', 'install-failed'].indexOf(r.phase) < 0) return;
      startVerify(id);
    },
    install: function (id) {
      var r = rec(id), g = games[id];
      if (!r || !g) return;
      if (g.package === 'installer') {
        if (r.phase !== 'verified' && r.phase !== 'installed') return;
        if (L.native.fileExists(r.file) === false) { notice('error', '找不到安装程序，请重新下载'); return; }
        if (!L.native.exec(r.file, g.installerParams || '')) { notice('error', '当前环境无法运行安装程序：请在 Lumiq 启动器中打开'); return; }
        setPhase(r, 'installed', { error: '' });
        notice('ok', '已启动 ' + g.name + ' 的安装程序，请按提示完成安装');
        changed();
        return;
      }
      if (r.phase !== 'verified' && r.phase !== 'install-failed') return;
      if (r.phase === 'install-failed') setPhase(r, 'verified', { error: '' });
      enqueueInstall(id);
    },
    play: function (id) {
      var r = rec(id), g = games[id];
      // During an update the installed version plays on, unless the update is required.
      if (!r || !g || (r.phase !== 'installed' && !(r.update && r.installDir && r.phase !== 'cancelling'))) return;
      if (updateRequired(r, g)) { notice('error', g.name + ' 需要先更新到 ' + g.version + ' 才能开始游戏'); return; }
      var exe = exePath(r);
      if (!exe) {
        if (g.package === 'installer') return actions.install(id);
        notice('error', '游戏目录中没有配置启动程序');
        return;
      }
      if (L.native.fileExists(exe) === false) {
        notice('error', '找不到游戏程序 ' + exe + '，请重新安装');
        if (g.package !== 'installer' && !r.update) setPhase(r, 'install-failed', { error: '游戏文件已丢失，请重新安装' });
        changed();
        return;
      }
      if (!L.native.exec(exe, g.params || '')) { notice('error', '当前环境无法启动游戏：请在 Lumiq 启动器中打开'); return; }
      r.lastPlayedAt = Date.now();
      save();
      notice('ok', '正在启动 ' + g.name + '…');
      changed();
    },
    openFolder: function (id) {
      var r = rec(id);
      var target = r ? (r.phase === 'installed' && r.installDir ? (exePath(r) || r.installDir) : r.file) : L.native.appPath(1);
      if (!target) { notice('error', '还没有可以打开的目录'); return; }
      if (!L.native.explore(target)) notice('error', '当前环境无法打开文件夹：请在 Lumiq 启动器中打开');
    },
    web: function (id) {
      var g = games[id];
      if (!g || !g.web) return;
      if (!L.native.openUrl(g.web, 1)) {
        // Outside the launcher: open it in this browser instead.
        try { window.open(g.web, '_blank', 'noopener'); } catch (e) { notice('error', '无法打开网页版'); }
        return;
      }
      notice('ok', '正在游戏浏览器中打开 ' + g.name);
    },
    remove: function (id) {
      var r = rec(id), g = games[id];
      if (!r || !g) return false;
      if (r.phase === 'downloading' || r.phase === 'verifying' || r.phase === 'installing') return false;
      var exe = exePath(r);
      if (r.phase === 'installed' && exe && L.native.fileInUse(exe) === true) {
        notice('error', g.name + ' 正在运行，请先退出游戏再卸载');
        return false;
      }
      var ok = true;
      if (r.installDir && g.package !== 'installer') {
        L.native.delfile(r.installDir);
        if (exe && L.native.fileExists(exe) === true) ok = false;
      }
      if (r.file) {
        L.native.delfile(r.file);
        if (L.native.fileExists(r.file) === true) ok = false;
      }
      if (!ok) {
        notice('error', '部分文件没能删除，它们可能正在被使用。请关闭相关程序后重试');
        changed();
        return false;
      }
      delete tasks()[id];
      delete rt[id];
      installQueue = installQueue.filter(function (q) { return q !== id; });
      save();
      notice('ok', g.name + ' 已删除（文件已移到回收站）');
      changed();
      return true;
    }
  };

  // The catalogue names a lowest version that may still be played.
  function updateRequired(r, g) {
    if (!g.minVersion || g.package !== 'zip') return false;
    return !r.version || cmpVersion(r.version, g.minVersion) < 0;
  }
  function updateAvailable(r, g) {
    if (!r || r.phase !== 'installed' || r.update || g.package !== 'zip' || !g.version) return false;
    return !r.version || cmpVersion(r.version, g.version) !== 0;
  }

  // A game whose program is in one of its folders is installed, record or not: the engine's data,
  // where records live, may have been cleared. Its version is then unknown. Only a page that
  // remembered nothing looks, a few games at a time so that a long list does not hold the page up.
  function findInstalled() {
    if (!L.store.fresh) return;
    var queue = order.slice();
    (function step() {
      var all = tasks(), found = false;
      for (var n = 0; n < 8 && queue.length; n++) {
        var id = queue.shift(), g = games[id];
        if (!g || all[id] || g.package !== 'zip' || !g.exe) continue;
        var dirs = gameDirs(id);
        for (var i = 0; i < dirs.length; i++) {
          if (L.native.fileExists(U.joinWin(dirs[i], g.exe)) === true) {
            all[id] = {
              gameId: id, phase: 'installed', installDir: dirs[i], version: '', file: '', url: g.url, gid: U.randomGid(),
              found: true, error: '', createdAt: Date.now(), updatedAt: Date.now()
            };
            found = true;
            break;
          }
        }
      }
      if (found) { save(); changed(); }
      if (queue.length) setTimeout(step, 16);
    })();
  }

  // A new catalogue from the platform: records stay, whatever the list says.
  function setCatalogue(catalogue) {
    var list = (catalogue && Array.isArray(catalogue.games)) ? catalogue.games : [];
    games = {};
    order = [];
    list.forEach(function (g) {
      if (g && typeof g.id === 'string' && !games[g.id]) { games[g.id] = g; order.push(g.id); }
    });
    changed();
    findInstalled();
  }

  /* ---------- start-up ---------- */

  function init(catalogue) {
    var list = (catalogue && Array.isArray(catalogue.games)) ? catalogue.games : [];
    for (var i = 0; i < list.length; i++) {
      var g = list[i];
      if (!g || typeof g.id !== 'string' || !g.id || typeof g.name !== 'string' || typeof g.url !== 'string' || games[g.id]) {
        if (window.console) console.warn('[catalog] skipped an invalid entry', g);
        continue;
      }
      games[g.id] = g;
      order.push(g.id);
    }

    // A reload keeps the page's session; a new launcher run (whose workers died with the old
    // one) does not.
    var reloaded = false;
    try {
      reloaded = window.sessionStorage.getItem('lumiq.run') === '1';
      window.sessionStorage.setItem('lumiq.run', '1');
    } catch (e) { reloaded = false; }

    // Bring what the previous run left behind back to a state that can move on.
    var all = tasks();
    var verifyAgain = [], installAgain = [];
    for (var id in all) {
      var r = all[id];
      if (!r || typeof r.phase !== 'string') { delete all[id]; continue; }
      // A game missing from this catalogue may come back with the next one: keep its record.
      if (!games[id]) continue;
      r.gameId = id;
      if (r.phase === 'cancelling' && r.update) {
        // An update given up just before the reload: the installed version stays.
        deleteDownloadFiles(r);
        if (r.update.tried) L.native.delfile(r.update.dir);
        delete r.update;
        r.file = '';
        r.phase = 'installed';
        r.error = '';
        r.errorKind = '';
      } else if (r.phase === 'cancelling') { deleteDownloadFiles(r); delete all[id]; continue; }
      // A worker started before a reload may still be running and the page cannot see it:
      // starting another beside it could write into the same folder. Wait for its reports for a
      // bounded time before offering to run it again.
      if (reloaded && (r.phase === 'verifying' || r.phase === 'installing') && !(r.phase === 'installing' && installing)) {
        var xo = R(id);
        xo.orphan = true;
        xo.lastReportAt = Date.now();
        xo.progress = null;
        if (r.phase === 'installing') installing = id;
      } else if (r.phase === 'verifying') {
        r.phase = 'verify-failed';
        r.errorKind = 'interrupted';
        r.error = '文件校验被中断了';
        r.errorHint = '启动器上次退出时校验还没有完成；请点“重新校验”';
      } else if (r.phase === 'installing') {
        r.phase = 'install-failed';
        r.errorKind = 'interrupted';
        r.error = '安装被中断了';
        r.errorHint = '启动器上次退出时解压还没有完成；请点“重试安装”';
      } else if (r.phase === 'downloaded') verifyAgain.push(id);
      else if (r.phase === 'verified' && games[id].package !== 'installer') installAgain.push(id);
      else if (r.phase === 'installed' && games[id].package !== 'installer') {
        var exe = exePath(r);
        if (exe && L.native.fileExists(exe) === false) {
          if (L.native.fileExists(r.file) === false) delete all[id];
          else { r.phase = 'install-failed'; r.error = '游戏文件已丢失，请重新安装'; r.errorKind = ''; r.errorHint = ''; r.errorDetail = ''; }
        }
      }
    }
    save();
    setTimeout(findInstalled, 0);
    verifyAgain.forEach(startVerify);
    installAgain.forEach(enqueueInstall);

    window.addEventListener('pagehide', function () {
      // The daemon is killed right after the launcher closes; pausing makes it write each
      // download's control file now, so the next run resumes where this one stopped.
      if (conn.state === 'online' && downloadingRecords().length) aria2.beacon('aria2.forcePauseAll', []);
    });
    setInterval(watchdog, 1000);
    tick();
  }

  window[MD5_CALLBACK] = onMd5Report;
  window[UNZIP_CALLBACK] = onUnzipReport;

  L.tasks = {
    init: init,
    aria2: aria2,
    setCatalogue: setCatalogue,
    cmpVersion: cmpVersion,
    updateRequired: updateRequired,
    updateAvailable: updateAvailable,
    actions: actions,
    games: function () { return order.map(function (id) { return games[id]; }); },
    game: function (id) { return games[id] || null; },
    record: rec,
    runtime: function (id) { return R(id); },
    conn: conn,
    globalStat: globalStat,
    // Downloads that move data now: not paused, not waiting for a new attempt, daemon reachable.
    transferring: function () {
      if (conn.state !== 'online') return 0;
      var now = Date.now();
      return downloadingRecords().filter(function (r) {
        var x = R(r.gameId);
        return !r.userPaused && !(r.retryAt && r.retryAt > now) && (x.status === 'active' || x.checkpointing);
      }).length;
    },
    hasRunningDownloads: function () {
      return conn.state === 'online' && downloadingRecords().some(function (r) { return !r.userPaused; });
    },
    isQueuedForInstall: function (id) { return installQueue.indexOf(id) >= 0; },
    exePath: exePath,
    onChange: function (fn) { listeners.push(fn); },
    onNotice: function (fn) { noticeListeners.push(fn); },
    retryNow: function () { conn.state = conn.state === 'online' ? 'online' : 'connecting'; changed(); kick(); },
    setSpeedLimit: function (v) {
      L.store.data.settings.speedLimit = String(v || '0');
      save();
      changed();
      if (conn.state !== 'online') return Promise.resolve(false);
      return applySpeedLimit(false);
    },
    speedLimit: function () { return String(L.store.data.settings.speedLimit || '0'); },
    // Pause everything in the daemon (bounded) so control files are written before the launcher
    // ends it. Resolves true when there was something to pause.
    prepareExit: function () {
      if (conn.state !== 'online' || !downloadingRecords().length) return Promise.resolve(false);
      // Bounded: if the launcher does not close after all, the downloads carry on.
      holdUntil = Date.now() + 8000;
      var deadline = Date.now() + 2500;
      function settled() {
        return aria2.request('aria2.tellActive', [['gid']]).then(function (list) {
          if (!list || !list.length || Date.now() > deadline) return true;
          return new Promise(function (res) { setTimeout(res, 100); }).then(settled);
        }, function () { return true; });
      }
      return rpcQuiet('aria2.forcePauseAll', []).then(settled);
    }
  };
})();
