/*
 * The watchdog: nothing may stay busy forever. A check or an extraction that stops reporting, or a
 * worker from before a reload that never speaks up, ends as failed with a way to try again.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var T = L.tuning;
  var C = L.taskCore;
  var games = C.games, rt = C.rt;
  var tasks = C.tasks, changed = C.changed, notice = C.notice, setPhase = C.setPhase;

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
          if (C.installing === id) C.finishInstall(r);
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
        if (C.installing === id) C.finishInstall(r);
        dirty = true;
      }
    }
    if (dirty) changed();
  }

  C.watchdog = watchdog;
})();
