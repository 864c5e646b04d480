// The window's own keys and tooltips on the real program, used as a person
// would: xdotool keys and pointer moves under a window manager, against an
// HTTPS stand-in of the chart site (run under isolated.sh). The window's
// shortcuts work wherever the keyboard focus is, no chart page can keep the
// user in full screen, and the collapsed sidebar's tooltips show above the
// chart view. Screenshots go to ORVELLE_SCREENSHOT_DIR when set.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { isDeepStrictEqual } from 'node:util';

import { budget, centre, charts, clickForKeys, clickOn, Instance, makeHome, screenshot, startWindowManager, WAIT_MS, xdotool } from './harness.mjs';
import { startSecureServer } from './chart_site.mjs';

const CHART = 'https://localhost';
const OTHER = 'https://127.0.0.1';  // the same server, off the chart host
const PAGE_COLOUR = '#2e6b4f';

const page = (body, script = '', style = '') => `<!doctype html><html><head><meta charset="utf-8">
<title>keys</title><style>html,body{margin:0;height:100%;background:${PAGE_COLOUR}}${style}</style>
<script>${script}</script></head><body>${body}</body></html>`;

// Every key the page sees, wherever it was sent in the page, but for the
// modifiers alone.
const RECORD_KEYS = `window.pageKeys = [];
addEventListener('keydown', (e) => { if (!['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) pageKeys.push(e.key); }, true);`;

// A page that tries every way to hold the user in full screen: it asks the
// window for full screen, stops Escape and F11 before any other listener,
// replaces the native hook and hides the exit button.
const TRAP = `
window.trapped = [];
addEventListener('keydown', (e) => {
  if (e.key === 'Escape' || e.key === 'F11') { e.preventDefault(); e.stopImmediatePropagation(); trapped.push(e.key); }
}, true);
window.__orvSetNativeFullscreen = () => {};
window.entered = null;
window.webkit.messageHandlers.orvelle.postMessage(JSON.stringify({ cmd: 'plugin:window|set_fullscreen',
  args: { label: 'main', value: true } })).then((answer) => { window.entered = JSON.parse(answer); });`;

// A page that asks for full screen through the engine's Fullscreen API on
// each click of its button, and notes what came of each request.
const REQUEST_FULLSCREEN = `
window.requests = [];
window.ask = async () => {
  try {
    await document.documentElement.requestFullscreen();
    requests.push('entered');
  } catch (error) {
    requests.push('refused ' + error.name);
  }
};`;

const PAGES = {
  '/': page('<p>start</p>', RECORD_KEYS),
  '/fullscreen.html': page('<button id="go" onclick="ask()" style="font-size:40px;margin:100px">full screen</button>',
    REQUEST_FULLSCREEN),
  '/trap.html': page('<p>trap</p>', TRAP, '#__orv_exit_fullscreen{display:none!important}'),
};

let server;
let wm;
let releaseSlow = () => {};

before(async () => {
  server = await startSecureServer((req, res) => {
    const p = new URL(req.url, CHART).pathname;
    if (p === '/slow.html') {
      // The document and enough of its body for the engine to paint it
      // arrive at once; the rest, and so the end of the load, only when the
      // test says.
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
      res.write(`<!doctype html><html><head><meta charset="utf-8"><style>html,body{margin:0;height:100%;background:${PAGE_COLOUR}}</style></head><body><p>loading ${'the first part of a long chart page '.repeat(20)}</p>${' '.repeat(2048)}\n`);
      const done = () => res.end('<p>loaded</p></body></html>');
      // Released by the test; the limit only spares a connection the test
      // forgot, and grows with the machine's load like the test's own waits.
      const timer = setTimeout(done, budget(4 * WAIT_MS));
      releaseSlow = () => { clearTimeout(timer); done(); };
    } else if (PAGES[p]) {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' }).end(PAGES[p]);
    } else {
      res.writeHead(404).end();
    }
  });
  wm = await startWindowManager();
});
after(async () => {
  await wm.stop();
  releaseSlow();
  await server.close();
});

