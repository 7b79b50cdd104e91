/*
 * The library: the game list (one Tab stop, moved with the arrow keys) and the selected game's
 * detail. Elements are built once per game (a list entry when it is first shown) and updated in
 * place on every change, so a button under the pointer is never replaced between press and
 * release.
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
  // A library can hold a thousand games: the list holds entries only for the matches in view,
  // a screen's height above and below, plus the Tab stop and the focused entry wherever they
  // are; gaps of the right height stand for the rest, so the scroll bar and position are true.
  var ROW_GUESS = 64;   // an entry with its spacing, until it has been laid out once
  var games = {};       // per game: search key, entry when built, laid-out height
  var order = [];       // ids in list order
  var matches = [];     // ids that match the search, in list order
  var matchedFor = null;
  var shownIds = [];    // ids with an entry in the list now
  var gapEls = [];
  var view = { top: 0, height: 0 };
  var sizes = null;     // measures entries and the list once laid out
  var detail = null;    // the detail view of the selected game
  var state = { selected: null, filter: '', run: null, show: 'all', sort: 'catalog' };
  var SHOW_TITLE = { all: '全部游戏', installed: '已安装', notInstalled: '未安装', update: '有更新' };
  var byName = null;
  try { byName = new Intl.Collator('zh-Hans-CN', { numeric: true }); } catch (e) { byName = null; }

  /* ---------- game list ---------- */

  function buildList() {
    builtFor = catalogueSig();
    if (sizes) shownIds.forEach(function (id) { sizes.unobserve(games[id].item.root); });
    $('game-list').textContent = '';
    games = {};
    order = [];
    matchedFor = null;
    shownIds = [];
    tasks.games().forEach(function (g) {
      // What the search looks in, lower-cased once: the name, its pinyin initials, the developer, the tags.
      games[g.id] = {
        game: g, name: g.name.toLowerCase(), initials: L.pinyin.initials(g.name), dev: String(g.developer || '').toLowerCase(),
        tags: (g.tags || []).map(function (t) { return t.toLowerCase(); }), item: null, height: 0, why: ''
      };
      order.push(g.id);
    });
  }

  function entry(id) {
    var x = games[id];
    if (x.item) return x.item;
    var g = x.game;
    var status = h('div.gi-status');
    var match = h('div.gi-match', { hidden: true });
    var fill = h('i');
    var bar = h('div.gi-bar', { role: 'progressbar', 'aria-valuemin': 0, 'aria-valuemax': 100, 'aria-label': '进度' }, fill);
    var it = h('div.game-item', {
      role: 'option', tabIndex: -1, 'data-id': g.id,
      onclick: function () { select(g.id, true); }
    }, [
      V.cover(g, 'img.gi-thumb', true),
      h('div.gi-body', [h('div.gi-name', { title: g.name }, g.name), match, status, bar])
    ]);
    // sig: the state last written to the entry
    x.item = { root: it, status: status, match: match, bar: bar, fill: fill, sig: null };
    return x.item;
  }

  // Why a game matches the search: '' for its name, else the developer or tags that matched.
  function why(x, q, compact) {
    if (x.name.indexOf(q) >= 0) return '';
    if (compact && /^[a-z0-9]+$/.test(compact) && x.initials.indexOf(compact) >= 0) return '';
    var tags = x.tags.filter(function (t) { return t.indexOf(q) >= 0; });
    if (x.dev && x.dev.indexOf(q) >= 0) return '开发者：' + x.game.developer;
    if (tags.length) return '标签：' + x.game.tags.filter(function (t) { return t.toLowerCase().indexOf(q) >= 0; }).join('、');
    return null;
  }

  function installedNow(id) {
    var r = tasks.record(id);
    return !!r && (r.phase === 'installed' || !!(r.update && r.installDir));
  }
  function hasUpdate(id) {
    var r = tasks.record(id), g = games[id].game;
    return !g.retired && !!r && r.phase === 'installed' && (tasks.updateAvailable(r, g) || tasks.updateRequired(r, g));
  }

  function matching() {
    var q = state.filter.trim().toLowerCase(), compact = q.replace(/\s+/g, '');
    // What shows and its order depend on the games' states too: those are part of the key.
    var key = q + '|' + state.show + '|' + state.sort;
    if (state.show !== 'all' || state.sort === 'recent') {
      key += '|' + order.map(function (id) { var r = tasks.record(id); return r ? r.phase + (r.lastPlayedAt || '') + (r.version || '') : ''; }).join();
    }
    if (key !== matchedFor) {
      matchedFor = key;
      var ids = order.filter(function (id) {
        var x = games[id];
        x.why = q ? why(x, q, compact) : '';
        if (x.why === null) return false;
        if (state.show === 'installed') return installedNow(id);
        if (state.show === 'notInstalled') return !installedNow(id);
        if (state.show === 'update') return hasUpdate(id);
        return true;
      });
      if (state.sort === 'name') {
        ids.sort(function (a, b) { return byName ? byName.compare(games[a].game.name, games[b].game.name) : (games[a].name < games[b].name ? -1 : 1); });
      } else if (state.sort === 'recent') {
        var at = {};
        ids.forEach(function (id, i) { var r = tasks.record(id); at[id] = [(r && r.lastPlayedAt) || 0, i]; });
        ids.sort(function (a, b) { return (at[b][0] - at[a][0]) || (at[a][1] - at[b][1]); });
      }
      matches = ids;
    }
    return matches;
  }

  // Arrow keys, Home and End move the selection; the list keeps one Tab stop.
  function onListKey(e) {
    var ids = matching();
    if (!ids.length) return;
    var i = ids.indexOf(state.selected);
    var next = null;
    if (e.key === 'ArrowDown') next = ids[Math.min(ids.length - 1, i + 1)];
    else if (e.key === 'ArrowUp') next = ids[Math.max(0, i < 0 ? 0 : i - 1)];
    else if (e.key === 'PageDown' || e.key === 'PageUp') {
      // A page of entries on, and the entry brought into view with it.
      var per = Math.max(1, Math.floor((view.height || $('game-list').clientHeight) / ((games[state.selected] && games[state.selected].height) || ROW_GUESS)) - 1);
      next = ids[e.key === 'PageDown' ? Math.min(ids.length - 1, Math.max(0, i) + per) : Math.max(0, i - per)];
    }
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

  function gapEl(n) {
    if (!gapEls[n]) gapEls[n] = h('div.gl-gap', { 'aria-hidden': 'true' });
    return gapEls[n];
  }

  // Puts the wanted entries and gaps in the list without moving an entry that stays (moving
  // the focused one would take the focus away).
  function place(list, nodes) {
    var cur = list.firstChild;
    nodes.forEach(function (n) {
      while (cur && cur !== n && (cur.classList.contains('gl-gap') || nodes.indexOf(cur) < 0)) {
        var gone = cur;
        cur = cur.nextSibling;
        list.removeChild(gone);
      }
      if (cur === n) cur = cur.nextSibling;
      else list.insertBefore(n, cur);
    });
    while (cur) {
      var rest = cur;
      cur = cur.nextSibling;
      list.removeChild(rest);
    }
  }

  function writeEntry(id, it, tabStop, pos, count) {
    var vm = V.describe(id);
    var sel = id === state.selected;
    var text = vm.label;
    if (vm.pct != null && (vm.tone === 'active' || vm.tone === 'paused' || vm.tone === 'busy' || vm.tone === 'stalled')) text += ' ' + vm.pct + '%';
    var showBar = vm.active && (vm.pct != null || vm.indeterminate);
    var indeterminate = !!vm.indeterminate && vm.pct == null;
    var width = (vm.pct || 0) + '%';
    var reason = games[id].why || '';
    var sig = [sel, vm.tone, text, showBar, indeterminate, width, id === tabStop, pos, count, reason].join('\u0001');
    if (sig === it.sig) return;
    it.sig = sig;
    it.root.classList.toggle('is-selected', sel);
    it.root.setAttribute('aria-selected', sel ? 'true' : 'false');
    // Screen readers learn the entry's place in the whole list, not only among the entries present.
    it.root.setAttribute('aria-setsize', count);
    it.root.setAttribute('aria-posinset', pos + 1);
    it.root.setAttribute('data-tone', vm.tone);
    it.root.tabIndex = id === tabStop ? 0 : -1;
    U.setText(it.status, text);
    U.setText(it.match, reason);
    it.match.hidden = !reason;
    it.match.title = reason;
    it.bar.hidden = !showBar;
    it.bar.classList.toggle('is-indeterminate', indeterminate);
    it.fill.style.width = width;
    V.progressState(it.bar, vm);
  }

  function renderList() {
    var ids = matching();
    var q = state.filter.trim();
    var shown = ids.length;
    // The selected game is the list's one Tab stop (the first match when it is filtered out).
    var at = ids.indexOf(state.selected);
    var tabStop = at >= 0 ? state.selected : shown ? ids[0] : null;
    var focused = document.activeElement && document.activeElement.parentNode === $('game-list')
      ? document.activeElement.getAttribute('data-id') : null;

    var tops = new Array(shown + 1), y = 0;
    for (var i = 0; i < shown; i++) { tops[i] = y; y += games[ids[i]].height || ROW_GUESS; }
    tops[shown] = y;
    var span = view.height || window.innerHeight;
    var top = Math.max(0, Math.min(view.top, y - span));
    var from = top - span, to = top + 2 * span;
    var want = [];
    for (i = 0; i < shown; i++) {
      if (tops[i + 1] > from && tops[i] < to) want.push(i);
      else if (ids[i] === tabStop || ids[i] === focused) want.push(i);
    }

    var nodes = [], gaps = 0, next = 0, now = [];
    want.forEach(function (k) {
      if (tops[k] > tops[next]) {
        var gap = gapEl(gaps++);
        gap.style.height = (tops[k] - tops[next]) + 'px';
        nodes.push(gap);
      }
      var id = ids[k], it = entry(id);
      writeEntry(id, it, tabStop, k, shown);
      nodes.push(it.root);
      now.push(id);
      next = k + 1;
    });
    if (tops[shown] > tops[next]) {
      var tail = gapEl(gaps++);
      tail.style.height = (tops[shown] - tops[next]) + 'px';
      nodes.push(tail);
    }
    var list = $('game-list');
    place(list, nodes);
    now.forEach(function (id) { if (shownIds.indexOf(id) < 0 && sizes) sizes.observe(games[id].item.root); });
    shownIds.forEach(function (id) { if (now.indexOf(id) < 0 && sizes && games[id]) sizes.unobserve(games[id].item.root); });
    shownIds = now;

    var none = !shown && !!order.length;
    list.hidden = none;
    $('list-empty').hidden = !none;
    var kind = SHOW_TITLE[state.show];
    U.setText($('list-empty'), q ? '没有找到与“' + q + '”匹配的' + (state.show === 'all' ? '游戏' : kind + '游戏')
      : state.show === 'installed' ? '还没有安装游戏' : state.show === 'update' ? '没有需要更新的游戏' : '没有未安装的游戏');
    U.setText($('list-title'), q ? '搜索结果' : kind);
    U.setText($('game-count'), q || state.show !== 'all' ? shown + ' / ' + order.length : order.length);
  }

  // Heights come from layout as it happens (never asked for in between): an entry's own with the
  // space below it, and the list's, which sets how many entries are needed.
  function watchSizes() {
    var list = $('game-list');
    var spacing = null, pending = false;
    sizes = new ResizeObserver(function (es) {
      var again = false;
      es.forEach(function (e) {
        var box = e.borderBoxSize && e.borderBoxSize[0] ? e.borderBoxSize[0].blockSize : e.contentRect.height;
        if (e.target === list) {
          if (view.height !== e.contentRect.height) { view.height = e.contentRect.height; again = true; }
          return;
        }
        if (detail && e.target === detail.row) { fitActions(); return; }
        var x = games[e.target.getAttribute('data-id')];
        if (!x || !x.item || x.item.root !== e.target || !box) return;
        if (spacing == null) spacing = parseFloat(getComputedStyle(e.target).marginBottom) || 0;
        if (x.height !== box + spacing) { x.height = box + spacing; again = true; }
      });
      // Next frame: entries added now would be measured too late for this one.
      if (again && !pending) {
        pending = true;
        requestAnimationFrame(function () { pending = false; renderList(); });
      }
    });
    sizes.observe(list);
    list.addEventListener('scroll', function () {
      view.top = list.scrollTop;
      renderList();
    }, { passive: true });
  }

  function select(id, focus) {
    if (!tasks.game(id)) return;
    var again = id === state.selected && detail;
    state.selected = id;
    L.store.data.selected = id;
    L.store.save();
    if (!again) buildDetail();
    L.ui.renderAll();
    var it = games[id] && games[id].item;
    if (focus && it) {
      it.root.focus();
      if (it.root.scrollIntoViewIfNeeded) it.root.scrollIntoViewIfNeeded(false);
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
    var menu = h('div.hero-menu', { role: 'menu', 'aria-label': '更多操作', hidden: true, onkeydown: onMenuKey });
    var moreBtn = h('button.btn.btn-glass.hero-more', {
      type: 'button', 'aria-haspopup': 'menu', 'aria-expanded': 'false', hidden: true, title: '更多操作',
      onclick: function () { toggleMenu(menu.hidden); },
      onkeydown: function (e) { if (e.key === 'ArrowDown' || e.key === 'ArrowUp') { e.preventDefault(); toggleMenu(true, e.key === 'ArrowUp'); } }
    }, [h('span', '更多'), U.icon('more')]);
    var actionsRow = h('div.hero-actions', [primary].concat(Object.keys(V.SECONDARY).map(function (key) {
      var s = V.SECONDARY[key];
      var label = h('span', s.label);
      var b = h('button.btn.btn-glass', {
        type: 'button', title: s.title, 'data-action': key, hidden: true,
        onclick: function () { if (b.parentNode === menu) toggleMenu(false); run(key, g.id, b); }
      }, [U.icon(s.icon), label]);
      sec[key] = { btn: b, label: label };
      return b;
    }), [h('div.hero-more-wrap', [moreBtn, menu])]));
    function toggleMenu(on, last, keepFocus) {
      menu.hidden = !on;
      if (on) {
        // Out of the hero's clipping: placed by the button, below it or above when there is no room.
        var b = moreBtn.getBoundingClientRect(), m = menu.getBoundingClientRect();
        var below = b.bottom + 6 + m.height <= window.innerHeight - 4;
        menu.style.left = Math.max(4, Math.min(b.left, window.innerWidth - m.width - 4)) + 'px';
        menu.style.top = (below ? b.bottom + 6 : Math.max(4, b.top - 6 - m.height)) + 'px';
      }
      moreBtn.setAttribute('aria-expanded', on ? 'true' : 'false');
      var items = menuItems(menu);
      if (on && items.length) items[last ? items.length - 1 : 0].focus();
      else if (!on && !keepFocus && menu.contains(document.activeElement)) moreBtn.focus();
    }
    menu.addEventListener('focusout', function (e) {
      if (!menu.hidden && e.relatedTarget && !menu.contains(e.relatedTarget) && e.relatedTarget !== moreBtn) toggleMenu(false);
    });
    function onMenuKey(e) {
      var items = menuItems(menu), i = items.indexOf(document.activeElement);
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); toggleMenu(false); moreBtn.focus(); }
      else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        var n = items.length;
        if (n) items[(i + (e.key === 'ArrowDown' ? 1 : n - 1)) % n].focus();
      } else if (e.key === 'Home' || e.key === 'End') { e.preventDefault(); if (items.length) items[e.key === 'Home' ? 0 : items.length - 1].focus(); }
      else if (e.key === 'Tab') toggleMenu(false, false, true);
    }

    var label = h('span.pc-label'), pct = h('span.pc-pct'), fill = h('i');
    var bar = h('div.bar', { role: 'progressbar', 'aria-valuemin': 0, 'aria-valuemax': 100, 'aria-label': '进度' }, fill);
    var det = h('span.pc-detail'), eta = h('span.pc-eta');
    var prog = h('div.progress-card', { 'data-role': 'progress' }, [
      h('div.pc-head', [label, pct]), bar, h('div.pc-foot', [det, eta])
    ]);
    var errText = h('div.ec-text'), errHint = h('div.ec-hint'), errDetail = h('div.ec-detail');
    var more = h('button.btn-link.ec-more', {
      type: 'button', 'aria-expanded': 'false',
      onclick: function () { L.ui.toggleDetails(g.id); }
    }, '错误详情');
    var err = h('div.error-card', { role: 'alert' }, [U.icon('alert'), h('div.ec-body', [errText, h('div.ec-line', [errHint, more]), errDetail])]);

    // After an install: a desktop shortcut, once, in the slot the progress had.
    var offer = h('div.hero-offer', { 'data-role': 'offer', role: 'group', 'aria-label': '桌面快捷方式', hidden: true }, [
      U.icon('link'),
      h('span.offer-text', '在桌面上放一个快捷方式？双击它通过启动器开始游戏'),
      h('button.btn.btn-glass.btn-small', { type: 'button', 'data-role': 'offer-yes', onclick: function () { run('shortcut', g.id); } }, '创建快捷方式'),
      h('button.btn-link', { type: 'button', 'data-role': 'offer-no', onclick: function () { run('dismissShortcut', g.id); } }, '不用了')
    ]);
    var hero = h('section.hero', [
      h('div.hero-art', V.cover(g, 'img.hero-img', false)),
      h('div.hero-shade'),
      h('div.hero-content', [
        tags.length ? h('div.hero-tags', shownTags.map(function (t) { return h('span.chip', { title: t }, t); })
          .concat(rest.length ? [h('span.chip.chip-more', { title: rest.join('、') }, '+' + rest.length)] : [])) : null,
        h('h1.hero-title', { title: g.name }, g.name),
        g.tagline ? h('p.hero-tagline', { title: g.tagline }, g.tagline) : null,
        h('div.hero-meta', [
          g.developer ? h('span', g.developer) : null,
          g.version ? h('span.hero-version', '版本 ' + g.version) : null,
          g.size ? h('span', U.fmtBytes(g.size)) : null,
          h('span', g.package === 'installer' ? '安装程序' : '免安装包')
        ]),
        h('div.hero-update', { 'data-role': 'update', hidden: true }),
        actionsRow,
        // The progress or the error takes this slot of fixed height, so nothing above it moves.
        h('div.hero-status', [prog, err, offer])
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
          var li = h('li.step', [h('span.step-dot', U.icon(s[0])), h('span.step-name', s[1]), h('span.sr-only')]);
          stepEls.push(li);
          return li;
        })),
        where
      ])
    ]));

    detail = {
      id: g.id, hero: hero, primary: primary, pIcon: pIcon, pLabel: pLabel, sec: sec,
      prog: prog, label: label, pct: pct, bar: bar, fill: fill, det: det, eta: eta,
      err: err, offer: offer, errText: errText, errHint: errHint, errDetail: errDetail, more: more, steps: stepEls, where: where,
      update: hero.querySelector('.hero-update'),
      row: actionsRow, menu: menu, moreBtn: moreBtn, closeMenu: function () { toggleMenu(false, false, true); }, fitSig: null
    };
    if (sizes) sizes.observe(actionsRow);
  }

  function menuItems(menu) {
    return Array.prototype.filter.call(menu.children, function (b) { return !b.hidden && !b.disabled; });
  }

  // Every label reads whole: the actions that do not fit beside the main button, the last first,
  // go into the "更多" menu. Measured only when what is shown or the room for it changed.
  var MENU_FIRST = ['remove', 'openFolder'];
  var MENU_ALWAYS = ['shortcut', 'checkFiles'];
  function fitActions() {
    var d = detail, row = d.row, wrap = d.moreBtn.parentNode;
    var keys = Object.keys(d.sec).filter(function (k) { return !d.sec[k].btn.hidden; });
    var room = row.clientWidth;
    var sig = keys.join() + '|' + room + '|' + window.devicePixelRatio;
    if (sig === d.fitSig || !room) return;
    d.fitSig = sig;
    // Moving a focused button takes its focus away: it is given back afterwards.
    var hadFocus = d.row.contains(document.activeElement) ? document.activeElement : null;
    // Everything back in the row, in its order, to be measured.
    keys.concat(Object.keys(d.sec).filter(function (k) { return keys.indexOf(k) < 0; })).forEach(function (k) {
      var b = d.sec[k].btn;
      b.removeAttribute('role');
      b.tabIndex = 0;
      row.insertBefore(b, wrap);
    });
    var gap = parseFloat(getComputedStyle(row).columnGap) || 0;
    var used = d.primary.getBoundingClientRect().width;
    var widths = keys.map(function (k) { return d.sec[k].btn.getBoundingClientRect().width; });
    // What is seldom needed lives in the menu whatever the room.
    var moved = keys.filter(function (k) { return MENU_ALWAYS.indexOf(k) >= 0; });
    var total = used + keys.reduce(function (a, k, i) { return moved.indexOf(k) >= 0 ? a : a + gap + widths[i]; }, 0);
    if (total > room || moved.length) {
      d.moreBtn.hidden = false;
      var more = d.moreBtn.getBoundingClientRect().width + gap;
      // Uninstalling and the folder are the least used: they go first, then from the end.
      var by = keys.filter(function (k) { return moved.indexOf(k) < 0; }).sort(function (a, b) {
        var ia = MENU_FIRST.indexOf(a), ib = MENU_FIRST.indexOf(b);
        if (ia >= 0 || ib >= 0) return (ia < 0 ? 99 : ia) - (ib < 0 ? 99 : ib);
        return keys.indexOf(b) - keys.indexOf(a);
      });
      while (by.length && total + more > room) {
        var k = by.shift();
        total -= gap + widths[keys.indexOf(k)];
        moved.push(k);
      }
    }
    d.moreBtn.hidden = !moved.length;
    keys.forEach(function (k) {
      if (moved.indexOf(k) < 0) return;
      var b = d.sec[k].btn;
      b.setAttribute('role', 'menuitem');
      b.tabIndex = -1;
      d.menu.appendChild(b);
    });
    if (!moved.length) d.closeMenu();
    if (hadFocus && hadFocus !== document.activeElement) {
      if (hadFocus.parentNode === d.menu && d.menu.hidden) d.moreBtn.focus();
      else if (!hadFocus.hidden && hadFocus.isConnected) hadFocus.focus();
    }
  }

  function renderDetail() {
    if (!detail) return;
    var id = detail.id, vm = V.describe(id), r = tasks.record(id), g = tasks.game(id);
    detail.hero.setAttribute('data-tone', vm.tone);
    U.setText(detail.update, vm.updateText || '');
    // Beside "版本 1.0，可更新到 1.1" the catalogue's version is the newest, not the installed one.
    var ver = detail.hero.querySelector('.hero-version');
    // Last played and the time played close the info line, once there is something to say.
    var meta = detail.hero.querySelector('.hero-meta');
    var played = L.playtime.lines(r).map(function (l) { return l[0] + ' ' + l[1]; });
    var playedSig = played.join('|');
    if (meta.getAttribute('data-played') !== playedSig) {
      meta.setAttribute('data-played', playedSig);
      Array.prototype.slice.call(meta.querySelectorAll('.hero-played')).forEach(function (e) { meta.removeChild(e); });
      played.forEach(function (t) { meta.appendChild(h('span.hero-played', t)); });
    }
    if (ver) U.setText(ver, (r && r.installDir && r.version !== g.version && !g.retired ? '最新版本 ' : '版本 ') + g.version);
    detail.update.hidden = !vm.updateText;
    // A button that goes (an uninstall's confirmation gave focus back to it) hands the focus to
    // the main button, or to the game's entry when that cannot take it.
    var had = detail.row.contains(document.activeElement) ? document.activeElement : null;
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
    fitActions();
    if (had && (had.hidden || had.disabled || !had.getClientRects().length) && !(had.parentNode === detail.menu && !detail.menu.hidden)) {
      if (!detail.primary.disabled) detail.primary.focus();
      else if (games[id] && games[id].item) games[id].item.root.focus();
    }
    var showProg = vm.active && !vm.error;
    var offering = !!(r && r.offerShortcut && r.phase === 'installed' && !vm.error && !showProg);
    if (detail.offer.hidden === offering) {
      // The offer goes with the focus on it: focus moves to the main button, not to the page.
      var onOffer = detail.offer.contains(document.activeElement);
      detail.offer.hidden = !offering;
      if (onOffer && !offering && !detail.primary.disabled) detail.primary.focus();
    }
    detail.prog.hidden = !showProg;
    detail.prog.setAttribute('data-tone', vm.tone);
    U.setText(detail.label, vm.label);
    U.setText(detail.pct, vm.pct != null ? vm.pct + '%' : '');
    detail.bar.classList.toggle('is-indeterminate', !!vm.indeterminate && vm.pct == null);
    detail.fill.style.width = (vm.pct || 0) + '%';
    V.progressState(detail.bar, vm);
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
    U.setText(detail.more, open ? '收起错误详情' : '错误详情');
    detail.err.title = [vm.error, vm.errorHint, vm.errorDetail].filter(Boolean).join('\n');

    for (var i = 0; i < detail.steps.length; i++) {
      var n = i + 1;
      var cls = 'step';
      if (vm.step > n || vm.step === 4) cls += ' is-done';
      else if (vm.step === n) cls += vm.tone === 'error' ? ' is-error' : ' is-current';
      if (detail.steps[i].className !== cls) detail.steps[i].className = cls;
      // What the dots and colours say, in words.
      U.setText(detail.steps[i].lastChild, '：' + (/is-done/.test(cls) ? '已完成' : /is-error/.test(cls) ? '出错' : /is-current/.test(cls) ? '进行中' : '未开始'));
      if (/is-current|is-error/.test(cls)) detail.steps[i].setAttribute('aria-current', 'step');
      else detail.steps[i].removeAttribute('aria-current');
    }
    var lines = [];
    if (r && r.installDir && (r.phase === 'installed' || r.update)) {
      lines.push(['安装位置', r.installDir]);
      if (g.package === 'zip') lines.push(['已装版本', r.version || '未知（安装记录丢失后从游戏目录找回）']);
      var c = r.check;
      if (c && c.state === 'done') {
        lines.push(['文件校验', L.playtime.fmtWhen(c.at) + ' · ' + (tasks.checkProblems(c) ? tasks.checkSummary(c) : '全部 ' + c.files + ' 个文件完好')]);
      }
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
    watchSizes();
    var saved = L.store.data.selected;
    state.selected = tasks.game(saved) ? saved : (tasks.games()[0] ? tasks.games()[0].id : null);
    buildDetail();
    var closeMenu = function (e) {
      if (!detail || detail.menu.hidden) return;
      if (e && e.target && e.target.nodeType === 1 && (detail.menu.contains(e.target) || detail.moreBtn.contains(e.target))) return;
      detail.closeMenu();
    };
    document.addEventListener('mousedown', closeMenu, true);
    $('detail').addEventListener('scroll', function () { closeMenu(); }, { passive: true });
    window.addEventListener('resize', function () { closeMenu(); });
    $('search').addEventListener('input', function () { state.filter = this.value; renderList(); });
    // What the list shows and its order are remembered.
    var set = L.store.data.settings;
    if (SHOW_TITLE[set.libShow]) state.show = set.libShow;
    if (['catalog', 'recent', 'name'].indexOf(set.libSort) >= 0) state.sort = set.libSort;
    $('lib-show').value = state.show;
    $('lib-sort').value = state.sort;
    $('lib-show').addEventListener('change', function () { state.show = set.libShow = this.value; L.store.save(); renderList(); });
    $('lib-sort').addEventListener('change', function () { state.sort = set.libSort = this.value; L.store.save(); renderList(); });
    // Enter in the search field takes the first match.
    $('search').addEventListener('keydown', function (e) {
      if (e.key !== 'Enter') return;
      var ids = matching();
      if (ids.length) { e.preventDefault(); select(ids.indexOf(state.selected) >= 0 ? state.selected : ids[0], true); }
    });
  }

  // The catalogue changed (or a game no longer offered was uninstalled and left it): the list is
  // built again; the selection stays when its game does.
  var builtFor = null;
  function catalogueSig() { return tasks.generation() + ':' + tasks.games().length; }
  function refresh() {
    if (builtFor === catalogueSig()) return;
    buildList();
    var keep = tasks.game(state.selected);
    if (!keep) state.selected = tasks.games()[0] ? tasks.games()[0].id : null;
    buildDetail();
  }
  function rebuild() {
    builtFor = null;
    refresh();
    L.ui.renderAll();
  }

  L.library = {
    setup: setup, select: select, rebuild: rebuild,
    render: function () { refresh(); renderList(); renderDetail(); },
    selected: function () { return state.selected; }
  };
})();
