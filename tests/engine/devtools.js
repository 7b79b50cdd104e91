'use strict';
// Plain DevTools connections to the page targets of a program on the real engine, one per
// page: a client that attaches itself to every new target holds each pop-up at its start.
const { ws: WebSocket } = require('playwright-core/lib/utilsBundle');
const { waitFor } = require('./wine');

function devTools(port) {
  const targets = async () => (await (await fetch(`http://127.0.0.1:${port}/json/list`)).json());
  const pageTargets = async () => (await targets()).filter((t) => t.type === 'page');
  const targetOf = async (url) => (await pageTargets()).find((p) => p.url === url);
  const waitTarget = (url, message, timeout = 60000) => waitFor(() => targetOf(url), { timeout, message });
  const waitGone = (url, message, timeout = 30000) => waitFor(async () => !(await targetOf(url)), { timeout, message });
  return { targets, pageTargets, targetOf, waitTarget, waitGone };
}

// One DevTools connection to a page target.
async function connect(target) {
  const socket = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
  let next = 1;
  const pending = new Map();
  socket.on('message', (data) => {
    const m = JSON.parse(String(data));
    if (m.id && pending.has(m.id)) {
      pending.get(m.id)(m);
      pending.delete(m.id);
    }
  });
  socket.on('close', () => { for (const [, done] of pending) done({ error: { message: 'the target went away' } }); pending.clear(); });
  const send = (method, params = {}, timeout = 20000) => new Promise((resolve, reject) => {
    const id = next++;
    const timer = setTimeout(() => { pending.delete(id); reject(new Error(`${method} timed out`)); }, timeout);
    pending.set(id, (m) => { clearTimeout(timer); m.error ? reject(new Error(m.error.message)) : resolve(m.result); });
    socket.send(JSON.stringify({ id, method, params }));
  });
  return {
    send,
    // A script's value; userGesture: as if the user had just clicked.
    async evaluate(expression, { userGesture = false } = {}) {
      const r = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true, userGesture });
      if (r.exceptionDetails) throw new Error(r.exceptionDetails.text);
      return r.result.value;
    },
    close() { socket.close(); },
  };
}

module.exports = { devTools, connect };
