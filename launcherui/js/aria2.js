/*
 * Minimal JSON-RPC client for the aria2 download daemon. Every call is bounded by a timeout, and
 * failures are classified: "offline" (nothing answered), "auth" (the daemon does not take our
 * secret), "rpc" (aria2 refused the call). Every call carries the daemon's secret, which only the
 * launcher's own page can ask the launcher for.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var seq = 0;

  function rpcError(kind, message, code) {
    var e = new Error(message);
    e.kind = kind;
    if (code != null) e.code = code;
    return e;
  }

  function Aria2(url, timeoutMs, secret) {
    this.url = url;
    this.timeoutMs = timeoutMs;
    this.secret = secret;   // function answering the current secret, or null when there is none
  }

  // aria2 wants the token as the first parameter of every method call, inner calls of
  // system.multicall included (the multicall itself takes none).
  Aria2.prototype.withToken = function (params) {
    var s = this.secret ? this.secret() : null;
    params = params ? params.slice() : [];
    if (s) params.unshift('token:' + s);
    return params;
  };

  Aria2.prototype.body = function (method, params, id) {
    return JSON.stringify({ jsonrpc: '2.0', id: id, method: method, params: params });
  };

  function isAuth(message) { return /unauthori[sz]ed/i.test(message || ''); }

  Aria2.prototype.request = function (method, params) {
    return this.send(this.body(method, this.withToken(params), 'lumiq-' + (++seq)));
  };

  Aria2.prototype.send = function (body) {
    var self = this;
    var ctrl = typeof AbortController === 'function' ? new AbortController() : null;
    var timedOut = false;
    var timer = setTimeout(function () { timedOut = true; if (ctrl) ctrl.abort(); }, self.timeoutMs);
    // text/plain keeps this a simple cross-origin request (no preflight); aria2 ignores the type.
    return fetch(self.url, {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
      body: body,
      cache: 'no-store',
      signal: ctrl ? ctrl.signal : undefined
    }).then(function (res) {
      return res.text().then(function (text) {
        var data;
        try { data = JSON.parse(text); } catch (e) {
          throw rpcError('protocol', '下载服务返回了无法识别的数据（HTTP ' + res.status + '）');
        }
        if (data && data.error) {
          throw rpcError(isAuth(data.error.message) ? 'auth' : 'rpc', data.error.message || '未知错误', data.error.code);
        }
        if (!data || !('result' in data)) throw rpcError('protocol', '下载服务返回了无法识别的数据');
        return data.result;
      });
    }, function () {
      throw rpcError('offline', timedOut ? '请求超时，下载服务没有响应' : '连接被拒绝，下载服务可能没有运行');
    }).then(function (r) { clearTimeout(timer); return r; }, function (e) { clearTimeout(timer); throw e; });
  };

  // calls: [[method, params], ...] -> [{ok:true,value}|{ok:false,error}] in the same order.
  Aria2.prototype.multicall = function (calls) {
    if (!calls.length) return Promise.resolve([]);
    var self = this;
    var list = calls.map(function (c) { return { methodName: c[0], params: self.withToken(c[1]) }; });
    return this.send(this.body('system.multicall', [list], 'lumiq-' + (++seq))).then(function (results) {
      return calls.map(function (c, i) {
        var r = results && results[i];
        if (Array.isArray(r)) return { ok: true, value: r[0] };
        var msg = (r && r.message) || '未知错误';
        var err = rpcError(isAuth(msg) ? 'auth' : 'rpc', msg, r && r.code);
        return { ok: false, error: err };
      });
    });
  };

  // Fire-and-forget, usable while the page is going away.
  Aria2.prototype.beacon = function (method, params) {
    var body = this.body(method, this.withToken(params), 'lumiq-bye');
    try {
      if (navigator.sendBeacon) {
        return navigator.sendBeacon(this.url, new Blob([body], { type: 'text/plain;charset=UTF-8' }));
      }
    } catch (e) { /* fall through */ }
    try {
      fetch(this.url, { method: 'POST', body: body, keepalive: true, headers: { 'Content-Type': 'text/plain;charset=UTF-8' } });
      return true;
    } catch (e2) { return false; }
  };

  Aria2.isNotFound = function (err) {
    return !!err && err.kind === 'rpc' && /not found/i.test(err.message || '');
  };

  // aria2's error codes in the user's words: what happened, what to do, and whether waiting a
  // moment and trying again may help. The daemon's own text stays for a details line.
  var NET = { text: '网络连接中断', hint: '请检查网络连接后重试，已下载的部分会保留', transient: true };
  var WRITE = { text: '无法写入下载目录', hint: '请确认磁盘没有写满、文件没有被其他程序占用后重试' };
  var ERRORS = {
    '2': { text: '连接下载服务器超时', hint: '请检查网络连接后重试', transient: true },
    '3': { text: '服务器上找不到这个安装包', hint: '游戏可能正在更新，请稍后重试或联系客服' },
    '4': { text: '服务器上找不到这个安装包', hint: '游戏可能正在更新，请稍后重试或联系客服' },
    '5': { text: '下载速度过慢，下载已停止', hint: '请检查网络连接后重试', transient: true },
    '6': NET,
    '7': { text: '下载被中断', hint: '请点“重试下载”继续' },
    // aria2 finds the server's file no longer continues the part it has.
    // The server ignored the request to continue where the partial file ends.
    '8': { text: '下载服务器不支持断点续传，无法接着下载', hint: '请点“重新下载”从头开始', kind: 'noresume' },
    '9': { text: '磁盘空间不足', hint: '请清理出足够的磁盘空间后重试' },
    '10': { text: '已下载的部分与服务器上的文件不一致', hint: '请重新下载' },
    '13': { text: '下载目录中已有同名文件', hint: '请重新下载' },
    '14': WRITE, '15': WRITE, '16': WRITE, '17': WRITE, '18': WRITE,
    '19': { text: '找不到下载服务器的地址', hint: '请检查网络连接或 DNS 设置后重试', transient: true },
    '23': { text: '下载地址被重定向的次数过多', hint: '请稍后重试或联系客服' },
    '24': { text: '下载服务器拒绝访问', hint: '请联系客服' },
    '29': { text: '下载服务器繁忙', hint: '请稍后重试', transient: true },
    '32': { text: '下载的文件校验未通过', hint: '请重新下载' }
  };

  Aria2.describeError = function (code, message) {
    var c = String(code == null ? '' : code), msg = String(message || '');
    var d = ERRORS[c];
    if (!d && c === '22') {
      var m = /status=(\d{3})/.exec(msg), status = m ? Number(m[1]) : 0;
      if (status >= 500) d = { text: '下载服务器出错（' + status + '）', hint: '请稍后重试', transient: true };
      else if (status >= 400) d = { text: '下载服务器拒绝了请求（' + status + '）', hint: '请稍后重试或联系客服' };
      else d = { text: '下载服务器的回应无法识别', hint: '请稍后重试', transient: true };
    }
    // Unknown errors: aria2 gives up on an address after its own quick retries with this text.
    if (!d && /No URI available|Got EOF|connection|timeout/i.test(msg)) d = NET;
    if (!d) d = { text: '下载出错', hint: '请重试；如果一直失败，请联系客服' };
    return {
      text: d.text, hint: d.hint, transient: !!d.transient, kind: d.kind || '',
      detail: msg ? 'aria2 错误 ' + (c || '?') + '：' + msg : (c ? 'aria2 错误 ' + c : '')
    };
  };

  L.Aria2 = Aria2;
})();
