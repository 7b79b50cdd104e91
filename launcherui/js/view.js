/*
 * What each game shows: one view model per game, derived from its record and runtime state, that
 * the library, the detail view and the downloads view all render from.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var tasks = L.tasks;

  var FAILED = ['download-failed', 'verify-failed', 'install-failed'];

  function primary(action, label, icon) { return { action: action, label: label, icon: icon }; }

  // A game the platform no longer offers: what is on disk plays and goes, nothing downloads.
  var OFFERS = ['download', 'redownload', 'retryDownload', 'update'];
  function describe(id) {
    var vm = describeOffered(id), g = tasks.game(id), r = tasks.record(id);
    if (!g || !g.retired) return vm;
    vm.retired = true;
    if (OFFERS.indexOf(vm.primary.action) >= 0) vm.primary = primary(null, '不再提供', 'alert');
    vm.secondary = vm.secondary.filter(function (k) { return k !== 'web' && k !== 'update' && k !== 'redownload'; });
    var busy = r && ['downloading', 'cancelling', 'verifying', 'installing', 'downloaded'].indexOf(r.phase) >= 0;
    if (r && !busy && vm.secondary.indexOf('remove') < 0 && vm.secondary.indexOf('discard') < 0) vm.secondary.push(r.phase === 'download-failed' ? 'discard' : 'remove');
    vm.label = (vm.label ? vm.label + ' · ' : '') + '不再提供';
    vm.updateText = '平台已不再提供这款游戏' + (r && r.phase === 'installed' ? '，已安装的版本仍可以游玩和卸载' : '');
    return vm;
  }

  function describeOffered(id) {
    var g = tasks.game(id), r = tasks.record(id), x = tasks.runtime(id), conn = tasks.conn;
    var vm = {
      label: '未安装', tone: 'idle', pct: null, indeterminate: false, detail: '', eta: '',
      error: '', errorHint: '', errorDetail: '', group: null,
      primary: primary('download', '下载游戏', 'download'), secondary: [], step: 0, active: false
    };
    if (g.web) vm.secondary.push('web');
    if (!r) return vm;
    var now = Date.now();
    vm.updating = !!r.update;
    var total = r.total || g.size || 0;
    var pct = total ? Math.min(100, Math.floor((r.completed || 0) / total * 100)) : 0;
    var quiet = x.lastReportAt && now - x.lastReportAt >= L.tuning.quietMs;
    vm.active = true;
    vm.group = FAILED.indexOf(r.phase) >= 0 ? 'failed' : r.phase === 'installed' ? 'done' : 'active';
    if (vm.group === 'failed') {
      vm.error = r.error || '出错了';
      vm.errorHint = r.errorHint || '';
      vm.errorDetail = r.errorDetail || '';
    }
    switch (r.phase) {
      case 'downloading':
        vm.step = 1;
        vm.pct = pct;
        vm.detail = U.fmtBytes(r.completed || 0) + ' / ' + (total ? U.fmtBytes(total) : '未知大小');
        vm.secondary = ['cancel'];
        if (r.userPaused) {
          vm.label = '已暂停';
          vm.tone = 'paused';
          vm.primary = primary('resume', '继续下载', 'play');
          break;
        }
        vm.primary = primary('pause', '暂停', 'pause');
        if (conn.state !== 'online') {
          vm.label = conn.state === 'offline' ? '等待下载服务' : '正在连接下载服务';
          vm.tone = 'paused';
        } else if (r.retryAt && r.retryAt > now) {
          vm.label = '等待重试';
          vm.tone = 'paused';
          vm.detail = r.retryReason || '网络连接中断';
          // The countdown has a place of its own that never gets cut.
          vm.eta = U.fmtDuration((r.retryAt - now) / 1000) + '后第 ' + (r.autoRetries || 1) + ' 次重试';
          vm.secondary = ['retryNow', 'cancel'];
        } else if (x.status === 'waiting') {
          // Where it stands and why it waits.
          var at = L.queue.position(id), slots = L.queue.slots();
          vm.label = '排队中' + (at ? ' · 第 ' + at + ' 位' : '');
          vm.tone = 'paused';
          vm.eta = slots ? '同时最多下载 ' + slots + ' 个，有空位时自动开始' : '有空位时自动开始';
          vm.secondary = (at === 1 ? [] : ['prioritize']).concat(vm.secondary);
        } else if (x.status === 'active' && x.stalled) {
          vm.label = '下载停滞';
          vm.tone = 'stalled';
          vm.detail += ' · ' + Math.floor((now - x.lastProgressAt) / 1000) + ' 秒没有收到数据';
          vm.eta = '正在等待服务器响应';
        } else if (x.status === 'active') {
          vm.label = '正在下载';
          vm.tone = 'active';
          var speed = L.speed.of(id);
          vm.detail += ' · ' + U.fmtSpeed(speed);
          if (speed > 0 && total) vm.eta = '剩余 ' + U.fmtDuration((total - (r.completed || 0)) / speed);
          else vm.eta = '正在计算剩余时间';
        } else if (r.completed > 0) {
          vm.label = '正在继续下载';
          vm.tone = 'active';
          vm.eta = '从 ' + pct + '% 处继续';
        } else {
          vm.label = '正在开始下载';
          vm.tone = 'active';
        }
        if (r.restartedAt && now - r.restartedAt < 30000 && vm.tone !== 'paused') vm.eta = '之前的进度没能保留，已从 ' + U.fmtBytes(r.restartedTo || 0) + ' 重新开始';
        break;
      case 'cancelling':
        vm.step = 1;
        vm.label = '正在取消';
        vm.tone = 'busy';
        vm.pct = pct;
        vm.primary = primary(null, '正在取消…', 'x');
        vm.secondary = [];
        break;
      case 'download-failed':
        vm.step = 1;
        vm.label = '下载失败';
        vm.tone = 'error';
        vm.pct = pct;
        vm.primary = r.errorKind === 'changed' || r.errorKind === 'noresume'
          ? primary('redownload', '重新下载', 'download')
          : primary('retryDownload', '重试下载', 'refresh');
        vm.secondary = ['discard'];
        break;
      case 'downloaded':
        vm.step = 2;
        vm.label = '等待校验';
        vm.tone = 'busy';
        vm.indeterminate = true;
        vm.primary = primary(null, '等待校验…', 'shield');
        vm.secondary = [];
        break;
      case 'verifying':
        vm.step = 2;
        if (x.orphan) { orphan(vm, '校验', now, x); break; }
        vm.label = '正在校验文件';
        vm.tone = 'busy';
        if (x.progress) vm.pct = x.progress; else vm.indeterminate = true;
        vm.detail = '确认下载的文件完整无误';
        if (quiet) vm.eta = Math.floor((now - x.lastReportAt) / 1000) + ' 秒没有收到校验进度';
        vm.primary = primary(null, '校验中…', 'shield');
        vm.secondary = ['background'].concat(quiet ? ['stopWaiting'] : []);
        break;
      case 'verify-failed':
        vm.step = 2;
        vm.label = r.errorKind === 'mismatch' || r.errorKind === 'wrongfile' ? '校验未通过'
          : r.errorKind === 'interrupted' || r.errorKind === 'abandoned' ? '校验已中断' : '校验失败';
        vm.tone = 'error';
        if (['unavailable', 'timeout', 'interrupted', 'abandoned'].indexOf(r.errorKind) >= 0) {
          vm.primary = primary('verify', '重新校验', 'shield');
          vm.secondary = ['redownload', 'remove'];
        } else {
          vm.primary = primary('redownload', '重新下载', 'download');
          vm.secondary = ['verify', 'remove'];
        }
        break;
      case 'verified':
        vm.step = 3;
        if (g.package === 'installer') {
          vm.label = '可以安装';
          vm.tone = 'ok';
          vm.group = 'done';
          vm.primary = primary('install', '运行安装程序', 'box');
          vm.secondary = ['openFolder', 'remove'];
        } else {
          vm.label = '等待安装';
          vm.tone = 'busy';
          vm.indeterminate = true;
          vm.primary = primary(null, '等待安装…', 'box');
          vm.secondary = [];
        }
        break;
      case 'installing':
        vm.step = 3;
        if (x.orphan) { orphan(vm, '安装', now, x); break; }
        vm.label = '正在安装';
        vm.tone = 'busy';
        if (x.progress) vm.pct = x.progress; else vm.indeterminate = true;
        vm.detail = '正在解压游戏文件';
        if (quiet) vm.eta = Math.floor((now - x.lastReportAt) / 1000) + ' 秒没有收到安装进度';
        vm.primary = primary(null, '安装中…', 'box');
        vm.secondary = ['background'].concat(quiet ? ['stopWaiting'] : []);
        break;
      case 'install-failed':
        vm.step = 3;
        vm.label = r.errorKind === 'interrupted' || r.errorKind === 'abandoned' ? '安装已中断' : '安装失败';
        vm.tone = 'error';
        // A package that cannot be unpacked as it is needs downloading again.
        vm.primary = ['missing', 'notarchive', 'damaged', 'toolarge'].indexOf(r.errorKind) >= 0
          ? primary('redownload', '重新下载', 'download')
          : primary('install', '重试安装', 'refresh');
        vm.secondary = r.errorKind === 'missing' || r.errorKind === 'notarchive' ? ['remove']
          : vm.primary.action === 'redownload' ? ['openFolder', 'remove'] : ['redownload', 'openFolder', 'remove'];
        break;
      case 'installed':
        vm.step = 4;
        vm.active = false;
        vm.label = g.package === 'installer' ? '已运行安装程序' : '已安装';
        vm.tone = 'ok';
        vm.primary = (g.package === 'installer' && !g.exe)
          ? primary('install', '运行安装程序', 'box')
          : primary('play', '开始游戏', 'play');
        vm.secondary = (g.web ? ['web'] : []).concat(g.exe ? ['shortcut'] : [], ['openFolder', 'remove']);
        if (g.package === 'installer' && g.exe) {
          if (x.exeMissing) {
            vm.label = '安装未完成';
            vm.tone = 'paused';
            vm.primary = primary('install', '重新运行安装程序', 'box');
          } else vm.secondary.splice(vm.secondary.length - 1, 0, 'install');
        }
        if (x.running) vm.running = true;
        if (g.package === 'zip') describeCheck(vm, r, g, x);
        if (tasks.updateAvailable(r, g)) {
          var size = g.size ? '（' + U.fmtBytes(g.size) + '）' : '';
          vm.updateText = (r.version ? '版本 ' + r.version : '版本未知') + '，可更新到 ' + g.version + size;
          if (tasks.updateRequired(r, g)) {
            vm.label = '需要更新';
            vm.tone = 'paused';
            vm.updateText = (r.version ? '版本 ' + r.version : '版本未知') + '，需要更新到 ' + g.version + ' 才能开始游戏' + size;
            vm.primary = primary('update', '更新', 'download');
          } else {
            if (!vm.error) vm.label = '有更新';
            vm.secondary = ['update'].concat(vm.secondary);
          }
        }
        break;
      default:
        break;
    }
    // An update in any of its steps: the installed version plays on unless the update is required,
    // and the update can be given up.
    if (r.update && r.phase !== 'installed' && r.phase !== 'cancelling') {
      // A repair is a download of the installed version that rewrites only the files named.
      var fix = Array.isArray(r.update.repair);
      vm.label = (fix ? '修复' : '更新') + (vm.label ? '：' + vm.label : '');
      vm.updateText = fix
        ? '正在修复 ' + r.update.repair.length + ' 个游戏文件：重新下载安装包，只替换缺失和改动的文件，存档和设置等游戏自己写入的文件不受影响'
        : '正在从 ' + (r.update.from || '未知版本') + ' 更新到 ' + (r.update.to || '最新版本') + '，完成前旧版本不受影响';
      vm.group = vm.group === 'done' ? 'active' : vm.group;
      var extra = [];
      if (!tasks.updateRequired(r, g)) extra.push('play');
      if (r.phase !== 'installing') extra.push(fix ? 'cancelRepair' : 'cancelUpdate');
      vm.secondary = extra.concat(vm.secondary.filter(function (k) { return k !== 'cancel' && k !== 'discard' && k !== 'remove' && k !== 'redownload'; }));
    }
    // Its program runs now: "开始游戏" brings it forward.
    if (vm.running) { vm.label = '运行中'; vm.tone = 'ok'; }
    return vm;
  }

  // What the check of an installed game's files says: its progress while it runs, what it
  // found, and "修复" when the package on offer can rewrite what is missing or changed.
  function describeCheck(vm, r, g, x) {
    var c = r.check;
    var at = vm.secondary.indexOf('remove');
    if (!c || c.state !== 'checking') vm.secondary.splice(at < 0 ? vm.secondary.length : at, 0, 'checkFiles');
    if (!c) return;
    if (c.state === 'checking') {
      vm.active = true;
      vm.label = '正在校验游戏文件';
      vm.tone = 'busy';
      if (x.checkProgress) vm.pct = x.checkProgress; else vm.indeterminate = true;
      vm.detail = '对照安装时的文件清单检查每个文件';
      vm.secondary = vm.secondary.filter(function (k) { return k !== 'remove'; });
      return;
    }
    if (c.state === 'interrupted' || c.state === 'failed') {
      vm.label = '校验失败';
      vm.tone = 'error';
      vm.error = c.state === 'interrupted' ? '游戏文件校验被中断了' : c.error || '校验游戏文件时出错了';
      vm.errorHint = c.state === 'interrupted' ? '启动器上次退出时校验还没有完成；请点“校验游戏文件”重新校验' : c.hint || '';
      return;
    }
    if (!tasks.checkProblems(c)) return;
    var fixable = tasks.repairNames(r), blocker = tasks.repairBlocker(r, g);
    vm.label = '游戏文件有问题';
    vm.tone = 'error';
    vm.error = '校验发现：' + tasks.checkSummary(c);
    vm.errorHint = !fixable.length ? (c.unreadable.length ? '请退出游戏（或占用这些文件的程序）后重新校验' : '清单中指向游戏目录之外的条目不会被读取或写入')
      : blocker ? blocker : '点“修复”重新下载安装包，只替换这些文件，存档和设置不受影响';
    vm.errorDetail = [['缺失', c.missing], ['已改动', c.changed], ['无法读取', c.unreadable], ['清单中被拒绝', c.refused]]
      .filter(function (p) { return p[1].length; })
      .map(function (p) { return p[0] + '：' + p[1].join('、'); }).join('\n');
    if (fixable.length && !blocker && vm.primary.action === 'play') {
      vm.primary = primary('repair', '修复', 'refresh');
      vm.secondary = ['play'].concat(vm.secondary);
    }
  }

  // A worker started before the page reloaded: wait for it, offer nothing that would start another.
  function orphan(vm, what, now, x) {
    var left = Math.max(0, Math.ceil((x.lastReportAt + L.tuning.orphanSilenceMs - now) / 1000));
    vm.label = '等待之前的' + what + '结果';
    vm.tone = 'busy';
    vm.indeterminate = true;
    vm.detail = '页面重新加载前开始的' + what + '可能仍在进行';
    vm.eta = left + ' 秒内没有消息就可以重新' + what;
    vm.primary = primary(null, '等待' + what + '结果…', what === '校验' ? 'shield' : 'box');
    vm.secondary = ['background'];
  }

  // The secondary actions a view model may offer, in the order they are shown.
  var SECONDARY = {
    background: { label: '后台进行', icon: 'tray', title: '隐藏窗口，校验和安装在后台继续' },
    stopWaiting: { label: '停止等待', icon: 'x', title: '不再等待这一步的结果，之后可以重新开始' },
    retryNow: { label: '立即重试', icon: 'refresh', title: '不再等待，马上再试一次' },
    prioritize: { label: '优先下载', icon: 'bolt', title: '排到队列最前，下一个空位就开始下载' },
    update: { label: '更新', icon: 'download', title: '下载并安装目录中的新版本' },
    play: { label: '开始游戏', icon: 'play', title: '以当前安装的版本开始游戏' },
    cancelUpdate: { label: '取消更新', icon: 'x', title: '放弃这次更新，保留当前版本' },
    cancelRepair: { label: '取消修复', icon: 'x', title: '放弃这次修复，游戏文件保持现在的样子' },
    web: { label: '网页版', icon: 'globe', title: '在游戏浏览器中打开网页版' },
    install: { label: '重新运行安装程序', icon: 'box', title: '再次运行下载的安装程序，例如安装没有完成时' },
    openFolder: { label: '打开目录', icon: 'folder', title: '在资源管理器中显示' },
    shortcut: { label: '创建桌面快捷方式', icon: 'link', title: '在桌面上放一个快捷方式，通过启动器开始游戏（照常计时和更新）' },
    checkFiles: { label: '校验游戏文件', icon: 'shield', title: '对照安装时的文件清单，检查游戏文件是否缺失或被改动' },
    verify: { label: '重新校验', icon: 'shield', title: '再次校验下载的文件' },
    redownload: { label: '重新下载', icon: 'download', title: '删除安装包并重新下载' },
    cancel: { label: '取消下载', icon: 'x', title: '取消下载并删除已下载的部分' },
    discard: { label: '删除下载', icon: 'trash', title: '删除这个下载和已下载的部分' },
    remove: { label: '删除', icon: 'trash', title: '删除游戏文件' }
  };

  // A progress bar's state for screen readers: its value, or busy without one, with the words shown.
  function progressState(bar, vm) {
    var text = vm.label + (vm.pct != null ? ' ' + vm.pct + '%' : '');
    if (vm.pct != null && !(vm.indeterminate && vm.pct == null)) bar.setAttribute('aria-valuenow', vm.group === 'done' ? 100 : vm.pct);
    else bar.removeAttribute('aria-valuenow');
    if (bar.getAttribute('aria-valuetext') !== text) bar.setAttribute('aria-valuetext', text);
    bar.setAttribute('aria-busy', vm.indeterminate && vm.pct == null ? 'true' : 'false');
  }

  // A game's picture; a game without one, or whose picture does not load, gets a tile of its own
  // colour with its first character instead of a broken image.
  function cover(g, tag, letter) {
    var hue = 0;
    for (var i = 0; i < g.id.length; i++) hue = (hue * 31 + g.id.charCodeAt(i)) % 360;
    function blank() {
      return U.h(tag.replace(/^img/, 'div') + '.cover-blank', { 'aria-hidden': 'true', style: '--hue:' + hue }, letter ? Array.from(g.name)[0] || '' : '');
    }
    if (!g.cover) return blank();
    var img = U.h(tag, { src: g.cover, alt: '', draggable: false });
    img.addEventListener('error', function () { if (img.parentNode) img.parentNode.replaceChild(blank(), img); });
    return img;
  }

  L.view = { describe: describe, SECONDARY: SECONDARY, progressState: progressState, cover: cover };
})();
