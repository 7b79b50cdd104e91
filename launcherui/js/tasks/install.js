/*
 * Installation: the queue of verified packages, unpacked one at a time by the native_unzip
 * worker, and updates, which unpack beside the installed version and replace it only when whole.
 * A downloaded package comes here unchecked: the worker checks its digests as it unpacks.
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
  // A package may unpack to this many times its own size when the catalogue gives no installed size.
  var UNPACK_FACTOR = 20;

  // The list of a game folder's package files (name, size, CRC-32), written by the worker beside
  // the folder once an extraction is whole: what else the folder holds, the game wrote.
  function listingOf(dir) { return dir ? String(dir).replace(/\\+$/, '') + '.files' : ''; }

  // The most the package's files may declare: the catalogue's installed size, else a multiple of
  // the package. The worker also refuses what the drive has no room for.
  function sizeBound(g) {
    if (Number.isSafeInteger(g.installedSize) && g.installedSize > 0) return g.installedSize;
    return Number.isSafeInteger(g.size) && g.size > 0 ? g.size * UNPACK_FACTOR : 0;
  }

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
      var base = C.libraryFor(r);
      if (!base) {
        setPhase(r, 'install-failed', { error: '无法获取安装目录' });
        continue;
      }
      if (L.native.fileExists(r.file) === false) {
        setPhase(r, 'install-failed', { error: '找不到安装包，请重新下载', errorKind: 'missing' });
        continue;
      }
      var target, repair = r.update && Array.isArray(r.update.repair) ? r.update.repair : null;
      if (repair) {
        // Rewritten in place: the named files only, each put in its place once all are whole.
        target = r.installDir;
      } else if (r.update) {
        // An update unpacks into the other of the game's two folders; the one in use stays as it is.
        target = r.update.dir;
        // Whatever an earlier attempt left there goes first.
        L.native.delfile(target);
        L.native.delfile(listingOf(target), true);
        if (r.oldDir === target) delete r.oldDir;
        r.update.tried = true;
      } else {
        target = r.installDir = U.joinWin(base, U.safeFolder(id)) + '\\';
      }
      // A repair's few files are weighed by the worker itself.
      var short = repair ? null : C.spaceShort([{ path: target, bytes: C.unpackSize(g) }]);
      if (short) {
        setPhase(r, 'install-failed', {
          error: '磁盘空间不足，没有开始安装：' + C.spaceWords(short),
          errorHint: C.spaceHint(short, '解压', '重试安装'), errorDetail: '', errorKind: 'nospace'
        });
        C.notice('error', g.name + ' 没有开始安装：磁盘空间不足，' + C.spaceWords(short));
        continue;
      }
      x.progress = 0;
      x.lastReportAt = Date.now();
      C.installing = id;
      setPhase(r, 'installing', { error: '', errorKind: '' });
      // An update takes along what the game wrote into the folder in use (saves, settings); a
      // repair rewrites the files named and nothing else. The worker checks the package's digests
      // as it unpacks and keeps nothing of a wrong one, whether or not a check ran before.
      var opts = repair ? { bound: sizeBound(g), listing: listingOf(target), only: repair } : {
        bound: sizeBound(g), listing: listingOf(target),
        carryFrom: r.update ? r.installDir : '', carryListing: r.update ? listingOf(r.installDir) : ''
      };
      opts.md5 = g.md5 || '';
      opts.sha256 = g.sha256 || '';
      L.native.unzip(r.file, target, CALLBACK, opts);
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
  // The game's other folder, beside the one in use: in the same library, wherever that is.
  function otherDir(id, dir) {
    var d = C.gameDirs(id, dir ? C.libraryOf(dir) || String(dir).replace(/[^\\]+\\?$/, '') : '');
    return d.length ? (dir && C.sameFolder(dir, d[1]) ? d[0] : d[1]) : '';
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
    delete r.check;  // of the version replaced
    setPhase(r, 'installed', { error: '', errorKind: '' });
    // The old folder goes to the Recycle Bin, unless the old version was started meanwhile: it
    // keeps its files until it has ended (see tasks.js and the update action).
    if (old && old !== r.installDir) {
      if (g.exe && L.native.fileInUse(U.joinWin(old, g.exe)) === true) { r.oldDir = old; save(); }
      else { L.native.delfile(old); L.native.delfile(listingOf(old), true); }
    }
    C.dropPackage(r);
    notice('ok', g.name + ' 已更新到 ' + (to || '最新版本'));
    finishInstall(r);
  }

  // The named files are in place; a new check says whether the game is whole now.
  function finishRepair(r, g) {
    var n = r.update.repair.length;
    delete r.update;
    setPhase(r, 'installed', { error: '', errorKind: '' });
    C.dropPackage(r);
    notice('ok', g.name + ' 已重新写入 ' + n + ' 个文件，正在重新校验');
    finishInstall(r);
    C.startCheck(r.gameId, 'repair');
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
      if (r.update && r.update.repair) { finishRepair(r, g); return; }
      if (r.update) { finishUpdate(r, g); return; }
      var exe = exePath(r);
      if (exe && L.native.fileExists(exe) === false) {
        setPhase(r, 'install-failed', { error: '安装包已解压，但没有找到游戏程序 ' + g.exe + '，安装包可能不完整' });
        notice('error', g.name + ' 安装失败');
      } else {
        // A new game is offered a desktop shortcut, once.
        setPhase(r, 'installed', { error: '', errorKind: '', version: g.version || '', offerShortcut: !!exe && L.native.has('native_shortcut') });
        C.dropPackage(r);
        notice('ok', g.name + ' 安装完成，可以开始游戏了');
      }
      finishInstall(r);
    },
    error: function (r, g, x, rep) {
      if (rep.reason === 'mismatch') {
        x.progress = null;
        C.judgeDigests(r, g, rep);
        finishInstall(r);
        return;
      }
      var f = failureWords(r, g, x, rep), short = f.short;
      delete f.short;
      f.errorDetail = '解压程序：' + (rep.msg || '解压失败') + (rep.reason ? '（' + rep.reason + '）' : '') +
        (x.unpacked ? '，已解压 ' + (x.progress || 0) + '%' : '');
      setPhase(r, 'install-failed', f);
      notice('error', g.name + (r.update ? (r.update.repair ? ' 修复失败' : ' 更新失败') : ' 安装失败') + '：' + short);
      finishInstall(r);
    }
  });

  // The worker's reason in the player's words, with what to do. Whatever it had written is gone
  // (the worker removes it), so trying again starts clean.
  function failureWords(r, g, x, rep) {
    var retry = '后点“重试安装”';
    var old = r.update ? (r.update.repair ? '；还没有替换的文件保持原样' : '；旧版本没有改动，仍然可以开始游戏') : '';
    var total = Number(rep.total), free = Number(rep.free);
    switch (rep.reason) {
      case 'disk-full':
        if (total >= 0 && free >= 0 && total > free) {
          return { short: '磁盘空间不足', error: '安装失败：磁盘空间不足，解压需要 ' + U.fmtBytes(total) + '，只剩 ' + U.fmtBytes(free),
            errorHint: '请在安装目录所在的磁盘上腾出至少 ' + U.fmtBytes(total - free) + ' ' + retry + old, errorKind: 'diskfull' };
        }
        return { short: '磁盘空间不足', error: '安装失败：磁盘在解压途中写满了' + (total >= 0 ? '，解压需要 ' + U.fmtBytes(total) : ''),
          errorHint: '请在安装目录所在的磁盘上腾出更多空间' + retry + old, errorKind: 'diskfull' };
      case 'damaged':
        return { short: '安装包已损坏', error: '安装失败：安装包已损坏，其中的文件无法解压',
          errorHint: '请点“重新下载”重新下载安装包' + old, errorKind: 'damaged' };
      case 'too-large':
        return { short: '安装包解压后过大', error: '安装失败：安装包解压后远大于发布的大小，已停止解压以保护磁盘' +
            (total > 0 ? '（声明 ' + U.fmtBytes(total) + '）' : ''),
          errorHint: '安装包可能已损坏或被篡改；请重新下载，如果仍然失败请联系客服' + old, errorKind: 'toolarge' };
      case 'not-archive':
        return { short: '不是 ZIP 压缩包', error: '安装失败：安装包不是可以解压的 ZIP 压缩包',
          errorHint: '下载的文件不是这个游戏的安装包；请重新下载，如果仍然失败请联系客服', errorKind: 'notarchive' };
      case 'unsupported':
        return { short: '压缩方式不受支持', error: '安装失败：安装包使用了启动器不支持的压缩方式或加密',
          errorHint: '请联系客服' + old, errorKind: 'unsupported' };
      case 'missing':
        return { short: '找不到安装包', error: '找不到安装包，请重新下载', errorKind: 'missing' };
      case 'unreadable':
        return { short: '无法读取安装包', error: '安装失败：无法读取安装包',
          errorHint: '请确认没有其他程序占用安装包' + retry };
      case 'in-use':
        return { short: '游戏文件正被使用', error: '安装失败：游戏文件正被其他程序使用',
          errorHint: '请退出正在运行的游戏（或占用这些文件的程序）' + retry + old };
      case 'denied':
        return { short: '安装目录不能写入', error: '安装失败：安装目录不能写入',
          errorHint: '请确认安装目录不是只读、当前用户可以写入' + retry + old };
      case 'no-library':
        return { short: '启动器缺少解压组件', error: '安装失败：启动器缺少解压组件 7z.dll',
          errorHint: '请重新安装 Lumiq 启动器' };
      case 'carry-failed':
        return { short: '存档没能带到新版本', error: '更新失败：游戏的存档和设置没能复制到新版本',
          errorHint: '旧版本和它的存档都没有改动，仍然可以开始游戏；请退出游戏' + retry };
      case 'not-in-package':
        return { short: '安装包中没有要修复的文件', error: '修复失败：重新下载的安装包中没有要修复的文件',
          errorHint: '平台的安装包可能已换过；请点“取消修复”，然后更新或卸载后重新安装', errorKind: 'notinpackage' };
      case 'write-failed':
        return { short: '无法写入游戏文件', error: '安装失败：无法写入游戏文件',
          errorHint: '请确认安装目录可以写入' + retry + old };
    }
    // No reason given: nothing unpacked at all means the archive did not open.
    if (!x.unpacked) {
      return { short: '不是 ZIP 压缩包', error: '安装失败：安装包不是可以解压的 ZIP 压缩包',
        errorHint: '下载的文件不是这个游戏的安装包；请重新下载，如果仍然失败请联系客服', errorKind: 'notarchive' };
    }
    return { short: '解压到一半停止了', error: '安装失败：解压到一半停止了',
      errorHint: '请确认安装目录可以写入、游戏没有在运行' + retry };
  }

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
    cmpVersion: cmpVersion, updateRequired: updateRequired, updateAvailable: updateAvailable,
    listingOf: listingOf
  });
})();
