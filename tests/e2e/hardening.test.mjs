// Hostile pages on the real engine: a granted chart page over HTTPS on the
// chart host's real port (run under isolated.sh), frames of another origin,
// redirects off the web, a web process that dies, a shell page sent away,
// and a German locale.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';

import { openChart as openChartAt, pageLoaded, withInstance } from './harness.mjs';

const PKI = process.env.ORVELLE_TEST_PKI;
const OK = { ok: true, value: null };
const CHART = 'https://localhost';
const OTHER = 'https://127.0.0.1';  // the same server, another origin

const page = (body, script = '') => `<!doctype html><html><head><meta charset="utf-8">
<style>html,body{margin:0;height:100%;background:#2e6b4f}</style><script>${script}</script></head>
<body>${body}</body></html>`;

// A frame of another origin that tries every way to the bridge and tells its
// parent what happened.
const FRAME_SCRIPT = `
(async () => {
  const tries = [];
  try {
    const handler = window.webkit?.messageHandlers?.orvelle;
    if (!handler) tries.push('no bridge');
    else tries.push(await handler.postMessage(JSON.stringify({ cmd: 'plugin:window|set_fullscreen', args: { value: true } })));
  } catch (error) { tries.push('threw ' + error.name); }
  try {
    top.dispatchEvent(new CustomEvent('orvelle-bridge:call',
      { detail: '1 orvelle ' + JSON.stringify({ cmd: 'plugin:window|set_fullscreen', args: { value: true } }) }));
    tries.push('dispatched');
  } catch (error) { tries.push('threw ' + error.name); }
  parent.postMessage({ frame: tries }, '*');
})();`;

const PAGES = {
  '/plain.html': page('<p>plain</p>'),
  '/after.html': page('<p>after</p>'),
  '/shell-target.html': page('<p>the shell must never show this</p>'),
  '/framed.html': page(`<iframe src="${OTHER}/caller.html"></iframe>`,
    "window.frameReport = null; addEventListener('message', (e) => { if (e.data?.frame) window.frameReport = e.data.frame; });"),
  '/caller.html': page('<p>frame</p>', FRAME_SCRIPT),
};

let server;
const requests = [];
const fetched = (p) => requests.filter((r) => r === p).length;

