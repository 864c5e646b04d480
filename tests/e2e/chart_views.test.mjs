// Chart views on the real engine: pages of a stand-in chart site laid over the
// shell page, driven by the commands the shell page sends.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { isDeepStrictEqual } from 'node:util';

import { charts, clickOn, openChart as openChartAt, pageLoaded, screenshot, startWindowManager, waitForPaint, withInstance } from './harness.mjs';
import { CHART_COLOUR, SELECT_COUNT, startChartSite } from './chart_site.mjs';

const TOP_BAR = '#d9532f';
const SHELL = '#161920';
const OK = { ok: true, value: null };
const refused = (value) => ({ ok: false, value });
const HOST_REFUSAL = 'chart URL must use the localhost host';
const ASSET_PAGE = 'orvelle://localhost/index.html';
const NO_GRANT = 'IPC message refused: this page may not call any command';

let site;
before(async () => { site = await startChartSite(); });
after(() => site.close());

const newLabel = () => `chart-${randomUUID()}`;

async function labels(instance) {
  return (await instance.request({ op: 'views' })).map((v) => v.label).sort();
}

// The engine records a step in the view's history a moment after the page
// shows, and drops a history.back() that arrives while the view is still
// loading: step only once the view has settled on the page shown.
async function stepThroughHistory(instance, label, action, pathname) {
  const here = await instance.eval('return location.href', label);
  const entry = action === 'back' ? 'can_go_back' : 'can_go_forward';
  await instance.waitFor(async () => {
    const view = await instance.view(label);
    return view.history_current === here && !view.loading && view[entry];
  }, `${label}'s history to stand at ${here} with a ${action} entry`);
  assert.deepEqual(await instance.invoke('chart_action', { label, action }), OK);
  await pageLoaded(instance, label, pathname);
}

// Sends the view to a permitted page after navigations that were refused,
// waits until it shows, and checks that the history goes straight back to
// `pathname`, the page shown before: none of the refused pages was ever shown
// in between.
async function navigatedAfterRefusals(instance, label, pathname) {
  assert.deepEqual(await instance.invoke('navigate_chart', { label, url: site.url('/plain.html') }), OK);
  await pageLoaded(instance, label, '/plain.html');
  await stepThroughHistory(instance, label, 'back', pathname);
}

const openChart = (instance, pathname, rect) => openChartAt(instance, site.url(pathname), rect);

// Waits until the view lies at this rectangle in the window.
function viewAt(instance, label, rect) {
  let at;
  return instance.waitFor(async () => {
    const view = await instance.view(label);
    at = { x: view.x, y: view.y, width: view.width, height: view.height };
    return isDeepStrictEqual(at, rect) ? view : null;
  }, `${label} to lie at ${JSON.stringify(rect)}`, { seen: () => at });
}

test('a chart view lies over the shell at its rounded rectangle and follows the window, its bounds, visibility and zoom', () => withInstance(async (instance) => {
  const label = newLabel();
  assert.deepEqual(await instance.invoke('open_chart', {
    label, url: site.url('/supply.html'), theme: 'dark', x: 48.5, y: 32.5, width: 700.4, height: 500.6,
  }), OK);
  await pageLoaded(instance, label, '/supply.html');
  // The toolkit places the view at its next layout, not when the page loads.
  const opened = await viewAt(instance, label, { x: 49, y: 33, width: 700, height: 501 });
  assert.equal(opened.visible, true);

  // The chart page fills exactly that rectangle, above the shell page.
  const { xid } = await instance.request({ op: 'window' });
  await waitForPaint(xid, [
    [400, 300, CHART_COLOUR], [49, 33, CHART_COLOUR], [748, 533, CHART_COLOUR],
    [48, 300, SHELL], [749, 300, SHELL], [400, 534, SHELL], [400, 32, SHELL], [400, 31, TOP_BAR],
  ], 'the chart page to paint over the shell, at its rectangle');
  screenshot(xid, 'chart.png');

  // A resize stretches the view from its unrounded origin (48.5, 32.5).
  await instance.request({ op: 'resize', width: 1000, height: 650 });
  await viewAt(instance, label, { x: 49, y: 33, width: 952, height: 618 });

  // set_chart_bounds moves it, and the next resize stretches from there.
  assert.deepEqual(await instance.invoke('set_chart_bounds', { label, x: 220, y: 32, width: 300.5, height: 200 }), OK);
  await viewAt(instance, label, { x: 220, y: 32, width: 301, height: 200 });
  await instance.request({ op: 'resize', width: 1100, height: 700 });
  await viewAt(instance, label, { x: 220, y: 32, width: 880, height: 668 });
  await waitForPaint(xid, [[220, 32, CHART_COLOUR], [1099, 699, CHART_COLOUR], [219, 300, SHELL]],
    'the moved and stretched view to paint');

  // Hidden, the shell shows through; shown, the chart is back.
  assert.deepEqual(await instance.invoke('set_chart_visible', { label, visible: false }), OK);
  assert.equal((await instance.view(label)).visible, false);
  await waitForPaint(xid, [[600, 400, SHELL]], 'the hidden view to uncover the shell');
  assert.deepEqual(await instance.invoke('set_chart_visible', { label, visible: true }), OK);
  assert.equal((await instance.view(label)).visible, true);
  await waitForPaint(xid, [[600, 400, CHART_COLOUR]], 'the shown view to paint again');

  // At 125 % the page lays out in a viewport 1/1.25 of the view's width.
  assert.equal(await instance.eval('return innerWidth', label), 880);
  assert.deepEqual(await instance.invoke('set_chart_zoom', { label, factor: 1.25 }), OK);
  assert.equal((await instance.view(label)).zoom, 1.25);
  await instance.waitFor(async () => (await instance.eval('return innerWidth', label)) === 704, 'the zoomed layout');
  for (const factor of [0, -1]) {
    const answer = await instance.invoke('set_chart_zoom', { label, factor });
    assert.equal(answer.ok, false);
    assert.match(answer.value, new RegExp(`^zoom factor ${factor} is outside the range the web engine supports`));
  }
  assert.equal((await instance.view(label)).zoom, 1.25);
  assert.equal(await instance.eval('return innerWidth', label), 704);
}));

