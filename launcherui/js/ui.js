/*
 * Rendering and user interaction. Elements are built once per game and updated in place on every
 * change, so a button under the pointer is never replaced between press and release.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var tasks = L.tasks;
  var $ = function (id) { return document.getElementById(id); };

  var LIMITS = [
    ['0', '不限速'], ['512K', '512 KB/s'], ['1M', '1 MB/s'], ['2M', '2 MB/s'],
    ['5M', '5 MB/s'], ['10M', '10 MB/s'], ['20M', '20 MB/s']
  ];

  var state = { view: 'library', selected: null, filter: '', dismissedNative: false };
  var items = {};     // sidebar entries by game id
  var rows = {};      // download rows by game id
  var detail = null;  // the detail view of the selected game

  /* ---------- what each game shows ---------- */

  function describe(id) {
    var g = tasks.game(id), r = tasks.record(id), x = tasks.runtime(id), conn = tasks.conn;
    var vm = {
      label: '未安装', tone: 'idle', pct: null, indeterminate: false, detail: '', eta: '', error: '',
      primary: { action: 'download', label: '下载游戏', icon: 'download' }, secondary: [], step: 0, active: false
    };
    if (g.web) vm.secondary.push('web');
    if (!r) return vm;
    var total = r.total || g.size || 0;
    var pct = total ? Math.min(100, Math.floor((r.completed || 0) / total * 100)) : 0;
    vm.active = true;
    switch (r.phase) {
      case 'downloading':
        vm.step = 1;
        vm.pct = pct;
        vm.detail = U.fmtBytes(r.completed || 0) + ' / ' + (total ? U.fmtBytes(total) : '未知大小');
        vm.secondary = ['cancel'];
        if (r.userPaused) {
          vm.label = '已暂停';
          vm.tone = 'paused';
          vm.primary = { action: 'resume', label: '继续下载', icon: 'play' };
        } else {
          vm.primary = { action: 'pause', label: '暂停', icon: 'pause' };
          if (conn.state !== 'online') {
            vm.label = conn.state === 'offline' ? '等待下载服务' : '正在连接下载服务';
            vm.tone = 'paused';
          } else if (x.status === 'waiting') {
            vm.label = '排队中';
            vm.tone = 'paused';
          } else if (x.status === 'active') {
            vm.label = '正在下载';
            vm.tone = 'active';
            vm.detail += ' · ' + U.fmtSpeed(x.speed || 0);
            if (x.speed > 0 && total) vm.eta = '剩余 ' + U.fmtDuration((total - (r.completed || 0)) / x.speed);
            else vm.eta = '正在计算剩余时间';
          } else {
            vm.label = '正在开始下载';
            vm.tone = 'active';
          }
        }
        break;
      case 'cancelling':
        vm.step = 1;
        vm.label = '正在取消';
        vm.tone = 'busy';
        vm.pct = pct;
        vm.primary = { action: null, label: '正在取消…', icon: 'x' };
        vm.secondary = [];
        break;
      case 'download-failed':
        vm.step = 1;
        vm.label = '下载失败';
        vm.tone = 'error';
        vm.error = r.error || '下载出错';
        vm.pct = pct;
        vm.primary = { action: 'retryDownload', label: '重试下载', icon: 'refresh' };
        vm.secondary = ['cancel'];
        break;
      case 'downloaded':
        vm.step = 2;
        vm.label = '等待校验';
        vm.tone = 'busy';
        vm.indeterminate = true;
        vm.primary = { action: null, label: '等待校验…', icon: 'shield' };
        vm.secondary = [];
        break;
      case 'verifying':
        vm.step = 2;
        vm.label = '正在校验文件';
        vm.tone = 'busy';
        if (x.progress) vm.pct = x.progress; else vm.indeterminate = true;
        vm.detail = '确认下载的文件完整无误';
        vm.primary = { action: null, label: '校验中…', icon: 'shield' };
        vm.secondary = [];
        break;
      case 'verify-failed':
        vm.step = 2;
        vm.label = r.errorKind === 'mismatch' ? '校验未通过' : '校验失败';
        vm.tone = 'error';
        vm.error = r.error || '文件校验失败';
        if (r.errorKind === 'unavailable' || r.errorKind === 'timeout') {
          vm.primary = { action: 'verify', label: '重新校验', icon: 'shield' };
          vm.secondary = ['redownload', 'remove'];
        } else {
          vm.primary = { action: 'redownload', label: '重新下载', icon: 'download' };
          vm.secondary = ['verify', 'remove'];
        }
        break;
      case 'verified':
        vm.step = 3;
        if (g.package === 'installer') {
          vm.label = '可以安装';
          vm.tone = 'ok';
          vm.primary = { action: 'install', label: '运行安装程序', icon: 'box' };
          vm.secondary = ['openFolder', 'remove'];
        } else {
          vm.label = '等待安装';
          vm.tone = 'busy';
          vm.indeterminate = true;
          vm.primary = { action: null, label: '等待安装…', icon: 'box' };
          vm.secondary = [];
        }
        break;
      case 'installing':
        vm.step = 3;
        vm.label = '正在安装';
        vm.tone = 'busy';
        if (x.progress) vm.pct = x.progress; else vm.indeterminate = true;
        vm.detail = '正在解压游戏文件';
        vm.primary = { action: null, label: '安装中…', icon: 'box' };
        vm.secondary = [];
        break;
      case 'install-failed':
        vm.step = 3;
        vm.label = '安装失败';
        vm.tone = 'error';
        vm.error = r.error || '安装失败';
        vm.primary = r.errorKind === 'missing'
          ? { action: 'redownload', label: '重新下载', icon: 'download' }
          : { action: 'install', label: '重试安装', icon: 'refresh' };
        vm.secondary = r.errorKind === 'missing' ? ['remove'] : ['redownload', 'openFolder', 'remove'];
        break;
      case 'installed':
        vm.step = 4;
        vm.active = false;
        vm.label = g.package === 'installer' ? '已运行安装程序' : '已安装';
        vm.tone = 'ok';
        vm.primary = (g.package === 'installer' && !g.exe)
          ? { action: 'install', label: '运行安装程序', icon: 'box' }
          : { action: 'play', label: '开始游戏', icon: 'play' };
        vm.secondary = (g.web ? ['web'] : []).concat(['openFolder', 'remove']);
        break;
      default:
        break;
    }
    return vm;
  }

  var SECONDARY = {
    web: { label: '网页版', icon: 'globe', title: '在游戏浏览器中打开网页版' },
    openFolder: { label: '打开目录', icon: 'folder', title: '在资源管理器中显示' },
    verify: { label: '重新校验', icon: 'shield', title: '再次校验下载的文件' },
    redownload: { label: '重新下载', icon: 'download', title: '删除安装包并重新下载' },
    cancel: { label: '取消下载', icon: 'x', title: '取消下载并删除已下载的部分' },
    remove: { label: '删除', icon: 'trash', title: '删除游戏文件' }
  };

  /* ---------- actions ---------- */

  function run(action, id) {
    var g = tasks.game(id), r = tasks.record(id);
    if (!g || !action) return;
    if (action === 'cancel') {
      confirmBox({
        title: '取消下载',
        text: '确定要取消下载「' + g.name + '」吗？已下载的部分将被删除。',
        ok: '取消下载', cancel: '继续下载', danger: true
      }).then(function (yes) { if (yes) tasks.actions.cancel(id); });
      return;
    }
    if (action === 'remove') {
      var installed = r && r.phase === 'installed';
      confirmBox({
        title: installed ? '卸载游戏' : '删除安装包',
        text: installed
          ? '确定要卸载「' + g.name + '」吗？游戏文件和安装包将被移到回收站。'
          : '确定要删除「' + g.name + '」的安装包吗？文件将被移到回收站。',
        ok: installed ? '卸载' : '删除', cancel: '保留', danger: true
      }).then(function (yes) { if (yes) tasks.actions.remove(id); });
      return;
    }
    if (tasks.actions[action]) tasks.actions[action](id);
  }

  /* ---------- sidebar ---------- */

  function buildList() {
    var list = $('game-list');
    list.textContent = '';
    tasks.games().forEach(function (g) {
      var it = U.el('div', 'game-item');
      it.setAttribute('role', 'option');
      it.setAttribute('tabindex', '0');
      it.setAttribute('data-id', g.id);
      var img = U.el('img', 'gi-thumb');
      img.src = g.cover || '';
      img.alt = '';
      img.draggable = false;
      var body = U.el('div', 'gi-body');
      var name = U.el('div', 'gi-name', g.name);
      var status = U.el('div', 'gi-status');
      var bar = U.el('div', 'gi-bar');
      var fill = U.el('i');
      bar.appendChild(fill);
      body.appendChild(name);
      body.appendChild(status);
      body.appendChild(bar);
      it.appendChild(img);
      it.appendChild(body);
      it.addEventListener('click', function () { select(g.id); });
      it.addEventListener('keydown', function (e) {
        if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); select(g.id); }
      });
      list.appendChild(it);
      items[g.id] = { root: it, status: status, bar: bar, fill: fill, game: g };
    });
    U.setText($('game-count'), tasks.games().length);
  }

  function renderList() {
    var q = state.filter.trim().toLowerCase();
    var shown = 0;
    for (var id in items) {
      var it = items[id], vm = describe(id);
      var match = !q || it.game.name.toLowerCase().indexOf(q) >= 0 ||
        (it.game.tags || []).join(' ').toLowerCase().indexOf(q) >= 0;
      it.root.hidden = !match;
      if (match) shown++;
      it.root.classList.toggle('is-selected', id === state.selected);
      it.root.setAttribute('aria-selected', id === state.selected ? 'true' : 'false');
      it.root.setAttribute('data-tone', vm.tone);
      var text = vm.label;
      if (vm.pct != null && (vm.tone === 'active' || vm.tone === 'paused' || vm.tone === 'busy')) text += ' ' + vm.pct + '%';
      U.setText(it.status, text);
      var showBar = vm.active && (vm.pct != null || vm.indeterminate);
      it.bar.hidden = !showBar;
      it.bar.classList.toggle('is-indeterminate', !!vm.indeterminate && vm.pct == null);
      it.fill.style.width = (vm.pct || 0) + '%';
    }
    $('list-empty').hidden = shown > 0 || !tasks.games().length;
  }

  function select(id) {
    if (!tasks.game(id)) return;
    state.selected = id;
    L.store.data.selected = id;
    L.store.save();
    buildDetail();
    renderAll();
  }

  /* ---------- detail ---------- */

  function buildDetail() {
    var host = $('detail');
    host.textContent = '';
    detail = null;
    var g = tasks.game(state.selected);
    if (!g) {
      var empty = U.el('div', 'detail-empty');
      empty.appendChild(U.icon('grid'));
      empty.appendChild(U.el('h2', null, '游戏库是空的'));
      empty.appendChild(U.el('p', null, tasks.games().length ? '从左侧选择一款游戏' : '没有读到游戏目录（catalog.js），请联系客服或重新安装启动器'));
      host.appendChild(empty);
      return;
    }
    var hero = U.el('section', 'hero');
    var art = U.el('div', 'hero-art');
    var img = U.el('img');
    img.src = g.cover || '';
    img.alt = '';
    img.draggable = false;
    art.appendChild(img);
    hero.appendChild(art);
    hero.appendChild(U.el('div', 'hero-shade'));

    var content = U.el('div', 'hero-content');
    if (g.tags && g.tags.length) {
      var tags = U.el('div', 'hero-tags');
      g.tags.forEach(function (t) { tags.appendChild(U.el('span', 'chip', t)); });
      content.appendChild(tags);
    }
    content.appendChild(U.el('h1', 'hero-title', g.name));
    if (g.tagline) content.appendChild(U.el('p', 'hero-tagline', g.tagline));
    var meta = U.el('div', 'hero-meta');
    if (g.developer) meta.appendChild(U.el('span', null, g.developer));
    if (g.version) meta.appendChild(U.el('span', null, '版本 ' + g.version));
    if (g.size) meta.appendChild(U.el('span', null, U.fmtBytes(g.size)));
    meta.appendChild(U.el('span', null, g.package === 'installer' ? '安装程序' : '免安装包'));
    content.appendChild(meta);

    var actionsRow = U.el('div', 'hero-actions');
    var primary = U.el('button', 'btn btn-primary btn-xl');
    primary.type = 'button';
    primary.setAttribute('data-role', 'primary');
    var pIcon = U.icon('download');
    var pLabel = U.el('span');
    primary.appendChild(pIcon);
    primary.appendChild(pLabel);
    primary.addEventListener('click', function () { run(primary.getAttribute('data-action'), g.id); });
    actionsRow.appendChild(primary);
    var sec = {};
    Object.keys(SECONDARY).forEach(function (key) {
      var s = SECONDARY[key];
      var b = U.el('button', 'btn btn-glass');
      b.type = 'button';
      b.title = s.title;
      b.setAttribute('data-action', key);
      b.appendChild(U.icon(s.icon));
      var span = U.el('span', null, s.label);
      b.appendChild(span);
      b.hidden = true;
      b.addEventListener('click', function () { run(key, g.id); });
      actionsRow.appendChild(b);
      sec[key] = { btn: b, label: span };
    });
    content.appendChild(actionsRow);

    var prog = U.el('div', 'progress-card');
    prog.setAttribute('data-role', 'progress');
    var head = U.el('div', 'pc-head');
    var label = U.el('span', 'pc-label');
    var pct = U.el('span', 'pc-pct');
    head.appendChild(label);
    head.appendChild(pct);
    var bar = U.el('div', 'bar');
    var fill = U.el('i');
    bar.appendChild(fill);
    var foot = U.el('div', 'pc-foot');
    var det = U.el('span', 'pc-detail');
    var eta = U.el('span', 'pc-eta');
    foot.appendChild(det);
    foot.appendChild(eta);
    prog.appendChild(head);
    prog.appendChild(bar);
    prog.appendChild(foot);
    content.appendChild(prog);

    var err = U.el('div', 'error-card');
    err.setAttribute('role', 'alert');
    err.appendChild(U.icon('alert'));
    var errText = U.el('span', 'ec-text');
    err.appendChild(errText);
    content.appendChild(err);
    hero.appendChild(content);
    host.appendChild(hero);

    var lower = U.el('section', 'detail-lower');
    var about = U.el('div', 'card card-about');
    about.appendChild(U.el('h3', null, '游戏简介'));
    about.appendChild(U.el('p', null, g.description || g.tagline || '暂无简介'));
    lower.appendChild(about);

    var steps = U.el('div', 'card card-steps');
    steps.appendChild(U.el('h3', null, '安装步骤'));
    var ol = U.el('ol', 'steps');
    var stepEls = [];
    [['download', '下载'], ['shield', '校验'], ['box', '安装'], ['play', '开始游戏']].forEach(function (s) {
      var li = U.el('li', 'step');
      var dot = U.el('span', 'step-dot');
      dot.appendChild(U.icon(s[0]));
      li.appendChild(dot);
      li.appendChild(U.el('span', 'step-name', s[1]));
      ol.appendChild(li);
      stepEls.push(li);
    });
    steps.appendChild(ol);
    var where = U.el('div', 'where');
    steps.appendChild(where);
    lower.appendChild(steps);
    host.appendChild(lower);

    detail = {
      id: g.id, hero: hero, primary: primary, pIcon: pIcon, pLabel: pLabel, sec: sec,
      prog: prog, label: label, pct: pct, bar: bar, fill: fill, det: det, eta: eta,
      err: err, errText: errText, steps: stepEls, where: where
    };
  }

  function renderDetail() {
    if (!detail) return;
    var id = detail.id, vm = describe(id), r = tasks.record(id), g = tasks.game(id);
    detail.hero.setAttribute('data-tone', vm.tone);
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
    var showProg = vm.active && r && r.phase !== 'download-failed' && r.phase !== 'verify-failed' && r.phase !== 'install-failed';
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

    for (var i = 0; i < detail.steps.length; i++) {
      var n = i + 1;
      var cls = 'step';
      if (vm.step > n || vm.step === 4) cls += ' is-done';
      else if (vm.step === n) cls += vm.tone === 'error' ? ' is-error' : ' is-current';
      if (detail.steps[i].className !== cls) detail.steps[i].className = cls;
    }
    var lines = [];
    if (r && r.installDir && r.phase === 'installed') lines.push(['安装位置', r.installDir]);
    else if (r && r.file) lines.push(['安装包', r.file]);
    else {
      var dl = L.native.appPath(1);
      lines.push(['下载到', dl || '下载服务的默认目录']);
    }
    var sig = JSON.stringify(lines);
    if (detail.where.getAttribute('data-sig') !== sig) {
      detail.where.setAttribute('data-sig', sig);
      detail.where.textContent = '';
      lines.forEach(function (l) {
        var row = U.el('div', 'where-row');
        row.appendChild(U.el('span', 'where-key', l[0]));
        var v = U.el('span', 'where-val', l[1]);
        v.title = l[1];
        row.appendChild(v);
        detail.where.appendChild(row);
      });
    }
  }

  /* ---------- downloads view ---------- */

  function buildRow(id) {
    var g = tasks.game(id);
    var row = U.el('div', 'dl-row');
    row.setAttribute('data-id', id);
    var img = U.el('img', 'dl-thumb');
    img.src = g.cover || '';
    img.alt = '';
    img.draggable = false;
    var info = U.el('div', 'dl-info');
    var name = U.el('div', 'dl-name', g.name);
    var st = U.el('div', 'dl-state');
    info.appendChild(name);
    info.appendChild(st);
    var prog = U.el('div', 'dl-progress');
    var bar = U.el('div', 'bar');
    var fill = U.el('i');
    bar.appendChild(fill);
    var meta = U.el('div', 'dl-meta');
    var det = U.el('span', 'dl-detail');
    var eta = U.el('span', 'dl-eta');
    meta.appendChild(det);
    meta.appendChild(eta);
    prog.appendChild(bar);
    prog.appendChild(meta);
    var err = U.el('div', 'dl-error');
    prog.appendChild(err);
    var acts = U.el('div', 'dl-actions');
    var main = U.el('button', 'btn btn-small');
    main.type = 'button';
    main.setAttribute('data-role', 'primary');
    var mIcon = U.icon('pause');
    var mLabel = U.el('span');
    main.appendChild(mIcon);
    main.appendChild(mLabel);
    main.addEventListener('click', function () { run(main.getAttribute('data-action'), id); });
    var cancel = U.el('button', 'btn btn-icon');
    cancel.type = 'button';
    cancel.title = '取消下载';
    cancel.setAttribute('aria-label', '取消下载');
    cancel.setAttribute('data-action', 'cancel');
    cancel.appendChild(U.icon('x'));
    cancel.addEventListener('click', function () { run('cancel', id); });
    var open = U.el('button', 'btn btn-icon');
    open.type = 'button';
    open.title = '查看详情';
    open.setAttribute('aria-label', '查看详情');
    open.appendChild(U.icon('grid'));
    open.addEventListener('click', function () { showView('library'); select(id); });
    acts.appendChild(main);
    acts.appendChild(cancel);
    acts.appendChild(open);
    row.appendChild(img);
    row.appendChild(info);
    row.appendChild(prog);
    row.appendChild(acts);
    return { root: row, st: st, bar: bar, fill: fill, det: det, eta: eta, err: err, main: main, mIcon: mIcon, mLabel: mLabel, cancel: cancel };
  }

  function renderDownloads() {
    var active = $('dl-active'), done = $('dl-done');
    var nActive = 0, nDone = 0, running = 0;
    tasks.games().forEach(function (g) {
      var r = tasks.record(g.id);
      if (!r) {
        if (rows[g.id]) { rows[g.id].root.parentNode.removeChild(rows[g.id].root); delete rows[g.id]; }
        return;
      }
      var row = rows[g.id] || (rows[g.id] = buildRow(g.id));
      var vm = describe(g.id);
      var target = r.phase === 'installed' ? done : active;
      if (row.root.parentNode !== target) target.appendChild(row.root);
      if (r.phase === 'installed') nDone++; else nActive++;
      if (r.phase === 'downloading' && !r.userPaused) running++;
      row.root.setAttribute('data-tone', vm.tone);
      U.setText(row.st, vm.label + (vm.pct != null && r.phase !== 'installed' ? ' · ' + vm.pct + '%' : ''));
      row.bar.hidden = r.phase === 'installed' || !!vm.error;
      row.bar.classList.toggle('is-indeterminate', !!vm.indeterminate && vm.pct == null);
      row.fill.style.width = (r.phase === 'installed' ? 100 : (vm.pct || 0)) + '%';
      U.setText(row.det, r.phase === 'installed' ? (r.installDir || r.file || '') : vm.detail);
      U.setText(row.eta, vm.eta);
      row.err.hidden = !vm.error;
      U.setText(row.err, vm.error);
      var p = vm.primary;
      row.main.setAttribute('data-action', p.action || '');
      row.main.disabled = !p.action;
      row.main.classList.toggle('btn-accent', p.action === 'play' || p.action === 'retryDownload' || p.action === 'redownload');
      U.setIcon(row.mIcon, p.icon);
      U.setText(row.mLabel, p.label);
      row.cancel.hidden = vm.secondary.indexOf('cancel') < 0;
    });
    $('dl-empty').hidden = nActive > 0;
    $('dl-active-title').hidden = nActive === 0;
    $('dl-done-title').hidden = nDone === 0;
    var gs = tasks.globalStat;
    U.setText($('dl-total-speed'), tasks.conn.state === 'online' ? U.fmtSpeed(gs.downloadSpeed) : '--');
    var sub = running ? running + ' 个下载进行中' : (nActive ? '没有正在传输的下载' : '没有进行中的下载');
    var lim = tasks.speedLimit();
    if (lim !== '0') sub += ' · 限速 ' + limitLabel(lim);
    U.setText($('dl-sub'), sub);
    var badge = $('dl-badge');
    badge.hidden = nActive === 0;
    U.setText(badge, nActive);
    var tbs = $('tb-speed');
    tbs.hidden = !(running && tasks.conn.state === 'online');
    U.setText(tbs.querySelector('span'), U.fmtSpeed(gs.downloadSpeed));
    syncLimitSelect($('dl-limit-select'));
  }

  /* ---------- speed limit ---------- */

  function limitLabel(v) {
    for (var i = 0; i < LIMITS.length; i++) if (LIMITS[i][0] === v) return LIMITS[i][1];
    var m = /^(\d+)K$/i.exec(v);
    if (m) return m[1] + ' KB/s';
    m = /^(\d+)M$/i.exec(v);
    if (m) return m[1] + ' MB/s';
    return v;
  }

  function syncLimitSelect(sel) {
    var v = tasks.speedLimit();
    var known = LIMITS.some(function (l) { return l[0] === v; });
    var sig = v + '|' + known;
    if (sel.getAttribute('data-sig') === sig) return;
    sel.setAttribute('data-sig', sig);
    sel.textContent = '';
    LIMITS.forEach(function (l) {
      var o = U.el('option', null, l[1]);
      o.value = l[0];
      sel.appendChild(o);
    });
    if (!known) {
      var o = U.el('option', null, limitLabel(v));
      o.value = v;
      sel.appendChild(o);
    }
    sel.value = v;
  }

  function setLimit(v) {
    tasks.setSpeedLimit(v).then(function (ok) {
      if (ok) toast('ok', v === '0' ? '已取消下载限速' : '下载限速已设为 ' + limitLabel(v));
      else if (tasks.conn.state !== 'online') toast('warn', '限速已保存，下载服务连接后生效');
    });
  }

  /* ---------- notices, status bar ---------- */

  function renderNotices() {
    var host = $('notices');
    var want = [];
    var conn = tasks.conn;
    if (conn.state === 'offline') {
      var secs = Math.max(0, Math.ceil((conn.nextRetryAt - Date.now()) / 1000));
      want.push({
        key: 'daemon', tone: 'error', icon: 'plug',
        text: '无法连接下载服务：' + conn.error + '。下载已暂停，' + (secs ? secs + ' 秒后自动重试' : '正在重试…'),
        button: { label: '立即重试', fn: function () { tasks.retryNow(); } }
      });
    }
    if (!L.native.available() && !state.dismissedNative) {
      want.push({
        key: 'native', tone: 'info', icon: 'info',
        text: '当前页面不在 Lumiq 启动器中运行：窗口控制、文件校验、安装和启动游戏不可用。',
        button: { label: '知道了', fn: function () { state.dismissedNative = true; renderNotices(); } }
      });
    }
    var keys = want.map(function (w) { return w.key; }).join(',');
    if (host.getAttribute('data-keys') !== keys) {
      host.setAttribute('data-keys', keys);
      host.textContent = '';
      want.forEach(function (w) {
        var n = U.el('div', 'notice notice-' + w.tone);
        n.setAttribute('data-key', w.key);
        n.setAttribute('role', w.tone === 'error' ? 'alert' : 'status');
        n.appendChild(U.icon(w.icon));
        n.appendChild(U.el('span', 'notice-text'));
        var b = U.el('button', 'btn btn-notice', w.button.label);
        b.type = 'button';
        b.addEventListener('click', w.button.fn);
        n.appendChild(b);
        host.appendChild(n);
      });
    }
    want.forEach(function (w) {
      var n = host.querySelector('[data-key="' + w.key + '"] .notice-text');
      U.setText(n, w.text);
    });
  }

  function renderStatus() {
    var sb = $('sb-daemon'), conn = tasks.conn;
    sb.setAttribute('data-state', conn.state);
    var text;
    if (conn.state === 'online') text = '下载服务已连接' + (conn.version ? ' · aria2 ' + conn.version : '');
    else if (conn.state === 'offline') {
      var secs = Math.max(0, Math.ceil((conn.nextRetryAt - Date.now()) / 1000));
      text = '下载服务未响应 · ' + (secs ? secs + ' 秒后重试' : '正在重试');
    } else text = '正在连接下载服务…';
    U.setText(sb.querySelector('.sb-text'), text);
  }

  function renderBuild() {
    var ch = L.native.channel(), ver = L.native.version();
    var b = $('sb-build');
    b.textContent = '';
    b.appendChild(U.el('span', 'sb-key', '渠道'));
    b.appendChild(U.el('span', 'sb-val', ch || '未知'));
    b.appendChild(U.el('span', 'sb-dot', '·'));
    b.appendChild(U.el('span', 'sb-key', '版本'));
    b.appendChild(U.el('span', 'sb-val', ver || '未知'));
  }

  /* ---------- toasts and dialogs ---------- */

  function toast(kind, text) {
    var host = $('toasts');
    var t = U.el('div', 'toast toast-' + kind);
    t.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    t.appendChild(U.icon(kind === 'ok' ? 'check' : kind === 'error' ? 'alert' : 'info'));
    t.appendChild(U.el('span', 'toast-text', text));
    var x = U.el('button', 'toast-close');
    x.type = 'button';
    x.setAttribute('aria-label', '关闭');
    x.appendChild(U.icon('x'));
    t.appendChild(x);
    var gone = false;
    function close() {
      if (gone) return;
      gone = true;
      t.classList.add('is-leaving');
      setTimeout(function () { if (t.parentNode) t.parentNode.removeChild(t); }, 220);
    }
    x.addEventListener('click', close);
    host.appendChild(t);
    while (host.children.length > 3) host.removeChild(host.firstChild);
    setTimeout(close, kind === 'error' ? 8000 : 4000);
  }

  var modalOpen = null;
  function openModal(build) {
    closeModal(false);
    var layer = $('modal-layer');
    layer.textContent = '';
    var box = U.el('div', 'modal');
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    layer.appendChild(box);
    layer.hidden = false;
    var api = { box: box, onClose: null };
    build(box, api);
    modalOpen = api;
    var first = box.querySelector('[data-autofocus]') || box.querySelector('button');
    if (first) first.focus();
    return api;
  }
  function closeModal(result) {
    if (!modalOpen) return;
    var m = modalOpen;
    modalOpen = null;
    $('modal-layer').hidden = true;
    $('modal-layer').textContent = '';
    if (m.onClose) m.onClose(result);
  }

  function confirmBox(o) {
    return new Promise(function (resolve) {
      openModal(function (box, api) {
        api.onClose = function (v) { resolve(!!v); };
        box.classList.add('modal-confirm');
        box.appendChild(U.el('h2', 'modal-title', o.title));
        box.appendChild(U.el('p', 'modal-text', o.text));
        var foot = U.el('div', 'modal-foot');
        var no = U.el('button', 'btn btn-ghost', o.cancel || '取消');
        no.type = 'button';
        no.setAttribute('data-autofocus', '');
        no.addEventListener('click', function () { closeModal(false); });
        var yes = U.el('button', 'btn ' + (o.danger ? 'btn-danger' : 'btn-primary'), o.ok || '确定');
        yes.type = 'button';
        yes.setAttribute('data-role', 'confirm');
        yes.addEventListener('click', function () { closeModal(true); });
        foot.appendChild(no);
        foot.appendChild(yes);
        box.appendChild(foot);
      });
    });
  }

  function openSettings() {
    openModal(function (box) {
      box.classList.add('modal-settings');
      var head = U.el('div', 'modal-head');
      head.appendChild(U.el('h2', 'modal-title', '设置'));
      var x = U.el('button', 'btn btn-icon');
      x.type = 'button';
      x.setAttribute('aria-label', '关闭');
      x.appendChild(U.icon('x'));
      x.addEventListener('click', function () { closeModal(false); });
      head.appendChild(x);
      box.appendChild(head);

      var sec1 = U.el('div', 'set-section');
      sec1.appendChild(U.el('h3', null, '下载'));
      var row = U.el('div', 'set-row');
      var lbl = U.el('div', 'set-label');
      lbl.appendChild(U.el('div', 'set-name', '下载限速'));
      lbl.appendChild(U.el('div', 'set-desc', '限制所有下载的总速度，避免影响其他网络使用'));
      row.appendChild(lbl);
      var ctl = U.el('div', 'set-control');
      var sel = U.el('select', 'select');
      sel.id = 'set-limit';
      syncLimitSelect(sel);
      sel.addEventListener('change', function () { setLimit(sel.value); });
      ctl.appendChild(sel);
      row.appendChild(ctl);
      sec1.appendChild(row);

      var row2 = U.el('div', 'set-row');
      var lbl2 = U.el('div', 'set-label');
      lbl2.appendChild(U.el('div', 'set-name', '自定义限速'));
      lbl2.appendChild(U.el('div', 'set-desc', '单位 KB/s，填 0 表示不限速'));
      row2.appendChild(lbl2);
      var ctl2 = U.el('div', 'set-control');
      var input = U.el('input', 'input');
      input.type = 'number';
      input.min = '0';
      input.step = '64';
      input.id = 'set-limit-custom';
      input.placeholder = '例如 800';
      var apply = U.el('button', 'btn btn-ghost', '应用');
      apply.type = 'button';
      apply.addEventListener('click', function () {
        var n = Math.floor(Number(input.value));
        if (!isFinite(n) || n < 0) { toast('error', '请输入不小于 0 的整数'); return; }
        var v = n === 0 ? '0' : n + 'K';
        setLimit(v);
        syncLimitSelect(sel);
        syncLimitSelect($('dl-limit-select'));
      });
      ctl2.appendChild(input);
      ctl2.appendChild(apply);
      row2.appendChild(ctl2);
      sec1.appendChild(row2);
      box.appendChild(sec1);

      var sec2 = U.el('div', 'set-section');
      sec2.appendChild(U.el('h3', null, '目录'));
      [[1, '下载目录', '安装包保存的位置'], [2, '安装目录', '游戏解压安装的位置']].forEach(function (d) {
        var p = L.native.appPath(d[0]);
        var r = U.el('div', 'set-row');
        var l = U.el('div', 'set-label');
        l.appendChild(U.el('div', 'set-name', d[1]));
        var v = U.el('div', 'set-desc set-path', p || '未在启动器中运行，无法获取');
        v.title = p || '';
        l.appendChild(v);
        r.appendChild(l);
        var c = U.el('div', 'set-control');
        var b = U.el('button', 'btn btn-ghost');
        b.type = 'button';
        b.appendChild(U.icon('folder'));
        b.appendChild(U.el('span', null, '打开'));
        b.disabled = !p;
        b.addEventListener('click', function () { L.native.explore(p); });
        c.appendChild(b);
        r.appendChild(c);
        sec2.appendChild(r);
      });
      box.appendChild(sec2);

      var sec3 = U.el('div', 'set-section');
      sec3.appendChild(U.el('h3', null, '关于'));
      var about = U.el('div', 'set-about');
      [['启动器版本', L.native.version() || '未知'], ['渠道', L.native.channel() || '未知'],
        ['下载服务', tasks.conn.state === 'online' ? 'aria2 ' + (tasks.conn.version || '') + '（已连接）' : '未连接']].forEach(function (kv) {
        var line = U.el('div', 'about-row');
        line.appendChild(U.el('span', 'about-key', kv[0]));
        line.appendChild(U.el('span', 'about-val', kv[1]));
        about.appendChild(line);
      });
      sec3.appendChild(about);
      box.appendChild(sec3);
    });
  }

  /* ---------- views ---------- */

  function showView(v) {
    state.view = v;
    document.querySelector('.main').setAttribute('data-view', v);
    $('view-library').hidden = v !== 'library';
    $('view-downloads').hidden = v !== 'downloads';
    var tabs = document.querySelectorAll('.nav-tab');
    for (var i = 0; i < tabs.length; i++) tabs[i].classList.toggle('is-active', tabs[i].getAttribute('data-view') === v);
  }

  function renderAll() {
    renderList();
    renderDetail();
    renderDownloads();
    renderNotices();
    renderStatus();
  }

  function start() {
    tasks.onChange(renderAll);
    tasks.onNotice(toast);
    tasks.init(window.LUMIQ_CATALOG);
    buildList();
    var saved = L.store.data.selected;
    state.selected = tasks.game(saved) ? saved : (tasks.games()[0] ? tasks.games()[0].id : null);
    buildDetail();
    renderBuild();

    var tabs = document.querySelectorAll('.nav-tab');
    for (var i = 0; i < tabs.length; i++) {
      tabs[i].addEventListener('click', function () { showView(this.getAttribute('data-view')); });
    }
    var gotos = document.querySelectorAll('[data-goto]');
    for (var j = 0; j < gotos.length; j++) {
      gotos[j].addEventListener('click', function () { showView(this.getAttribute('data-goto')); });
    }
    $('btn-settings').addEventListener('click', openSettings);
    $('search').addEventListener('input', function () { state.filter = this.value; renderList(); });
    $('dl-limit-select').addEventListener('change', function () { setLimit(this.value); });
    $('modal-layer').addEventListener('mousedown', function (e) { if (e.target === this) closeModal(false); });
    document.addEventListener('keydown', function (e) { if (e.key === 'Escape') closeModal(false); });
    // Keep the retry countdown moving while nothing else changes.
    setInterval(function () { renderNotices(); renderStatus(); }, 1000);
    renderAll();
  }

  L.ui = { toast: toast, confirm: confirmBox, describe: describe, showView: showView, select: select };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
