/*
 * Messages that reach a player whose launcher is hidden in the tray: a download that finished or
 * failed and a new update also become a balloon of the tray icon, and a click on one opens its
 * game here. The page asks for every such message; the launcher shows the balloon only while its
 * window is hidden (in view, the toast says it).
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var ID = /^[A-Za-z0-9_-]{1,64}$/;

  function setup() {
    L.tasks.onNotice(function (kind, text, about) {
      if (about && about.tray) L.native.notify(about.tray, text, about.game || '');
    });
  }

  // The launcher, after a click on a balloon: the id of the game it was about, as a string.
  window.NotifyClicked = function (id) {
    if (typeof id !== 'string' || !ID.test(id) || !L.tasks.game(id)) return;
    L.noticeLog.close();
    L.ui.showView('library');
    L.library.select(id, true);
  };

  L.trayNotice = { setup: setup };
})();
