/*
 * The downloads view: what is in progress, what failed and waits for the user, what is done.
 * Only work in progress counts as such (the badge, the summary); failed entries can be removed here.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var h = U.h;
  var tasks = L.tasks;
  var V = L.view;
  var $ = function (id) { return document.getElementById(id); };

  var rows = {};   // rows by game id
  var run = null;

  // Each row is one Tab stop; its buttons are reached with the arrow keys.
  function iconButton(icon, label, action, onclick) {
    return h('button.btn.btn-icon', { type: 'button', tabIndex: -1, title: label, 'aria-label': label, 'data-action': action, onclick: onclick }, U.icon(icon));
  }

  function rowButtons(row) {
    return Array.prototype.filter.call(row.querySelectorAll('button'), function (b) {
      return !b.hidden && !b.disabled && b.getClientRects().length;
    });
  }

  function onRowKey(e) {
    var row = e.currentTarget, btns = rowButtons(row);
    var i = btns.indexOf(document.activeElement);
    var all = Array.prototype.slice.call(document.querySelectorAll('#view-downloads .dl-row:not([data-gone])'));
    var k = all.indexOf(row);
    if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
      if (!btns.length) return;
      e.preventDefault();
      var step = e.key === 'ArrowRight' ? 1 : -1;
      var next = i < 0 ? (step > 0 ? 0 : btns.length - 1) : i + step;
      if (next < 0 || next >= btns.length) row.focus();
      else btns[next].focus();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      var to = all[k + (e.key === 'ArrowDown' ? 1 : -1)];
      if (to) { e.preventDefault(); to.focus(); }
    } else if (e.key === 'Home' || e.key === 'End') {
      if (!all.length) return;
      e.preventDefault();
      all[e.key === 'Home' ? 0 : all.length - 1].focus();
    } else if (e.key === 'Escape' && i >= 0) {
      e.preventDefault();
      row.focus();
    } else if ((e.key === 'Enter' || e.key === ' ') && document.activeElement === row) {
      // Enter on the row does what its main button says.
      e.preventDefault();
      var main = row.querySelector('[data-role=primary]');
      if (main && !main.disabled) main.click();
    }
  }

  function buildRow(id) {
    var g = tasks.game(id);
    var st = h('div.dl-state'), fill = h('i'), bar = h('div.bar', { role: 'progressbar', 'aria-valuemin': 0, 'aria-valuemax': 100, 'aria-label': g.name + ' 的进度' }, fill);
    var det = h('span.dl-detail'), eta = h('span.dl-eta');
    var err = h('div.dl-error'), errDetail = h('div.dl-error-detail');
    var mIcon = U.icon('pause'), mLabel = h('span');
    var main = h('button.btn.btn-small', {
      type: 'button', 'data-role': 'primary', tabIndex: -1,
      onclick: function () { run(main.getAttribute('data-action'), id, main); }
    }, [mIcon, mLabel]);
    var cancel = iconButton('x', '取消下载', 'cancel', function () { run('cancel', id, cancel); });
    var discard = iconButton('trash', '删除', 'discard', function () { run(discard.getAttribute('data-run'), id, discard); });
    var retry = iconButton('refresh', '立即重试', 'retryNow', function () { run('retryNow', id, retry); });
    var first = iconButton('bolt', '优先下载', 'prioritize', function () { run('prioritize', id, first); });
    var upd = h('button.btn.btn-small', { type: 'button', tabIndex: -1, 'data-action': 'update', title: V.SECONDARY.update.title, onclick: function () { run('update', id, upd); } }, [U.icon('download'), h('span', '更新')]);
    var clear = iconButton('x', '从列表中移除', 'clear', function () { clearDone([id]); });
    var open = iconButton('grid', '在游戏库中查看', 'details', function () { L.ui.showView('library'); L.library.select(id, true); });
    var more = h('button.btn-link.dl-more', { type: 'button', tabIndex: -1, 'aria-expanded': 'false', onclick: function () { L.ui.toggleDetails(id); } }, '错误详情');
    var row = h('div.dl-row', { 'data-id': id, tabIndex: 0, role: 'group', 'aria-label': g.name, onkeydown: onRowKey }, [
      V.cover(g, 'img.dl-thumb', true),
      h('div.dl-info', [h('div.dl-name', { title: g.name }, g.name), st]),
      h('div.dl-progress', [bar, h('div.dl-meta', [det, eta]), h('div.dl-error-line', [err, more]), errDetail]),
      h('div.dl-actions', [upd, main, first, retry, cancel, discard, open, clear])
    ]);
    return {
      root: row, st: st, bar: bar, fill: fill, det: det, eta: eta, err: err, errDetail: errDetail, more: more,
      main: main, mIcon: mIcon, mLabel: mLabel, cancel: cancel, discard: discard, retry: retry, upd: upd, clear: clear, first: first
    };
  }

  // Finished entries leave the list when the player clears them (the game stays installed);
  // any later step of theirs, an update or a new download, brings them back.
  function cleared(r) { return r.phase === 'installed' && r.listClearedAt && r.listClearedAt >= (r.updatedAt || 0); }
  function clearDone(ids) {
    ids.forEach(function (id) {
      var r = tasks.record(id);
      if (r && r.phase === 'installed') r.listClearedAt = Date.now();
    });
    L.store.save();
    // What the player cleared goes at once, pointer or not.
    clearing = true;
    try { render(); } finally { clearing = false; }
  }

  // While the pointer is over the lists no row moves: a download that ends stays where it is
  // until the pointer leaves, so a click meant for the row below lands on it.
  var pointerIn = false, clearing = false;

  // A row that goes away or moves with the focus in it hands the focus on: to itself in its new
  // place, or to its neighbour in the list, or to the empty view's button.
  function takeAway(row, all) {
    var had = row.contains(document.activeElement);
    var k = all.indexOf(row);
    if (row.parentNode) row.parentNode.removeChild(row);
    if (!had) return;
    var near = all[k + 1] || all[k - 1];
    if (near && near.isConnected) near.focus();
    else document.querySelector('#dl-empty button').focus();
  }

  function render() {
    var lists = { active: $('dl-active'), failed: $('dl-failed'), done: $('dl-done') };
    var n = { active: 0, failed: 0, done: 0 }, running = 0, retrying = 0, now = Date.now();
    var all = Array.prototype.slice.call(document.querySelectorAll('#view-downloads .dl-row'));
    function dropRow(id) {
      // Under the pointer a row that goes keeps its room, empty, until the pointer leaves.
      if (pointerIn && !clearing && !rows[id].root.contains(document.activeElement)) { rows[id].root.setAttribute('data-gone', ''); return; }
      takeAway(rows[id].root, all);
      delete rows[id];
    }
    for (var gone in rows) {
      if (!tasks.game(gone) && rows[gone].root.parentNode) dropRow(gone);
    }
    var had = document.activeElement;
    tasks.games().forEach(function (g) {
      var r = tasks.record(g.id);
      if (!r || cleared(r)) {
        if (rows[g.id]) dropRow(g.id);
        return;
      }
      var row = rows[g.id] || (rows[g.id] = buildRow(g.id));
      row.root.removeAttribute('data-gone');
      var vm = V.describe(g.id);
      var done = vm.group === 'done';
      var target = lists[vm.group];
      if (row.root.parentNode !== target) {
        if (!(pointerIn && row.root.parentNode)) {
          var focusedHere = row.root.contains(document.activeElement) ? document.activeElement : null;
          target.appendChild(row.root);
          if (focusedHere) focusedHere.focus();
        }
      }
      n[vm.group]++;
      if (r.phase === 'downloading' && !r.userPaused && r.retryAt > now) retrying++;
      row.root.setAttribute('data-tone', vm.tone);
      U.setText(row.st, vm.label + (vm.pct != null && !done && !vm.error ? ' · ' + vm.pct + '%' : ''));
      row.bar.hidden = done || !!vm.error;
      row.bar.classList.toggle('is-indeterminate', !!vm.indeterminate && vm.pct == null);
      row.fill.style.width = (done ? 100 : (vm.pct || 0)) + '%';
      V.progressState(row.bar, vm);
      var where = r.phase === 'installed' ? (r.installDir || r.file || '') : done ? (r.file || '') : vm.detail;
      U.setText(row.det, vm.error ? '' : where);
      row.det.title = vm.error ? '' : where;
      U.setText(row.eta, vm.error ? '' : vm.eta);
      row.err.hidden = !vm.error;
      U.setText(row.err, vm.error + (vm.errorHint ? '。' + vm.errorHint : ''));
      var open = L.ui.detailsOpen(g.id);
      row.more.hidden = !vm.error || !vm.errorDetail;
      row.more.setAttribute('aria-expanded', open ? 'true' : 'false');
      U.setText(row.more, open ? '收起错误详情' : '错误详情');
      row.errDetail.hidden = !vm.errorDetail || !open;
      U.setText(row.errDetail, vm.errorDetail);
      row.errDetail.title = vm.errorDetail;
      var p = vm.primary;
      row.main.setAttribute('data-action', p.action || '');
      row.main.disabled = !p.action;
      row.main.classList.toggle('btn-accent', p.action === 'play' || p.action === 'retryDownload' || p.action === 'redownload');
      U.setIcon(row.mIcon, p.icon);
      U.setText(row.mLabel, p.label);
      row.cancel.hidden = vm.secondary.indexOf('cancel') < 0;
      row.upd.hidden = vm.secondary.indexOf('update') < 0;
      row.first.hidden = vm.secondary.indexOf('prioritize') < 0;
      row.clear.hidden = !done || r.phase !== 'installed';
      row.retry.hidden = vm.secondary.indexOf('retryNow') < 0;
      // A failed entry can always be taken away here.
      var drop = vm.secondary.indexOf('discard') >= 0 ? 'discard' : (vm.group === 'failed' && vm.secondary.indexOf('remove') >= 0 ? 'remove' : null);
      row.discard.hidden = !drop;
      row.discard.setAttribute('data-run', drop || '');
      // A button that went (cancelling hides the row's buttons) leaves the focus on its row.
      if (had && had !== row.root && row.root.contains(had) && (had.hidden || had.disabled)) row.root.focus();
    });
    var anything = n.active + n.failed + n.done > 0;
    var shows = function (list) { return list.children.length > 0; };
    $('dl-empty').hidden = anything || shows(lists.active) || shows(lists.failed) || shows(lists.done);
    $('dl-active-title').hidden = !shows(lists.active);
    $('dl-failed-title').hidden = !shows(lists.failed);
    $('dl-done-title').hidden = !shows(lists.done);
    running = tasks.transferring();
    // The daemon's average lingers a moment after the last transfer ends.
    // The sum of what the rows show, so the figures agree.
    U.setText($('dl-total-speed'), tasks.conn.state !== 'online' ? '--' : U.fmtSpeed(running ? L.speed.total() : 0));
    var sub = running ? running + ' 个下载进行中' : (n.active ? '没有正在传输的下载' : '没有进行中的下载');
    if (retrying) sub += ' · ' + retrying + ' 个等待重试';
    if (n.failed) sub += ' · ' + n.failed + ' 个需要处理';
    var lim = tasks.speedLimit();
    if (lim !== '0') sub += ' · 限速 ' + L.settings.limitLabel(lim);
    U.setText($('dl-sub'), sub);
    var dl = tasks.games().map(function (g) { return tasks.record(g.id); }).filter(function (r) { return r && r.phase === 'downloading'; });
    // For several downloads at once: each button while it has something to do.
    $('dl-pause-all').hidden = dl.length < 2 || !dl.some(function (r) { return !r.userPaused; });
    $('dl-resume-all').hidden = dl.length < 2 || !dl.some(function (r) { return r.userPaused; });
    var badge = $('dl-badge');
    badge.hidden = n.active === 0;
    U.setText(badge, n.active);
    badge.setAttribute('aria-label', n.active + ' 个进行中');
    var tbs = $('tb-speed');
    tbs.hidden = !(running && tasks.conn.state === 'online');
    U.setText(tbs.querySelector('span'), U.fmtSpeed(L.speed.total()));
    L.settings.syncLimitSelect($('dl-limit-select'));
  }

  function setup(runAction) {
    run = runAction;
    var view = $('view-downloads');
    view.addEventListener('pointerenter', function () { pointerIn = true; });
    view.addEventListener('pointerleave', function () { pointerIn = false; render(); });
    $('dl-clear-done').addEventListener('click', function () {
      clearDone(Array.prototype.map.call($('dl-done').children, function (e) { return e.getAttribute('data-id'); }));
    });
  }

  L.downloads = { setup: setup, render: render };
})();
