'use strict';
// The platform's server for the player tests: the catalogue the launcher's page reads (with the
// CORS header a file: page needs) and the games' packages (exact lengths, ranges, a rate per
// file, a point where sending stops until released), every request recorded. It can be stopped
// and started again on the same port, as a server that goes away and comes back.
const http = require('node:http');
const { rangeAnswer } = require('../support/http_range');

class GameServer {
  constructor() {
    this.files = {};      // name -> { data, rate (bytes/s, 0: as fast as it goes), holdAt }
    this.catalog = { games: [] };
    this.requests = [];   // { name, range, start, sent, at, ended }
    this.sockets = new Set();
    this.port = 0;
    this.server = null;
  }

  get base() { return `http://127.0.0.1:${this.port}`; }
  url(name) { return `${this.base}/files/${encodeURIComponent(name)}`; }

  setFile(name, data, { rate = 0, holdAt = null } = {}) { this.files[name] = { data, rate, holdAt }; }
  // Stops sending name's bytes at offset (null: sends on).
  hold(name, offset) { this.files[name].holdAt = offset; }
  setRate(name, rate) { this.files[name].rate = rate; }
  requestsOf(name) { return this.requests.filter((r) => r.name === name); }
  // The bytes of name sent so far, over every request.
  sentOf(name) { return this.requestsOf(name).reduce((n, r) => n + r.sent, 0); }

  async start() {
    this.server = http.createServer((req, res) => this._serve(req, res));
    this.server.on('connection', (s) => { this.sockets.add(s); s.on('close', () => this.sockets.delete(s)); });
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.port, '127.0.0.1', resolve);
    });
    this.port = this.server.address().port;
  }

  // Gone: no more connections, and the open ones cut.
  async stop() {
    if (!this.server) return;
    const s = this.server;
    this.server = null;
    for (const socket of this.sockets) socket.destroy();
    await new Promise((r) => s.close(r));
  }

  _serve(req, res) {
    const u = new URL(req.url, 'http://x');
    if (u.pathname === '/catalog.json') {
      this.requests.push({ name: 'catalog.json', range: '', start: 0, sent: 0, at: Date.now(), ended: true, query: u.search });
      res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' });
      res.end(JSON.stringify(this.catalog));
      return;
    }
    const m = /^\/files\/(.+)$/.exec(u.pathname);
    const name = m ? decodeURIComponent(m[1]) : u.pathname;
    const f = m && this.files[name];
    const range = req.headers.range || '';
    const entry = { name, range, start: 0, sent: 0, at: Date.now(), ended: false };
    this.requests.push(entry);
    res.on('close', () => { entry.ended = true; });
    if (!f) { res.writeHead(404); res.end(); return; }
    const answer = rangeAnswer(range, f.data.length);
    if (answer.status === 416) { res.writeHead(416, answer.headers); res.end(); return; }
    const { start, end } = answer;
    entry.start = start;
    res.writeHead(answer.status, { 'Content-Type': 'application/octet-stream', ...answer.headers });
    if (req.method === 'HEAD') { res.end(); return; }
    let pos = start;
    const tickMs = 50;
    const step = () => {
      if (res.destroyed) return;
      if (pos > end) { res.end(); return; }
      if (f.holdAt != null && pos >= f.holdAt) { setTimeout(step, tickMs); return; }
      let n = f.rate ? Math.max(1, Math.floor(f.rate * tickMs / 1000)) : 256 * 1024;
      if (f.holdAt != null) n = Math.min(n, f.holdAt - pos);
      const chunk = f.data.subarray(pos, Math.min(end + 1, pos + n));
      pos += chunk.length;
      entry.sent += chunk.length;
      // Waits for the socket to take it: a slow reader slows the sender, as a real server does.
      const more = res.write(chunk);
      const next = () => (f.rate ? setTimeout(step, tickMs) : setImmediate(step));
      if (more) next(); else res.once('drain', next);
    };
    step();
  }
}

module.exports = { GameServer };
