/*
 * The launcher's native functions, wrapped so that the page keeps working when they are absent
 * (page opened in an ordinary browser) and never throws because of them. The launcher answers
 * nothing for failed calls: wrappers turn that into null / false.
 */
(function () {
  'use strict';
  var L = window.Lumiq;

  function fn(name) {
    var f = window[name];
    return typeof f === 'function' ? f : null;
  }
  function call(name, args) {
    var f = fn(name);
    if (!f) return undefined;
    try { return f.apply(window, args); } catch (e) {
      if (window.console) console.warn('[native] ' + name + ' failed', e);
      return undefined;
    }
  }
  function str(v) { return typeof v === 'string' ? v : null; }

  // Each answer of the folder dialog goes to the oldest ask still waiting.
  var FOLDER_CALLBACK = 'lumiqOnFolderChosen';
  var chooseWaiting = [];
  window[FOLDER_CALLBACK] = function (answer) {
    var resolve = chooseWaiting.shift();
    if (resolve) resolve(answer && typeof answer.path === 'string' && answer.path ? answer.path : null);
  };
  function bytes(v) { return typeof v === 'number' && isFinite(v) && v >= 0 ? v : null; }

  L.native = {
    available: function () { return !!fn('native_system_cmd'); },
    has: function (name) { return !!fn(name); },
    systemCmd: function (word) { call('native_system_cmd', [String(word)]); },
    // 0: launcher folder, 1: downloads, 2: installs/updates, 3: data folder. Backslashes, trailing "\".
    appPath: function (n) { return str(call('native_getapppath', [n | 0])); },
    channel: function () { return str(call('native_get_channel', [])); },
    version: function () { return str(call('native_getversion', [])); },
    // The download daemon's secret of this launcher run; null outside the launcher.
    rpcSecret: function () { return str(call('native_rpcsecret', [])); },
    // What the launcher knows of its daemon: 'running', 'port-busy', 'restarting', 'failed'; null
    // when it says nothing.
    daemonState: function () { return str(call('native_daemonstate', [])); },
    openUrl: function (url, mode) { call('native_open_url', [String(url), mode | 0]); return !!fn('native_open_url'); },
    exec: function (file, params) { call('native_exec', [String(file), String(params || ''), 0]); return !!fn('native_exec'); },
    explore: function (path) { call('native_explorefile', [String(path)]); return !!fn('native_explorefile'); },
    // One file or folder, never a pattern or a list; a folder goes without its trailing backslash,
    // which earlier launchers' shells refused. `now`: deleted at once instead of to the Recycle
    // Bin, for what only takes space (downloads, packages): the Recycle Bin frees nothing on the drive.
    delfile: function (path, now) {
      var p = String(path).replace(/[\\/]+$/, '');
      if (!p || /^[A-Za-z]:$/.test(p)) return false;
      return call('native_delfile', now ? [p, true] : [p]) === true;
    },
    // Free bytes of the drive that holds the path (which need not exist yet); null when the
    // launcher cannot tell.
    diskFree: function (path) { return bytes(call('native_diskfree', [String(path)])); },
    // What the files below a folder hold (0 when nothing is there); null when the launcher cannot tell.
    folderSize: function (path) { return bytes(call('native_foldersize', [String(path)])); },
    // null when the launcher cannot tell (function missing): callers must not treat that as "absent".
    fileExists: function (path) {
      var r = call('native_fileexists', [String(path)]);
      return typeof r === 'boolean' ? r : null;
    },
    // Whether a process runs the program at path (null when the launcher cannot tell), and
    // bringing its window forward.
    isRunning: function (path) {
      var r = call('native_isrunning', [String(path)]);
      return typeof r === 'boolean' ? r : null;
    },
    // A tray balloon about a game (gameId, or '' for none); a click on it comes back as
    // window.NotifyClicked(gameId). The launcher shows it only while its window is hidden.
    notify: function (title, text, gameId) {
      call('native_notify', [String(title), String(text), String(gameId || '')]);
      return !!fn('native_notify');
    },
    // The system's folder dialog over the launcher's window, opening at `start`: a promise of the
    // local folder chosen (no trailing backslash) or null (cancelled); null at once outside the
    // launcher.
    chooseFolder: function (start, title) {
      if (!fn('native_choosefolder')) return null;
      return new Promise(function (resolve) {
        chooseWaiting.push(resolve);
        call('native_choosefolder', [FOLDER_CALLBACK, String(start || ''), String(title || '')]);
      });
    },
    // A desktop shortcut that starts the game through the launcher: the .lnk's path, or null.
    shortcut: function (id, name, icon) { return str(call('native_shortcut', [String(id), String(name), String(icon || '')])); },
    // The games the launcher is asked to start from outside, now and later, to window[cb]({ game }).
    startRequests: function (cb) { call('native_startrequests', [String(cb)]); return !!fn('native_startrequests'); },
    showRunning: function (path) { call('native_showrunning', [String(path)]); return !!fn('native_showrunning'); },
    fileInUse: function (path) {
      var r = call('native_isfileinuse', [String(path)]);
      return typeof r === 'boolean' ? r : null;
    },
    // want: '' or 'sha256' (the report then also carries "sha256").
    md5: function (file, gid, cb, want) {
      if (!fn('native_md5')) return false;
      call('native_md5', [String(file), String(gid), String(cb)].concat(want ? [String(want)] : []));
      return true;
    },
    // opts: bound (bytes the files may declare in all), listing (file for the list of what was
    // unpacked), carryFrom and carryListing (the folder of the version replaced and its list),
    // md5 and sha256 (the digests the archive must have: checked as it unpacks), only (the names
    // of the only files to rewrite, paths below the folder).
    unzip: function (archive, outFolder, cb, opts) {
      if (!fn('native_unzip')) return false;
      var args = [String(archive), String(outFolder), String(cb)];
      if (opts) {
        args.push(opts.bound > 0 ? String(Math.floor(opts.bound)) : '', String(opts.listing || ''),
          String(opts.carryFrom || ''), String(opts.carryListing || ''));
        if (opts.md5 || (opts.only && opts.only.length)) args.push(String(opts.md5 || ''), String(opts.md5 && opts.sha256 || ''));
        if (opts.only && opts.only.length) args.push(opts.only.map(String).join('\n'));
      }
      call('native_unzip', args);
      return true;
    },
    // The check of a game's folder against the list of its package's files.
    verify: function (folder, listing, cb) {
      if (!fn('native_verify')) return false;
      call('native_verify', [String(folder), String(listing), String(cb)]);
      return true;
    }
  };
})();
