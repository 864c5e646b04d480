// Hostile pages on the real engine: a granted chart page over HTTPS on the
// chart host's real port (run under isolated.sh), frames of another origin,
// redirects off the web, a web process that dies, a shell page sent away,
// and a German locale.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';

import { budget, openChart as openChartAt, pageLoaded, sleep, withInstance } from './harness.mjs';
import { startPageServer } from './chart_site.mjs';

const OK = { ok: true, value: null };
const NO_GRANT = 'IPC message refused: this page may not call any command';
const CHART_TOO_LARGE = 'IPC message refused: larger than 4 KiB';
const FAILED_TITLE = 'Could not load this chart';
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
  // Shown, then sends its view to an address that redirects to a local file,
  // every time it loads.
  '/bounce.html': page('<p>bounce</p>', "addEventListener('load', () => { location.href = '/to-file'; });"),
};

let site;
before(async () => {
  site = await startPageServer(PAGES, {
    '/to-file': (res) => res.writeHead(302, { location: 'file:///etc/passwd', 'cache-control': 'no-store' }).end(),
  });
});
after(async () => {
  await site?.close();
});
const fetched = (p) => site.fetched(p);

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
  // served load their pages again. The redirecting view, still on its way to
  // its first page, is no sure cause (in a restore, every tab on its way
  // would be lost): it is sent there once more, and on the second end shows
  // the failed-load page for its address, never the file.
  const before = fetched('/to-file');
  const label = `chart-${randomUUID()}`;
  assert.deepEqual(await instance.invoke('open_chart',
    { label, url: `${CHART}/to-file`, theme: 'dark', x: 0, y: 0, width: 100, height: 100 }), OK);
  await instance.waitFor(async () => {
    try {
      return await instance.eval(`return document.title === ${JSON.stringify(FAILED_TITLE)}
        && document.body.innerText.includes('${CHART}/to-file')`, label, 2000);
    } catch { return false; }
  }, 'the failed-load page in the redirecting view');
  assert.doesNotMatch((await instance.view(label)).url, /^file:/);
  await pageLoaded(instance, keeper, '/plain.html');
  await instance.waitFor(async () => !(await instance.view(keeper)).loading, 'the chart view to settle');
  assert.equal(fetched('/to-file') - before, 2, 'the redirecting address is asked for once more, and not again');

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
    { ok: false, value: NO_GRANT });

  // 100 MB from that page, and just over 1 MiB from the shell page.
  const huge = await instance.eval(`const reply = await window.webkit.messageHandlers.orvelle.postMessage(
      JSON.stringify({ cmd: 'focus_shell', args: { pad: 'x'.repeat(100 * 1024 * 1024) } }));
    return JSON.parse(reply)`, label);
  assert.deepEqual(huge, { ok: false, value: CHART_TOO_LARGE });
  const large = await instance.eval(`const reply = await window.webkit.messageHandlers.orvelle.postMessage(
      JSON.stringify({ cmd: 'focus_shell', args: { pad: 'x'.repeat(1024 * 1024) } }));
    return JSON.parse(reply)`);
  assert.deepEqual(large, { ok: false, value: 'IPC message refused: larger than 1 MiB' });
  assert.deepEqual(await instance.invoke('focus_shell'), OK, 'the shell page still calls');
  assert.equal(await instance.request({ op: 'ping' }, 2000), 'pong');
}));

