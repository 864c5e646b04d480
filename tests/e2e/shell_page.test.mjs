// The shell page on the real engine, used as a person would: clicks and keys
// through xdotool under a window manager, against the HTTPS stand-in of the
// chart site. Screenshots of each state go to ORVELLE_SCREENSHOT_DIR when set.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { isDeepStrictEqual } from 'node:util';

import { centre, charts, clickForKeys, clickOn, Instance, makeHome, screenshot, startWindowManager, waitForChartPaint, xdotool } from './harness.mjs';
import { SECURE_DARK_COLOUR, START_PAGE_COLOUR, startSecureChartSite } from './chart_site.mjs';

const SIDEBAR = '#0d0f13';
const ROOT = 'https://localhost/';
const MAYER = 'https://localhost/sennarix/pricing/pricing_mayermultiple/pricing_mayermultiple_dark.html';

let site;
let wm;
before(async () => {
  site = await startSecureChartSite();
  // Moving, maximising and minimising are the window manager's work.
  wm = await startWindowManager();
});
after(async () => {
  await wm?.stop();
  await site?.close();
});

// The instance with its window placed by the window manager and its page's
// start-up done (the tab strip shows as many tabs as there are chart views).
async function startInstance(home) {
  const instance = await Instance.start(home);
  const win = await instance.placedWindow();
  await instance.waitFor(async () => (await charts(instance)).length > 0, 'the first chart view');
  return { instance, xid: win.xid };
}

// The page's tab strip as the user sees it: titles, and the active one.
const strip = (instance) => instance.eval(`return [...document.querySelectorAll('#tabs .tab-item')]
  .map((e) => (e.classList.contains('active') ? '*' : '') + e.querySelector('.tab-label').textContent)`);

// Exactly one chart view is shown: the active tab's, at this rectangle.
async function shownChart(instance, rect, url) {
  let visible;
  return instance.waitFor(async () => {
    visible = (await charts(instance)).filter((v) => v.visible);
    if (visible.length !== 1) return null;
    const [view] = visible;
    const at = { x: view.x, y: view.y, width: view.width, height: view.height };
    return isDeepStrictEqual(at, rect) && (!url || view.url === url) ? view : null;
  }, `one chart view shown at ${JSON.stringify(rect)} ${url ?? ''}`,
  { seen: () => visible.map(({ x, y, width, height, url: at }) => ({ x, y, width, height, url: at })) });
}

const COLLAPSED = { x: 48, y: 32, width: 1232, height: 768 };
const EXPANDED = { x: 220, y: 32, width: 1060, height: 768 };

async function waitForStrip(instance, expected) {
  let last;
  return instance.waitFor(async () => isDeepStrictEqual(last = await strip(instance), expected),
    `the strip to show ${JSON.stringify(expected)}`, { seen: () => last });
}

