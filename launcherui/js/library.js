/*
 * The library: the game list (one Tab stop, moved with the arrow keys) and the selected game's
 * detail. Elements are built once per game and updated in place on every change, so a button
 * under the pointer is never replaced between press and release.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var h = U.h;
  var tasks = L.tasks;
  var V = L.view;
  var $ = function (id) { return document.getElementById(id); };

  var MAX_TAGS = 6;
  var items = {};     // list entries by game id
  var order = [];     // ids in list order
  var detail = null;  // the detail view of the selected game
  var state = { selected: null, filter: '', run: null };

  /* ---------- game list ---------- */

  function buildList() {
    var list = $('game-list');
    list.textContent = '';
    order = [];
    tasks.games().forEach(function (g) {
      var status = h('div.gi-status');
      var fill = h('i');
      var bar = h('div.gi-bar', fill);
      var it = h('div.game-item', {
        role: 'option', tabIndex: -1, 'data-id': g.id,
        onclick: function () { select(g.id, true); }
      }, [
        h('img.gi-thumb', { src: g.cover || '', alt: '', draggable: false }),
        h('div.gi-body', [h('div.gi-name', { title: g.name }, g.name), status, bar])
      ]);
      list.appendChild(it);
      // key: what filtering searches, lower-cased once; sig: the state last written to the entry
      var key = (g.name + '\n' + (g.tags || []).join(' ')).toLowerCase();
      items[g.id] = { root: it, status: status, bar: bar, fill: fill, game: g, key: key, sig: null };
      order.push(g.id);
    });
  }

  function visibleIds() { return order.filter(function (id) { return !items[id].root.hidden; }); }

  // Arrow keys, Home and End move the selection; the list keeps one Tab stop.
  function onListKey(e) {
    var ids = visibleIds();
    if (!ids.length) return;
    var i = ids.indexOf(state.selected);
    var next = null;
    if (e.key === 'ArrowDown') next = ids[Math.min(ids.length - 1, i + 1)];
    else if (e.key === 'ArrowUp') next = ids[Math.max(0, i < 0 ? 0 : i - 1)];
    else if (e.key === 'Home') next = ids[0];
    else if (e.key === 'End') next = ids[ids.length - 1];
    else if (e.key === 'Enter' || e.key === ' ') {
      // The focused entry may not be the selected one (after a search it is the first match).
      e.preventDefault();
      var f = document.activeElement && document.activeElement.getAttribute('data-id');
      if (f && ids.indexOf(f) >= 0) select(f, true);
      return;
    }
    if (next == null) return;
    e.preventDefault();
    select(next, true);
  }

  function renderList() {
    var q = state.filter.trim().toLowerCase();
    var shown = 0, tabStop = null;
    // With a large library every write here restyles the list, so an entry is touched only
    // where its state changed.
    order.forEach(function (id) {
      var it = items[id], vm = V.describe(id);
      var match = !q || it.key.indexOf(q) >= 0;
      if (it.root.hidden === match) it.root.hidden = !match;
      if (match) {
        shown++;
        if (tabStop == null || id === state.selected) tabStop = id;
      }
      var sel = id === state.selected;
      var text = vm.label;
      if (vm.pct != null && (vm.tone === 'active' || vm.tone === 'paused' || vm.tone === 'busy' || vm.tone === 'stalled')) text += ' ' + vm.pct + '%';
      var showBar = vm.active && (vm.pct != null || vm.indeterminate);
      var indeterminate = !!vm.indeterminate && vm.pct == null;
      var width = (vm.pct || 0) + '%';
      var sig = [sel, vm.tone, text, showBar, indeterminate, width].join('\u0001');
      if (sig === it.sig) return;
      it.sig = sig;
      it.root.classList.toggle('is-selected', sel);
      it.root.setAttribute('aria-selected', sel ? 'true' : 'false');
      it.root.setAttribute('data-tone', vm.tone);
      U.setText(it.status, text);
      it.bar.hidden = !showBar;
      it.bar.classList.toggle('is-indeterminate', indeterminate);
      it.fill.style.width = width;
    });
    // The selected game is the list's one Tab stop (the first match when it is filtered out).
    order.forEach(function (id) {
      var ti = id === tabStop ? 0 : -1;
      if (items[id].root.tabIndex !== ti) items[id].root.tabIndex = ti;
    });
    var list = $('game-list');
    var none = !shown && !!order.length;
    list.hidden = none;
    $('list-empty').hidden = !none;
    U.setText($('list-empty'), q ? '没有找到与“' + state.filter.trim() + '”匹配的游戏' : '');
    U.setText($('list-title'), q ? '搜索结果' : '全部游戏');
    U.setText($('game-count'), q ? shown + ' / ' + order.length : order.length);
  }

  function select(id, focus) {
    if (!tasks.game(id)) return;
    var again = id === state.selected && detail;
    state.selected = id;
    L.store.data.selected = id;
    L.store.save();
    if (!again) buildDetail();
    L.ui.renderAll();
    if (focus && items[id]) {
      items[id].root.focus();
      if (items[id].root.scrollIntoViewIfNeeded) items[id].root.scrollIntoViewIfNeeded(false);
    }
  }

  /* ---------- detail ---------- */

  function buildDetail() {
    var host = $('detail');
    host.textContent = '';
    detail = null;
    var g = tasks.game(state.selected);
    if (!g) {
      host.appendChild(h('div.detail-empty', [
        U.icon('grid'),
        h('h2', '游戏库是空的'),
        h('p', tasks.games().length ? '从左侧选择一款游戏'
          : L.platform.state.source !== 'bundled' ? '平台的游戏目录中暂时没有游戏'
          : '没有读到游戏目录（catalog.js），请联系客服或重新安装启动器')
      ]));
      return;
    }
    var run = state.run;
    var tags = g.tags || [];
    var shownTags = tags.slice(0, tags.length > MAX_TAGS ? MAX_TAGS - 1 : MAX_TAGS);
    var rest = tags.slice(shownTags.length);

    var pIcon = U.icon('download');
    var pLabel = h('span');
    var primary = h('button.btn.btn-primary.btn-xl', {
      type: 'button', 'data-role': 'primary',
      onclick: function () { run(primary.getAttribute('data-action'), g.id, primary); }
    }, [pIcon, pLabel]);
    var sec = {};
    var actionsRow = h('div.hero-actions', [primary].concat(Object.keys(V.SECONDARY).map(function (key) {
      var s = V.SECONDARY[key];
      var label = h('span', s.label);
      var b = h('button.btn.btn-glass', {
        type: 'button', title: s.title, 'data-action': key, hidden: true,
        onclick: function () { run(key, g.id, b); }
      }, [U.icon(s.icon), label]);
      sec[key] = { btn: b, label: label };
      return b;
    })));

    var label = h('span.pc-label'), pct = h('span.pc-pct'), fill = h('i'), bar = h('div.bar', fill);
    var det = h('span.pc-detail'), eta = h('span.pc-eta');
    var prog = h('div.progress-card', { 'data-role': 'progress' }, [
      h('div.pc-head', [label, pct]), bar, h('div.pc-foot', [det, eta])
    ]);
    var errText = h('div.ec-text'), errHint = h('div.ec-hint'), errDetail = h('div.ec-detail');
    var more = h('button.btn-link.ec-more', {
      type: 'button', 'aria-expanded': 'false',
      onclick: function () { L.ui.toggleDetails(g.id); }
    }, '详情');
    var err = h('div.error-card', { role: 'alert' }, [U.icon('alert'), h('div.ec-body', [errText, h('div.ec-line', [errHint, more]), errDetail])]);

    var hero = h('section.hero', [
      h('div.hero-art', h('img', { src: g.cover || '', alt: '', draggable: false })),
      h('div.hero-shade'),
      h('div.hero-content', [
        tags.length ? h('div.hero-tags', shownTags.map(function (t) { return h('span.chip', { title: t }, t); })
          .concat(rest.length ? [h('span.chip.chip-more', { title: rest.join('、') }, '+' + rest.length)] : [])) : null,
        h('h1.hero-title', { title: g.name }, g.name),
        g.tagline ? h('p.hero-tagline', { title: g.tagline }, g.tagline) : null,
        h('div.hero-meta', [
          g.developer ? h('span', g.developer) : null,
          g.version ? h('span', '版本 ' + g.version) : null,
          g.size ? h('span', U.fmtBytes(g.size)) : null,
          h('span', g.package === 'installer' ? '安装程序' : '免安装包')
        ]),
        h('div.hero-update', { 'data-role': 'update', hidden: true }),
        actionsRow,
        // The progress or the error takes this slot of fixed height, so nothing above it moves.
        h('div.hero-status', [prog, err])
      ])
    ]);
    host.appendChild(hero);

    var stepEls = [];
    var where = h('div.where');
    host.appendChild(h('section.detail-lower', [
      h('div.card.card-about', [h('h3', '游戏简介'), h('div.about-text', { tabIndex: 0 }, g.description || g.tagline || '暂无简介')]),
      h('div.card.card-steps', [
        h('h3', '安装步骤'),
        h('ol.steps', [['download', '下载'], ['shield', '校验'], ['box', '安装'], ['play', '开始游戏']].map(function (s) {
          var li = h('li.step', [h('span.step-dot', U.icon(s[0])), h('span.step-name', s[1])]);
          stepEls.push(li);
          return li;
        })),
        where
      ])
    ]));

    detail = {
      id: g.id, hero: hero, primary: primary, pIcon: pIcon, pLabel: pLabel, sec: sec,
      prog: prog, label: label, pct: pct, bar: bar, fill: fill, det: det, eta: eta,
      err: err, errText: errText, errHint: errHint, errDetail: errDetail, more: more, steps: stepEls, where: where,
      update: hero.querySelector('.hero-update')
    };
  }

  function renderDetail() {
    if (!detail) return;
    var id = detail.id, vm = V.describe(id), r = tasks.record(id), g = tasks.game(id);
    detail.hero.setAttribute('data-tone', vm.tone);
    U.setText(detail.update, vm.updateText || '');
    detail.update.hidden = !vm.updateText;
    var p = vm.primary;
    detail.primary.setAttribute('data-action', p.action || '');
    detail.primary.disabled = !p.action;
    detail.primary.classList.toggle('is-play', p.action === 'play');
    detail.primary.classList.toggle('is-quiet', p.action === 'pause' || p.action === 'resume');
    U.setIcon(detail.pIcon, p.icon);
    U.setText(detail.pLabel, p.label);
    for (var key in detail.sec) {
      var on = vm.secondary.indexOf(key) >= 0;
      detail.sec[key].btn.hidden = !on;
      if (key === 'remove' && on) U.setText(detail.sec[key].label, r && r.phase === 'installed' && g.package !== 'installer' ? '卸载' : '删除安装包');
    }
    var showProg = vm.active && !vm.error;
    detail.prog.hidden = !showProg;
    detail.prog.setAttribute('data-tone', vm.tone);
    U.setText(detail.label, vm.label);
    U.setText(detail.pct, vm.pct != null ? vm.pct + '%' : '');
    detail.bar.classList.toggle('is-indeterminate', !!vm.indeterminate && vm.pct == null);
    detail.fill.style.width = (vm.pct || 0) + '%';
    U.setText(detail.det, vm.detail);
    U.setText(detail.eta, vm.eta);
    detail.err.hidden = !vm.error;
    U.setText(detail.errText, vm.error);
    U.setText(detail.errHint, vm.errorHint);
    detail.errHint.hidden = !vm.errorHint;
    // The daemon's own words are for whoever asks for them.
    var open = L.ui.detailsOpen(id);
    U.setText(detail.errDetail, vm.errorDetail);
    detail.errDetail.title = vm.errorDetail;
    detail.errDetail.hidden = !vm.errorDetail || !open;
    detail.more.hidden = !vm.errorDetail;
    detail.more.setAttribute('aria-expanded', open ? 'true' : 'false');
    U.setText(detail.more, open ? '收起详情' : '详情');
    detail.err.title = [vm.error, vm.errorHint, vm.errorDetail].filter(Boolean).join('\n');

    for (var i = 0; i < detail.steps.length; i++) {
      var n = i + 1;
      var cls = 'step';
      if (vm.step > n || vm.step === 4) cls += ' is-done';
      else if (vm.step === n) cls += vm.tone === 'error' ? ' is-error' : ' is-current';
      if (detail.steps[i].className !== cls) detail.steps[i].className = cls;
    }
    var lines = [];
    if (r && r.installDir && (r.phase === 'installed' || r.update)) {
      lines.push(['安装位置', r.installDir]);
      if (g.package === 'zip') lines.push(['已装版本', r.version || '未知（安装记录丢失后从游戏目录找回）']);
    }
    else if (r && r.file) lines.push(['安装包', r.file]);
    else lines.push(['下载到', L.native.appPath(1) || '下载服务的默认目录']);
    var sig = JSON.stringify(lines);
    if (detail.where.getAttribute('data-sig') !== sig) {
      detail.where.setAttribute('data-sig', sig);
      detail.where.textContent = '';
      lines.forEach(function (l) {
        detail.where.appendChild(h('div.where-row', [h('span.where-key', l[0]), h('span.where-val', { title: l[1] }, l[1])]));
      });
    }
  }

  function setup(run) {
    state.run = run;
    $('game-list').addEventListener('keydown', onListKey);
    buildList();
    var saved = L.store.data.selected;
    state.selected = tasks.game(saved) ? saved : (tasks.games()[0] ? tasks.games()[0].id : null);
    buildDetail();
    $('search').addEventListener('input', function () { state.filter = this.value; renderList(); });
    // Enter in the search field takes the first match.
    $('search').addEventListener('keydown', function (e) {
      if (e.key !== 'Enter') return;
      var ids = visibleIds();
      if (ids.length) { e.preventDefault(); select(ids.indexOf(state.selected) >= 0 ? state.selected : ids[0], true); }
    });
  }

  // The catalogue changed: the list is built again; the selection stays when its game does.
  function rebuild() {
    items = {};
    buildList();
    var keep = tasks.game(state.selected);
    if (!keep) state.selected = tasks.games()[0] ? tasks.games()[0].id : null;
    buildDetail();
    L.ui.renderAll();
  }

  L.library = {
    setup: setup, select: select, rebuild: rebuild,
    render: function () { renderList(); renderDetail(); },
    selected: function () { return state.selected; }
  };
})();