// A chart page's relay comes with its first call, once per document, and
// judges the document it came to. A call handed to the relay's event before
// then finds nobody listening and is never answered.
test('a chart page\'s relay comes with its first call and judges the document that calls', () => withInstance(async (instance) => {
  const label = await openChart(instance, '/plain.html');
  const FORGED = JSON.stringify(`999 orvelle ${JSON.stringify({ cmd: 'plugin:window|set_fullscreen', args: { value: false } })}`);
  const firstCalls = () => instance.eval(`window.readies = 0, window.forgedAnswers = 0;
    addEventListener('orvelle-bridge:ready', () => window.readies++);
    addEventListener('orvelle-bridge:answer', (e) => { if (JSON.parse(e.detail)[0] === 999) window.forgedAnswers++; });
    dispatchEvent(new CustomEvent('orvelle-bridge:call', { detail: ${FORGED} }));
    const call = () => window.webkit.messageHandlers.orvelle.postMessage(
      JSON.stringify({ cmd: 'plugin:window|set_fullscreen', args: { value: false } })).then(JSON.parse);
    const answers = await Promise.all([call(), call()]);
    answers.push(await call());
    return { answers, readies: window.readies, forgedAnswers: window.forgedAnswers }`, label);
  assert.deepEqual(await firstCalls(), { answers: [OK, OK, OK], readies: 1, forgedAnswers: 0 });

  // The next document of another host starts without it; the one it gets
  // there sends that document's address, which may call nothing.
  await instance.eval(`location.href = '${OTHER}/after.html'; return true`, label);
  await instance.waitFor(async () => {
    try { return await instance.eval(`return location.origin === '${OTHER}' && document.readyState === 'complete'`, label, 2000); } catch { return false; }
  }, 'the view to show a page of another host');
  const refused = { ok: false, value: NO_GRANT };
  assert.deepEqual(await firstCalls(), { answers: [refused, refused, refused], readies: 1, forgedAnswers: 0 });
}));

// The view's address names the page a load goes to as soon as the load
// starts; the page still shown is another one, and only its own address
// may decide what it may call.
test('a page of another host cannot call while a load the shell started is pending', () => withInstance(async (instance) => {
  const label = await openChart(instance, '/plain.html');
  await instance.eval(`location.href = '${OTHER}/after.html'; return true`, label);
  await instance.waitFor(async () => {
    try { return await instance.eval(`return location.origin === '${OTHER}' && document.readyState === 'complete'`, label, 2000); } catch { return false; }
  }, 'the view to show a page of another host');

  const arrived = site.nextHeld();
  assert.deepEqual(await instance.invoke('navigate_chart', { label, url: `${CHART}/held.html` }), OK);
  await arrived;
  assert.equal((await instance.view(label)).url, `${CHART}/held.html`, 'the view already names the granted page');
  assert.equal(await instance.eval('return location.origin', label), OTHER, 'while the other host\'s page still runs');
  for (const value of [true, false]) {
    assert.deepEqual(await instance.invoke('plugin:window|set_fullscreen', { value }, label), { ok: false, value: NO_GRANT });
  }
  assert.equal((await instance.request({ op: 'window' })).fullscreen, false);

  // Once the granted page is shown, it may call.
  site.held.shift()();
  await pageLoaded(instance, label, '/held.html');
  assert.deepEqual(await instance.invoke('plugin:window|set_fullscreen', { value: false }, label), OK);
}));

test('a page that ends the chart views\' process each time it loads gets the failed-load page, and the others recover', () => withInstance(async (instance) => {
  const keeper = await openChart(instance, '/plain.html');
  await instance.eval('window.kept = true; return true', keeper);
  const before = fetched('/to-file');

  const label = `chart-${randomUUID()}`;
  assert.deepEqual(await instance.invoke('open_chart',
    { label, url: `${CHART}/bounce.html`, theme: 'dark', x: 0, y: 0, width: 300, height: 200 }), OK);
  const failedPage = `return document.title === ${JSON.stringify(FAILED_TITLE)}
    && document.body.innerText.includes('${CHART}/bounce.html')`;
  await instance.waitFor(async () => {
    try { return await instance.eval(failedPage, label, 2000); } catch { return false; }
  }, 'the failed-load page in the bouncing view');
  assert.equal((await instance.view(label)).url, `${CHART}/bounce.html`);
  assert.equal(fetched('/to-file') - before, 2, 'loaded once more after the first end, and not again');

  // The other view shows its page again.
  await instance.waitFor(async () => {
    try {
      return await instance.eval(
        "return window.kept === undefined && location.pathname === '/plain.html' && document.readyState === 'complete'",
        keeper, 2000);
    } catch { return false; }
  }, 'the other view to show its page again');

  // The wait is what is tested: nothing ends the process again.
  await sleep(3000);
  assert.equal(fetched('/to-file') - before, 2);
  assert.equal(await instance.eval(failedPage, label), true);
  assert.equal(await instance.eval("return location.pathname === '/plain.html' && document.readyState", keeper), 'complete');
}));

