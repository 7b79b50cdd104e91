/*
 * Installation: the queue of verified packages, unpacked one at a time by the native_unzip
 * worker, and updates, which unpack beside the installed version and replace it only when whole.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var C = L.taskCore;
  var games = C.games, installQueue = C.installQueue;
  var tasks = C.tasks, rec = C.rec, R = C.R, save = C.save, changed = C.changed, notice = C.notice, setPhase = C.setPhase;
  var exePath = C.exePath;

  var CALLBACK = 'lumiqOnUnzipReport';

  function enqueueInstall(id) {
    if (C.installing === id || installQueue.indexOf(id) >= 0) return;
    installQueue.push(id);
    pumpInstall();
  }

  function pumpInstall() {
    while (!C.installing && installQueue.length) {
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
        if (r.oldDir === target) delete r.oldDir;
        r.update.tried = true;
      } else {
        target = r.installDir = U.joinWin(base, U.safeFolder(id)) + '\\';
      }
      x.progress = 0;
      x.lastReportAt = Date.now();
      C.installing = id;
      setPhase(r, 'installing', { error: '', errorKind: '' });
      L.native.unzip(r.file, target, CALLBACK);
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
  function otherDir(id, dir) {
    var d = C.gameDirs(id);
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
    // The old folder goes to the Recycle Bin, unless the old version was started meanwhile: it
    // keeps its files until it has ended (see tasks.js and the update action).
    if (old && old !== r.installDir) {
      if (g.exe && L.native.fileInUse(U.joinWin(old, g.exe)) === true) { r.oldDir = old; save(); }
      else L.native.delfile(old);
    }
    if (r.file) { L.native.delfile(r.file); r.file = ''; save(); }
    notice('ok', g.name + ' 已更新到 ' + (to || '最新版本'));
    finishInstall(r);
  }

  function finishInstall(r) {
    C.installing = null;
    R(r.gameId).progress = null;
    pumpInstall();
  }

  // An extraction we stopped following (or that a reload cut off) may still be running; its
  // reports name its archive and folder.
  function adoptableInstall(rep) {
    var all = tasks();
    for (var id in all) {
      var r = all[id];
      if (r && r.phase === 'install-failed' && C.INTERRUPTED.indexOf(r.errorKind) >= 0 &&
          r.file === rep.filename && unpackDir(r) === rep.outpath) return r;
    }
    return null;
  }

  window[CALLBACK] = C.workerReports({
    busy: 'installing',
    failed: 'install-failed',
    find: function (rep) {
      var r = C.installing ? rec(C.installing) : adoptableInstall(rep);
      // Only the extraction we started is ours; anything else is stale.
      return r && rep.filename === r.file && rep.outpath === unpackDir(r) ? r : null;
    },
    adopted: function (r) { C.installing = r.gameId; },
    progress: function (x, code) { x.unpacked = code === 2; },
    done: function (r, g) {
      if (r.update) { finishUpdate(r, g); return; }
      var exe = exePath(r);
      if (exe && L.native.fileExists(exe) === false) {
        setPhase(r, 'install-failed', { error: '安装包已解压，但没有找到游戏程序 ' + g.exe + '，安装包可能不完整' });
        notice('error', g.name + ' 安装失败');
      } else {
        setPhase(r, 'installed', { error: '', errorKind: '', version: g.version || '' });
        notice('ok', g.name + ' 安装完成，可以开始游戏了');
      }
      finishInstall(r);
    },
    error: function (r, g, x, rep) {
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
  });

  // The catalogue names a lowest version that may still be played.
  function updateRequired(r, g) {
    if (!g.minVersion || g.package !== 'zip') return false;
    return !r.version || cmpVersion(r.version, g.minVersion) < 0;
  }
  function updateAvailable(r, g) {
    if (!r || r.phase !== 'installed' || r.update || g.package !== 'zip' || !g.version) return false;
    return !r.version || cmpVersion(r.version, g.version) !== 0;
  }

  // What the other stages and the start-up call.
  Object.assign(C, {
    enqueueInstall: enqueueInstall, finishInstall: finishInstall, otherDir: otherDir,
    cmpVersion: cmpVersion, updateRequired: updateRequired, updateAvailable: updateAvailable
  });
})();