test('navigate_chart and chart_action move a chart view through the chart site; other hosts are refused', () => withInstance(async (instance) => {
  const label = await openChart(instance, '/history-a.html');
  await instance.eval("document.getElementById('next').click(); return true", label);
  await pageLoaded(instance, label, '/history-b.html');
  await stepThroughHistory(instance, label, 'back', '/history-a.html');
  await stepThroughHistory(instance, label, 'forward', '/history-b.html');

  // As the shell page does when the theme turns light.
  assert.deepEqual(await instance.invoke('navigate_chart', { label, url: site.url('/supply_light.html') }), OK);
  await pageLoaded(instance, label, '/supply_light.html');
  assert.equal((await instance.view(label)).url, site.url('/supply_light.html'));
  await stepThroughHistory(instance, label, 'back', '/history-b.html');

  const port = new URL(site.origin).port;
  for (const url of [site.otherOrigin + '/supply.html', `http://localhost.:${port}/supply.html`, ASSET_PAGE]) {
    assert.deepEqual(await instance.invoke('navigate_chart', { label, url }), refused(HOST_REFUSAL), url);
  }
  // Once a permitted navigation after the refused ones has loaded, any of
  // them let through would have reached the site or the view's history.
  await navigatedAfterRefusals(instance, label, '/history-b.html');
  assert.deepEqual(site.requests.filter((r) => !r.host.startsWith('localhost:')), []);
}));

test('sync_chart_theme hands the theme to the site\'s setter, also one the page defines later', () => withInstance(async (instance) => {
  const label = await openChart(instance, '/theme.html');
  const calls = () => instance.eval('return window.themeCalls', label);
  assert.deepEqual(await instance.invoke('sync_chart_theme', { label, theme: 'light' }), OK);
  await instance.waitFor(async () => (await calls()).length === 1, 'the setter to be called');
  assert.deepEqual(await instance.invoke('sync_chart_theme', { label, theme: 'system' }), OK);
  await instance.waitFor(async () => (await calls()).length === 2, 'the setter to be called again');
  assert.deepEqual(await calls(), ['light', 'dark']);

  // The script keeps trying while the site's script has not defined the setter.
  assert.deepEqual(await instance.invoke('navigate_chart', { label, url: site.url('/plain.html') }), OK);
  await pageLoaded(instance, label, '/plain.html');
  // Count how often the script looks for the setter, and how many of the
  // page's timers (the script's retries) are still to fire.
  await instance.eval(`window.themeCalls = []; window.looks = 0; let setter;
    Object.defineProperty(window, 'ORV_THEME', { configurable: true, get() { window.looks++; return setter; } });
    window.defineSetter = () => { setter = { set(t) { window.themeCalls.push(t); } }; };
    window.pendingTimers = 0;
    window.timersSet = 0;
    const setTimer = window.setTimeout;
    window.setTimeout = (run, ms, ...rest) => {
      window.pendingTimers++;
      window.timersSet++;
      return setTimer(() => { window.pendingTimers--; run(...rest); }, ms);
    };
    return true`, label);
  assert.deepEqual(await instance.invoke('sync_chart_theme', { label, theme: 'light' }), OK);
  await instance.waitFor(async () => await instance.eval('return window.looks', label) >= 3,
    'the script to look for the setter again and again');
  await instance.eval('window.defineSetter(); return true', label);
  await instance.waitFor(async () => (await calls()).length > 0, 'the late setter to be called');
  // The retries run on the page's timers: once none is left to fire after
  // the call, no retry is coming.
  await instance.waitFor(async () => (await instance.eval('return window.pendingTimers', label)) === 0,
    'the retries to stop', { seen: async () => `${await instance.eval('return window.pendingTimers', label)} timers pending` });
  assert.deepEqual(await calls(), ['light'], 'called once, then the retries stop');
  // The count saw the script's retries (it looked three times or more), so
  // a retry still to come would have shown in it.
  assert.ok(await instance.eval('return window.timersSet', label) >= 2, 'the retries ran on the counted timers');
}));

