/*
 * Reports from the two workers the page starts, the check (native_md5) and the extraction
 * (native_unzip). Both speak alike: 1 started, 2 progress, 3 done, 500 failed. The stage says
 * which record a report belongs to and what done and failed mean for it.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var C = L.taskCore;

  // stage: { busy, failed: phases; find(rep) -> record or null; progress(x, code)?;
  //          done(r, g, x, rep); error(r, g, x, rep) }
  C.workerReports = function (stage) {
    return function (rep) {
      if (!rep || typeof rep !== 'object') return;
      var r = stage.find(rep);
      if (!r) return;   // stale or foreign report
      // A worker we stopped following (or that a reload cut off) still reports: follow it again.
      if (r.phase === stage.failed && C.INTERRUPTED.indexOf(r.errorKind) >= 0) {
        if (stage.adopted) stage.adopted(r);
        C.setPhase(r, stage.busy, { error: '', errorKind: '' });
      }
      if (r.phase !== stage.busy || !C.gameOf(r)) return;
      var g = C.gameOf(r), x = C.R(r.gameId);
      x.lastReportAt = Date.now();
      x.orphan = false;
      var code = Number(rep.code);
      if (code === 1) {
        x.progress = 0;
      } else if (code === 2) {
        var p = U.clampPct(rep.progress);
        if (p != null) x.progress = p;
      }
      if ((code === 1 || code === 2) && stage.progress) stage.progress(x, code);
      else if (code === 3) stage.done(r, g, x, rep);
      else if (code === 500) stage.error(r, g, x, rep);
      C.changed();
    };
  };
})();
