/*
 * The page's tasks: the catalogue the records belong to, bringing what the previous run left
 * behind back to a state that can move on, and the API the rest of the page uses. The stages
 * themselves live in js/tasks/ and are loaded before this file.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var C = L.taskCore;
  var conn = C.conn, games = C.games, order = C.order;
  var tasks = C.tasks, rec = C.rec, R = C.R, save = C.save, changed = C.changed, exePath = C.exePath;
  var downloadingRecords = C.downloadingRecords, deleteDownloadFiles = C.deleteDownloadFiles;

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
        var dirs = [];
        C.libraries().forEach(function (lib) { dirs = dirs.concat(C.gameDirs(id, lib)); });
        for (var i = 0; i < dirs.length; i++) {
          if (L.native.fileExists(U.joinWin(dirs[i], g.exe)) === true) {
            all[id] = {
              gameId: id, phase: 'installed', installDir: dirs[i], version: '', file: '', url: g.url, gid: U.randomGid(),
              found: true, error: '', createdAt: Date.now(), updatedAt: Date.now()
            };
            L.store.data.known[id] = g;
            found = true;
            break;
          }
        }
      }
      if (found) { save(); changed(); }
      if (queue.length) setTimeout(step, 16);
    })();
  }

  // Each game with a record keeps the catalogue entry it was last offered with, so that what is
  // on disk stays playable and removable after the platform stops listing it. A game no longer
  // offered is shown from that entry at the version installed, with nothing to download.
  var generation = 0;
  function keepOffered() {
    var all = tasks(), known = L.store.data.known;
    if (!known || typeof known !== 'object') known = L.store.data.known = {};
    for (var id in known) if (!all[id]) delete known[id];
    for (id in all) {
      var r = all[id];
      if (!r || typeof r.phase !== 'string') continue;
      if (games[id] && !games[id].retired) { known[id] = games[id]; continue; }
      if (games[id]) continue;
      var was = known[id] && typeof known[id] === 'object' ? known[id] : { name: r.name || id, package: 'zip' };
      var g = {};
      for (var k in was) if (k !== 'web' && k !== 'minVersion' && Object.prototype.hasOwnProperty.call(was, k)) g[k] = was[k];
      g.id = id;
      if (typeof g.name !== 'string' || !g.name) g.name = id;
      if (typeof g.url !== 'string') g.url = r.url || '';
      g.version = r.version || '';
      g.retired = true;
      games[id] = g;
      order.push(id);
    }
    generation++;
  }

  // An update the platform offers for an installed game is said once per version: in the window,
  // and as a tray balloon while the launcher is hidden. The updates a start finds are on show in
  // the library already (`quiet`).
  function tellUpdates(quiet) {
    var all = tasks();
    for (var id in all) {
      var r = all[id], g = games[id];
      if (!g || g.retired || !C.updateAvailable(r, g) || r.updateSeen === g.version) continue;
      r.updateSeen = g.version;
      if (!quiet) C.notice('info', g.name + ' 可更新到 ' + g.version, { game: id, tray: '有可用更新' });
    }
  }

  // A new catalogue from the platform: records stay, whatever the list says.
  function setCatalogue(catalogue) {
    var list = (catalogue && Array.isArray(catalogue.games)) ? catalogue.games : [];
    for (var k in games) delete games[k];
    order.length = 0;
    list.forEach(function (g) {
      if (g && typeof g.id === 'string' && !games[g.id]) { games[g.id] = g; order.push(g.id); }
    });
    keepOffered();
    tellUpdates(false);
    save();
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
    keepOffered();

    // A reload keeps the page's session; a new launcher run (whose workers died with the old
    // one) does not.
    var reloaded = false;
    try {
      reloaded = window.sessionStorage.getItem('lumiq.run') === '1';
      window.sessionStorage.setItem('lumiq.run', '1');
    } catch (e) { reloaded = false; }

    // Bring what the previous run left behind back to a state that can move on.
    C.interruptedChecks();
    var all = tasks();
    var verifyAgain = [], installAgain = [];
    for (var id in all) {
      var r = all[id];
      if (!r || typeof r.phase !== 'string') { delete all[id]; continue; }
      // A game missing from this catalogue may come back with the next one: keep its record.
      if (!games[id]) continue;
      r.gameId = id;
      if (r.phase === 'cancelling' && r.update) {
        // An update given up just before the reload: the installed version stays. A repair's
        // folder is the installed one.
        deleteDownloadFiles(r);
        if (r.update.tried && !r.update.repair) L.native.delfile(r.update.dir, true);
        delete r.update;
        r.file = '';
        r.phase = 'installed';
        r.error = '';
        r.errorKind = '';
      } else if (r.phase === 'cancelling') { deleteDownloadFiles(r); delete all[id]; continue; }
      // A worker started before a reload may still be running and the page cannot see it:
      // starting another beside it could write into the same folder. Wait for its reports for a
      // bounded time before offering to run it again.
      if (reloaded && (r.phase === 'verifying' || r.phase === 'installing') && !(r.phase === 'installing' && C.installing)) {
        var xo = R(id);
        xo.orphan = true;
        xo.lastReportAt = Date.now();
        xo.progress = null;
        if (r.phase === 'installing') C.installing = id;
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
        // The version an update replaced while it ran: its folder goes once it has ended.
        if (r.oldDir && r.oldDir !== r.installDir && games[id].exe &&
            L.native.fileInUse(U.joinWin(r.oldDir, games[id].exe)) !== true) {
          L.native.delfile(r.oldDir);
          delete r.oldDir;
        }
        var exe = exePath(r);
        if (exe && L.native.fileExists(exe) === false) {
          if (L.native.fileExists(r.file) === false) delete all[id];
          else { r.phase = 'install-failed'; r.error = '游戏文件已丢失，请重新安装'; r.errorKind = ''; r.errorHint = ''; r.errorDetail = ''; }
        }
      }
    }
    tellUpdates(true);
    save();
    setTimeout(findInstalled, 0);
    verifyAgain.forEach(C.afterDownload);
    installAgain.forEach(C.enqueueInstall);
    setInterval(C.watchdog, 1000);
    C.startDaemon();
  }

  L.tasks = {
    init: init,
    aria2: C.aria2,
    setCatalogue: setCatalogue,
    cmpVersion: C.cmpVersion,
    updateRequired: C.updateRequired,
    updateAvailable: C.updateAvailable,
    // The check of an installed game's files: what it found and whether "修复" can mend it.
    checkProblems: C.checkProblems,
    checkSummary: C.checkSummary,
    repairNames: C.repairNames,
    repairBlocker: C.repairBlocker,
    actions: C.actions,
    // A game no longer offered leaves the list with its record (uninstalled).
    games: function () {
      var out = [];
      for (var i = 0; i < order.length; i++) { var g = games[order[i]]; if (!g.retired || rec(g.id)) out.push(g); }
      return out;
    },
    // Grows with every new catalogue: views built from the previous one build themselves again.
    generation: function () { return generation; },
    game: function (id) { var g = games[id]; return g && (!g.retired || rec(id)) ? g : null; },
    record: rec,
    runtime: function (id) { return R(id); },
    conn: conn,
    globalStat: C.globalStat,
    // Downloads that move data now: not paused, not waiting for a new attempt, daemon reachable.
    transferring: function () {
      if (conn.state !== 'online') return 0;
      var now = Date.now();
      return downloadingRecords().filter(function (r) {
        var x = R(r.gameId);
        return !r.userPaused && !(r.retryAt && r.retryAt > now) && x.status === 'active';
      }).length;
    },
    hasRunningDownloads: function () {
      return conn.state === 'online' && downloadingRecords().some(function (r) { return !r.userPaused; });
    },
    // What closing the launcher would stop: downloads that run, checks and installs under way.
    workInHand: function () {
      var all = tasks(), out = { downloads: 0, installs: 0 };
      if (conn.state === 'online') out.downloads = downloadingRecords().filter(function (r) { return !r.userPaused; }).length;
      for (var id in all) {
        var r = all[id];
        if (r && games[id] && ['downloaded', 'verifying', 'installing'].indexOf(r.phase) >= 0) out.installs++;
        else if (r && games[id] && r.phase === 'verified' && games[id].package !== 'installer') out.installs++;
      }
      return out;
    },
    isQueuedForInstall: function (id) { return C.installQueue.indexOf(id) >= 0; },
    libraries: C.libraries,
    defaultLibrary: C.defaultLibrary,
    installLibrary: C.installLibrary,
    libraryOf: C.libraryOf,
    sameFolder: C.sameFolder,
    exePath: exePath,
    onChange: function (fn) { C.listeners.push(fn); },
    onNotice: function (fn) { C.noticeListeners.push(fn); },
    retryNow: function () { conn.state = conn.state === 'online' ? 'online' : 'connecting'; changed(); C.kick(); },
    setSpeedLimit: function (v) {
      L.store.data.settings.speedLimit = String(v || '0');
      save();
      changed();
      if (conn.state !== 'online') return Promise.resolve(false);
      return C.applySpeedLimit(false);
    },
    speedLimit: function () { return String(L.store.data.settings.speedLimit || '0'); },
    // Pauses every download so its control file is written before the launcher ends the daemon.
    prepareExit: C.prepareExit
  };
})();
