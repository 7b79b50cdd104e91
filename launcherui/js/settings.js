/*
 * The speed limit (the downloads view's selector and the settings dialog) and the settings dialog.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var U = L.util;
  var h = U.h;
  var tasks = L.tasks;
  var D = L.dialogs;
  var $ = function (id) { return document.getElementById(id); };

  var LIMITS = [
    ['0', '不限速'], ['512K', '512 KB/s'], ['1M', '1 MB/s'], ['2M', '2 MB/s'],
    ['5M', '5 MB/s'], ['10M', '10 MB/s'], ['20M', '20 MB/s']
  ];
  // A custom limit in KB/s: 0 lifts the limit; above 1 GB/s a limit means nothing.
  var CUSTOM_MAX = 1048576;
  var RANGE_TEXT = '请输入 0（不限速）或 1 – ' + CUSTOM_MAX + ' 之间的整数';

  function limitLabel(v) {
    for (var i = 0; i < LIMITS.length; i++) if (LIMITS[i][0] === v) return LIMITS[i][1];
    var m = /^(\d+)K$/i.exec(v);
    if (m) return m[1] + ' KB/s';
    m = /^(\d+)M$/i.exec(v);
    if (m) return m[1] + ' MB/s';
    return v;
  }

  function syncLimitSelect(sel) {
    if (!sel) return;
    var v = tasks.speedLimit();
    var known = LIMITS.some(function (l) { return l[0] === v; });
    var sig = v + '|' + known;
    if (sel.getAttribute('data-sig') === sig) return;
    sel.setAttribute('data-sig', sig);
    sel.textContent = '';
    LIMITS.forEach(function (l) { sel.appendChild(h('option', { value: l[0] }, l[1])); });
    if (!known) sel.appendChild(h('option', { value: v }, limitLabel(v)));
    sel.value = v;
  }

  function syncAll() {
    syncLimitSelect($('dl-limit-select'));
    syncLimitSelect($('set-limit'));
  }

  function setLimit(v) {
    var done = tasks.setSpeedLimit(v).then(function (ok) {
      if (ok) D.toast('ok', v === '0' ? '已取消下载限速' : '下载限速已设为 ' + limitLabel(v));
      else if (tasks.conn.state !== 'online') D.toast('warn', '限速已保存，下载服务连接后生效');
    });
    syncAll();
    return done;
  }

  // A choice from the list applies when it is made with the mouse, or with the keyboard on Enter
  // or on leaving the list: stepping through it with the arrow keys applies nothing on the way.
  function limitChooser(sel) {
    var keyed = false;
    var apply = function () { if (sel.value && sel.value !== tasks.speedLimit()) setLimit(sel.value); };
    sel.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') { e.preventDefault(); keyed = false; apply(); }
      else if (/^(Arrow|Page|Home|End)/.test(e.key) || e.key.length === 1) keyed = true;
    });
    sel.addEventListener('mousedown', function () { keyed = false; });
    sel.addEventListener('change', function () { if (!keyed) apply(); });
    sel.addEventListener('blur', function () { keyed = false; apply(); });
    return sel;
  }

  // The custom field's text -> a limit for aria2, or an error in words.
  function parseCustom(text) {
    // A Chinese input method types full-width digits (８００).
    var s = String(text == null ? '' : text).replace(/[\uff10-\uff19]/g, function (c) {
      return String.fromCharCode(c.charCodeAt(0) - 0xfee0);
    }).trim();
    if (!s) return { error: '请填写限速数值。' + RANGE_TEXT };
    if (!/^\d+$/.test(s)) return { error: RANGE_TEXT };
    var n = Number(s);
    if (n > CUSTOM_MAX) return { error: '限速超出范围。' + RANGE_TEXT };
    return { value: n === 0 ? '0' : n + 'K' };
  }

  function row(name, desc, control) {
    return h('div.set-row', [
      h('div.set-label', [h('div.set-name', name), desc]),
      h('div.set-control', control)
    ]);
  }

  // What a launcher folder holds and what its drive has left; nothing when the launcher cannot tell.
  function spaceLine(p, key) {
    var held = p ? L.native.folderSize(p) : null, free = p ? L.native.diskFree(p) : null;
    var words = [];
    if (held != null) words.push((key === 'dl' ? '安装包占用 ' : '游戏占用 ') + U.fmtBytes(held));
    if (free != null) words.push('磁盘可用 ' + U.fmtBytes(free));
    return words.length ? h('div.set-desc', { id: 'set-space-' + key }, words.join(' · ')) : null;
  }

  function keepPackagesRow() {
    var box = h('input.set-check', {
      type: 'checkbox', id: 'set-keep-packages', checked: !!L.store.data.settings.keepPackages,
      onchange: function () {
        L.store.data.settings.keepPackages = box.checked;
        L.store.save();
        D.toast('ok', box.checked ? '之后安装的游戏会保留安装包' : '安装完成后将删除安装包');
      }
    });
    return row(h('label', { htmlFor: 'set-keep-packages' }, '保留安装包'),
      h('div.set-desc', '安装完成后保留下载的安装包；不保留时安装包在安装完成后删除，节省磁盘空间'), box);
  }

  /* ---------- library folders ---------- */

  // The installed games a library folder holds.
  function gamesIn(lib) {
    return tasks.games().filter(function (g) {
      var r = tasks.record(g.id);
      return r && r.installDir && tasks.sameFolder(tasks.libraryOf(r.installDir), lib);
    });
  }
  // What the player chose, as a library folder, or why it cannot be one. A drive's root gets a
  // folder of its own, so that the games do not lie loose at the top of the drive.
  function libraryFromChoice(path) {
    var p = String(path || '').replace(/[\\/]+$/, '');
    if (!/^[A-Za-z]:/.test(p)) return { error: '只能选择本机磁盘上的文件夹' };
    var lib = (p.length === 2 ? p + '\\LumiqGames' : p) + '\\';
    var low = lib.toLowerCase();
    var inside = function (a, b) { return a.indexOf(b.toLowerCase()) === 0; };
    var all = tasks.libraries();
    for (var i = 0; i < all.length; i++) {
      if (tasks.sameFolder(all[i], lib)) return { error: '这个文件夹已经是游戏库了' };
      if (inside(low, all[i]) || inside(all[i].toLowerCase(), low)) return { error: '游戏库不能放在另一个游戏库里面，也不能包含另一个游戏库' };
    }
    var own = L.native.appPath(0), dl = L.native.appPath(1);
    if (own && inside(low, own)) return { error: '不能把游戏放在启动器自己的文件夹里：更新或卸载启动器时会删除它们' };
    if (dl && (inside(low, dl) || inside(dl.toLowerCase(), low))) return { error: '游戏库不能和下载目录重叠' };
    return { library: lib };
  }

  function addLibrary(redraw) {
    var asked = L.native.chooseFolder(tasks.installLibrary(), '选择游戏库文件夹');
    if (!asked) { D.toast('error', '当前环境无法选择文件夹：请在 Lumiq 启动器中打开'); return null; }
    return asked.then(function (path) {
      if (!path) return;
      var c = libraryFromChoice(path);
      if (c.error) { D.toast('error', c.error); return; }
      var set = L.store.data.settings;
      set.libraries = (Array.isArray(set.libraries) ? set.libraries : []).concat([c.library]);
      set.installLibrary = c.library;
      L.store.save();
      D.toast('ok', '新安装的游戏将放在 ' + c.library);
      redraw();
    });
  }

  function librarySection() {
    var list = h('div.lib-folders', { id: 'set-libraries', role: 'list' });
    var section = h('div.set-section', [
      h('h3', '游戏库'),
      h('div.set-desc.lib-note', '新安装的游戏放在选中的文件夹；已安装的游戏留在原处，照常可以开始游戏'),
      list
    ]);
    function redraw(focusKey) {
      list.textContent = '';
      var chosen = tasks.installLibrary(), def = tasks.defaultLibrary();
      var all = tasks.libraries();
      all.forEach(function (lib, i) {
        var held = gamesIn(lib), free = L.native.diskFree(lib), isDefault = tasks.sameFolder(lib, def);
        var here = tasks.sameFolder(lib, chosen), size = L.native.folderSize(lib);
        var words = [held.length ? held.length + ' 个游戏' : '没有已安装的游戏'];
        if (size) words.push('游戏占用 ' + U.fmtBytes(size));
        if (free != null) words.push('磁盘可用 ' + U.fmtBytes(free));
        var pick = h('input.set-check', {
          type: 'radio', name: 'set-install-library', checked: here, 'aria-label': '新游戏安装到 ' + lib,
          onchange: function () {
            L.store.data.settings.installLibrary = lib;
            L.store.save();
            D.toast('ok', '新安装的游戏将放在 ' + lib);
            redraw('pick-' + i);
          }
        });
        pick.setAttribute('data-key', 'pick-' + i);
        var remove = isDefault ? null : h('button.btn.btn-ghost.btn-small', {
          type: 'button', disabled: held.length > 0, 'data-key': 'remove-' + i,
          title: held.length ? '这里还有已安装的游戏，卸载它们之后才能移除' : '从游戏库中移除这个文件夹（文件夹本身不会被删除）',
          onclick: function () {
            var set = L.store.data.settings;
            set.libraries = (set.libraries || []).filter(function (p) { return !tasks.sameFolder(p, lib); });
            if (tasks.sameFolder(set.installLibrary, lib)) delete set.installLibrary;
            L.store.save();
            redraw('add');
          }
        }, '移除');
        list.appendChild(h('div.set-row.lib-folder', { role: 'listitem', 'data-library': lib }, [
          h('label.lib-pick', [pick, h('div.set-label', [
            h('div.set-name.set-path', { title: lib }, lib),
            // Each part reads whole ("4.49 GB" never split over two lines).
            h('div.set-desc.lib-space', { id: isDefault ? 'set-space-games' : null },
              (isDefault ? ['启动器的安装目录'] : []).concat(here ? ['新游戏安装到这里'] : [], words).reduce(function (out, w, i) {
                return out.concat(i ? [' · '] : [], [h('span.lib-part', w)]);
              }, []))
          ])]),
          h('div.set-control', [
            h('button.btn.btn-ghost.btn-small', { type: 'button', title: '在资源管理器中打开', onclick: function () { L.native.explore(lib); } }, [U.icon('folder'), h('span', '打开')]),
            remove
          ])
        ]));
      });
      if (!all.length) list.appendChild(h('div.set-desc', '未在启动器中运行，无法获取'));
      list.appendChild(h('div.set-row', [
        h('div.set-desc', '可以把游戏装到其他磁盘上'),
        h('div.set-control', h('button.btn.btn-ghost', {
          type: 'button', id: 'set-library-add', 'data-key': 'add', disabled: !L.native.has('native_choosefolder'),
          onclick: function () { addLibrary(function () { redraw('add'); }); }
        }, [U.icon('folder'), h('span', '添加文件夹…')]))
      ]));
      if (focusKey) {
        var f = list.querySelector('[data-key="' + focusKey + '"]');
        if (f && !f.disabled) f.focus();
      }
    }
    redraw();
    return section;
  }

  function openSettings() {
    D.open(function (box) {
      box.classList.add('modal-settings');
      box.appendChild(h('div.modal-head', [
        h('h2.modal-title', '设置'),
        h('button.btn.btn-icon', { type: 'button', 'aria-label': '关闭', title: '关闭', onclick: function () { D.close(false); } }, U.icon('x'))
      ]));

      var sel = limitChooser(h('select.select', { id: 'set-limit', 'aria-label': '下载限速' }));
      syncLimitSelect(sel);
      var err = h('div.set-error', { id: 'set-limit-error', role: 'alert', hidden: true });
      var input = h('input.input', {
        type: 'text', inputMode: 'numeric', id: 'set-limit-custom', placeholder: '例如 800',
        'aria-label': '自定义限速（KB/s）', 'aria-describedby': 'set-limit-error', autocomplete: 'off',
        oninput: function () { err.hidden = true; input.removeAttribute('aria-invalid'); },
        onkeydown: function (e) { if (e.key === 'Enter') apply(); }
      });
      function apply() {
        var p = parseCustom(input.value);
        if (p.error) {
          U.setText(err, p.error);
          err.hidden = false;
          input.setAttribute('aria-invalid', 'true');
          input.focus();
          return;
        }
        setLimit(p.value);
      }
      box.appendChild(h('div.set-section', [
        h('h3', '下载'),
        row('下载限速', h('div.set-desc', '限制所有下载的总速度，避免影响其他网络使用'), sel),
        row('自定义限速', h('div.set-desc', '单位 KB/s，0 表示不限速，最大 ' + CUSTOM_MAX),
          [input, h('button.btn.btn-ghost', { type: 'button', id: 'set-limit-apply', onclick: apply }, '应用')]),
        err
      ]));

      var closeSel = h('select.select', {
        id: 'set-close', 'aria-label': '下载或安装进行中时关闭窗口',
        onchange: function () { L.store.data.settings.closeAction = closeSel.value; L.store.save(); }
      }, [['ask', '每次询问'], ['tray', '最小化到托盘'], ['exit', '退出启动器']].map(function (o) { return h('option', { value: o[0] }, o[1]); }));
      closeSel.value = ['tray', 'exit'].indexOf(L.store.data.settings.closeAction) >= 0 ? L.store.data.settings.closeAction : 'ask';
      box.appendChild(h('div.set-section', [
        h('h3', '关闭窗口'),
        row('下载或安装进行中时', h('div.set-desc', '点窗口右上角的关闭按钮时怎么做；没有进行中的任务时直接退出'), closeSel)
      ]));

      box.appendChild(h('div.set-section', [h('h3', '目录')].concat(
        [[1, '下载目录', 'dl']].map(function (d) {
          var p = L.native.appPath(d[0]);
          return row(d[1], h('div', [h('div.set-desc.set-path', { title: p || '' }, p || '未在启动器中运行，无法获取'), spaceLine(p, d[2])]),
            h('button.btn.btn-ghost', { type: 'button', disabled: !p, onclick: function () { L.native.explore(p); } },
              [U.icon('folder'), h('span', '打开')]));
        }), [keepPackagesRow()])));
      box.appendChild(librarySection());

      // Where the game list comes from, and what was left out of it.
      var P = L.platform.state;
      var notes = P.notes || [];
      box.appendChild(h('div.set-section', { id: 'set-catalog' }, [
        h('h3', '游戏目录'),
        row('来源', h('div.set-desc', { id: 'set-catalog-source' },
          (P.source === 'platform' ? '平台' : P.source === 'cache' ? '平台（保存的副本）' : '启动器自带的目录') +
          (P.refreshedAt ? '，更新于 ' + new Date(P.refreshedAt).toLocaleString('zh-CN', { hour12: false }) : '') +
          (P.error ? '。上次刷新失败：' + P.error : '')),
          h('button.btn.btn-ghost', { type: 'button', disabled: !L.platform.configured(), onclick: function () { L.platform.refresh(); } }, [U.icon('refresh'), h('span', '立即刷新')])),
        notes.length ? h('details.set-notes', { id: 'set-catalog-notes' }, [
          h('summary', '已忽略 ' + notes.length + ' 个无效条目'),
          h('ul', notes.map(function (n) { return h('li', n); }))
        ]) : null
      ]));

      var conn = tasks.conn;
      box.appendChild(h('div.set-section', [
        h('h3', '关于'),
        h('div.set-about', [
          ['启动器版本', L.native.version() || '未知'], ['渠道', L.native.channel() || '未知'],
          ['下载服务', conn.state === 'online' ? 'aria2 ' + (conn.version || '') + '（已连接）' : '未连接']
        ].map(function (kv) {
          return h('div.about-row', [h('span.about-key', kv[0]), h('span.about-val', kv[1])]);
        }))
      ]));
    });
  }

  L.settings = { libraryFromChoice: libraryFromChoice, limitChooser: limitChooser, open: openSettings, setLimit: setLimit, limitLabel: limitLabel, syncLimitSelect: syncLimitSelect, parseCustom: parseCustom };
})();
