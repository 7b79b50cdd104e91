/*
 * What the user can do to a game, one entry a button: each checks the record's phase first, so a
 * click that arrives late does nothing.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var C = L.taskCore;
  var aria2 = C.aria2, conn = C.conn, games = C.games, rt = C.rt, installQueue = C.installQueue;
  var tasks = C.tasks, rec = C.rec, R = C.R, save = C.save, changed = C.changed, notice = C.notice, setPhase = C.setPhase;
  var exePath = C.exePath, deleteDownloadFiles = C.deleteDownloadFiles;
  var spaceShort = C.spaceShort, spaceWords = C.spaceWords, spaceHint = C.spaceHint;
  var kick = C.kick, rpcQuiet = C.rpcQuiet, letGo = C.letGo, addToDaemon = C.addToDaemon;

  function newDownloadRecord(g, fresh) {
    var root = L.native.appPath(1);
    var dir = root ? U.joinWin(root, U.safeFolder(g.id)) + '\\' : '';
    var out = U.baseName(g.file || '').replace(/[\\/:*?"<>|]/g, '_');
    if (!out || /^\.+$/.test(out)) out = U.fileNameFromUrl(g.url);
    return {
      gameId: g.id, phase: 'downloading', url: g.url, gid: U.randomGid(),
      dir: dir, out: out, file: dir ? U.joinWin(dir, out) : out, library: C.installLibrary(),
      userPaused: false, fresh: !!fresh, completed: 0, total: Number(g.size) || 0,
      error: '', createdAt: Date.now(), updatedAt: Date.now()
    };
  }

  // What a download still has to write and, for a zip, what unpacking it will take beside it.
  function downloadShort(g, r, unpackInto) {
    var have = r.file ? L.native.folderSize(r.file) || 0 : 0;
    return spaceShort([
      { path: r.dir, bytes: (Number(g.size) || 0) - have },
      { path: unpackInto, bytes: C.unpackSize(g) }
    ]);
  }
  // A download that would not fit does not start: the record says what is missing.
  function refuseDownload(r, g, short) {
    var words = spaceWords(short);
    setPhase(r, 'download-failed', {
      error: '磁盘空间不足，没有开始下载：' + words,
      errorHint: spaceHint(short, g.package === 'zip' ? '下载和安装共' : '下载', '重试下载'),
      errorDetail: '', errorKind: 'nospace', retryAt: 0
    });
    notice('error', g.name + ' 没有开始下载：磁盘空间不足，' + words);
    changed();
  }
  function installBase(id, r) {
    var base = C.libraryFor(r);
    return base ? U.joinWin(base, U.safeFolder(id)) + '\\' : '';
  }

  var actions = {
    download: function (id) {
      var g = games[id];
      if (!g) return;
      var old = rec(id);
      if (old && old.phase !== 'download-failed') return;
      var r = tasks()[id] = newDownloadRecord(g, false);
      save();
      var short = downloadShort(g, r, installBase(id, r));
      if (short) { refuseDownload(r, g, short); return; }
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
      var short = downloadShort(games[id] || {}, r, r.update ? r.update.dir : installBase(id, r));
      if (short) { refuseDownload(r, games[id] || {}, short); return; }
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
      var dir = C.otherDir(id, r.installDir);
      if (!dir) { notice('error', '无法获取安装目录'); return; }
      // The update unpacks into the other folder, where the previous version may still run.
      if (g.exe && L.native.fileInUse(U.joinWin(dir, g.exe)) === true) { notice('error', g.name + ' 的旧版本正在运行，请先退出游戏再更新'); return; }
      var d = newDownloadRecord(g, true);
      var short = downloadShort(g, d, dir);
      if (short) { notice('error', g.name + ' 无法更新：磁盘空间不足，' + spaceWords(short)); return; }
      // A kept package of the installed version is of no use once the update is on its way.
      deleteDownloadFiles(r);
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
      var gid = r.gid, wasDownloading = r.phase === 'downloading', repair = !!r.update.repair;
      r.phase = 'cancelling';
      changed();
      var done = function () {
        deleteDownloadFiles(r);
        // A repair's folder is the installed game's own.
        if (r.update.tried && !r.update.repair) L.native.delfile(r.update.dir, true);
        delete r.update;
        r.file = '';
        r.verifyGid = null;
        R(id).progress = null;
        setPhase(r, 'installed', { error: '', errorKind: '', retryAt: 0 });
        notice('ok', (g ? g.name + ' 的' : '') + (repair ? '修复已取消' : '更新已取消'));
        changed();
      };
      if (!wasDownloading || conn.state !== 'online') { done(); return Promise.resolve(); }
      return letGo(r, gid).then(done);
    },
    cancelRepair: function (id) { return actions.cancelUpdate(id); },
    // Check the installed files against the list their package's extraction wrote.
    checkFiles: function (id) { C.startCheck(id); },
    // Download the installed version's package again and rewrite only what the last check found
    // missing or changed; the game plays on meanwhile, and what it wrote stays as it is.
    repair: function (id) {
      var r = rec(id), g = games[id];
      if (!r || !g || r.phase !== 'installed' || r.update || g.package !== 'zip') return;
      var names = C.repairNames(r);
      if (!names.length) return;
      var why = C.repairBlocker(r, g);
      if (why) { notice('error', g.name + ' 无法修复：' + why); return; }
      var exe = exePath(r);
      if (exe && L.native.fileInUse(exe) === true) { notice('error', g.name + ' 正在运行，请先退出游戏再修复'); return; }
      var d = newDownloadRecord(g, true);
      // The files it rewrites are weighed by the worker, which refuses what does not fit.
      var short = spaceShort([{ path: d.dir, bytes: Number(g.size) || 0 }]);
      if (short) { notice('error', g.name + ' 无法修复：磁盘空间不足，' + spaceWords(short)); return; }
      deleteDownloadFiles(r);
      r.update = { from: r.version, to: r.version, dir: r.installDir, repair: names };
      ['url', 'gid', 'dir', 'out', 'file', 'completed', 'total', 'createdAt'].forEach(function (k) { r[k] = d[k]; });
      r.userPaused = false;
      r.fresh = true;
      setPhase(r, 'downloading', { error: '', errorKind: '', autoRetries: 0, retryAt: 0, prevMd5: '' });
      changed();
      addToDaemon(r);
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
      if (C.installing === id) return;
      deleteDownloadFiles(r);
      var nr = newDownloadRecord(g, true);
      if (r.gotMd5) nr.prevMd5 = r.gotMd5;
      var short = downloadShort(g, nr, r.update ? r.update.dir : installBase(id, nr));
      if (r.update) {
        // The installed version's record stays; only the update's download starts over.
        ['url', 'gid', 'dir', 'out', 'file', 'completed', 'total', 'createdAt', 'prevMd5'].forEach(function (k) { r[k] = nr[k]; });
        r.userPaused = false;
        r.fresh = true;
        if (short) { refuseDownload(r, g, short); return; }
        setPhase(r, 'downloading', { error: '', errorKind: '', autoRetries: 0, retryAt: 0 });
        changed();
        addToDaemon(r);
        return;
      }
      tasks()[id] = nr;
      save();
      if (short) { refuseDownload(nr, g, short); return; }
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
        if (C.installing === id) C.finishInstall(r);
      } else return;
      changed();
    },
    // Out of sight, work goes on: the launcher keeps running in the tray.
    background: function () { L.native.systemCmd('hideapp'); },
    verify: function (id) {
      var r = rec(id);
      if (!r || ['downloaded', 'verify-failed', 'verified', 'install-failed'].indexOf(r.phase) < 0) return;
      C.startVerify(id);
    },
    install: function (id) {
      var r = rec(id), g = games[id];
      if (!r || !g) return;
      if (g.package === 'installer') {
        if (r.phase !== 'verified' && r.phase !== 'installed') return;
        if (L.native.fileExists(r.file) === false) { notice('error', '找不到安装程序，请重新下载'); return; }
        if (!L.native.exec(r.file, g.installerParams || '')) { notice('error', '当前环境无法运行安装程序：请在 Lumiq 启动器中打开'); return; }
        setPhase(r, 'installed', { error: '' });
        R(id).exeMissing = false;
        notice('ok', '已启动 ' + g.name + ' 的安装程序，请按提示完成安装');
        changed();
        return;
      }
      if (r.phase !== 'verified' && r.phase !== 'install-failed') return;
      if (r.phase === 'install-failed') setPhase(r, 'verified', { error: '' });
      C.enqueueInstall(id);
    },
    play: function (id) {
      var r = rec(id), g = games[id];
      // During an update the installed version plays on, unless the update is required.
      if (!r || !g || (r.phase !== 'installed' && !(r.update && r.installDir && r.phase !== 'cancelling'))) return;
      if (C.updateRequired(r, g)) { notice('error', g.name + ' 需要先更新到 ' + g.version + ' 才能开始游戏'); return; }
      var exe = exePath(r);
      if (!exe) {
        if (g.package === 'installer') return actions.install(id);
        notice('error', '游戏目录中没有配置启动程序');
        return;
      }
      if (L.native.fileExists(exe) === false && g.package === 'installer') {
        // An installer closed before it had finished: running it again is the way out.
        R(id).exeMissing = true;
        notice('error', '找不到游戏程序 ' + exe + '，安装可能没有完成：请重新运行安装程序');
        changed();
        return;
      }
      if (L.native.fileExists(exe) === false) {
        notice('error', '找不到游戏程序 ' + exe + '，请重新安装');
        if (g.package !== 'installer' && !r.update) setPhase(r, 'install-failed', { error: '游戏文件已丢失，请重新安装' });
        changed();
        return;
      }
      // One copy at a time, unless the catalogue says the game runs more than once: the one
      // running comes forward.
      if (!g.multiInstance && L.running && (L.running.check(id), L.running.is(id))) {
        L.native.showRunning(exe);
        notice('ok', g.name + ' 正在运行');
        changed();
        return;
      }
      if (!L.native.exec(exe, g.params || '')) { notice('error', '当前环境无法启动游戏：请在 Lumiq 启动器中打开'); return; }
      r.lastPlayedAt = Date.now();
      save();
      notice('ok', '正在启动 ' + g.name + '…');
      changed();
    },
    // A shortcut on the desktop that starts the game through the launcher.
    shortcut: function (id) {
      var r = rec(id), g = games[id];
      if (!r || !g) return;
      if (r.offerShortcut) { delete r.offerShortcut; save(); }
      var exe = exePath(r);
      if (!exe || !(r.phase === 'installed' || (r.update && r.installDir))) { changed(); return; }
      if (!L.native.has('native_shortcut')) { notice('error', '当前环境无法创建快捷方式：请在 Lumiq 启动器中打开'); changed(); return; }
      var made = L.native.shortcut(id, g.name, exe);
      if (made) notice('ok', '已在桌面创建 ' + g.name + ' 的快捷方式');
      else notice('error', '没能在桌面创建 ' + g.name + ' 的快捷方式');
      changed();
    },
    dismissShortcut: function (id) {
      var r = rec(id);
      if (r && r.offerShortcut) { delete r.offerShortcut; save(); changed(); }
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
      var ok = true, uninstalled = false;
      if (r.installDir && g.package !== 'installer') {
        // The game's folders may hold what the game wrote: they go to the Recycle Bin.
        if (r.oldDir && !(g.exe && L.native.fileInUse(U.joinWin(r.oldDir, g.exe)) === true)) {
          L.native.delfile(r.oldDir);
          L.native.delfile(C.listingOf(r.oldDir), true);
        }
        L.native.delfile(r.installDir);
        L.native.delfile(C.listingOf(r.installDir), true);
        if (exe && L.native.fileExists(exe) === true) ok = false;
        else if ((L.native.folderSize(r.installDir) || 0) > 0) ok = false;
        uninstalled = r.phase === 'installed';
      }
      if (r.file) {
        deleteDownloadFiles(r);
        if (L.native.fileExists(r.file) === true) ok = false;
      }
      if (!ok) {
        notice('error', '部分文件没能删除，它们可能正在被使用。请关闭相关程序后重试');
        changed();
        return false;
      }
      delete tasks()[id];
      delete rt[id];
      var queued = installQueue.indexOf(id);
      if (queued >= 0) installQueue.splice(queued, 1);
      save();
      notice('ok', uninstalled ? g.name + ' 已卸载（游戏文件已移到回收站）' : g.name + ' 的安装包已删除');
      changed();
      return true;
    }
  };

  C.actions = actions;
})();