test('window.open from a chart page loads chart-site pages in the same view and opens nothing else', () => withInstance(async (instance) => {
  const label = await openChart(instance, '/opener.html');
  const before = await labels(instance);
  // window.open waits for the program's answer, so once the click's script
  // has run the view already knows where it is going.
  await instance.eval("document.getElementById('other').click(); return true", label);
  assert.equal((await instance.view(label)).url, site.url('/opener.html'));
  await instance.eval("document.getElementById('same').click(); return true", label);
  assert.equal((await instance.view(label)).url, site.url('/opened.html'));
  await pageLoaded(instance, label, '/opened.html');
  assert.deepEqual(await labels(instance), before, 'no new view');
  assert.deepEqual(site.fetched('/elsewhere.html'), [], 'the other host was never asked');
}));

test('a chart page gets no commands and never shows the program\'s own pages', () => withInstance(async (instance) => {
  const label = await openChart(instance, '/supply.html');
  await instance.eval("localStorage.setItem('chartKey', 'kept'); return true", label);
  const before = await labels(instance);

  // A page with a grant is refused by name; one with none (this stand-in is
  // plain HTTP on a port of its own) before its message is even read.
  const refusedCall = (command) => [refused(`Command ${command} not allowed by ACL`), refused(NO_GRANT)];
  const intruder = newLabel();
  const opened = await instance.invoke('open_chart', {
    label: intruder, url: site.url('/supply.html'), theme: 'dark', x: 0, y: 0, width: 100, height: 100,
  }, label);
  assert.ok(refusedCall('open_chart').some((r) => isDeepStrictEqual(r, opened)), JSON.stringify(opened));
  const cleared = await instance.invoke('clear_cache', {}, label);
  assert.ok(refusedCall('clear_cache').some((r) => isDeepStrictEqual(r, cleared)), JSON.stringify(cleared));
  assert.deepEqual(await labels(instance), before);
  assert.equal(await instance.eval("return localStorage.getItem('chartKey')", label), 'kept');

  await instance.eval(`location.href = ${JSON.stringify(ASSET_PAGE)}; return true`, label);
  await instance.eval(`window.open(${JSON.stringify(ASSET_PAGE)}); return true`, label);
  assert.deepEqual(await instance.invoke('navigate_chart', { label, url: ASSET_PAGE }), refused(HOST_REFUSAL));
  await navigatedAfterRefusals(instance, label, '/supply.html');
  assert.deepEqual(await labels(instance), before);
}));

test('clear_cache empties the chart views\' storage and spares the shell page\'s', () => withInstance(async (instance) => {
  await instance.eval("localStorage.setItem('prefs', '{\"theme\":\"light\"}'); return true");
  const first = await openChart(instance, '/supply.html');
  await instance.eval("localStorage.setItem('chartKey', 'stored'); return true", first);
  // Chart views share one store: a second view sees the item.
  const second = await openChart(instance, '/supply.html');
  assert.equal(await instance.eval("return localStorage.getItem('chartKey')", second), 'stored');

  assert.deepEqual(await instance.invoke('clear_cache'), OK);
  for (const label of [first, second]) assert.deepEqual(await instance.invoke('close_chart', { label }), OK);
  const reopened = await openChart(instance, '/supply.html');
  assert.equal(await instance.eval("return localStorage.getItem('chartKey')", reopened), null);

  // The shell page, reloaded from its stored data, still has its item.
  await instance.eval('window.beforeReload = true; setTimeout(() => location.reload(), 0); return true');
  await instance.waitFor(async () => {
    try { return await instance.eval("return !window.beforeReload && document.readyState === 'complete'"); } catch { return false; }
  }, 'the shell page to reload');
  assert.equal(await instance.eval("return localStorage.getItem('prefs')"), '{"theme":"light"}');
}));