before(async () => {
  server = https.createServer({
    cert: fs.readFileSync(path.join(PKI, 'localhost.pem')),
    key: fs.readFileSync(path.join(PKI, 'localhost-key.pem')),
  }, (req, res) => {
    const p = new URL(req.url, CHART).pathname;
    requests.push(p);
    if (p === '/to-file') {
      res.writeHead(302, { location: 'file:///etc/passwd', 'cache-control': 'no-store' }).end();
    } else if (PAGES[p]) {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' }).end(PAGES[p]);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(443, '127.0.0.1', resolve));
});
after(() => { server.closeAllConnections(); server.close(); });

const openChart = (instance, pathname) => openChartAt(instance, CHART + pathname, { x: 48, y: 32, width: 600, height: 400 });

test('only the top frame of a granted chart page may call commands', () => withInstance(async (instance) => {
  const label = await openChart(instance, '/framed.html');
  const report = await instance.waitFor(() => instance.eval('return window.frameReport', label), 'the frame to report');
  assert.deepEqual(report, ['no bridge', 'threw SecurityError']);
  assert.equal((await instance.request({ op: 'window' })).fullscreen, false);

  // The page itself keeps its grant.
  assert.deepEqual(await instance.invoke('plugin:window|set_fullscreen', { value: false }, label), OK);
}));

test('a redirect to a local file never shows it, and every view whose web process ends shows its page again', () => withInstance(async (instance) => {
  const keeper = await openChart(instance, '/plain.html');

  // The engine ends the web process such a redirect reaches; the views it
  // served load their pages again, and the redirecting view shows nothing.
  const label = `chart-${randomUUID()}`;
  assert.deepEqual(await instance.invoke('open_chart',
    { label, url: `${CHART}/to-file`, theme: 'dark', x: 0, y: 0, width: 100, height: 100 }), OK);
  await instance.waitFor(() => fetched('/to-file') > 0, 'the redirecting address to be asked for');
  await instance.waitFor(async () => !(await instance.view(label)).loading, 'the redirect to be settled');
  assert.doesNotMatch((await instance.view(label)).url, /^file:/);
  await pageLoaded(instance, keeper, '/plain.html');
  await instance.waitFor(async () => !(await instance.view(keeper)).loading, 'the chart view to settle');
  assert.equal(fetched('/to-file'), 1, 'the redirecting address is not asked for again');

  // Whatever ends the process, the view loads its last page again.
  await instance.eval('window.kept = true; return true', keeper);
  assert.equal(await instance.request({ op: 'terminate', view: keeper }), true);
  await instance.waitFor(async () => {
    try {
      return await instance.eval(
        "return window.kept === undefined && location.pathname === '/plain.html' && document.readyState === 'complete'",
        keeper, 2000);
    } catch { return false; }
  }, 'the view to show its page again');
}));

test('the shell view never leaves its own origin', () => withInstance(async (instance) => {
  await instance.eval('window.stayed = true; return true');
  await instance.eval(`location.href = '${CHART}/shell-target.html'; return true`);
  await instance.eval(`location.href = 'data:text/html,<p>gone'; return true`);
  await instance.eval(`const a = document.createElement('a'); a.href = '${CHART}/shell-target.html';
    document.body.append(a); a.click(); return true`);
  // Something asked for afterwards arrives; what the shell was sent to never does.
  await openChart(instance, '/after.html');
  assert.equal(fetched('/shell-target.html'), 0);
  assert.equal(await instance.eval('return window.stayed === true && location.href'), 'orvelle://localhost/index.html');

  // Its own pages it may still show.
  await instance.eval("location.href = 'orvelle://localhost/index.html?again'; return true");
  await instance.waitFor(async () => {
    try { return await instance.eval("return location.search === '?again' && document.readyState === 'complete'", 'shell', 2000); } catch { return false; }
  }, 'the shell page to load again');
}));

test('under a German locale the window takes its colours', () => withInstance(async (instance) => {
  assert.deepEqual(await instance.invoke('set_window_theme', { theme: 'light' }), OK);
  assert.deepEqual((await instance.request({ op: 'window' })).background, [255, 255, 255, 255]);
  assert.deepEqual(await instance.invoke('set_window_theme', { theme: 'dark' }), OK);
  assert.deepEqual((await instance.request({ op: 'window' })).background, [22, 25, 32, 255]);
  const answer = await instance.invoke('set_chart_zoom', { label: 'shell', factor: 0.001 });
  assert.match(answer.value ?? '', /chart missing|0\.001 is outside the range the web engine supports \(0\.01 to 100\)/);
}, { env: { LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8' } }));

test('labels outside the label alphabet are refused where commands read them', () => withInstance(async (instance) => {
  const before = (await instance.request({ op: 'views' })).map((v) => v.label);
  const refusal = (command) => ({
    ok: false,
    value: `invalid args \`label\` for command \`${command}\`: a label may contain only ASCII letters, digits and \`-\`, \`/\`, \`:\`, \`_\``,
  });
  const label = 'chart-\u0000x';
  assert.deepEqual(await instance.invoke('open_chart',
    { label, url: `${CHART}/plain.html`, theme: 'dark', x: 0, y: 0, width: 10, height: 10 }), refusal('open_chart'));
  assert.deepEqual(await instance.invoke('close_chart', { label }), refusal('close_chart'));
  assert.deepEqual(await instance.invoke('set_chart_visible', { label: 'chart-', visible: true }),
    { ok: false, value: 'chart missing' }, 'a cut-short label finds nothing');
  assert.deepEqual((await instance.request({ op: 'views' })).map((v) => v.label), before);
}));

test('a page that may call nothing, or a huge message, is refused without stalling the program', () => withInstance(async (instance) => {
  const label = await openChart(instance, '/plain.html');
  // Off the chart host the view's page has no grant at all.
  await instance.eval(`location.href = '${OTHER}/after.html'; return true`, label);
  await instance.waitFor(async () => {
    try { return await instance.eval(`return location.origin === '${OTHER}' && document.readyState === 'complete'`, label, 2000); } catch { return false; }
  }, 'the view to show a page of another host');
  assert.deepEqual(await instance.invoke('focus_shell', {}, label),
    { ok: false, value: 'IPC message refused: this page may not call any command' });

  // 100 MB from that page, and just over 1 MiB from the shell page.
  const huge = await instance.eval(`const reply = await window.webkit.messageHandlers.orvelle.postMessage(
      JSON.stringify({ cmd: 'focus_shell', args: { pad: 'x'.repeat(100 * 1024 * 1024) } }));
    return JSON.parse(reply)`, label);
  assert.deepEqual(huge, { ok: false, value: 'IPC message refused: larger than 1 MiB' });
  const large = await instance.eval(`const reply = await window.webkit.messageHandlers.orvelle.postMessage(
      JSON.stringify({ cmd: 'focus_shell', args: { pad: 'x'.repeat(1024 * 1024) } }));
    return JSON.parse(reply)`);
  assert.deepEqual(large, { ok: false, value: 'IPC message refused: larger than 1 MiB' });
  assert.deepEqual(await instance.invoke('focus_shell'), OK, 'the shell page still calls');
  assert.equal(await instance.request({ op: 'ping' }, 2000), 'pong');
}));