// Whether the view's page answers a script within a second.
const answers = (instance, label) => instance.eval('return true', label, 1000).then(() => true, () => false);


test('a page of another site runs apart from the chart tabs: its endless loop holds none of them up', () => withInstance(async (instance) => {
  const keeper = await openChart(instance, '/plain.html');
  const away = await openChart(instance, '/plain.html');
  await instance.eval(`location.href = '${OTHER}/after.html'; return true`, away);
  await instance.waitFor(async () => {
    try { return await instance.eval(`return location.origin === '${OTHER}' && document.readyState === 'complete'`, away, 1000); } catch { return false; }
  }, 'the view to show a page of another site');
  await instance.eval('setTimeout(() => { for (;;) {} }, 200); return true', away);
  await instance.waitFor(async () => !(await answers(instance, away)), 'the page of the other site to loop');

  assert.equal(await answers(instance, keeper), true, 'the chart tab answers');
  await openChart(instance, '/after.html');
}));

// A granted chart page floods the bridge, first with messages just under
// 1 MiB, which its relay refuses before they leave the web process (over the
// chart views' 4 KiB), then with many just under 4 KiB, each of which the
// program reads, judges and answers on its UI thread. That thread must keep
// answering through both.
const FLOODS = [
  { what: 'large', bytes: 1024 * 1024, count: Number(process.env.ORVELLE_FLOOD_COUNT || 300), answers: [CHART_TOO_LARGE] },
  { what: 'small', bytes: 4096, count: Number(process.env.ORVELLE_SMALL_FLOOD_COUNT || 5000), answers: [null] },
];

test('a flood of messages from a granted chart page never stalls the program', async (t) => withInstance(async (instance) => {
  const label = await openChart(instance, '/plain.html');
  for (const { what, bytes, count, answers: expected } of FLOODS) {
    // The program is pinged over and over from before the flood starts
    // until the page has every answer.
    const pings = [];
    const started = Date.now();
    let settled = false;
    const pinging = (async () => {
      while (!settled) {
        const sent = performance.now();
        assert.equal(await instance.request({ op: 'ping' }, 60000), 'pong');
        pings.push(performance.now() - sent);
      }
    })();
    const answers = await instance.eval(`const pad = 'x'.repeat(${bytes} - 200);
      const message = JSON.stringify({ cmd: 'plugin:window|set_fullscreen', args: { value: false, pad } });
      const answers = await Promise.all(Array.from({ length: ${count} },
        () => window.webkit.messageHandlers.orvelle.postMessage(message).then((r) => JSON.parse(r).value, String)));
      return [...new Set(answers)]`, label, 180000).finally(() => { settled = true; });
    await pinging;
    const slowest = Math.max(...pings);
    const sorted = [...pings].sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)];
    t.diagnostic(`${count} ${what} messages: ${pings.length} pings, median ${median.toFixed(1)} ms, slowest ${slowest.toFixed(1)} ms, flood settled in ${Date.now() - started} ms; slowest at ${pings.indexOf(slowest)}: ${sorted.slice(-5).map((p) => p.toFixed(0)).join(",")}; answers ${JSON.stringify(answers)}`);
    assert.deepEqual(answers, expected, `${what} messages`);
    // A thread held up by the flood answers only once the flood has settled,
    // seconds later; one that merely shares a busy machine answers later in
    // proportion to the load, as every wait here allows. A thread that runs
    // takes up to about 0.45 s over one batch of the small messages even on
    // an idle machine (four runs side by side, before and after the last
    // changes alike), and the machine's load average lags a burst of such
    // runs: the bound leaves room for that and still falls seconds short of
    // the flood.
    const bound = budget(1000);
    assert.ok(slowest < bound, `${what} messages: the program answered a ping only after ${slowest.toFixed(0)} ms (bound ${bound} ms)`);
  }
  assert.deepEqual(await instance.invoke('plugin:window|set_fullscreen', { value: false }, label), OK);
}));
