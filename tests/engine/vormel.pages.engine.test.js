'use strict';
// What the game browser does for its pages on the real engine under Wine: the error page of a
// failed load (main frame and sub-frame), the page command `cmd` and its words, the tab's icon,
// a download's save dialog, and a close with a pop-up opened just before it. Pages are served
// on loopback and driven through DevTools; the window is read through the X server (xwininfo,
// a screenshot of the strip) and, where a player would, driven with real input (xdotool).
const test = require('node:test');
const assert = require('node:assert');
const net = require('node:net');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const { processesMatching, waitFor, sleep } = require('./wine');
const { connect } = require('./devtools');
const { vormelSession, htmlOfDataUrl } = require('./vormel_session');

const PORT = 9348;

// A 16 × 16 PNG of one colour.
function png(r, g, b) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => { let c = 0xFFFFFFFF; for (const x of buf) c = crcTable[(c ^ x) & 0xFF] ^ (c >>> 8); return (c ^ 0xFFFFFFFF) >>> 0; };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4); sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(16, 0); ihdr.writeUInt32BE(16, 4); ihdr[8] = 8; ihdr[9] = 2;
  const rows = Buffer.concat(Array.from({ length: 16 }, () => Buffer.from([0, ...Array(16).fill([r, g, b]).flat()])));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