test('close_chart removes the view, also when sent before open_chart has answered, and succeeds twice', () => withInstance(async (instance) => {
  const racing = Array.from({ length: 5 }, newLabel);
  const answers = await instance.eval(`
    const call = (cmd, args) => window.webkit.messageHandlers.orvelle.postMessage(JSON.stringify({ cmd, args }))
      .then(JSON.parse);
    const pending = [];
    for (const label of ${JSON.stringify(racing)}) {
      pending.push(call('open_chart', { label, url: ${JSON.stringify(site.url('/supply.html'))}, theme: 'dark',
                                        x: 48, y: 32, width: 400, height: 300 }));
      pending.push(call('close_chart', { label }));
    }
    return Promise.all(pending);`);
  for (let i = 0; i < racing.length; i++) {
    // Either the view was made and then closed, or its making was called off.
    const opened = answers[2 * i];
    assert.ok([OK, refused('chart was closed before it opened')].some((a) => isDeepStrictEqual(a, opened)),
      JSON.stringify(opened));
    assert.deepEqual(answers[2 * i + 1], OK, 'close_chart succeeded');
  }
  assert.deepEqual(await labels(instance), ['shell']);

  const label = await openChart(instance, '/supply.html');
  assert.deepEqual(await labels(instance), [label, 'shell'].sort());
  assert.deepEqual(await instance.invoke('close_chart', { label }), OK);
  assert.deepEqual(await labels(instance), ['shell']);
  assert.deepEqual(await instance.invoke('close_chart', { label }), OK);
  assert.deepEqual(await instance.invoke('set_chart_visible', { label, visible: true }), refused('chart missing'));
}));

