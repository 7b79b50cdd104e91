/*
 * The check of an installed game's files (native_verify) against the list its extraction wrote
 * beside the folder: each file's size and CRC-32 as the package's archive states them. What it
 * finds missing or changed, the repair (see actions.js and install.js) downloads the package
 * again for and rewrites, and nothing else: what the game wrote itself is in no list.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var C = L.taskCore;
  var games = C.games, rec = C.rec, R = C.R, save = C.save, changed = C.changed, notice = C.notice;

  var CALLBACK = 'lumiqOnFilesReport';

  function checkable(r, g) {
    return !!r && !!g && r.phase === 'installed' && !r.update && g.package === 'zip' && !!r.installDir;
  }

  // after: what the check follows ('repair'), for its words.
  function startCheck(id, after) {
    var r = rec(id), g = games[id];
    if (!checkable(r, g) || (r.check && r.check.state === 'checking')) return;
    if (!L.native.has('native_verify')) { notice('error', '当前环境无法校验游戏文件：请在 Lumiq 启动器中打开'); return; }
    var listing = C.listingOf(r.installDir);
    r.check = { state: 'checking', folder: r.installDir, listing: listing, startedAt: Date.now(), after: after || '' };
    R(id).checkProgress = 0;
    save();
    changed();
    L.native.verify(r.installDir, listing, CALLBACK);
  }

  function names(v) { return Array.isArray(v) ? v.filter(function (n) { return typeof n === 'string'; }) : []; }

  function problems(c) { return c.missing.length + c.changed.length + c.unreadable.length + c.refused.length; }

  // What a check found, in a few words.
  function summary(c) {
    var parts = [];
    if (c.missing.length) parts.push(c.missing.length + ' 个文件缺失');
    if (c.changed.length) parts.push(c.changed.length + ' 个文件已改动');
    if (c.unreadable.length) parts.push(c.unreadable.length + ' 个文件无法读取');
    if (c.refused.length) parts.push('清单中 ' + c.refused.length + ' 项指向游戏目录之外，已跳过');
    return parts.join('，');
  }

  var FAILURES = {
    'no-listing': ['没有找到这个游戏安装时的文件清单，无法校验', '文件清单在安装时写下；没有它可以卸载后重新安装'],
    'bad-listing': ['文件清单已损坏，无法校验', '可以卸载后重新安装，安装时会写下新的清单'],
    'unreadable-listing': ['无法读取文件清单', '请确认没有其他程序占用它，然后点“校验游戏文件”再试一次'],
    'bad-path': ['游戏目录的路径无法校验', '请卸载后重新安装']
  };

  window[CALLBACK] = function (rep) {
    if (!rep || typeof rep !== 'object') return;
    var all = C.tasks(), r = null;
    for (var id in all) {
      var c = all[id] && all[id].check;
      // One that a reload cut off still counts when its reports come.
      if (c && (c.state === 'checking' || c.state === 'interrupted') && c.folder === rep.folder && c.listing === rep.listing) r = all[id];
    }
    var g = C.gameOf(r);
    if (!r || !g) return;
    var x = R(r.gameId), code = Number(rep.code), check = r.check;
    check.state = 'checking';
    if (code === 1) x.checkProgress = 0;
    else if (code === 2) {
      var p = U.clampPct(rep.progress);
      if (p != null) x.checkProgress = p;
    } else if (code === 3) {
      var done = {
        state: 'done', at: Date.now(), folder: check.folder, listing: check.listing, files: Number(rep.files) || 0,
        missing: names(rep.missing), changed: names(rep.changed), unreadable: names(rep.unreadable), refused: names(rep.refused)
      };
      r.check = done;
      x.checkProgress = null;
      save();
      if (!problems(done)) notice('ok', g.name + (check.after === 'repair' ? ' 修复完成，' : ' ') + '游戏文件完好（' + done.files + ' 个文件）');
      else notice('error', g.name + (check.after === 'repair' ? ' 修复后仍有问题：' : ' 游戏文件有问题：') + summary(done));
    } else if (code === 500) {
      var words = FAILURES[rep.reason] || ['校验游戏文件时出错了', '请点“校验游戏文件”再试一次'];
      r.check = { state: 'failed', at: Date.now(), folder: check.folder, listing: check.listing, error: words[0], hint: words[1], reason: String(rep.reason || '') };
      x.checkProgress = null;
      save();
      notice('error', g.name + ' 校验失败：' + words[0]);
    }
    changed();
  };

  // What a repair rewrites: the files the last check found missing or changed.
  function repairNames(r) {
    var c = r && r.check;
    return c && c.state === 'done' ? c.missing.concat(c.changed) : [];
  }
  // Why a repair cannot be had, or '': the package on offer must be the version installed.
  function repairBlocker(r, g) {
    if (g.retired) return '平台已不再提供这款游戏，无法重新下载安装包';
    if (!r.version) return '已装版本未知，无法确定平台的安装包是否同一版本；请卸载后重新安装';
    if (r.version !== g.version) return '已装版本 ' + r.version + ' 与平台提供的 ' + g.version + ' 不同；点“更新”会换上完整的新版本';
    return '';
  }

  // A check under way when the launcher went: shown as interrupted until its reports come.
  function interrupted() {
    var all = C.tasks();
    for (var id in all) if (all[id] && all[id].check && all[id].check.state === 'checking') all[id].check.state = 'interrupted';
  }

  Object.assign(C, {
    startCheck: startCheck, checkSummary: summary, checkProblems: problems, repairNames: repairNames,
    repairBlocker: repairBlocker, interruptedChecks: interrupted
  });
})();
