'use strict';
// The game browser on the real engine under Wine: a page served on loopback in its first tab,
// a second start handing over another address that opens a second tab, `cmd` in the pages.
const test = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { wineEnvironment, appFolder, processesMatching, waitFor } = require('./wine');

const PORT = 9342;
const handOff = (url) => '-U' + Buffer.from(url, 'latin1').toString('base64');

async function pageTargets() {
  return (await (await fetch(`http://127.0.0.1:${PORT}/json/list`)).json()).filter((t) => t.type === 'page');
}

test('the game browser opens a loopback page and a handed-over one in tabs', { timeout: 600000 }, async (t) => {
  const server = http.createServer((req, res) => {
    res.setHeader('content-type', 'text/html; charset=utf-8');
    res.end(`<!doctype html><title>page ${req.url}</title><p>${req.url}`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  const base = `http://127.0.0.1:${server.address().port}`;

  const dir = appFolder('vormel');
  const wine = wineEnvironment();
  t.after(async () => { await wine.stop(); });
  const env = { NUVRA_ENGINE_DEBUG_PORT: String(PORT) };
  const first = wine.start(dir, 'Vormel.exe', [handOff(`${base}/one`)], env);
  await waitFor(async () => (await pageTargets()).some((p) => p.url === `${base}/one`),
    { timeout: 240000, message: 'the first tab on the loopback page' });

  const second = wine.start(dir, 'Vormel.exe', [handOff(`${base}/two`)], env);
  assert.strictEqual(await second.exited, 0, 'the second start hands over and ends');
  await waitFor(async () => (await pageTargets()).some((p) => p.url === `${base}/two`),
    { timeout: 120000, message: 'a second tab with the handed-over address' });

  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${PORT}`, { timeout: 30000 });
  const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url() === `${base}/two`);
  assert.ok(page);
  assert.strictEqual(await page.evaluate(() => typeof cmd), 'function');
  const mine = new RegExp(path.basename(dir));
  await page.evaluate(() => cmd('exitapp')).catch(() => {});
  await browser.close().catch(() => {});
  assert.strictEqual(await first.exited, 0);
  await waitFor(() => processesMatching(mine).length === 0, { timeout: 60000, message: 'every Vormel process gone' });
});
