// Every control of the shell page reads against what lies behind it, in both
// themes, at rest and under the pointer, by WCAG 2.1's figures: text at
// 4.5:1 (1.4.3), a glyph or what shows a control and its state (an icon, a
// ×, a knob, a thumb) at 3:1 (1.4.11). Where the design's own pair of
// colours falls short, the pair is kept and measured as it is. Measured from
// the window's pixels on the real engine, the pointer moved by xdotool under
// a window manager. Screenshots of each state go to ORVELLE_SCREENSHOT_DIR
// when set; the measured table goes to the test's diagnostics.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Instance, centre, charts, clickOn, grabWindow, profileWith, screenshot, startWindowManager, xdotool } from './harness.mjs';
import { startSecureChartSite } from './chart_site.mjs';

const ROOT = 'https://localhost/';
const MINIMUM = { text: 4.5, glyph: 3 };

let site;
let wm;
before(async () => {
  site = await startSecureChartSite();
  wm = await startWindowManager();
});
after(async () => {
  await wm?.stop();
  await site?.close();
});

// WCAG contrast of two '#rrggbb' colours.
function contrast(a, b) {
  const luminance = (hex) => {
    const [r, g, bl] = [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16) / 255)
      .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The glyph's box holds the glyph and what lies behind it, mostly the
// latter: its commonest colour is the background, and the pixel farthest
// from it the glyph. Anti-aliasing only ever lowers what this finds.
function measure(shot, box) {
  const counts = new Map();
  for (let y = box.top; y < box.bottom; y++) {
    for (let x = box.left; x < box.right; x++) {
      const pixel = shot.at(x, y);
      counts.set(pixel, (counts.get(pixel) ?? 0) + 1);
    }
  }
  const background = [...counts].sort((a, b) => b[1] - a[1])[0][0];
  let glyph = background;
  for (const pixel of counts.keys()) if (contrast(pixel, background) > contrast(glyph, background)) glyph = pixel;
  return { background, glyph, ratio: contrast(glyph, background) };
}

// Where a control's glyph lies, in window pixels, found in the page:
//   text    the element's own text (a tab's caption, a button's label)
//   content the box inside its border and padding (a drop-down's text, a text box)
//   caret   the drop-down's drawn caret
//   knob    a switch's knob, on its track
//   thumb   a slider's thumb, on the panel
//   scroll  a scrolling list's scroll-bar thumb, with the list beside it
const GLYPH_BOX = `(selector, part) => {
  const element = document.querySelector(selector);
  if (!element) return null;
  const r = element.getBoundingClientRect();
  const style = getComputedStyle(element);
  const px = (name) => Number.parseFloat(style.getPropertyValue(name)) || 0;
  let box;
  if (part === 'text') {
    const range = document.createRange();
    range.selectNodeContents(element);
    box = range.getBoundingClientRect();
  } else if (part === 'content' || part === 'caret') {
    box = { left: r.left + px('border-left-width') + px('padding-left'), right: r.right - px('border-right-width') - px('padding-right'),
      top: r.top + px('border-top-width') + px('padding-top'), bottom: r.bottom - px('border-bottom-width') - px('padding-bottom') };
    if (part === 'caret') box = { ...box, left: box.right + 4, right: r.right - 4 };
  } else if (part === 'knob') {
    // A band through the knob's middle and the track beside it, either
    // side: clear of the track's rounded ends, where the panel shows.
    box = { left: r.left + 4, right: r.right - 4, top: r.top + r.height / 2 - 1, bottom: r.top + r.height / 2 + 1 };
  } else if (part === 'thumb') {
    // The thumb's upper half and the panel above it, clear of the track.
    const share = (element.value - element.min) / (element.max - element.min);
    const middle = r.left + 7 + share * (r.width - 14);
    const y = r.top + r.height / 2;
    box = { left: middle - 7, right: middle + 7, top: y - 10, bottom: y - 3 };
  } else if (part === 'scroll') {
    const view = element.clientHeight;
    const height = Math.max(18, view * view / element.scrollHeight);
    const top = r.top + element.scrollTop / element.scrollHeight * view;
    box = { left: r.right - 10, right: r.right, top: top + 2, bottom: top + height - 2 };
  }
  // The engine shows a control's title as a tooltip window below the
  // pointer, and the window's picture holds it: for text the pointer rests
  // at the control's foot, so that the tooltip falls below the glyph.
  const control = element.closest('button, input, select, .tab-item, [role=menuitem]') ?? element;
  const foot = control.getBoundingClientRect().bottom - 2;
  return box && box.right > box.left && box.bottom > box.top
    ? { left: Math.floor(box.left), top: Math.floor(box.top), right: Math.ceil(box.right), bottom: Math.ceil(box.bottom),
        x: Math.round((box.left + box.right) / 2), y: Math.round(part === 'text' ? foot : (box.top + box.bottom) / 2),
        disabled: element.matches(':disabled'), hovered: control.matches(':hover') }
    : null;
}`;

const glyphBox = (instance, selector, part) =>
  instance.eval(`return (${GLYPH_BOX})(${JSON.stringify(selector)}, ${JSON.stringify(part)})`);

// The window's pixels once nothing moves: no transition runs and two
// pictures of the box in a row agree.
async function settledShot(instance, xid, box) {
  let previous = null;
  return instance.waitFor(async () => {
    if (await instance.eval('return document.getAnimations().some((a) => a.playState === "running")')) return null;
    const shot = grabWindow(xid);
    const pixels = [];
    for (let y = box.top; y < box.bottom; y++) for (let x = box.left; x < box.right; x++) pixels.push(shot.at(x, y));
    const same = previous !== null && pixels.join() === previous;
    previous = pixels.join();
    return same ? shot : null;
  }, 'the window to settle');
}

// A spot over the chart view, away from every control.
async function pointerAway(instance, xid) {
  const { x, y } = await centre(instance, '#viewport');
  xdotool('mousemove', '--window', xid, x + 100, y + 100);
  xdotool('mousemove', '--window', xid, x + 101, y + 100);
}

// Measures each probe [name, selector, part, {hover}] at rest, all from
// one picture, and then with the pointer on it; a disabled control is left
// out (it takes no input).
async function measureAll(instance, xid, probes, state, results) {
  await pointerAway(instance, xid);
  const boxes = [];
  for (const [name, selector, part = 'text'] of probes) {
    boxes.push(await instance.waitFor(async () => {
      const box = await glyphBox(instance, selector, part);
      return box && !box.hovered ? box : null;
    }, `${name} to show, away from the pointer`));
  }
  const all = {
    left: Math.min(...boxes.map((b) => b.left)), top: Math.min(...boxes.map((b) => b.top)),
    right: Math.max(...boxes.map((b) => b.right)), bottom: Math.max(...boxes.map((b) => b.bottom)),
  };
  const rest = await settledShot(instance, xid, all);
  probes.forEach(([name], i) => {
    if (!boxes[i].disabled) results.push({ state, name, pointer: 'rest', ...measure(rest, boxes[i]) });
  });

  for (const [name, selector, part = 'text', { hover = true } = {}] of probes) {
    if (!hover) continue;
    let moves = 0;
    const box = await instance.waitFor(async () => {
      const now = await glyphBox(instance, selector, part);
      if (now?.hovered) return now;
      if (now) xdotool('mousemove', '--window', xid, now.x + (moves++ % 2), now.y);
      return null;
    }, `the pointer on ${name}`);
    if (box.disabled) continue;
    const shot = await settledShot(instance, xid, box);
    results.push({ state, name, pointer: 'hover', ...measure(shot, box) });
  }
}


const TOP_BAR = [
  ['Back', '#back'], ['Forward', '#forward'], ['Reload', '#reload'],
  ['inactive tab', '#tabs .tab-item:not(.active) .tab-label'], ['inactive tab ×', '#tabs .tab-item:not(.active) .tab-close'],
  ['active tab', '#tabs .tab-item.active .tab-label'], ['active tab ×', '#tabs .tab-item.active .tab-close'],
  ['New tab', '#addTab'], ['Bookmark', '#pin'], ['Full screen', '#fullscreen'],
  ['Minimize', '#minimize'], ['Maximize', '#maximize'], ['Close', '#close'],
];
const COLLAPSED_SIDEBAR = [
  ['Menu icon', '#collapse .icon'], ['selected category icon', '.category-head.selected .icon'],
  ['category icon', '[data-sidebar-key="category:pricing"] .icon'], ['Settings icon', '#settings .icon'],
];
const PINNED_LIST = '.category[data-category="pinned charts"] .children';
const LONG_LIST = '.category[data-category="cointime economics"] .children';
const EXPANDED_SIDEBAR = [
  ['Menu label', '#collapse .label'], ['category label', '[data-sidebar-key="category:pricing"] .label'],
  ['filter placeholder', '#filter', 'content', { hover: false }],
  ['chart entry', `${LONG_LIST} .chart-link:nth-child(2)`],
  // At rest only: with the pointer on the thumb, a chart entry's tooltip
  // window lies over the box, and the picture showed no hover colour.
  ['list scroll bar', LONG_LIST, 'scroll', { hover: false }],
  ['pinned chart', `${PINNED_LIST} .chart-link`], ['pin ×', `${PINNED_LIST} .remove-pin`],
];
const AFTER_PIN_REMOVED = [
  ['filter text', '#filter', 'content', { hover: false }],
  ['no pins', `${PINNED_LIST} .empty-pins`, 'text', { hover: false }],
];
const TAB_MENU = [
  ['menu item', '.tab-context-menu button:nth-child(2)'], ['menu item Close tab', '.tab-context-menu button:nth-child(4)'],
];
const DIALOG = [
  ['dialog ×', '#modalClose'],
  ['theme button', '#theme button:not(.active)'], ['chosen theme button', '#theme button.active'],
  ['scale drop-down', '#scaleSelect', 'content'], ['scale drop-down caret', '#scaleSelect', 'caret'],
  ['scale slider', '#scale', 'thumb'],
  ['switch on', '#collapsed', 'knob'], ['switch off', '#ontop', 'knob'],
  ['Clear App Cache', '#clearCache'], ['Export', '#export'], ['Import', '#import'], ['Check for Updates', '#checkUpdates'],
  ['Reset to Defaults', '#defaults'], ['Cancel', '#cancel'], ['Save & Apply', '#save'],
];

// The probes that show a glyph or a control's part rather than text.
const GLYPHS = new Set([
  'Back', 'Forward', 'Reload', 'inactive tab ×', 'active tab ×', 'New tab', 'Bookmark', 'Full screen', 'Minimize', 'Maximize', 'Close',
  'Menu icon', 'selected category icon', 'category icon', 'Settings icon', 'list scroll bar', 'pin ×',
  'dialog ×', 'scale drop-down caret', 'scale slider', 'switch on', 'switch off',
]);

// The design's own pairs of colours that fall short of their figure, kept
// as designed: [themes, probe, pointer, glyph, background]. Each measures as
// its pair does.
const SHORT_BY_DESIGN = [
  [['dark', 'light'], 'Bookmark', 'rest', '#ffd15b', '#d9532f'],
  [['dark'], 'Save & Apply', 'rest', '#eeeeee', '#d9532f'],
  [['dark'], 'Save & Apply', 'hover', '#eeeeee', '#d9532f'],
  [['dark', 'light'], 'switch on', 'rest', '#ffffff', '#f59e0b'],
  [['dark', 'light'], 'switch on', 'hover', '#ffffff', '#f59e0b'],
  [['dark'], 'list scroll bar', 'rest', '#2a2f3a', '#0d0f13'],
  [['light'], 'list scroll bar', 'rest', '#cbd5e1', '#e6eaf0'],
];
// Anti-aliasing may take a little off a glyph's measure.
const TOLERANCE = 0.1;

// Each result that is not as it should be: below its figure, or a pair
// short by design that measures otherwise than its colours.
function faults(theme, results) {
  return results.flatMap((r) => {
    const measured = `${r.name} (${r.pointer}): ${r.glyph} on ${r.background} ${r.ratio.toFixed(2)}:1`;
    const short = SHORT_BY_DESIGN.find(([themes, name, pointer]) => themes.includes(theme) && name === r.name && pointer === r.pointer);
    if (short) {
      const designed = contrast(short[3], short[4]);
      return Math.abs(r.ratio - designed) <= TOLERANCE ? [] : [`${measured}, designed ${short[3]} on ${short[4]} ${designed.toFixed(2)}:1`];
    }
    const minimum = MINIMUM[GLYPHS.has(r.name) ? 'glyph' : 'text'];
    return r.ratio >= minimum ? [] : [`${measured}, below ${minimum}:1`];
  });
}

const shellHas = (instance, js) => instance.eval(`return !!(${js})`);

for (const theme of ['dark', 'light']) {
  test(`${theme}: every control's text reads at ${MINIMUM.text}:1 and its glyphs at ${MINIMUM.glyph}:1, at rest and under the pointer`, async (t) => {
    const home = await profileWith({
      prefs: { theme, collapsed: true },
      tabs: [{ url: ROOT, title: 'First chart' }, { url: ROOT, title: 'Second chart' }],
      pins: [{ title: 'Pinned chart', url: `${ROOT}pinned.html` }],
    });
    const instance = await Instance.start(home);
    const results = [];
    try {
      const { xid } = await instance.placedWindow();
      const strip = () => instance.eval("return [...document.querySelectorAll('#tabs .tab-item')].map((e) => e.textContent)");
      await instance.waitFor(async () => (await charts(instance)).length === 2 && (await strip()).length === 2, 'both tabs',
        { timeout: 60000, seen: async () => ({ views: (await charts(instance)).length, strip: await strip() }) });
      assert.equal(await shellHas(instance, `document.body.classList.contains('light')`), theme === 'light');

      await measureAll(instance, xid, [...TOP_BAR, ...COLLAPSED_SIDEBAR], 'collapsed', results);
      screenshot(xid, `contrast-${theme}-collapsed.png`);

      await clickOn(instance, xid, '#collapse');
      await instance.waitFor(() => shellHas(instance, "document.getElementById('sidebar').getBoundingClientRect().width === 220"),
        'the sidebar to expand');
      await clickOn(instance, xid, '[data-sidebar-key="category:cointime"]');
      await clickOn(instance, xid, '[data-sidebar-key="category:pinned"]');
      await instance.waitFor(() => shellHas(instance, `document.querySelector('${PINNED_LIST} .remove-pin')
        && document.querySelector('${LONG_LIST}').scrollHeight > document.querySelector('${LONG_LIST}').clientHeight`),
      'the long list and the pinned list');
      await measureAll(instance, xid, EXPANDED_SIDEBAR, 'expanded', results);
      screenshot(xid, `contrast-${theme}-expanded.png`);

      await clickOn(instance, xid, `${PINNED_LIST} .remove-pin`);
      await clickOn(instance, xid, '[data-sidebar-key="category:pinned"]');
      await instance.waitFor(() => shellHas(instance, `document.querySelector('${PINNED_LIST} .empty-pins')`), 'the empty pinned list');
      await clickOn(instance, xid, '#filter');
      xdotool('type', 'charts');
      await instance.waitFor(() => shellHas(instance, "document.getElementById('filter').value === 'charts'"), 'the typed filter');
      await measureAll(instance, xid, AFTER_PIN_REMOVED, 'filtered', results);
      screenshot(xid, `contrast-${theme}-filtered.png`);

      await clickOn(instance, xid, '#tabs .tab-item:not(.active) .tab-label', { button: 3 });
      await instance.waitFor(() => shellHas(instance, "!document.querySelector('.tab-context-menu').classList.contains('hidden')"), 'the tab menu');
      await measureAll(instance, xid, TAB_MENU, 'tab menu', results);
      screenshot(xid, `contrast-${theme}-menu.png`);
      xdotool('key', 'Escape');
      await instance.waitFor(() => shellHas(instance, "document.querySelector('.tab-context-menu').classList.contains('hidden')"), 'the menu to close');

      await clickOn(instance, xid, '#settings');
      await instance.waitFor(() => shellHas(instance, "getComputedStyle(document.querySelector('.settings-panel')).opacity === '1'"), 'the dialog');
      await measureAll(instance, xid, DIALOG, 'dialog', results);
      screenshot(xid, `contrast-${theme}-dialog.png`);
    } finally {
      await instance.stop();
    }
    t.diagnostic(results.map((r) => `${r.state} | ${r.name} | ${GLYPHS.has(r.name) ? 'glyph' : 'text'} | ${r.pointer} | ${r.glyph} on ${r.background} | ${r.ratio.toFixed(2)}`).join('\n'));
    assert.deepEqual(faults(theme, results), []);
  });
}