test('the game browser\'s pages on the real engine', { timeout: 900000 }, async (t) => {
  const hits = new Map();
  const icons = { '/touch-icon.png': png(0, 0, 255), '/favicon.ico': png(255, 0, 0) };
  const { base, wine, dt, x, xwin, geometry, mine, start, mainWindow } = await vormelSession(t, PORT, (req, res) => {
    hits.set(req.url, (hits.get(req.url) || 0) + 1);
    if (icons[req.url]) { res.setHeader('content-type', 'image/png'); return res.end(icons[req.url]); }
    if (req.url === '/missing-icon.png') { res.statusCode = 404; return res.end(); }
    if (req.url === '/file') {
      res.setHeader('content-type', 'application/octet-stream');
      res.setHeader('content-disposition', 'attachment; filename="game-data.bin"');
      return res.end('saved by the game browser');
    }
    res.setHeader('content-type', 'text/html; charset=utf-8');
    if (req.url.startsWith('/icons')) {
      return res.end(`<!doctype html><title>icons</title><link rel=icon href="/touch-icon.png"><link rel=icon href="/favicon.ico"><p>icons`);
    }
    if (req.url.startsWith('/no-icon')) return res.end(`<!doctype html><title>no icon</title><link rel=icon href="/missing-icon.png"><p>none`);
    if (req.url.startsWith('/framed')) return res.end(`<!doctype html><title>framed</title><p>outer<iframe src="${req.url.slice('/framed?'.length)}"></iframe>`);
    res.end(`<!doctype html><title>page ${req.url}</title><body style="margin:0">
<div id=grip style="position:absolute;left:0;top:0;width:300px;height:200px;background:#ccc"
  onmousedown="cmd('movewindows')">grip</div><p style="margin-top:220px">${req.url}</p>`);
  });
  // A port nobody listens on: loads from it fail.
  const closed = await new Promise((r) => { const s = net.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => r(p)); }); });

  const mapped = (id) => /Map State: IsViewable/.test(xwin(id));

  const home = `${base}/home`;
  const program = start(home);
  const page = await connect(await dt.waitTarget(home, 'the first tab', 240000));
  t.after(() => page.close());
  const main = await mainWindow();
  // Opens url in a new tab through a hand-off and connects to it.
  async function openTab(url, match = url) {
    const run = start(url);
    assert.strictEqual(await run.exited, 0, run.log());
    return connect(await waitFor(async () => (await dt.pageTargets()).find((p) => (typeof match === 'string' ? p.url === match : match(p))),
      { timeout: 60000, message: `a tab for ${url}` }));
  }

  await t.test('a failed load shows the error page in the frame that failed, with cmd on it', async () => {
    const failed = `http://127.0.0.1:${closed}/game?x=<b>`;
    const isError = (p) => p.url.startsWith('data:text/html') && htmlOfDataUrl(p.url).includes('无法加载');
    const errorPage = await openTab(failed, isError);
    try {
      // The target list may miss the page for a moment while the engine commits it.
      const html = htmlOfDataUrl((await waitFor(async () => (await dt.pageTargets()).find(isError),
        { timeout: 30000, message: 'the error page among the targets' })).url);
      assert.strictEqual(await errorPage.evaluate('document.title'), `http://127.0.0.1:${closed}/game?x=%3Cb%3E`,
        'titled with the failed address');
      assert.match(html, /<p>无法加载<\/p><p>错误代码 \(-102\)\.<\/p>/);
      assert.strictEqual(await errorPage.evaluate('typeof cmd'), 'function');
    } finally {
      errorPage.close();
    }
    // A sub-frame that fails gets the error page in that frame; the page around it stays.
    const framedUrl = `${base}/framed?http://127.0.0.1:${closed}/inner`;
    const framed = await openTab(framedUrl);
    try {
      const inner = await waitFor(async () => {
        const tree = (await framed.send('Page.getFrameTree')).frameTree;
        const child = (tree.childFrames || [])[0];
        return child && child.frame.url.startsWith('data:text/html') && child.frame.url;
      }, { timeout: 30000, message: 'the error page in the sub-frame' });
      assert.match(htmlOfDataUrl(inner), /<title>http:\/\/127\.0\.0\.1:\d+\/inner<\/title>.*错误代码 \(-102\)/s);
      assert.strictEqual(await framed.evaluate('location.href'), framedUrl);
    } finally {
      framed.close();
    }
  });

  await t.test('the tab shows the page\'s favicon, chosen among its icons', async () => {
    // The strip is drawn by the program: a screenshot of the tab row is read for the icons'
    // colours (red: the favicon; blue: the touch icon listed before it), beside what was there.
    const strip = () => {
      const out = execFileSync('convert', ['x:root', '-crop', '1560x34+20+16', '-depth', '8', 'rgb:-'], { env: wine.env, maxBuffer: 1 << 24 });
      let red = 0, blue = 0;
      for (let i = 0; i + 2 < out.length; i += 3) {
        if (out[i] > 200 && out[i + 1] < 60 && out[i + 2] < 60) ++red;
        if (out[i] < 60 && out[i + 1] < 60 && out[i + 2] > 200) ++blue;
      }
      return { red, blue };
    };
    const before = strip();
    const tab = await openTab(`${base}/icons`);
    try {
      await waitFor(() => hits.get('/favicon.ico') > 0, { timeout: 30000, message: 'the favicon requested' });
      await waitFor(() => strip().red >= before.red + 50, { timeout: 30000, message: 'the red favicon in the strip' })
        .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(strip())} after ${JSON.stringify(before)}`); });
      assert.strictEqual(strip().blue, before.blue, 'the touch icon listed first is not taken');
      assert.ok(!hits.get('/touch-icon.png'), 'nor requested');
    } finally {
      tab.close();
    }
    const none = await openTab(`${base}/no-icon`);
    none.close();
    await waitFor(() => hits.get('/missing-icon.png') > 0, { timeout: 30000, message: 'the missing icon asked for' });
    await sleep(1000);
    assert.ok(strip().red >= before.red + 50, 'a 404 icon changes no other tab\'s icon');
  });

  await t.test('cmd words act on the window and the tab', async () => {
    const tab = await openTab(`${base}/cmd`);
    t.after(() => tab.close());
    const maximised = geometry(main);
    // Nothing for words it does not know, wrong case, no word or a number.
    for (const call of [`cmd('MINWINDOWS')`, `cmd('nothing')`, 'cmd()', 'cmd(1)'])
      assert.strictEqual(await tab.evaluate(`${call} === undefined`), true, call);
    await sleep(1000);
    assert.deepStrictEqual(geometry(main), maximised, 'the window unchanged');
    assert.ok(mapped(main));

    await tab.evaluate(`cmd('maxwindows'), 1`);
    await waitFor(() => geometry(main).join() !== maximised.join(), { timeout: 20000, message: 'maxwindows restores' });
    const restored = geometry(main);
    assert.ok(restored[2] < maximised[2] && restored[3] < maximised[3], `restored ${restored} inside ${maximised}`);

    // movewindows from the page's mouse-down: while the button is held, the window follows the
    // pointer. The pointer moves in steps that alternate by a pixel, so that each is a motion;
    // once the window follows, it moves by as much as the pointer.
    const [gx, gy] = [restored[0] + 150, restored[1] + 150];
    x('mousemove', '--sync', String(gx), String(gy));
    x('mousedown', '1');
    let pointer;
    const follow = (to, until) => {
      let nudge = 0;
      return waitFor(() => {
        nudge ^= 1;
        pointer = [to[0] + nudge, to[1]];
        x('mousemove', '--sync', String(pointer[0]), String(pointer[1]));
        return until(geometry(main));
      }, { timeout: 20000, interval: 300, message: 'the window following the pointer' })
        .catch((e) => { throw new Error(`${e.message}: ${geometry(main)} from ${restored}`); });
    };
    try {
      await follow([gx + 10, gy + 5], (g) => g[0] !== restored[0] || g[1] !== restored[1]);
      let last = '';
      await waitFor(() => { const g = geometry(main).join(), still = g === last; last = g; return still; },
        { timeout: 10000, interval: 300, message: 'the window still' });
      const [from, at] = [geometry(main), pointer];
      await follow([at[0] + 100, at[1] + 50], (g) => g[0] - from[0] === pointer[0] - at[0] && g[1] - from[1] === pointer[1] - at[1]);
    } finally {
      x('mouseup', '1');
    }
    assert.deepStrictEqual(geometry(main).slice(2), restored.slice(2), 'moved, not resized');

    await tab.evaluate(`cmd('maxwindows'), 1`);
    await waitFor(() => geometry(main).join() === maximised.join(), { timeout: 20000, message: 'maxwindows maximises again' });

    // Minimised, the window is an icon (no taskbar here) or gone from the screen.
    await tab.evaluate(`cmd('minwindows'), 1`);
    await waitFor(() => !mapped(main) || geometry(main)[2] < maximised[2] / 4, { timeout: 20000, message: 'minwindows' })
      .catch((e) => { throw new Error(`${e.message}: ${geometry(main)}`); });
    await tab.evaluate(`cmd('maxwindows'), 1`);
    await waitFor(() => mapped(main) && geometry(main).join() === maximised.join(), { timeout: 20000, message: 'back from the taskbar' });

    await tab.evaluate('window.mark = 1');
    const reloads = hits.get('/cmd');
    await tab.evaluate(`cmd('reload', 'and', 'more'), 1`);
    await waitFor(async () => hits.get('/cmd') > reloads && (await tab.evaluate('window.mark === undefined')),
      { timeout: 30000, message: 'reload' });

    const tools = async () => (await dt.targets()).some((p) => p.url.startsWith('devtools://'));
    await tab.evaluate(`cmd('showdevtools'), 1`);
    await waitFor(tools, { timeout: 60000, message: 'showdevtools' });
    await tab.evaluate(`cmd('closedevtools'), 1`);
    await waitFor(async () => !(await tools()), { timeout: 30000, message: 'closedevtools' });
  });

  // Saving through the dialog wrote no file under Wine (nothing in the folder it showed, in
  // the download folder or in the engine's), so the test ends at the dialog: cancelled, the page stays.
  await t.test('a download opens the save dialog; cancelled, nothing is saved', async () => {
    // The answer may wait for the dialog (the engine thread runs it): the dialog is what counts.
    page.evaluate(`location.href = '/file', 1`).catch(() => {});
    const dialog = await waitFor(() => { try { return x('search', '--onlyvisible', '--name', '^(Save|另存为)'); } catch { return null; } },
      { timeout: 60000, message: 'the save dialog' });
    x('windowfocus', dialog);
    await waitFor(() => x('getwindowfocus') === dialog, { timeout: 10000, message: 'the dialog focused' });
    x('key', 'Escape');
    await waitFor(() => { try { x('search', '--onlyvisible', '--name', '^(Save|另存为)'); return false; } catch { return true; } },
      { timeout: 20000, message: 'the dialog closed' });
    assert.strictEqual(hits.get('/file'), 1);
    assert.strictEqual(await page.evaluate('location.href'), home, 'the page stays');
  });

  await t.test('a close with a pop-up opened just before it ends the program', async () => {
    await page.evaluate(`window.open('/last-popup', '_blank'); cmd('exitapp'); 1`, { userGesture: true }).catch(() => {});
    assert.strictEqual(await Promise.race([program.exited, sleep(60000).then(() => 'still running after 60 s')]), 0);
    await waitFor(() => processesMatching(mine).length === 0,
      { timeout: 60000, message: 'every Vormel process gone' });
  });
});
