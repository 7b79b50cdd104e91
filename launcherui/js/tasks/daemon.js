/*
 * The download daemon: the connection to aria2, the poll that follows every download, adding
 * downloads to it (again, after a restart) and the speed limit.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var T = L.tuning;
  var C = L.taskCore;
  var aria2 = C.aria2, conn = C.conn, rt = C.rt, globalStat = C.globalStat;
  var tasks = C.tasks, R = C.R, save = C.save, changed = C.changed, notice = C.notice, setPhase = C.setPhase;
  var gameOf = C.gameOf, downloadingRecords = C.downloadingRecords, deleteDownloadFiles = C.deleteDownloadFiles;

  var STATUS_KEYS = ['gid', 'status', 'totalLength', 'completedLength', 'downloadSpeed', 'errorCode', 'errorMessage', 'files', 'followedBy'];
  var pollTimer = null;
  var polling = false;
  var holdUntil = 0;       // while the launcher is closing, leave the daemon's paused downloads alone
  var startedAt = Date.now();
  var everOnline = false;

  // A download that ended in failure also reaches a player whose launcher is in the tray.
  function failed(r) { return { game: r.gameId, tray: '下载失败' }; }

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
  // The launcher's word on its daemon says more than a refused or unanswered call.
  var STATE_WORDS = {
    'port-busy': '端口 51324 被其他程序占用：请关闭占用它的程序，启动器会自动重新连接',
    'restarting': '下载服务多次意外退出，启动器稍后会自动重新启动它',
    'failed': '下载服务（aria2c.exe）无法启动，请重新安装 Lumiq 启动器'
  };
  function offlineWords(err) {
    var said = STATE_WORDS[L.native.daemonState()];
    if (said) return said;
    return err && err.kind === 'auth' ? '下载服务拒绝了启动器的访问，请重新启动 Lumiq 启动器'
      : (err && err.message) || '下载服务没有响应';
  }

  function setOffline(err) {
    var was = conn.state;
    conn.state = 'offline';
    conn.error = offlineWords(err);
    // The next attempt may reach a daemon the launcher started since, with a new secret.
    C.refreshSecret();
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
    var again = false;
    aria2.multicall(calls).then(function (results) {
      var gs = results[0];
      // The daemon answers but refuses our secret: the launcher may have started a new one since;
      // otherwise it is as good as no daemon.
      if (!gs.ok && gs.error.kind === 'auth') {
        if (C.refreshSecret()) again = true; else setOffline(gs.error);
        return;
      }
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
      else { conn.state = 'offline'; conn.error = offlineWords(err); conn.nextRetryAt = Date.now() + T.retryMs; }
    }).then(function () {
      polling = false;
      changed();
      var next = again ? 0 : conn.state === 'connecting' ? 500
        : conn.state !== 'online' ? T.retryMs : (downloadingRecords().length ? nearEnd(T.pollMs) : T.idlePollMs);
      schedule(next);
    });
  }

  // The check waits for the poll that sees a download complete: a download due to end before
  // the next poll is asked again shortly after its expected end instead of up to a poll later.
  function nearEnd(ms) {
    var recs = downloadingRecords();
    for (var i = 0; i < recs.length; i++) {
      var r = recs[i], x = R(r.gameId);
      if (x.status !== 'active' || !(x.speed > 0) || !(r.total > 0)) continue;
      var left = (r.total - r.completed) / x.speed * 1000;
      if (left >= 0 && left < ms) ms = Math.max(T.endPollMs, Math.min(ms, left + T.endPollMs));
    }
    return ms;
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
      // aria2 resumes from what its control file last recorded, saved every few seconds; say so
      // when that is further behind than those seconds explain.
      var slack = Math.max(256 * 1024, total * 0.05, (x.lastRate || 0) * (T.controlSaveMs + 2000) / 1000);
      if (x.resumeFrom - done > slack) {
        r.restartedAt = Date.now();
        r.restartedTo = done;
        notice('warn', gameOf(r).name + ' 没能接着之前的进度下载，已从 ' + U.fmtBytes(done) + ' 处重新开始');
      }
      x.resumeFrom = null;
    }
    if (total > 0) { r.total = total; r.completed = done; }
    x.speed = s.status === 'active' ? (Number(s.downloadSpeed) || 0) : 0;
    if (x.speed > 0) x.lastRate = x.speed;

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
    } else if (s.status === 'paused') {
      if (!r.userPaused && now > holdUntil) rpcQuiet('aria2.unpause', [r.gid]);
    } else if (s.status === 'complete' && !C.ownFileOnly(r.file, s)) {
      // Whatever else the daemon wrote is not the package the catalogue describes.
      x.status = null;
      rpcQuiet('aria2.removeDownloadResult', [r.gid]);
      setPhase(r, 'download-failed', {
        error: '下载服务写入的不是这个游戏的安装包文件', errorHint: '这个下载没有被接受；请重试，如果一直失败，请联系客服',
        errorDetail: 'aria2 报告的文件：' + (s.files || []).map(function (f) { return f.path; }).join('，'),
        errorKind: 'notown', retryAt: 0
      });
      notice('error', gameOf(r).name + ' 下载失败：下载服务写入的文件不对', failed(r));
    } else if (s.status === 'complete') {
      r.completed = r.total = total || r.total;
      x.status = null;
      setPhase(r, 'downloaded', { userPaused: false, autoRetries: 0 });
      rpcQuiet('aria2.removeDownloadResult', [r.gid]);
      notice('ok', gameOf(r).name + ' 下载完成', { game: r.gameId, tray: '下载完成' });
      C.afterDownload(r.gameId);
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
      notice('error', gameOf(r).name + ' 下载失败：' + d.text, failed(r));
    } else if (s.status === 'removed') {
      x.status = null;
      setPhase(r, 'download-failed', { error: '下载已被移除', errorHint: '请点“重试下载”重新开始', errorDetail: '', errorKind: '' });
      rpcQuiet('aria2.removeDownloadResult', [r.gid]);
    }
    save();
  }

  // Removes a download from the daemon and waits (bounded) until aria2 has let go of its file.
  function letGo(r, gid) {
    return rpcQuiet('aria2.forceRemove', [gid]).then(function () {
      var deadline = Date.now() + 4000;
      function check() {
        return aria2.request('aria2.tellStatus', [gid, ['status']]).then(function (s) {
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
    notice('error', gameOf(r).name + ' 下载失败：服务器发送的文件不对', failed(r));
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
      notice('error', gameOf(r).name + ' 无法开始下载', failed(r));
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

  // Pause everything in the daemon (bounded) so control files are written before the launcher
  // ends it. Resolves true when there was something to pause.
  function prepareExit() {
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

  function startDaemon() {
    window.addEventListener('pagehide', function () {
      // The daemon is killed right after the launcher closes; pausing makes it write each
      // download's control file now, so the next run resumes where this one stopped.
      if (conn.state === 'online' && downloadingRecords().length) aria2.beacon('aria2.forcePauseAll', []);
    });
    tick();
  }

  // What the other stages and the start-up call.
  Object.assign(C, {
    kick: kick, setOffline: setOffline, rpcQuiet: rpcQuiet, letGo: letGo, addToDaemon: addToDaemon,
    applySpeedLimit: applySpeedLimit, prepareExit: prepareExit, startDaemon: startDaemon
  });
})();
