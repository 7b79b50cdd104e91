/*
 * The notification list: everything the toasts said, to read later (a toast is gone after a few
 * seconds, and many at once make way for each other), kept across runs. The bell in the title bar
 * counts what has not been read; a message about a game leads to it.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var h = U.h;
  var MAX = 60;
  var $ = function (id) { return document.getElementById(id); };
  var panel = null;

  function items() {
    var d = L.store.data;
    if (!Array.isArray(d.notices)) d.notices = [];
    return d.notices;
  }

  // The game a message is about: the longest name it holds.
  function gameIn(text) {
    var best = null;
    L.tasks.games().forEach(function (g) { if (g.name && text.indexOf(g.name) >= 0 && (!best || g.name.length > best.name.length)) best = g; });
    return best;
  }

  function add(kind, text) {
    var g = gameIn(text);
    var list = items();
    list.push({ kind: kind, text: text, at: Date.now(), game: g ? g.id : null, read: false });
    if (list.length > MAX) list.splice(0, list.length - MAX);
    L.store.save();
    render();
  }

  function unread() { return items().filter(function (n) { return !n.read; }).length; }

  function render() {
    var n = unread(), badge = $('notice-badge'), btn = $('btn-notices');
    badge.hidden = !n;
    U.setText(badge, n > 99 ? '99+' : n);
    btn.setAttribute('aria-label', n ? '通知（' + n + ' 条未读）' : '通知');
    if (panel) fill();
  }

  function when(t) {
    var d = new Date(t), pad = function (x) { return (x < 10 ? '0' : '') + x; };
    var today = new Date().toDateString() === d.toDateString();
    return (today ? '' : (d.getMonth() + 1) + '月' + d.getDate() + '日 ') + pad(d.getHours()) + ':' + pad(d.getMinutes());
  }

  function fill() {
    var body = panel.querySelector('.nl-body');
    body.textContent = '';
    var list = items().slice().reverse();
    if (!list.length) { body.appendChild(h('div.nl-empty', '没有通知')); return; }
    list.forEach(function (n) {
      var g = n.game && L.tasks.game(n.game);
      body.appendChild(h('div.nl-item', { 'data-kind': n.kind, role: 'listitem' }, [
        U.icon(n.kind === 'ok' ? 'check' : n.kind === 'error' ? 'alert' : 'info'),
        h('div.nl-main', [h('div.nl-text', n.text), h('div.nl-when', when(n.at))]),
        g ? h('button.btn-link.nl-go', { type: 'button', 'aria-label': '查看' + g.name, onclick: function () { close(); L.ui.showView('library'); L.library.select(g.id, true); } }, '查看') : null
      ]));
    });
  }

  function open() {
    if (panel) { close(); return; }
    var btn = $('btn-notices');
    panel = h('div.nl-panel', { role: 'dialog', 'aria-label': '通知', onkeydown: function (e) { if (e.key === 'Escape') { e.preventDefault(); close(); btn.focus(); } } }, [
      h('div.nl-head', [h('span.nl-title', '通知'),
        h('button.btn-link', { type: 'button', id: 'notices-clear', onclick: function () { L.store.data.notices = []; L.store.save(); render(); } }, '清空')]),
      h('div.nl-body', { role: 'list' })
    ]);
    document.body.appendChild(panel);
    place();
    btn.setAttribute('aria-expanded', 'true');
    fill();
    items().forEach(function (n) { n.read = true; });
    L.store.save();
    render();
    var first = panel.querySelector('button');
    if (first) first.focus();
  }

  function place() {
    if (!panel) return;
    var r = $('btn-notices').getBoundingClientRect();
    panel.style.top = (r.bottom + 6) + 'px';
    panel.style.right = Math.max(8, window.innerWidth - r.right) + 'px';
  }

  function close() {
    if (!panel) return;
    var had = panel.contains(document.activeElement);
    if (panel.parentNode) panel.parentNode.removeChild(panel);
    if (had) $('btn-notices').focus();
    panel = null;
    $('btn-notices').setAttribute('aria-expanded', 'false');
  }

  function setup() {
    $('btn-notices').addEventListener('click', open);
    document.addEventListener('mousedown', function (e) {
      if (panel && !panel.contains(e.target) && !$('btn-notices').contains(e.target)) close();
    }, true);
    window.addEventListener('resize', place);
    render();
  }

  L.noticeLog = { add: add, open: open, close: close, setup: setup, unread: unread };
})();
