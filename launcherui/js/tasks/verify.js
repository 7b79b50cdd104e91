/*
 * The check of a finished download against the catalogue's digest: by the native_md5 worker for
 * installers and when the player asks for it, by the unpacking itself for zip packages.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var C = L.taskCore;
  var games = C.games;
  var tasks = C.tasks, rec = C.rec, R = C.R, changed = C.changed, notice = C.notice, setPhase = C.setPhase, gameOf = C.gameOf;

  var CALLBACK = 'lumiqOnMd5Report';
  var EMPTY_MD5 = 'D41D8CD98F00B204E9800998ECF8427E';
  var verifySeq = 0;

  function startVerify(id) {
    var r = rec(id), g = games[id];
    if (!r || !g) return;
    var x = R(id);
    // The catalogue leaves such entries out; a game that still lacks a digest is never unpacked or run.
    if (!g.md5) {
      setPhase(r, 'verify-failed', {
        error: g.package === 'installer' ? '游戏目录中没有这个安装程序的校验值，不会运行它' : '游戏目录中没有这个安装包的校验值，不会安装它',
        errorHint: '请联系客服', errorKind: 'unavailable'
      });
      changed();
      return;
    }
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
    // With a SHA-256 in the catalogue the worker computes it in the same pass.
    L.native.md5(r.file, r.verifyGid, CALLBACK, g.sha256 ? 'sha256' : '');
  }

  // A zip package's download goes to the unpacking at once: its worker computes the digests
  // from the archive as it unpacks and keeps nothing unless they match, so the check costs no
  // pass of its own. Installers, which are run rather than unpacked, are checked first, and so
  // is a package without a digest (which the check refuses).
  function afterDownload(id) {
    var r = rec(id), g = games[id];
    if (!r || !g) return;
    if (g.package === 'installer' || !g.md5 || !L.native.has('native_unzip')) { startVerify(id); return; }
    setPhase(r, 'verified', { error: '', errorKind: '' });
    C.enqueueInstall(id);
  }

  // The digests a worker found against the catalogue's (the check's report, or the unpacking's
  // when it refused the archive): verified, or why not in the player's words.
  function judgeDigests(r, g, rep) {
    var got = String(rep.md5 || '').toUpperCase();
    var want = String(g.md5).toUpperCase();
    // Both digests must match when the catalogue gives both; a report without the second
    // one checked nothing more.
    if (got === want && g.sha256) {
      var gotSha = String(rep.sha256 || '').toUpperCase(), wantSha = String(g.sha256).toUpperCase();
      if (gotSha !== wantSha) {
        setPhase(r, 'verify-failed', gotSha ? {
          error: '文件校验未通过：下载的文件与发布的版本不一致，可能已损坏或被篡改',
          errorHint: '请重新下载',
          errorDetail: '文件的 SHA-256 ' + gotSha + '，应为 ' + wantSha,
          errorKind: 'mismatch', gotMd5: got
        } : {
          error: '文件校验失败：没有得到文件的 SHA-256 校验值', errorHint: '请点“重新校验”再试一次', errorKind: 'report'
        });
        notice('error', g.name + ' 文件校验未通过');
        return;
      }
    }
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
  }

  function afterVerified(r) {
    var g = gameOf(r);
    if (g && g.package !== 'installer') C.enqueueInstall(r.gameId);
  }

  window[CALLBACK] = C.workerReports({
    busy: 'verifying',
    failed: 'verify-failed',
    find: function (rep) {
      var all = tasks(), r = null;
      for (var id in all) if (all[id] && all[id].verifyGid === rep.gid) r = all[id];
      return r;
    },
    done: function (r, g, x, rep) {
      x.progress = null;
      judgeDigests(r, g, rep);
    },
    error: function (r, g, x, rep) {
      x.progress = null;
      setPhase(r, 'verify-failed', { error: '文件校验失败：' + (rep.msg || '校验程序报告了错误'), errorKind: 'report' });
      notice('error', g.name + ' 文件校验失败');
    }
  });

  C.startVerify = startVerify;
  C.afterDownload = afterDownload;
  C.judgeDigests = judgeDigests;
})();