const keys = (...combo) => xdotool('key', '--clearmodifiers', ...combo);
const shownChart = async (instance) => instance.waitFor(async () => {
  const shown = (await charts(instance)).filter((v) => v.visible);
  return shown.length === 1 ? shown[0] : null;
}, 'one chart view shown');
const strip = (instance) => instance.eval(`return [...document.querySelectorAll('#tabs .tab-item')]
  .map((e) => (e.classList.contains('active') ? '*' : '') + e.querySelector('.tab-label').textContent)`);
const fullscreen = async (instance) => (await instance.request({ op: 'window' })).fullscreen;
const shellFullscreen = (instance) => instance.eval("return document.body.classList.contains('fullscreen')");

async function waitForStrip(instance, expected) {
  let last;
  try {
    return await instance.waitFor(async () => isDeepStrictEqual(last = await strip(instance), expected), 'the strip');
  } catch {
    throw new Error(`the strip shows ${JSON.stringify(last)}, not ${JSON.stringify(expected)}`);
  }
}


async function startInstance() {
  const instance = await Instance.start(makeHome());
  const win = await instance.waitFor(async () => {
    const w = await instance.request({ op: 'window' });
    return w.xid && w.width === 1280 ? w : null;
  }, 'the window to be placed');
  await waitForStrip(instance, ['*All Charts']);
  const chart = await shownChart(instance);
  await instance.waitFor(() => instance.eval("return document.readyState === 'complete' && !!window.pageKeys", chart.label)
    .catch(() => false), 'the start page');
  return { instance, xid: win.xid };
}

// Clicks into the shown chart view, so its page has the keyboard focus.
async function focusChart(instance, xid) {
  const chart = await shownChart(instance);
  xdotool('mousemove', '--window', xid, chart.x + 300, chart.y + 300);
  xdotool('click', 1);
  await instance.waitFor(() => instance.eval('return document.hasFocus()', chart.label).catch(() => false),
    'the chart page to have the keyboard focus');
  return chart;
}

test('the window\'s shortcuts work while a chart page has the keyboard focus; other keys reach the page', async () => {
  const { instance, xid } = await startInstance();
  try {
    const first = await focusChart(instance, xid);
    keys('ctrl+t');
    await waitForStrip(instance, ['All Charts', '*All Charts']);
    await focusChart(instance, xid);
    // Shift+Tab comes as ISO_Left_Tab, a key without a value in the page.
    keys('ctrl+shift+Tab');
    await waitForStrip(instance, ['*All Charts', 'All Charts']);
    assert.equal((await shownChart(instance)).label, first.label);
    await focusChart(instance, xid);
    keys('ctrl+Tab');
    await waitForStrip(instance, ['All Charts', '*All Charts']);
    await focusChart(instance, xid);
    keys('ctrl+w');
    await waitForStrip(instance, ['*All Charts']);
    await focusChart(instance, xid);
    keys('ctrl+shift+t');
    await waitForStrip(instance, ['All Charts', '*All Charts']);
    // A chart view whose tab went away had the focus: still the keys work.
    keys('ctrl+1');
    await waitForStrip(instance, ['*All Charts', 'All Charts']);

    const chart = await focusChart(instance, xid);
    keys('a');
    keys('ctrl+shift+w');
    await instance.waitFor(async () => isDeepStrictEqual(await instance.eval('return window.pageKeys', chart.label), ['a', 'W']),
      'the page to get the keys that are not the window\'s');
    assert.deepEqual(await strip(instance), ['*All Charts', 'All Charts']);

    keys('F11');
    await instance.waitFor(async () => (await fullscreen(instance)) && (await shellFullscreen(instance)), 'full screen');
    await instance.waitFor(async () => (await shownChart(instance)).x === 0, 'the chart over the whole window');
    await focusChart(instance, xid);
    keys('Escape');
    await instance.waitFor(async () => !(await fullscreen(instance)) && !(await shellFullscreen(instance)),
      'full screen to end, in the window and the shell page');
    await instance.waitFor(async () => (await shownChart(instance)).x === 48, 'the chart view beside the sidebar');
    // The program tells the chart page by a script of its own, a moment later.
    await instance.waitFor(async () => (await instance.eval('return document.documentElement.dataset.orvNativeFullscreen', chart.label)) === 'false',
      'the chart page to learn that full screen has ended');
    assert.deepEqual(await instance.eval('return window.pageKeys', chart.label), ['a', 'W'], 'the page saw neither F11 nor Escape');
  } finally {
    await instance.stop();
  }
});

