/* Small helpers shared by the page's scripts. Classic script: everything hangs off window.Lumiq. */
(function () {
  'use strict';
  var L = window.Lumiq = window.Lumiq || {};

  // Tunables; a host page (or a test) may preset window.LUMIQ_TUNING before this script runs.
  var preset = window.LUMIQ_TUNING || {};
  L.tuning = {
    rpcUrl: preset.rpcUrl || 'http://127.0.0.1:51324/jsonrpc',
    rpcTimeoutMs: preset.rpcTimeoutMs || 5000,
    pollMs: preset.pollMs || 1000,
    // The least wait between polls while a download is about to end.
    endPollMs: preset.endPollMs || 50,
    playPollMs: preset.playPollMs || 3000,
    playStartMs: preset.playStartMs || 20000,
    idlePollMs: preset.idlePollMs || 4000,
    retryMs: preset.retryMs || 3000,
    // The launcher starts the daemon together with the window: give it a moment before
    // telling the user it is missing.
    startGraceMs: preset.startGraceMs != null ? preset.startGraceMs : 4000,
    // The checksum worker sends nothing between its start and its result for files up to 512 MiB,
    // and the extraction worker may be quiet on one big entry: only long silence counts as a failure.
    verifySilenceMs: preset.verifySilenceMs || 180000,
    installSilenceMs: preset.installSilenceMs || 180000,
    // After this much silence from a worker the user may stop waiting for it.
    quietMs: preset.quietMs || 15000,
    // A running download that receives nothing for this long is shown as stalled.
    stallMs: preset.stallMs || 6000,
    // Waits before each automatic new attempt after a network failure; the last one repeats for
    // as long as the network stays down.
    autoRetryMs: preset.autoRetryMs || [2000, 5000, 10000, 20000, 40000, 60000, 120000, 300000],
    // How long a check or an extraction started before a reload may stay silent before the page
    // offers to run it again.
    orphanSilenceMs: preset.orphanSilenceMs || 60000,
    // How often the daemon saves each download's control file (its auto-save-interval).
    controlSaveMs: 5000,
    // The platform's catalogue: how often it is read (0: as the page's configuration says) and
    // how long one reading may take.
    catalogRefreshMs: preset.catalogRefreshMs || 0,
    catalogTimeoutMs: preset.catalogTimeoutMs || 15000,
    // A second press within this time is taken as part of the first (a double click).
    repeatGuardMs: preset.repeatGuardMs || 500
  };

  L.util = {
    fmtBytes: function (n) {
      n = Number(n) || 0;
      if (n < 1024) return n + ' B';
      var units = ['KB', 'MB', 'GB', 'TB'];
      var i = -1;
      do { n /= 1024; i++; } while (n >= 1024 && i < units.length - 1);
      return (n >= 100 ? n.toFixed(0) : n >= 10 ? n.toFixed(1) : n.toFixed(2)) + ' ' + units[i];
    },
    fmtSpeed: function (n) { return L.util.fmtBytes(n) + '/s'; },
    fmtDuration: function (sec) {
      if (!isFinite(sec) || sec < 0) return '--';
      sec = Math.ceil(sec);
      if (sec < 60) return sec + ' 秒';
      var m = Math.floor(sec / 60), s = sec % 60;
      if (m < 60) return m + ' 分 ' + (s < 10 ? '0' : '') + s + ' 秒';
      var h = Math.floor(m / 60);
      m = m % 60;
      if (h < 48) return h + ' 小时 ' + m + ' 分';
      return Math.floor(h / 24) + ' 天 ' + (h % 24) + ' 小时';
    },
    clampPct: function (v) {
      v = Number(v);
      if (!isFinite(v)) return null;
      return Math.max(0, Math.min(100, Math.round(v)));
    },
    // Windows folder + name; folders handed out by the launcher already end with a backslash.
    joinWin: function (dir, name) {
      if (!dir) return name;
      var last = dir.charAt(dir.length - 1);
      return (last === '\\' || last === '/') ? dir + name : dir + '\\' + name;
    },
    baseName: function (p) {
      var s = String(p || '');
      var i = Math.max(s.lastIndexOf('\\'), s.lastIndexOf('/'));
      return i >= 0 ? s.slice(i + 1) : s;
    },
    fileNameFromUrl: function (url) {
      var s = String(url || '').split('#')[0].split('?')[0];
      var name = s.slice(s.lastIndexOf('/') + 1);
      try { name = decodeURIComponent(name); } catch (e) { /* keep raw */ }
      // Windows drops a name's trailing dots and spaces: ".." would name the folder above.
      name = name.replace(/[\\/:*?"<>|\x00-\x1f]/g, '_').replace(/[. ]+$/, '');
      return name || 'download.bin';
    },
    // One folder per game id. Windows folds case and the id may hold characters a folder name
    // cannot: whenever the name is not the id itself, a digest of the id keeps two ids apart.
    safeFolder: function (id) {
      id = String(id || 'game');
      var name = id.toLowerCase().replace(/[^a-z0-9_\-]/g, '_');
      return name === id ? name : name + '-' + L.util.hash(id);
    },
    hash: function (s) {
      var h = 0x811c9dc5;
      for (var i = 0; i < s.length; i++) { h ^= s.charCodeAt(i); h = Math.imul(h, 0x01000193) >>> 0; }
      return ('0000000' + h.toString(16)).slice(-8);
    },
    // A path as aria2 reports it ("dir" + "/" + name) in the form Windows' shell functions take.
    winPath: function (p) {
      var s = String(p || '').replace(/\//g, '\\');
      var unc = s.slice(0, 2) === '\\\\';
      s = s.replace(/\\{2,}/g, '\\');
      return unc ? '\\' + s : s;
    },
    randomGid: function () {
      var s = '';
      for (var i = 0; i < 16; i++) s += Math.floor(Math.random() * 16).toString(16);
      return s;
    },
    // h('button.btn.btn-ghost', { type: 'button', onclick: f, 'aria-label': 'x' }, [child, 'text'])
    // Keys that are element properties are set as such, the rest as attributes; false and null
    // leave a key out.
    h: function (spec, props, kids) {
      var parts = spec.split('.');
      var e = document.createElement(parts[0]);
      if (parts.length > 1) e.className = parts.slice(1).join(' ');
      if (typeof props === 'string' || Array.isArray(props) || (props && props.nodeType)) { kids = props; props = null; }
      for (var k in props || {}) {
        var v = props[k];
        if (v == null || v === false) continue;
        if (k.slice(0, 2) === 'on') e.addEventListener(k.slice(2), v);
        else if (k === 'text') e.textContent = v;
        else if (k in e && k.indexOf('-') < 0) e[k] = v;
        else e.setAttribute(k, v === true ? '' : v);
      }
      if (kids != null) {
        if (!Array.isArray(kids)) kids = [kids];
        for (var i = 0; i < kids.length; i++) {
          if (kids[i] == null || kids[i] === false) continue;
          e.appendChild(kids[i].nodeType ? kids[i] : document.createTextNode(String(kids[i])));
        }
      }
      return e;
    },
    icon: function (name, cls) {
      var ns = 'http://www.w3.org/2000/svg';
      var svg = document.createElementNS(ns, 'svg');
      svg.setAttribute('class', 'icon' + (cls ? ' ' + cls : ''));
      svg.setAttribute('aria-hidden', 'true');
      var use = document.createElementNS(ns, 'use');
      use.setAttribute('href', '#i-' + name);
      svg.appendChild(use);
      return svg;
    },
    setIcon: function (svg, name) {
      var use = svg && svg.querySelector('use');
      if (use && use.getAttribute('href') !== '#i-' + name) use.setAttribute('href', '#i-' + name);
    },
    setText: function (node, text) {
      text = text == null ? '' : String(text);
      if (node && node.textContent !== text) node.textContent = text;
    }
  };
})();
