/*
 * The download queue as the daemon holds it: where each waiting download stands, how many run
 * at once, and moving one to the front. Asked only while something waits.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var tasks = L.tasks;
  var state = { at: {}, slots: 0, asking: false };

  function waitingAny() {
    return tasks.games().some(function (g) {
      var r = tasks.record(g.id);
      return r && r.phase === 'downloading' && !r.userPaused && tasks.runtime(g.id).status === 'waiting';
    });
  }

  function ask() {
    if (state.asking || tasks.conn.state !== 'online') return;
    if (!waitingAny()) { state.at = {}; return; }
    state.asking = true;
    var slots = state.slots ? Promise.resolve(null) : tasks.aria2.request('aria2.getGlobalOption', []).then(function (o) {
      state.slots = Number(o && o['max-concurrent-downloads']) || 0;
    }, function () {});
    Promise.all([slots, tasks.aria2.request('aria2.tellWaiting', [0, 1000, ['gid', 'status']])]).then(function (res) {
      var at = {}, n = 0;
      (res[1] || []).forEach(function (s) { if (s.status === 'waiting') at[s.gid] = ++n; });
      state.at = at;
    }, function () {}).then(function () { state.asking = false; });
  }

  // The place of a waiting download (1 is next), or 0 when unknown.
  function position(id) {
    var r = tasks.record(id);
    return (r && state.at[r.gid]) || 0;
  }

  function prioritize(id) {
    var r = tasks.record(id);
    if (!r || r.phase !== 'downloading') return Promise.resolve(false);
    return tasks.aria2.request('aria2.changePosition', [r.gid, 0, 'POS_SET']).then(function () {
      state.asking = false;
      state.slots = state.slots || 0;
      return new Promise(function (res) { ask(); setTimeout(res, 0); });
    }).then(function () {
      L.dialogs.toast('ok', (tasks.game(id) || {}).name + ' 将在下一个空位开始下载');
      return true;
    }, function () { L.dialogs.toast('error', '没能调整下载顺序：下载服务没有响应'); return false; });
  }

  // Every running download paused by the player, or every paused one running again.
  function pauseAll(pause) {
    tasks.games().forEach(function (g) {
      var r = tasks.record(g.id);
      if (!r || r.phase !== 'downloading') return;
      if (pause && !r.userPaused) tasks.actions.pause(g.id);
      else if (!pause && r.userPaused) tasks.actions.resume(g.id);
    });
  }

  L.queue = {
    start: function () { setInterval(ask, 1500); },
    position: position,
    slots: function () { return state.slots; },
    prioritize: prioritize,
    pauseAll: pauseAll
  };
})();
