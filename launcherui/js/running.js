/*
 * Which installed games run now. The launcher answers whether a process runs a game's program
 * (native_isrunning: the program's file, by its identity, whatever the path's spelling); the page
 * asks every few seconds for each installed game, shows it as running ("运行中"), and "开始游戏"
 * brings the running one forward instead of starting a second copy (tasks' play), unless the
 * catalogue lets the game run more than once (multiInstance).
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var tasks = L.tasks;
  var EVERY = L.tuning.runPollMs || 3000;

  // The program a process of the game's would run: the installed version's; null for none.
  function program(id) {
    var r = tasks.record(id);
    if (!r || !(r.phase === 'installed' || (r.update && r.installDir))) return null;
    return tasks.exePath(r);
  }

  // Asks again now; whether the game's program runs. A launcher that cannot tell (the page in
  // an ordinary browser) runs nothing.
  function check(id) {
    var exe = program(id), x = tasks.runtime(id);
    var now = exe ? L.native.isRunning(exe) === true : false;
    var was = !!x.running;
    x.running = now;
    return was !== now;
  }

  function tick() {
    var any = false;
    tasks.games().forEach(function (g) { if (check(g.id)) any = true; });
    if (any && L.ui) L.ui.renderAll();
  }

  L.running = {
    start: function () { tick(); setInterval(tick, EVERY); },
    check: check,
    is: function (id) { return !!tasks.runtime(id).running; }
  };
})();
