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
  const listeners = new Set();
  socket.on('message', (data) => {
    const m = JSON.parse(String(data));
    if (m.id && pending.has(m.id)) {
      pending.get(m.id)(m);
      pending.delete(m.id);
    } else if (m.method) {
      for (const l of listeners) l(m);
    }
  });
  socket.on('close', () => { for (const [, done] of pending) done({ error: { message: 'the target went away' } }); pending.clear(); });
  const send = (method, params = {}, timeout = 20000) => new Promise((resolve, reject) => {
    const id = next++;
    const timer = setTimeout(() => { pending.delete(id); reject(new Error(`${method} timed out`)); }, timeout);
    pending.set(id, (m) => { clearTimeout(timer); m.error ? reject(new Error(m.error.message)) : resolve(m.result); });
    socket.send(JSON.stringify({ id, method, params }));
  });
  const on = (listener) => { listeners.add(listener); return () => listeners.delete(listener); };
  return {
    send,
    // The target's events, by method name; returns what stops listening.
    on,
    // A script's value; userGesture: as if the user had just clicked; contextId: in that frame's context.
    async evaluate(expression, { userGesture = false, contextId } = {}) {
      const r = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true, userGesture, contextId });
      if (r.exceptionDetails) throw new Error(r.exceptionDetails.text);
      return r.result.value;
    },
    async click(x, y, { button = 'left', modifiers = 0 } = {}) {
      for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased'])
        await send('Input.dispatchMouseEvent', { type, x, y, button, modifiers, clickCount: type === 'mouseMoved' ? 0 : 1 });
    },
    // The default script context of each frame of this target, with the frame's address.
    async frameContexts() {
      const contexts = [];
      const off = on((m) => { if (m.method === 'Runtime.executionContextCreated') contexts.push(m.params.context); });
      try {
        await send('Runtime.enable');  // reports every existing context first
        await send('Runtime.disable');
      } finally {
        off();
      }
      const urls = new Map();
      const walk = (node) => { urls.set(node.frame.id, node.frame.url); (node.childFrames || []).forEach(walk); };
      walk((await send('Page.getFrameTree')).frameTree);
      return contexts.filter((c) => c.auxData && c.auxData.isDefault)
        .map((c) => ({ id: c.id, frameId: c.auxData.frameId, url: urls.get(c.auxData.frameId) }));
    },
    close() { socket.close(); },
  };
}

// The browser's own DevTools connection, which hears every target come and go (it attaches to
// none, so no pop-up is held at its start). seen: the Target.* events, oldest first; known: the
// targets there were when it connected.
async function targetEvents(port) {
  const version = await (await fetch(`http://127.0.0.1:${port}/json/version`)).json();
  const browser = await connect({ webSocketDebuggerUrl: version.webSocketDebuggerUrl });
  const seen = [];
  browser.on((m) => { if (m.method.startsWith('Target.')) seen.push(m); });
  await browser.send('Target.setDiscoverTargets', { discover: true });
  const known = new Set(seen.filter((m) => m.method === 'Target.targetCreated').map((m) => m.params.targetInfo.targetId));
  return { seen, known, close: () => browser.close() };
}

module.exports = { devTools, connect, targetEvents };