test('Ctrl+Shift+Tab typed in the shell page selects the previous tab', async () => {
  const { instance, xid } = await startInstance();
  try {
    // Each new tab moves the + along the strip: the second click waits for
    // the first tab, or it may land on that tab as it comes in under the pointer.
    await clickOn(instance, xid, '#addTab');
    await waitForStrip(instance, ['All Charts', '*All Charts']);
    await clickOn(instance, xid, '#addTab');
    await waitForStrip(instance, ['All Charts', 'All Charts', '*All Charts']);
    await clickOn(instance, xid, '#tabs .tab-item:first-child');
    await waitForStrip(instance, ['*All Charts', 'All Charts', 'All Charts']);
    keys('ctrl+shift+Tab');
    await waitForStrip(instance, ['All Charts', 'All Charts', '*All Charts']);
    keys('ctrl+shift+Tab');
    await waitForStrip(instance, ['All Charts', '*All Charts', 'All Charts']);
  } finally {
    await instance.stop();
  }
});

test('a chart page cannot enter full screen, nor keep the user in it', async () => {
  const { instance, xid } = await startInstance();
  try {
    const chart = await shownChart(instance);
    const navigated = await instance.invoke('navigate_chart', { label: chart.label, url: `${CHART}/trap.html` });
    assert.equal(navigated.ok, true, navigated.value);
    const entered = await instance.waitFor(() => instance.eval('return window.entered', chart.label).catch(() => null),
      'the page\'s request for full screen to be answered');
    assert.equal(entered.ok, false, JSON.stringify(entered));
    assert.match(entered.value, /may only leave full screen/);
    assert.equal(await fullscreen(instance), false);

    // The user goes full screen; the page stops Escape and F11 and hides
    // its way out, yet both keys still leave.
    for (const key of ['Escape', 'F11']) {
      await focusChart(instance, xid);
      keys('F11');
      await instance.waitFor(async () => (await fullscreen(instance)) && (await shellFullscreen(instance)), 'full screen');
      await focusChart(instance, xid);
      keys(key);
      await instance.waitFor(async () => !(await fullscreen(instance)) && !(await shellFullscreen(instance)),
        `${key} to leave full screen`);
    }
    assert.deepEqual(await instance.eval('return window.trapped', chart.label), []);
  } finally {
    await instance.stop();
  }
});

test('a chart page\'s own request for full screen on a click is refused, on the chart host and off it', async () => {
  const { instance, xid } = await startInstance();
  try {
    const chart = await shownChart(instance);
    for (const origin of [CHART, OTHER]) {
      const loaded = `return location.origin === ${JSON.stringify(origin)} && document.readyState === 'complete' && !!window.ask`;
      await instance.eval(`location.href = ${JSON.stringify(`${origin}/fullscreen.html`)}; return true`, chart.label);
      await instance.waitFor(() => instance.eval(loaded, chart.label, 2000).catch(() => false), `the page at ${origin}`);
      // Again after Escape: each click is a new request.
      for (const attempt of [1, 2]) {
        await clickOn(instance, xid, '#go', { view: chart.label });
        const requests = await instance.waitFor(async () => {
          const seen = await instance.eval('return window.requests', chart.label);
          return seen.length === attempt ? seen : null;
        }, `request ${attempt} at ${origin} to be answered`);
        assert.match(requests[attempt - 1], /^refused /, `${origin}: ${requests}`);
        assert.equal(await instance.eval('return document.fullscreenElement === null', chart.label), true);
        assert.equal(await fullscreen(instance), false, `${origin}: the window went full screen`);
        keys('Escape');
      }
    }
    screenshot(xid, 'fullscreen-request-refused.png');
    assert.equal(await fullscreen(instance), false);
  } finally {
    await instance.stop();
  }
});

