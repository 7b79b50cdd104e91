/*
 * The page's frame: views, notices, the status bar, and the actions that ask before they act.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var h = U.h;
  var tasks = L.tasks;
  var D = L.dialogs;
  var $ = function (id) { return document.getElementById(id); };

  var state = { view: 'library', dismissedNative: false };

  /* ---------- actions ---------- */

  function run(action, id, button) {
    var g = tasks.game(id), r = tasks.record(id);
    if (!g || !action) return;
    // The second click of a double click would undo the first (download, then pause): a button
    // pressed again within moments does nothing.
    var now = Date.now();
    if (button) {
      if (now - (button.lumiqLastRun || 0) < L.tuning.repeatGuardMs) return;
      button.lumiqLastRun = now;
    }
    if (action === 'cancel' || action === 'discard') {
      var failed = r && r.phase === 'download-failed';
      D.confirm(failed ? {
        title: '删除下载',
        text: '确定要删除「' + g.name + '」的下载吗？已下载的部分将被删除。',
        ok: '删除下载', cancel: '保留', danger: true
      } : {
        title: '取消下载',
        text: '确定要取消下载「' + g.name + '」吗？已下载的部分将被删除。',
        ok: '取消下载', cancel: '继续下载', danger: true
      }).then(function (yes) { if (yes) tasks.actions.cancel(id); });
      return;
    }
    if (action === 'remove') {
      var installed = r && r.phase === 'installed' && g.package !== 'installer';
      D.confirm({
        title: installed ? '卸载游戏' : '删除安装包',
        text: installed
          ? '确定要卸载「' + g.name + '」吗？游戏文件将被移到回收站，安装包将被删除。'
          : '确定要删除「' + g.name + '」的安装包吗？安装包将被直接删除，不进回收站。',
        ok: installed ? '卸载' : '删除', cancel: '保留', danger: true
      }).then(function (yes) { if (yes) tasks.actions.remove(id); });
      return;
    }
    if (action === 'prioritize') { L.queue.prioritize(id); return; }
    if (tasks.actions[action]) tasks.actions[action](id);
  }

  /* ---------- games started from outside ---------- */

  // A desktop shortcut started the launcher, or handed a running one, a game: it is shown and
  // started as "开始游戏" would, so play time and updates apply; what stands in the way is said.
  function startFromOutside(rep) {
    var id = rep && typeof rep.game === 'string' ? rep.game : '';
    var g = tasks.game(id), r = tasks.record(id);
    if (!g) { D.toast('error', '快捷方式指向的游戏不在游戏库中' + (id ? '（' + id + '）' : '')); return; }
    showView('library');
    L.library.select(id, true);
    var playable = r && (r.phase === 'installed' || (r.update && r.installDir && r.phase !== 'cancelling'));
    if (!playable) { D.toast('warn', g.name + ' 还没有安装完成，无法开始游戏'); return; }
    run('play', id);
  }
  window.lumiqOnStartRequest = startFromOutside;

  /* ---------- closing the window ---------- */

  // 'exit', 'tray' or 'stay'. Nothing under way: exit. Otherwise the remembered answer, or ask,
  // with minimising to the tray as the default.
  function askBeforeExit() {
    var w = tasks.workInHand();
    if (!w.downloads && !w.installs) return Promise.resolve('exit');
    var kept = L.store.data.settings.closeAction;
    if (kept === 'tray' || kept === 'exit') return Promise.resolve(kept);
    var what = [];
    if (w.downloads) what.push('有 ' + w.downloads + ' 个下载正在进行');
    if (w.installs) what.push((w.downloads ? '' : '有 ') + w.installs + ' 个游戏正在校验或安装');
    return new Promise(function (resolve) {
      D.open(function (box, api) {
        var answer = 'stay';
        var remember = h('input', { type: 'checkbox', id: 'exit-remember' });
        var pick = function (v) { answer = v; D.close(true); };
        api.onClose = function () {
          if (answer !== 'stay' && remember.checked) { L.store.data.settings.closeAction = answer; L.store.save(); }
          resolve(answer);
        };
        box.classList.add('modal-confirm', 'modal-exit');
        box.appendChild(h('h2.modal-title', '退出 Lumiq？'));
        box.appendChild(h('p.modal-text', what.join('，') + '。退出会暂停' + (w.downloads ? '下载，下次启动后从原处继续' : '') +
          (w.installs ? (w.downloads ? '，' : '') + '正在进行的校验或安装会中断' : '') + '；最小化到托盘则在后台继续。'));
        box.appendChild(h('label.modal-check', [remember, h('span', '记住我的选择（可在设置中更改）')]));
        box.appendChild(h('div.modal-foot', [
          h('button.btn.btn-ghost', { type: 'button', onclick: function () { D.close(false); } }, '取消'),
          h('button.btn.btn-ghost', { type: 'button', 'data-role': 'exit', onclick: function () { pick('exit'); } }, '退出'),
          h('button.btn.btn-primary', { type: 'button', 'data-role': 'tray', 'data-autofocus': true, onclick: function () { pick('tray'); } }, '最小化到托盘')
        ]));
      });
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
        text: '无法连接下载服务：' + conn.error + '。下载已暂停',
        extra: secs ? secs + ' 秒后自动重试' : '正在重试…',
        button: { label: '立即重试', fn: function () { tasks.retryNow(); } }
      });
    }
    var lu = L.platform.state.lu, newer = L.platform.newerLauncher();
    if (lu || (newer && !state.dismissedLauncher)) {
      var v = (lu && lu.version) || newer.version;
      var words = !lu ? ['启动器有新版本 ' + v + '（当前 ' + (L.native.version() || '未知') + '）', '下次启动时自动更新']
        : lu.phase === 'waiting' ? ['启动器更新 ' + v + '：等待下载服务', '']
        : lu.phase === 'downloading' ? ['正在下载启动器更新 ' + v, lu.pct + '%']
        : lu.phase === 'verifying' ? ['正在校验启动器更新 ' + v, '']
        : lu.phase === 'installing' ? ['正在安装启动器更新 ' + v + '，启动器将重新启动', '']
        : [lu.error, ''];
      want.push({
        key: 'launcher' + (lu ? '-' + lu.phase : ''), tone: lu && lu.phase === 'failed' ? 'error' : 'info', icon: 'download',
        text: words[0], extra: words[1],
        button: !lu || lu.phase === 'failed'
          ? { label: lu ? '重试' : '立即更新', fn: function () { L.platform.updateLauncher(); } }
          : null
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
        host.appendChild(h('div.notice.notice-' + w.tone, { 'data-key': w.key, role: w.tone === 'error' ? 'alert' : 'status' }, [
          U.icon(w.icon),
          h('span.notice-text'),
          h('span.notice-extra'),
          w.button ? h('button.btn.btn-notice', { type: 'button', onclick: w.button.fn }, w.button.label) : null
        ]));
      });
    }
    want.forEach(function (w) {
      var text = host.querySelector('[data-key="' + w.key + '"] .notice-text');
      U.setText(text, w.text);
      text.title = w.text;
      U.setText(host.querySelector('[data-key="' + w.key + '"] .notice-extra'), w.extra || '');
    });
  }

  function renderCatalogState() {
    var p = L.platform.state, text;
    var when = function (t) {
      var d = new Date(t), pad = function (n) { return (n < 10 ? '0' : '') + n; };
      return (d.getMonth() + 1) + '月' + d.getDate() + '日 ' + pad(d.getHours()) + ':' + pad(d.getMinutes());
    };
    if (p.source === 'bundled') text = L.platform.configured() ? '无法连接平台，使用启动器自带的游戏目录' : '使用启动器自带的游戏目录';
    else if (p.source === 'cache' || p.error) text = '无法连接平台，使用 ' + when(p.refreshedAt) + ' 保存的游戏目录';
    else text = '游戏目录更新于 ' + when(p.refreshedAt);
    if (p.refreshing && p.source !== 'platform') text = '正在从平台读取游戏目录…';
    var el = $('catalog-state');
    U.setText(el, text);
    el.title = p.error ? text + '（' + p.error + '）' : text;
    el.setAttribute('data-state', (p.source === 'platform' && !p.error) || !L.platform.configured() ? 'ok' : 'stale');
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
    var b = $('sb-build');
    b.textContent = '';
    [h('span.sb-key', '渠道'), h('span.sb-val', L.native.channel() || '未知'), h('span.sb-dot', '·'),
      h('span.sb-key', '版本'), h('span.sb-val', L.native.version() || '未知')].forEach(function (e) { b.appendChild(e); });
  }

  /* ---------- views ---------- */

  function showView(v) {
    state.view = v;
    document.querySelector('.main').setAttribute('data-view', v);
    $('view-library').hidden = v !== 'library';
    $('view-downloads').hidden = v !== 'downloads';
    var tabs = document.querySelectorAll('.nav-tab');
    for (var i = 0; i < tabs.length; i++) {
      var on = tabs[i].getAttribute('data-view') === v;
      tabs[i].classList.toggle('is-active', on);
      tabs[i].setAttribute('aria-pressed', on ? 'true' : 'false');
    }
  }

  function renderAll() {
    L.library.render();
    L.downloads.render();
    renderNotices();
    renderStatus();
    renderCatalogState();
  }

  function start() {
    tasks.onChange(renderAll);
    tasks.onNotice(D.toast);
    tasks.init(L.platform.initial());
    L.platform.onChange(renderAll);
    D.setup();
    L.noticeLog.setup();
    L.trayNotice.setup();
    L.library.setup(run);
    L.downloads.setup(run);
    renderBuild();
    L.platform.start();
    L.playtime.start();
    L.running.start();
    L.queue.start();
    L.speed.start();
    $('dl-pause-all').addEventListener('click', function () { L.queue.pauseAll(true); });
    $('dl-resume-all').addEventListener('click', function () { L.queue.pauseAll(false); });

    var tabs = document.querySelectorAll('.nav-tab');
    for (var i = 0; i < tabs.length; i++) {
      tabs[i].addEventListener('click', function () { showView(this.getAttribute('data-view')); });
    }
    var gotos = document.querySelectorAll('[data-goto]');
    for (var j = 0; j < gotos.length; j++) {
      gotos[j].addEventListener('click', function () { showView(this.getAttribute('data-goto')); });
    }
    $('btn-settings').addEventListener('click', L.settings.open);
    L.settings.limitChooser($('dl-limit-select'));
    // Countdowns, stalls and quiet workers change with time alone.
    setInterval(renderAll, 1000);
    showView('library');
    renderAll();
    // Ready for the games the launcher is asked to start.
    L.native.startRequests('lumiqOnStartRequest');
  }

  var details = {};   // game id -> its error details are shown
  function toggleDetails(id) { details[id] = !details[id]; renderAll(); }

  L.ui = { askBeforeExit: askBeforeExit, toggleDetails: toggleDetails, detailsOpen: function (id) { return !!details[id]; }, toast: D.toast, confirm: D.confirm, describe: L.view.describe, showView: showView, select: function (id) { L.library.select(id); }, renderAll: renderAll };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
