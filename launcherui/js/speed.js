/*
 * Speeds as the player reads them: each download's speed over the last seconds, so that the
 * figure and the time left hold steady under a speed limit (the daemon's own figure swings from
 * one second to the next and starts with a burst), and a total that is the sum of the rows.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var tasks = L.tasks;
  var WINDOW = 8000;   // the bytes that arrived over the last seconds, over the time they took
  var smooth = {};     // id -> bytes per second
  var samples = {};    // id -> [[time, completed bytes], ...]

  function step() {
    var keep = {}, now = Date.now();
    tasks.games().forEach(function (g) {
      var r = tasks.record(g.id), x = tasks.runtime(g.id);
      if (!r || r.phase !== 'downloading' || r.userPaused || x.status !== 'active') return;
      keep[g.id] = true;
      var list = samples[g.id] || (samples[g.id] = []);
      var done = r.completed || 0;
      // Bytes counted again from less (a restart from scratch) begin a new window.
      if (list.length && done < list[list.length - 1][1]) list.length = 0;
      list.push([now, done]);
      while (list.length > 2 && now - list[1][0] >= WINDOW) list.shift();
      var span = now - list[0][0];
      smooth[g.id] = span >= 1500 ? (done - list[0][1]) * 1000 / span : (x.speed || 0);
    });
    for (var id in samples) if (!keep[id]) { delete samples[id]; delete smooth[id]; }
  }

  L.speed = {
    start: function () { setInterval(step, L.tuning.pollMs || 1000); },
    of: function (id) { return smooth[id] || 0; },
    total: function () { var t = 0; for (var id in smooth) t += smooth[id]; return t; }
  };
})();
