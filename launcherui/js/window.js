/*
 * The window's own title bar. Loaded in <head> so that IsZoomed exists before the launcher's
 * first resize notice can arrive.
 */
(function () {
  'use strict';
  var zoomed = false;

  function cmd(word) {
    if (typeof window.native_system_cmd === 'function') {
      try { window.native_system_cmd(word); } catch (e) { /* the launcher answers nothing anyway */ }
    }
  }

  function applyZoom() {
    document.documentElement.classList.toggle('is-zoomed', zoomed);
    var btn = document.getElementById('btn-max');
    if (!btn) return;
    var label = zoomed ? '还原' : '最大化';
    btn.title = label;
    btn.setAttribute('aria-label', label);
    var use = btn.querySelector('use');
    if (use) use.setAttribute('href', zoomed ? '#i-restore' : '#i-max');
  }

  // Called by the launcher after every resize: 1 when the window is maximised, 0 otherwise.
  window.IsZoomed = function (n) {
    zoomed = Number(n) === 1;
    applyZoom();
  };

  function isControl(target) {
    for (var n = target; n && n.nodeType === 1; n = n.parentNode) {
      if (n.id === 'titlebar') return false;
      var tag = n.tagName;
      if (tag === 'BUTTON' || tag === 'INPUT' || tag === 'SELECT' || tag === 'A' || tag === 'TEXTAREA' || n.hasAttribute('data-nodrag')) return true;
    }
    return false;
  }

  function setup() {
    var bar = document.getElementById('titlebar');
    if (!bar) return;
    applyZoom();
    var lastDown = 0, lastX = 0, lastY = 0, handledDouble = 0;

    bar.addEventListener('mousedown', function (e) {
      if (e.button !== 0 || isControl(e.target)) return;
      e.preventDefault();
      var now = Date.now();
      // The move request starts the system's move loop, which can swallow the page's own
      // dblclick: recognise the second press of a double click here.
      if (now - lastDown < 450 && Math.abs(e.screenX - lastX) < 5 && Math.abs(e.screenY - lastY) < 5) {
        lastDown = 0;
        handledDouble = now;
        cmd('maxwindows');
        return;
      }
      lastDown = now;
      lastX = e.screenX;
      lastY = e.screenY;
      cmd('movewindows');
    });
    bar.addEventListener('dblclick', function (e) {
      if (isControl(e.target) || Date.now() - handledDouble < 600) return;
      cmd('maxwindows');
    });

    var btns = bar.querySelectorAll('.win-btn');
    for (var i = 0; i < btns.length; i++) {
      btns[i].addEventListener('click', function () {
        var word = this.getAttribute('data-cmd');
        if (word === 'exitapp' && window.Lumiq && window.Lumiq.tasks) {
          // With work under way the player is asked first (or their remembered answer is used).
          var ask = window.Lumiq.ui && window.Lumiq.ui.askBeforeExit ? window.Lumiq.ui.askBeforeExit() : Promise.resolve('exit');
          ask.then(function (choice) {
            if (choice === 'tray') { cmd('hideapp'); return; }
            if (choice !== 'exit') return;
            // Let the daemon save where each download stands before the launcher ends it; the
            // window goes out of sight at once so the wait is not felt.
            var done = false;
            var go = function () { if (!done) { done = true; cmd('exitapp'); } };
            if (window.Lumiq.tasks.hasRunningDownloads()) cmd('hideapp');
            window.Lumiq.tasks.prepareExit().then(go, go);
            setTimeout(go, 3500);
          });
          return;
        }
        cmd(word);
      });
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', setup);
  else setup();
})();