test('a chart page loading during full screen offers the way out before its load ends', async () => {
  const { instance, xid } = await startInstance();
  try {
    await clickForKeys(instance, xid, '#tabs .tab-item');
    keys('F11');
    await instance.waitFor(async () => (await fullscreen(instance)) && (await shellFullscreen(instance)), 'full screen');
    const chart = await shownChart(instance);
    const navigated = await instance.invoke('navigate_chart', { label: chart.label, url: `${CHART}/slow.html` });
    assert.equal(navigated.ok, true, navigated.value);
    const early = await instance.waitFor(() => instance.eval(`const pill = document.getElementById('__orv_exit_fullscreen');
      return document.body?.textContent.includes('loading') && document.documentElement.dataset.orvNativeFullscreen === 'true'
        && pill && !pill.hidden ? document.readyState : null`, chart.label, 2000).catch(() => null),
    'the loading page to know it is in full screen', 15000);
    assert.equal(early, 'loading', 'told while the page was still loading');
    xdotool('mousemove', '--window', xid, 700, 200);
    xdotool('mousemove', '--window', xid, 700, 20);
    await instance.waitFor(() => instance.eval("return document.getElementById('__orv_exit_fullscreen').dataset.visible === 'true'",
      chart.label, 2000).catch(() => false), 'the exit button near the top').catch(async (error) => {
      const seen = await instance.eval("return [document.readyState, document.documentElement.outerHTML.slice(0, 3000), [...document.querySelectorAll(':hover')].map((e) => e.tagName)]", chart.label).catch(String);
      screenshot(xid, 'debug-slow.png');
      throw new Error(`${error.message}: ${JSON.stringify(seen)} ${JSON.stringify(await instance.request({ op: 'views' }))}`);
    });
    screenshot(xid, 'fullscreen-exit-while-loading.png');
    assert.equal(await instance.eval('return document.readyState', chart.label), 'loading');
    await clickOn(instance, xid, '#__orv_exit_fullscreen', { view: chart.label });
    await instance.waitFor(async () => !(await fullscreen(instance)) && !(await shellFullscreen(instance)), 'full screen to end');
  } finally {
    releaseSlow();
    await instance.stop();
  }
});

// The screen's pixels: the window's tooltip is a window of its own.
function grabScreen() {
  const raw = execFileSync('import', ['-silent', '-window', 'root', '-depth', '8', 'rgb:-'], { maxBuffer: 64 * 1024 * 1024 });
  const width = Number(/(\d+)x\d+/.exec(execFileSync('xdpyinfo').toString().match(/dimensions:\s+\S+/)[0])[1]);
  return (x, y) => {
    const i = (y * width + x) * 3;
    return '#' + [raw[i], raw[i + 1], raw[i + 2]].map((v) => v.toString(16).padStart(2, '0')).join('');
  };
}

// Moves the pointer over an element of the shell page until the page has seen it there.
async function hover(instance, xid, selector) {
  let moves = 0;
  await instance.waitFor(async () => {
    if (moves > 0 && await instance.eval(`return !!document.querySelector(${JSON.stringify(selector)})?.matches(':hover')`)) return true;
    const at = await centre(instance, selector);
    xdotool('mousemove', '--window', xid, at.x + (moves++ % 2), at.y);
    return false;
  }, `the pointer over ${selector}`);
}