test('start-up opens the default tab over the viewport; the catalogue opens charts at the sidebar\'s edge', async () => {
  const { instance, xid } = await startInstance(makeHome());
  try {
    const first = await shownChart(instance, COLLAPSED, ROOT);
    assert.equal(first.label.length, 42);
    await waitForStrip(instance, ['*All Charts']);
    await waitForChartPaint(instance, xid, first.label, [[640, 400, START_PAGE_COLOUR], [24, 600, SIDEBAR]],
      'the start page to paint beside the sidebar');
    screenshot(xid, 'startup-collapsed.png');

    // Collapsed: the "All Charts" entry opens another tab at x = 48.
    await clickOn(instance, xid, '[data-sidebar-key="category:all"]');
    await waitForStrip(instance, ['All Charts', '*All Charts']);
    const second = await shownChart(instance, COLLAPSED, ROOT);
    assert.notEqual(second.label, first.label);

    // Expanded: every view moves to x = 220; a chart from a category opens there.
    await clickOn(instance, xid, '#collapse');
    // Hidden views keep their old allocation until shown; the shown one moves now.
    await shownChart(instance, EXPANDED, ROOT);
    await clickOn(instance, xid, '[data-sidebar-key="category:pricing"]');
    await instance.waitFor(() => instance.eval("return document.querySelector('.category.open')?.dataset.category"), 'the category to open');
    screenshot(xid, 'sidebar-expanded.png');
    await clickOn(instance, xid, '.chart-link[title="Mayer Multiple"]');
    await waitForStrip(instance, ['All Charts', 'All Charts', '*Mayer Multiple']);
    const mayer = await shownChart(instance, EXPANDED, MAYER);
    // The sidebar widens over a moment: its colour at x = 150 comes once it has.
    await waitForChartPaint(instance, xid, mayer.label, [[700, 400, SECURE_DARK_COLOUR], [150, 400, SIDEBAR]],
      'the chart to paint beside the expanded sidebar');
    screenshot(xid, 'several-tabs.png');

    // A click on the first tab shows its view and hides the others.
    await clickOn(instance, xid, '#tabs .tab-item:first-child');
    await waitForStrip(instance, ['*All Charts', 'All Charts', 'Mayer Multiple']);
    const shown = await shownChart(instance, EXPANDED, ROOT);
    assert.equal(shown.label, first.label);

    // The context menu of a tab.
    await clickOn(instance, xid, '#tabs .tab-item:nth-child(3)', { button: 3 });
    await instance.waitFor(() => instance.eval("return !document.querySelector('.tab-context-menu').classList.contains('hidden')"), 'the menu');
    screenshot(xid, 'context-menu.png');
    await clickOn(instance, xid, '.tab-context-menu button:nth-child(1)');
    await waitForStrip(instance, ['All Charts', 'All Charts', 'Mayer Multiple', '*Mayer Multiple']);
  } finally {
    await instance.stop();
  }
});

test('Ctrl+T, Ctrl+W, Ctrl+Tab, Ctrl+Shift+T and F11 do what they say', async () => {
  const { instance, xid } = await startInstance(makeHome());
  try {
    await waitForStrip(instance, ['*All Charts']);
    // Give the shell page the keyboard focus, as a click on its tab does.
    await clickForKeys(instance, xid, '#tabs .tab-item');
    const keys = (...combo) => xdotool('key', '--clearmodifiers', ...combo);
    keys('ctrl+t');
    await waitForStrip(instance, ['All Charts', '*All Charts']);
    await instance.waitFor(async () => (await charts(instance)).length === 2, 'two chart views');
    keys('ctrl+Tab');
    await waitForStrip(instance, ['*All Charts', 'All Charts']);
    const firstLabel = (await shownChart(instance, COLLAPSED)).label;
    keys('ctrl+w');
    await waitForStrip(instance, ['*All Charts']);
    await instance.waitFor(async () => !(await charts(instance)).some((v) => v.label === firstLabel), 'the closed view to go');
    keys('ctrl+shift+t');
    await waitForStrip(instance, ['All Charts', '*All Charts']);
    await instance.waitFor(async () => (await charts(instance)).length === 2, 'the reopened view');

    keys('F11');
    await instance.waitFor(async () => (await instance.request({ op: 'window' })).fullscreen, 'full screen');
    const screen = await instance.waitFor(async () => {
      const w = await instance.request({ op: 'window' });
      return w.width === 1600 && w.height === 1000 ? w : null;
    }, 'the window to fill the screen');
    const whole = await shownChart(instance, { x: 0, y: 0, width: screen.width, height: screen.height });
    assert.equal(await instance.eval("return document.body.classList.contains('fullscreen')"), true);
    // Only the start page paints its colour: the top bar, an unpainted view
    // and the failed-load page all show something else there.
    await waitForChartPaint(instance, xid, whole.label, [[10, 10, START_PAGE_COLOUR]], 'the chart to fill the screen');
    screenshot(xid, 'fullscreen.png');
    keys('F11');
    await instance.waitFor(async () => !(await instance.request({ op: 'window' })).fullscreen, 'full screen to end');
    await shownChart(instance, COLLAPSED);
  } finally {
    await instance.stop();
  }
});

