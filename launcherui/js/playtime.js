/*
 * Play time: from a game's start until its program ends. The launcher starts the program and
 * answers whether its file is in use (the running program holds it); the page asks every few
 * seconds while a game it started may run, and adds the time up when the file is free again.
 * What it last saw is kept in the record, so a launcher closed meanwhile loses at most a few
 * seconds of it.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var tasks = L.tasks;
  var T = L.tuning;
  var EVERY = T.playPollMs || 3000;
  // A program takes a moment to start and hold its file; until then it counts as starting.
  var STARTING = T.playStartMs || 20000;
  var SAVE_EVERY = 30000;

  function tick() {
    var now = Date.now(), any = false;
    tasks.games().forEach(function (g) {
      var r = tasks.record(g.id);
      if (!r || !r.lastPlayedAt) return;
      // A start the page has not followed yet.
      if (!(r.playFrom > 0) || r.lastPlayedAt > r.playFrom) {
        if (r.playOpen && r.playSeenAt) r.playTime = (r.playTime || 0) + Math.max(0, r.playSeenAt - r.playFrom);
        r.playFrom = r.lastPlayedAt;
        r.playSeenAt = r.lastPlayedAt;
        r.playOpen = true;
        any = true;
      }
      if (!r.playOpen) return;
      var exe = tasks.exePath(r);
      var busy = exe ? L.native.fileInUse(exe) : null;
      if (busy === true) {
        if (now - (r.playSavedAt || 0) >= SAVE_EVERY) { r.playSavedAt = now; any = true; }
        r.playSeenAt = now;
        return;
      }
      if (busy === null && !exe) busy = false;
      if (now - r.playFrom < STARTING && busy !== true) return;
      // Ended (or never seen running): what was seen counts.
      r.playTime = (r.playTime || 0) + Math.max(0, r.playSeenAt - r.playFrom);
      r.playOpen = false;
      any = true;
    });
    if (any) { L.store.save(); if (L.ui) L.ui.renderAll(); }
  }

  function fmtPlayTime(ms) {
    var min = Math.floor(ms / 60000);
    if (min < 1) return '不到 1 分钟';
    if (min < 60) return min + ' 分钟';
    var hours = min / 60;
    return (hours < 10 ? Math.round(hours * 10) / 10 : Math.round(hours)) + ' 小时';
  }

  function fmtWhen(t) {
    var d = new Date(t), now = new Date();
    var pad = function (n) { return (n < 10 ? '0' : '') + n; };
    var time = pad(d.getHours()) + ':' + pad(d.getMinutes());
    var day = function (x) { return new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime(); };
    var days = Math.round((day(now) - day(d)) / 86400000);
    if (days === 0) return '今天 ' + time;
    if (days === 1) return '昨天 ' + time;
    if (d.getFullYear() === now.getFullYear()) return (d.getMonth() + 1) + '月' + d.getDate() + '日';
    return d.getFullYear() + '年' + (d.getMonth() + 1) + '月' + d.getDate() + '日';
  }

  // The lines the detail shows: last played and the time played, when there is something to say.
  function lines(r) {
    if (!r || !r.lastPlayedAt) return [];
    var total = (r.playTime || 0) + (r.playOpen ? Math.max(0, (r.playSeenAt || r.playFrom) - r.playFrom) : 0);
    return [['上次游玩', fmtWhen(r.lastPlayedAt)], ['游戏时长', fmtPlayTime(total)]];
  }

  L.playtime = { start: function () { tick(); setInterval(tick, EVERY); }, lines: lines, fmtPlayTime: fmtPlayTime, fmtWhen: fmtWhen };
})();