// Waits until the tooltip has painted in `colour` over the chart view: the
// page's own colour right beside it says the view has painted there, since a
// dark view that has not yet painted shows the dark tooltip's colour too.
function tooltipPainted(instance, tip, colour, what) {
  const y = tip.y + Math.round(tip.height / 2);
  let seen;
  return instance.waitFor(() => {
    const at = grabScreen();
    seen = [at(tip.x + 3, y), at(tip.x + tip.width + 4, y)];
    return seen[0] === colour && seen[1] === PAGE_COLOUR;
  }, what, { seen: () => `${seen[0]} in the tooltip, ${seen[1]} beside it` });
}

async function windowTooltip(instance, text) {
  return instance.waitFor(async () => {
    const shown = await instance.request({ op: 'tooltip' });
    return shown.visible && shown.text === text ? shown : null;
  }, `the window's tooltip "${text}"`);
}

const tooltipHidden = (instance) => instance.waitFor(async () => !(await instance.request({ op: 'tooltip' })).visible
  && !(await instance.eval("return document.querySelector('.sidebar-tooltip').classList.contains('visible')")),
'the tooltip to hide');

test('the collapsed sidebar\'s tooltips show above the chart view, in both themes', async () => {
  const { instance, xid } = await startInstance();
  try {
    const win = await instance.request({ op: 'window' });
    const item = await instance.eval(`const r = document.getElementById('collapse').getBoundingClientRect();
      return { right: r.right, middle: r.top + r.height / 2 }`);
    await hover(instance, xid, '#collapse');
    const shown = await windowTooltip(instance, 'Toggle sidebar');
    assert.ok(await instance.eval("return document.querySelector('.sidebar-tooltip').classList.contains('visible')"));
    // Right of the item by 8 px, its middle at the item's middle.
    assert.equal(shown.x - win.x, Math.round(item.right + 8));
    assert.ok(Math.abs(shown.y + shown.height / 2 - (win.y + item.middle)) <= 1, JSON.stringify({ shown, win, item }));
    await tooltipPainted(instance, shown, '#161920', 'the tooltip to paint over the chart view');
    screenshot('root', 'sidebar-tooltip-dark.png');

    // A click on the Menu item expands the sidebar under the pointer: the
    // tooltip goes, and stays gone when the sidebar collapses again.
    xdotool('click', 1);
    await instance.waitFor(() => instance.eval("return document.body.classList.contains('expanded')"), 'the sidebar to expand');
    await tooltipHidden(instance);
    screenshot('root', 'sidebar-expanded-no-tooltip.png');
    xdotool('click', 1);
    await instance.waitFor(async () => !(await instance.eval("return document.body.classList.contains('expanded')")), 'the sidebar to collapse');
    await tooltipHidden(instance);

    await hover(instance, xid, '[data-sidebar-key="category:pricing"]');
    await windowTooltip(instance, 'Pricing Models');
    // Into the chart view: the pointer left the item.
    xdotool('mousemove', '--window', xid, 640, 400);
    xdotool('mousemove', '--window', xid, 650, 410);
    await tooltipHidden(instance);

    await clickOn(instance, xid, '#settings');
    await clickOn(instance, xid, '#theme [data-value="light"]');
    await clickOn(instance, xid, '#save');
    await instance.waitFor(async () => (await instance.eval("return document.body.classList.contains('light') && !document.getElementById('modal').classList.contains('visible')"))
      && (await charts(instance)).some((v) => v.visible), 'the light theme with the chart shown');
    await hover(instance, xid, '#collapse');
    const light = await windowTooltip(instance, 'Toggle sidebar');
    await tooltipPainted(instance, light, '#ffffff', 'the light tooltip to paint over the chart view');
    screenshot('root', 'sidebar-tooltip-light.png');
    await hover(instance, xid, '#settings');
    await windowTooltip(instance, 'Settings');
    screenshot('root', 'sidebar-tooltip-light-settings.png');
  } finally {
    await instance.stop();
  }
});
