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

  function iconButton(icon, label, action, onclick) {
    return h('button.btn.btn-icon', { type: 'button', title: label, 'aria-label': label, 'data-action': action, onclick: onclick }, U.icon(icon));
  }

  function buildRow(id) {
    var g = tasks.game(id);
    var st = h('div.dl-state'), fill = h('i'), bar = h('div.bar', fill);
    var det = h('span.dl-detail'), eta = h('span.dl-eta');
    var err = h('div.dl-error'), errDetail = h('div.dl-error-detail');
    var mIcon = U.icon('pause'), mLabel = h('span');
    var main = h('button.btn.btn-small', {
      type: 'button', 'data-role': 'primary',
      onclick: function () { run(main.getAttribute('data-action'), id, main); }
    }, [mIcon, mLabel]);
    var cancel = iconButton('x', '取消下载', 'cancel', function () { run('cancel', id, cancel); });
    var discard = iconButton('trash', '删除', 'discard', function () { run(discard.getAttribute('data-run'), id, discard); });
    var open = iconButton('grid', '查看详情', 'details', function () { L.ui.showView('library'); L.library.select(id, true); });
    var row = h('div.dl-row', { 'data-id': id }, [
      h('img.dl-thumb', { src: g.cover || '', alt: '', draggable: false }),
      h('div.dl-info', [h('div.dl-name', { title: g.name }, g.name), st]),
      h('div.dl-progress', [bar, h('div.dl-meta', [det, eta]), err, errDetail]),
      h('div.dl-actions', [main, cancel, discard, open])
    ]);
    return {
      root: row, st: st, bar: bar, fill: fill, det: det, eta: eta, err: err, errDetail: errDetail,
      main: main, mIcon: mIcon, mLabel: mLabel, cancel: cancel, discard: discard
    };
  }

  function render() {
    var lists = { active: $('dl-active'), failed: $('dl-failed'), done: $('dl-done') };
    var n = { active: 0, failed: 0, done: 0 }, running = 0;
    tasks.games().forEach(function (g) {
      var r = tasks.record(g.id);
      if (!r) {
        if (rows[g.id]) { rows[g.id].root.parentNode.removeChild(rows[g.id].root); delete rows[g.id]; }
        return;
      }
      var row = rows[g.id] || (rows[g.id] = buildRow(g.id));
      var vm = V.describe(g.id);
      var done = vm.group === 'done';
      var target = lists[vm.group];
      if (row.root.parentNode !== target) target.appendChild(row.root);
      n[vm.group]++;
      if (r.phase === 'downloading' && !r.userPaused) running++;
      row.root.setAttribute('data-tone', vm.tone);
      U.setText(row.st, vm.label + (vm.pct != null && !done && !vm.error ? ' · ' + vm.pct + '%' : ''));
      row.bar.hidden = done || !!vm.error;
      row.bar.classList.toggle('is-indeterminate', !!vm.indeterminate && vm.pct == null);
      row.fill.style.width = (done ? 100 : (vm.pct || 0)) + '%';
      var where = r.phase === 'installed' ? (r.installDir || r.file || '') : done ? (r.file || '') : vm.detail;
      U.setText(row.det, vm.error ? '' : where);
      row.det.title = vm.error ? '' : where;
      U.setText(row.eta, vm.error ? '' : vm.eta);
      row.err.hidden = !vm.error;
      U.setText(row.err, vm.error + (vm.errorHint ? '。' + vm.errorHint : ''));
      row.errDetail.hidden = !vm.errorDetail;
      U.setText(row.errDetail, vm.errorDetail);
      row.errDetail.title = vm.errorDetail;
      var p = vm.primary;
      row.main.setAttribute('data-action', p.action || '');
      row.main.disabled = !p.action;
      row.main.classList.toggle('btn-accent', p.action === 'play' || p.action === 'retryDownload' || p.action === 'redownload');
      U.setIcon(row.mIcon, p.icon);
      U.setText(row.mLabel, p.label);
      row.cancel.hidden = vm.secondary.indexOf('cancel') < 0;
      // A failed entry can always be taken away here.
      var drop = vm.secondary.indexOf('discard') >= 0 ? 'discard' : (vm.group === 'failed' && vm.secondary.indexOf('remove') >= 0 ? 'remove' : null);
      row.discard.hidden = !drop;
      row.discard.setAttribute('data-run', drop || '');
    });
    var anything = n.active + n.failed + n.done > 0;
    $('dl-empty').hidden = anything;
    $('dl-active-title').hidden = n.active === 0;
    $('dl-failed-title').hidden = n.failed === 0;
    $('dl-done-title').hidden = n.done === 0;
    var gs = tasks.globalStat;
    // The daemon's average lingers a moment after the last transfer ends.
    U.setText($('dl-total-speed'), tasks.conn.state !== 'online' ? '--' : U.fmtSpeed(running ? gs.downloadSpeed : 0));
    var sub = running ? running + ' 个下载进行中' : (n.active ? '没有正在传输的下载' : '没有进行中的下载');
    if (n.failed) sub += ' · ' + n.failed + ' 个需要处理';
    var lim = tasks.speedLimit();
    if (lim !== '0') sub += ' · 限速 ' + L.settings.limitLabel(lim);
    U.setText($('dl-sub'), sub);
    var badge = $('dl-badge');
    badge.hidden = n.active === 0;
    U.setText(badge, n.active);
    badge.setAttribute('aria-label', n.active + ' 个进行中');
    var tbs = $('tb-speed');
    tbs.hidden = !(running && tasks.conn.state === 'online');
    U.setText(tbs.querySelector('span'), U.fmtSpeed(gs.downloadSpeed));
    L.settings.syncLimitSelect($('dl-limit-select'));
  }

  L.downloads = { setup: function (runAction) { run = runAction; }, render: render };
})();
