/*
 * Minimal JSON-RPC client for the aria2 download daemon. Every call is bounded by a timeout, and
 * failures are classified: "offline" (nothing answered), "rpc" (aria2 refused the call).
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

  function Aria2(url, timeoutMs) {
    this.url = url;
    this.timeoutMs = timeoutMs;
  }

  Aria2.prototype.request = function (method, params) {
    var self = this;
    var body = JSON.stringify({ jsonrpc: '2.0', id: 'lumiq-' + (++seq), method: method, params: params || [] });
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
        if (data && data.error) throw rpcError('rpc', data.error.message || '未知错误', data.error.code);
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
    var list = calls.map(function (c) { return { methodName: c[0], params: c[1] || [] }; });
    return this.request('system.multicall', [list]).then(function (results) {
      return calls.map(function (c, i) {
        var r = results && results[i];
        if (Array.isArray(r)) return { ok: true, value: r[0] };
        var err = rpcError('rpc', (r && r.message) || '未知错误', r && r.code);
        return { ok: false, error: err };
      });
    });
  };

  // Fire-and-forget, usable while the page is going away.
  Aria2.prototype.beacon = function (method, params) {
    var body = JSON.stringify({ jsonrpc: '2.0', id: 'lumiq-bye', method: method, params: params || [] });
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

  // aria2's exit codes in words the user can act on.
  Aria2.describeError = function (code, message) {
    var map = {
      '2': '连接超时，请检查网络',
      '3': '服务器上找不到该文件',
      '6': '网络出现问题，下载中断',
      '8': '服务器不支持断点续传',
      '9': '磁盘空间不足',
      '13': '同名文件已存在',
      '15': '无法打开已有文件',
      '16': '无法创建或写入文件，请检查磁盘权限',
      '17': '文件读写出错',
      '19': '无法解析下载服务器地址，请检查网络',
      '22': '服务器返回了错误的响应',
      '24': '服务器拒绝访问（需要授权）',
      '29': '服务器繁忙，请稍后重试'
    };
    var text = map[String(code)] || '下载出错';
    return message ? text + '（' + message + '）' : text;
  };

  L.Aria2 = Aria2;
})();