// The resident anonymous memory of a process, in MiB.
const anonymousMiB = (pid) => Number(/RssAnon:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

test('views hidden as soon as they are made, or made hidden as stored tabs are restored, do not each keep a frame of their size', () => withInstance(async (instance) => {
  const HIDDEN = 12;
  // A frame of this size is 1232 x 768 x 4 bytes, 3.6 MiB.
  const rect = { x: 48, y: 32, width: 1232, height: 768 };
  const active = await openChart(instance, '/supply.html', rect);
  const before = anonymousMiB(instance.child.pid);
  // Half made shown and hidden once laid out at their size (tabs opened and
  // left at once), half made hidden.
  const hidden = Array.from({ length: HIDDEN }, newLabel);
  for (const [i, label] of hidden.entries()) {
    const madeHidden = i % 2 === 1;
    const args = { label, url: site.url('/supply.html'), theme: 'dark', ...rect, ...(madeHidden ? { visible: false } : {}) };
    assert.deepEqual(await instance.invoke('open_chart', args), OK);
    if (madeHidden) continue;
    await viewAt(instance, label, rect);
    assert.deepEqual(await instance.invoke('set_chart_visible', { label, visible: false }), OK);
  }
  assert.deepEqual((await charts(instance)).filter((v) => v.visible).map((v) => v.label), [active]);
  for (const label of hidden) await pageLoaded(instance, label, '/supply.html');
  // The engine lets a frame go some seconds after it was last painted.
  let perView;
  await instance.waitFor(() => {
    perView = (anonymousMiB(instance.child.pid) - before) / HIDDEN;
    return perView < 1;
  }, 'the hidden views\' frames to be let go', { seen: () => `${perView.toFixed(2)} MiB more per hidden view` });

  // Shown, a view that was hidden all along paints its page.
  const { xid } = await instance.request({ op: 'window' });
  assert.deepEqual(await instance.invoke('set_chart_visible', { label: active, visible: false }), OK);
  await waitForPaint(xid, [[600, 400, SHELL]], 'the active view to uncover the shell');
  for (const label of hidden.slice(0, 2)) {
    assert.deepEqual(await instance.invoke('set_chart_visible', { label, visible: true }), OK);
    await waitForPaint(xid, [[600, 400, CHART_COLOUR], [48, 32, CHART_COLOUR], [1279, 799, CHART_COLOUR]],
      `a view hidden since it was made to paint once shown (${label})`);
    assert.deepEqual(await instance.invoke('set_chart_visible', { label, visible: false }), OK);
    await waitForPaint(xid, [[600, 400, SHELL]], 'the view to uncover the shell');
  }
}));

// The clean-up script's work on a page with many selects is timed by the page
// itself; the figures go to the test's diagnostics. The only bounds are the
// waits themselves: a script that crawls (a layout per select) never answers.
test('a page with 2,000 selects has every one replaced, all at once', (t) => withInstance(async (instance) => {
  const label = await openChart(instance, '/selects.html');
  const wrapped = 'return document.querySelectorAll(".orv-select-wrap").length';
  await instance.waitFor(async () => (await instance.eval(wrapped, label)) === SELECT_COUNT, 'every select replaced');
  const loadedAt = await instance.eval('return window.loadedAt', label);
  t.diagnostic(`page with ${SELECT_COUNT} selects loaded and replaced ${Math.round(loadedAt)} ms after navigation start`);

  // The same number added at once to a page: the script's work is done before
  // the page's next microtask. For comparison, the engine alone lays out as
  // many selects that the script leaves alone (marked as replaced already).
  const add = (marked) => instance.eval(`
    const box = document.createElement('div');
    box.innerHTML = Array.from({ length: ${SELECT_COUNT} }, (_, i) =>
      '<select class="added" ${marked ? 'data-orv-enhanced="true"' : ''}><option>a</option><option selected>b ' + i + '</option></select>').join('');
    document.body.offsetHeight;
    const start = performance.now();
    document.body.append(box);
    await null;
    const replaced = performance.now() - start;
    document.body.offsetHeight;
    const laidOut = performance.now() - start;
    const result = { replaced, laidOut, wrapped: box.querySelectorAll('.orv-select-wrap > select.added').length };
    if (${marked}) box.remove();
    return result;`, label, 20000);
  const alone = await add(true);
  const added = await add(false);
  t.diagnostic(`${SELECT_COUNT} selects added at once: replaced in ${Math.round(added.replaced)} ms, laid out after ` +
    `${Math.round(added.laidOut)} ms; left alone, laid out after ${Math.round(alone.laidOut)} ms`);
  assert.equal(alone.wrapped, 0);
  assert.equal(added.wrapped, SELECT_COUNT);
  const lists = await instance.eval('return document.querySelectorAll(".orv-select-menu").length', label);
  assert.equal(lists, 2 * SELECT_COUNT);
  const triggers = await instance.eval(`const added = document.querySelectorAll('select.added');
    return [added[0], added[added.length - 1]].map((s) => s.nextElementSibling.textContent)`, label);
  assert.deepEqual(triggers, ['b 0', `b ${SELECT_COUNT - 1}`]);
}));

test('a page that replaces DOM methods cannot make the clean-up script loop', () => withInstance(async (instance) => {
  // The page's getElementById never finds anything; a script that trusted it
  // to find its own elements would add them again at every change, its own
  // included, and the page would never finish loading. The chart pages'
  // sheet is the engine's and outside the document.
  const label = await openChart(instance, '/overrides.html');
  const state = await instance.eval(`
    const select = document.createElement('select');
    select.append(new Option('late'));
    document.body.append(select, document.createElement('p'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    return { styles: document.querySelectorAll('style').length,
             wrapped: document.querySelectorAll('.orv-select-wrap').length,
             restyled: getComputedStyle(select).opacity };`, label);
  assert.deepEqual(state, { styles: 1, wrapped: 2, restyled: '0' }, 'the page\'s own sheet alone; its selects replaced and restyled');
}));

// Links meant for a new window, clicked as a person would under a window
// manager: Plotly's SVG text link opens its own address in the chart view; a
// link without an address does nothing (it used to reload the chart).
test('a click on an SVG link opens its address in the chart view; a link without one is left alone', () => withInstance(async (instance) => {
  const wm = await startWindowManager();
  try {
    const { xid } = await instance.waitFor(async () => {
      const w = await instance.request({ op: 'window' });
      return w.xid ? w : null;
    }, 'the window');
    const label = await openChart(instance, '/links.html');
    const before = await labels(instance);
    screenshot(xid, 'svg-link-page.png');
    await clickOn(instance, xid, '#no-address', { view: label });
    await clickOn(instance, xid, '#svg-link', { view: label });
    await pageLoaded(instance, label, '/history-b.html');
    screenshot(xid, 'svg-link-followed.png');
    assert.equal(site.fetched('/links.html').length, 1, 'the chart page was never loaded again');
    assert.deepEqual(await labels(instance), before, 'no new view');
    await stepThroughHistory(instance, label, 'back', '/links.html');
  } finally {
    await wm.stop();
  }
}));