test('dragging a tab sideways reorders the strip; the order survives a restart', async () => {
  const home = makeHome();
  let { instance, xid } = await startInstance(home);
  try {
    await clickOn(instance, xid, '#addTab');
    await waitForStrip(instance, ['All Charts', '*All Charts']);
    await clickOn(instance, xid, '[data-sidebar-key="category:all"]');
    await waitForStrip(instance, ['All Charts', 'All Charts', '*All Charts']);
    const labels = async () => instance.eval("return [...document.querySelectorAll('#tabs .tab-item')].map((e) => e.dataset.tabLabel)");
    const before = await labels();

    // Press on the first tab, move right past the third's middle, release.
    const from = await centre(instance, '#tabs .tab-item:nth-child(1)');
    const to = await instance.eval(`const r = document.querySelector('#tabs .tab-item:nth-child(3)').getBoundingClientRect();
      return { x: Math.round(r.right - 10), y: Math.round(r.top + r.height / 2) }`);
    xdotool('mousemove', '--window', xid, from.x, from.y);
    xdotool('mousedown', 1);
    for (let x = from.x + 3; x < to.x; x += 20) xdotool('mousemove', '--window', xid, x, from.y);
    xdotool('mousemove', '--window', xid, to.x, to.y);
    await instance.waitFor(() => instance.eval("return !!document.querySelector('#tabs .drop-after')"), 'the drop mark');
    xdotool('mouseup', 1);
    await instance.waitFor(async () => isDeepStrictEqual(await labels(), [before[1], before[2], before[0]]), 'the new order');
    assert.deepEqual(await strip(instance), ['All Charts', '*All Charts', 'All Charts'], 'the active tab stays active');

    await instance.request({ op: 'close', label: 'main' });
    assert.equal((await instance.exited).code, 0);
    ({ instance, xid } = await startInstance(home));
    await waitForStrip(instance, ['All Charts', 'All Charts', '*All Charts']);
    await instance.waitFor(async () => (await charts(instance)).length === 3, 'three restored views');
    const restored = await charts(instance);
    assert.ok(restored.every((v) => !before.includes(v.label)), 'restored tabs get new labels');
    await shownChart(instance, COLLAPSED, ROOT);
  } finally {
    await instance.stop();
  }
});

test('the top bar moves the window, a double click maximises once, and the window buttons work', async () => {
  const { instance, xid } = await startInstance(makeHome());
  try {
    const window = () => instance.request({ op: 'window' });
    const start = await window();
    const spacer = await centre(instance, '.topbar .spacer');
    xdotool('mousemove', '--window', xid, spacer.x, spacer.y);
    xdotool('mousedown', 1);
    for (let step = 1; step <= 10; step++) xdotool('mousemove_relative', '--', -8, 6);
    const moved = await instance.waitFor(async () => {
      const w = await window();
      return w.x !== start.x || w.y !== start.y ? w : null;
    }, 'the window to follow the pointer');
    xdotool('mouseup', 1);
    // Moves made before the window manager took the pointer are not the
    // window's: it follows the pointer from the moment the drag began.
    const rest = await instance.waitFor(async () => {
      const w = await window();
      return w.x === (await window()).x ? w : null;
    }, 'the window to rest');
    assert.ok(moved.x < start.x && moved.y > start.y, JSON.stringify({ start, moved }));
    assert.ok(rest.x >= start.x - 80 && rest.y <= start.y + 60, JSON.stringify({ start, rest }));

    const spacerNow = await centre(instance, '.topbar .spacer');
    xdotool('mousemove', '--window', xid, spacerNow.x, spacerNow.y);
    xdotool('click', '--repeat', 2, '--delay', 80, 1);
    await instance.waitFor(async () => (await window()).maximized, 'the double click to maximise');
    await instance.waitFor(async () => (await window()).width === 1600, 'the maximised size');
    await shownChart(instance, { x: 48, y: 32, width: 1552, height: 968 });

    await clickOn(instance, xid, '#maximize');
    await instance.waitFor(async () => !(await window()).maximized, 'the button to restore');
    await shownChart(instance, COLLAPSED);

    await clickOn(instance, xid, '#minimize');
    await instance.waitFor(() => /Map State: IsUnMapped/.test(execFileSync('xwininfo', ['-id', String(xid)]).toString()),
      'the window to be minimised');
    xdotool('windowactivate', '--sync', xid);
    await instance.waitFor(() => /Map State: IsViewable/.test(execFileSync('xwininfo', ['-id', String(xid)]).toString()),
      'the window to come back');

    await clickOn(instance, xid, '#close');
    assert.equal((await instance.exited).code, 0);
  } finally {
    await instance.stop();
  }
});
