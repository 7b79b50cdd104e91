/*
 * Toasts and modal dialogs. Toasts live in the status bar, so they never lie over anything that
 * can be clicked nor take room from the content. A dialog keeps the keyboard inside until it closes
 * and then gives focus back to whatever had it before.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var h = U.h;
  var $ = function (id) { return document.getElementById(id); };

  var MAX_TOASTS = 2;

  // In a narrow status bar the newest message is read whole: older ones make way for it.
  function makeRoom() {
    var host = $('toasts'), newest = host.lastElementChild;
    var words = newest && newest.querySelector('.toast-text');
    while (words && host.children.length > 1 && words.scrollWidth > words.clientWidth + 1) host.removeChild(host.firstChild);
  }
  window.addEventListener('resize', makeRoom);

  // The longest game name in the text gets a place of its own that shrinks first.
  function words(text) {
    var name = '';
    var all = L.tasks && L.tasks.games ? L.tasks.games() : [];
    for (var i = 0; i < all.length; i++) {
      var n = all[i].name;
      if (n && n.length > name.length && text.indexOf(n) >= 0) name = n;
    }
    if (!name) return h('span.toast-text', text);
    var at = text.indexOf(name);
    return h('span.toast-text.has-name', [
      at ? h('span', text.slice(0, at)) : null, h('span.toast-name', name),
      at + name.length < text.length ? h('span', text.slice(at + name.length)) : null
    ]);
  }

  // Many messages at once (eight downloads ending) do not crowd each other out: past the toasts
  // shown, one more says how many others there are and opens the list that holds them all.
  var burst = { extra: 0, el: null };
  function crowded(now) {
    var fresh = Array.prototype.filter.call($('toasts').children, function (t) {
      return !t.classList.contains('toast-more') && !t.classList.contains('is-leaving') && now - (t.lumiqAt || 0) < 3000;
    });
    return fresh.length >= MAX_TOASTS;
  }
  function summary() {
    var host = $('toasts');
    if (!(burst.el && burst.el.parentNode)) burst.extra = 0;
    burst.extra++;
    var label = '另有 ' + burst.extra + ' 条通知';
    if (burst.el && burst.el.parentNode) { U.setText(burst.el.querySelector('.toast-go'), label); return; }
    var t = h('div.toast.toast-info.toast-more', { role: 'status' }, [
      U.icon('bell'),
      h('button.btn-link.toast-go', { type: 'button', onclick: function () { if (t.parentNode) t.parentNode.removeChild(t); L.noticeLog.open(); } }, label)
    ]);
    burst.el = t;
    host.appendChild(t);
    makeRoom();
    setTimeout(function () { if (t.parentNode) t.parentNode.removeChild(t); }, 6000);
  }

  function toast(kind, text) {
    if (L.noticeLog) L.noticeLog.add(kind, text);
    var now = Date.now();
    if (crowded(now)) { summary(); return; }
    var host = $('toasts');
    var t;
    var gone = false;
    function close() {
      if (gone) return;
      gone = true;
      t.classList.add('is-leaving');
      setTimeout(function () { if (t.parentNode) t.parentNode.removeChild(t); }, 200);
    }
    t = h('div.toast.toast-' + kind, { role: kind === 'error' ? 'alert' : 'status', title: text }, [
      U.icon(kind === 'ok' ? 'check' : kind === 'error' ? 'alert' : 'info'),
      words(text),
      h('button.toast-close', { type: 'button', 'aria-label': '关闭', onclick: close }, U.icon('x'))
    ]);
    t.lumiqAt = now;
    host.appendChild(t);
    while (host.querySelectorAll('.toast:not(.toast-more)').length > MAX_TOASTS) host.removeChild(host.querySelector('.toast:not(.toast-more)'));
    makeRoom();
    setTimeout(close, kind === 'error' ? 8000 : 4000);
  }

  var open = null;   // { box, onClose, opener }

  function focusables(box) {
    var all = box.querySelectorAll('button, [href], input, select, textarea, [tabindex]');
    var out = [];
    for (var i = 0; i < all.length; i++) {
      var e = all[i];
      if (!e.disabled && e.tabIndex >= 0 && e.getClientRects().length) out.push(e);
    }
    return out;
  }

  function openModal(build) {
    var opener = open ? open.opener : document.activeElement;
    closeModal(false, true);
    var layer = $('modal-layer');
    layer.textContent = '';
    var box = h('div.modal', { role: 'dialog', 'aria-modal': 'true' });
    layer.appendChild(box);
    layer.hidden = false;
    var api = { box: box, onClose: null, opener: opener };
    build(box, api);
    var title = box.querySelector('.modal-title');
    if (title) {
      title.id = 'modal-title';
      box.setAttribute('aria-labelledby', 'modal-title');
    }
    open = api;
    var first = box.querySelector('[data-autofocus]') || focusables(box)[0];
    if (first) first.focus();
    return api;
  }

  function closeModal(result, replacing) {
    if (!open) return;
    var m = open;
    open = null;
    $('modal-layer').hidden = true;
    $('modal-layer').textContent = '';
    if (!replacing && m.opener && m.opener.isConnected && typeof m.opener.focus === 'function') m.opener.focus();
    if (m.onClose) m.onClose(result);
  }

  // Tab and Shift+Tab go round inside the open dialog.
  function trap(e) {
    if (!open) return;
    if (e.key === 'Escape') { e.preventDefault(); closeModal(false); return; }
    if (e.key !== 'Tab') return;
    var list = focusables(open.box);
    if (!list.length) { e.preventDefault(); return; }
    var i = list.indexOf(document.activeElement);
    var next = e.shiftKey ? (i <= 0 ? list.length - 1 : i - 1) : (i < 0 || i === list.length - 1 ? 0 : i + 1);
    e.preventDefault();
    list[next].focus();
  }

  function confirmBox(o) {
    return new Promise(function (resolve) {
      openModal(function (box, api) {
        api.onClose = function (v) { resolve(!!v); };
        box.classList.add('modal-confirm');
        box.appendChild(h('h2.modal-title', o.title));
        box.appendChild(h('p.modal-text', o.text));
        box.appendChild(h('div.modal-foot', [
          h('button.btn.btn-ghost', { type: 'button', 'data-autofocus': true, onclick: function () { closeModal(false); } }, o.cancel || '取消'),
          h('button.btn.' + (o.danger ? 'btn-danger' : 'btn-primary'), { type: 'button', 'data-role': 'confirm', onclick: function () { closeModal(true); } }, o.ok || '确定')
        ]));
      });
    });
  }

  function setup() {
    document.addEventListener('keydown', trap, true);
    $('modal-layer').addEventListener('mousedown', function (e) { if (e.target === this) closeModal(false); });
    // Focus that wanders out of an open dialog (a click on the backdrop's edge) is brought back.
    document.addEventListener('focusin', function (e) {
      if (open && !open.box.contains(e.target)) {
        var first = focusables(open.box)[0];
        if (first) first.focus();
      }
    });
  }

  L.dialogs = { toast: toast, open: openModal, close: closeModal, confirm: confirmBox, setup: setup, isOpen: function () { return !!open; } };
})();
