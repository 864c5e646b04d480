// The shell page's controls on the real engine, in both themes, used as a
// person would: the settings dialog's drop-down and slider readable, the
// keyboard focus visible on the top bar, every pin's × clickable across its
// glyph in a scrolled list, and the active tab in sight with many tabs.
// Screenshots of each state go to ORVELLE_SCREENSHOT_DIR when set.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { centre, charts, clickForKeys, clickOn, grabWindow, Instance, profileWith, recordsOnDisk, screenshot, startWindowManager, xdotool } from './harness.mjs';
import { startSecureChartSite } from './chart_site.mjs';

const ROOT = 'https://localhost/';
const THEMES = ['dark', 'light'];

let site;
let wm;
before(async () => {
  site = await startSecureChartSite();
  wm = await startWindowManager();
});
after(async () => {
  await wm.stop();
  await site.close();
});


const tabCount = (instance) => instance.eval("return document.querySelectorAll('#tabs .tab-item').length");

// The instance with its window placed and as many tabs in the strip as
// chart views, `tabs` of them at least.
async function startInstance(home, tabs = 1) {
  const instance = await Instance.start(home, { waitForShell: false });
  try {
    // One wait: its limit grows with the machine's load, and a first load
    // on a saturated machine stays well inside it.
    await instance.waitForShell();
    const win = await instance.waitFor(async () => {
      const w = await instance.request({ op: 'window' });
      return w.xid && w.width === 1280 ? w : null;
    }, 'the window to be placed', 60000);
    await instance.waitFor(async () => {
      const views = (await charts(instance)).length;
      return views >= tabs && (await tabCount(instance)) === views;
    }, `${tabs} tabs`, 60000);
    return { instance, xid: win.xid };
  } catch (error) {
    // An instance left running would keep the suite from ending.
    await instance.stop();
    throw error;
  }
}


// WCAG contrast of two '#rrggbb' colours.
function contrast(a, b) {
  const luminance = (hex) => {
    const [r, g, b] = [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16) / 255)
      .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const rectOf = (instance, selector) => instance.eval(`const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }`);

// The face of a control: its background beside the text, and the text's
// strongest pixel against it.
function faceOf(shot, rect) {
  const y = Math.round(rect.top + rect.height / 2);
  const background = shot.at(Math.round(rect.left) + 4, y);
  let text = background;
  for (let x = Math.round(rect.left) + 8; x < rect.left + 40; x++) {
    for (let dy = -4; dy <= 4; dy++) {
      const pixel = shot.at(x, y + dy);
      if (contrast(pixel, background) > contrast(text, background)) text = pixel;
    }
  }
  return { background, text, ratio: contrast(text, background) };
}

for (const theme of THEMES) {
  test(`${theme}: the settings dialog's drop-down and slider are drawn in the theme; the focus ring shows on the top bar`, async () => {
    const home = await profileWith({ prefs: { theme } });
    const { instance, xid } = await startInstance(home);
    try {
      await clickOn(instance, xid, '#settings');
      await instance.waitFor(() => instance.eval(
        "return getComputedStyle(document.querySelector('.settings-panel')).opacity === '1'"), 'the dialog to show');
      const select = await rectOf(instance, '#scaleSelect');
      // The sheet's face: dark #292e39 or light #e8ebf0, not the engine's
      // native light one under the dark theme's light text. The dialog's
      // last frame reaches the screen a moment after its style says it has
      // faded in, so its pixels are waited for.
      const faceColour = theme === 'dark' ? '#292e39' : '#e8ebf0';
      let shot;
      let face;
      await instance.waitFor(() => {
        shot = grabWindow(xid);
        face = faceOf(shot, select);
        return face.background === faceColour;
      }, `the drop-down's face in ${faceColour}`, { seen: () => face });
      screenshot(xid, `settings-${theme}.png`);
      assert.ok(face.ratio >= 4.5, `the drop-down's text contrast ${face.ratio.toFixed(2)}: ${JSON.stringify(face)}`);
      // The drawn caret, in the text's colour, near the right edge.
      const y = Math.round(select.top + select.height / 2);
      const caret = [...Array(10).keys()].map((i) => shot.at(Math.round(select.right) - 16 + i, y));
      assert.ok(caret.some((pixel) => contrast(pixel, face.background) >= 3), `no caret: ${caret}`);

      // The slider's track shows against the panel.
      const slider = await rectOf(instance, '#scale');
      const panel = shot.at(Math.round(slider.left) - 4, Math.round(slider.top + slider.height / 2));
      const track = [...Array(20).keys()].map((i) => shot.at(Math.round(slider.left + slider.width / 2) - 30 + i * 3, Math.round(slider.top + slider.height / 2)));
      assert.ok(track.some((pixel) => contrast(pixel, panel) >= 1.5), `the slider is lost on the panel ${panel}: ${track}`);

      // The keyboard focus on the top bar: a click gives the page the
      // keyboard, Escape closes the dialog, Tab moves on from the tab
      // clicked to its close button, and on to New tab.
      xdotool('key', 'Escape');
      await instance.waitFor(() => instance.eval("return document.getElementById('modal').classList.contains('hidden')"), 'the dialog to close');
      await clickOn(instance, xid, '#tabs .tab-item');
      for (const expected of ['.tab-close', '#addTab']) {
        xdotool('key', 'Tab');
        await instance.waitFor(() => instance.eval(`return document.activeElement?.matches(${JSON.stringify(`${expected}:focus-visible`)})`),
          `the keyboard focus on ${expected}`);
        const focused = await rectOf(instance, expected);
        const ring = { x: Math.round(focused.left) + 1, y: Math.round(focused.top + focused.height / 2) };
        await instance.waitFor(() => grabWindow(xid).at(ring.x, ring.y) === '#ffffff', `a white focus ring on ${expected} at ${JSON.stringify(ring)}`, 5000);
        screenshot(xid, `focus-ring-${theme}.png`);
      }
    } finally {
      await instance.stop();
    }
  });

  test(`${theme}: in a scrolled list every pin's × removes the pin wherever its glyph is clicked`, async () => {
    const pins = Array.from({ length: 30 }, (_, i) => ({ title: `Pinned chart ${i}`, url: `${ROOT}pin-${i}.html` }));
    const home = await profileWith({ prefs: { theme, collapsed: false }, pins });
    const { instance, xid } = await startInstance(home);
    try {
      const list = '.category[data-category="pinned charts"] .children';
      // What the program keeps on the disk, written a moment after each change.
      const pinCount = async () => recordsOnDisk(home).pins.length;
      // Left edge, middle and right edge of the glyph, each on a fresh list.
      for (const [step, where] of ['left', 'middle', 'right'].entries()) {
        await clickOn(instance, xid, '[data-sidebar-key="category:pinned"]');
        await instance.waitFor(() => instance.eval(`return !!document.querySelector(${JSON.stringify(list)})`), 'the pinned list');
        // The list scrolls: a turn of the wheel over it, as a user would.
        const over = await centre(instance, list);
        xdotool('mousemove', '--window', xid, over.x - 40, over.y);
        for (let turn = 0; turn < 3; turn++) xdotool('click', 5);
        // The wheel scrolls smoothly: the list has moved from its first
        // frame on, but its rows stand still only once it has come to rest.
        let top = -1;
        await instance.waitFor(async () => {
          const now = await instance.eval(`return document.querySelector(${JSON.stringify(list)}).scrollTop`);
          const resting = now > 0 && now === top;
          top = now;
          return resting;
        }, 'the list to scroll and come to rest', { seen: () => top, interval: 200 });
        if (step === 0) screenshot(xid, `pins-scrolled-${theme}.png`);
        // The × nearest the list's middle, and its glyph's box.
        const target = await instance.eval(`const l = document.querySelector(${JSON.stringify(list)}).getBoundingClientRect();
          const middle = (l.top + l.bottom) / 2;
          const away = (b) => { const r = b.getBoundingClientRect(); return Math.abs((r.top + r.bottom) / 2 - middle); };
          const button = [...document.querySelectorAll('.remove-pin')].reduce((best, b) => (!best || away(b) < away(best) ? b : best), null);
          const range = document.createRange(); range.selectNodeContents(button);
          const g = range.getBoundingClientRect();
          return { url: button.previousElementSibling.dataset.sidebarKey, left: g.left, right: g.right, y: Math.round((g.top + g.bottom) / 2) }`);
        const x = Math.round(where === 'left' ? target.left + 1 : where === 'right' ? target.right - 1 : (target.left + target.right) / 2);
        const before = await pinCount();
        xdotool('mousemove', '--window', xid, x, target.y);
        xdotool('mousemove', '--window', xid, x, target.y + 1);
        await instance.waitFor(() => instance.eval(`return [...document.querySelectorAll(':hover')].pop()?.className === 'remove-pin'`),
          `the pointer over the × at ${where} (${x}, ${target.y})`);
        xdotool('click', 1);
        await instance.waitFor(async () => (await pinCount()) === before - 1,
          `a click on the × at its ${where} (x ${x}, glyph ${target.left}-${target.right}) to remove ${target.url}`, 5000);
      }
      // The style sheet's thin bar takes its own room beside the buttons.
      await clickOn(instance, xid, '[data-sidebar-key="category:pinned"]');
      const bar = await instance.waitFor(() => instance.eval(`const l = document.querySelector(${JSON.stringify(list)});
        return l && l.scrollHeight > l.clientHeight ? { width: l.offsetWidth - l.clientWidth } : null`), 'the pinned list, scrolling');
      assert.equal(bar.width, 5);
    } finally {
      await instance.stop();
    }
  });

  test(`${theme}: with many tabs the active one stays in sight, and the wheel scrolls the strip`, async () => {
    const tabs = Array.from({ length: 24 }, (_, i) => ({ url: ROOT, title: `Chart tab ${i + 1}` }));
    const home = await profileWith({ prefs: { theme }, tabs });
    const { instance, xid } = await startInstance(home, tabs.length);
    try {
      const activeInSight = () => instance.eval(`const s = document.getElementById('tabs').getBoundingClientRect();
        const a = document.querySelector('#tabs .tab-item.active').getBoundingClientRect();
        return a.left >= s.left - 0.5 && a.right <= s.right + 0.5`);
      const activeTitle = () => instance.eval("return document.querySelector('#tabs .tab-item.active .tab-label').textContent");
      const scrolled = () => instance.eval("return document.getElementById('tabs').scrollLeft");
      assert.ok(await instance.eval("const s = document.getElementById('tabs'); return s.scrollWidth > s.clientWidth + 200"), 'the strip overflows');

      // Restored: the last tab is active and in sight. The strip scrolls to
      // it once laid out, so each of these is waited for.
      const inSight = (what) => instance.waitFor(activeInSight, `${what} in sight`, { seen: scrolled });
      assert.equal(await activeTitle(), 'Chart tab 24');
      await inSight('the restored active tab');
      screenshot(xid, `many-tabs-restored-${theme}.png`);

      // Selected by keyboard.
      await clickForKeys(instance, xid, '#tabs .tab-item.active');
      xdotool('key', '--clearmodifiers', 'ctrl+1');
      await instance.waitFor(async () => (await activeTitle()) === 'Chart tab 1', 'Ctrl+1');
      await instance.waitFor(async () => (await scrolled()) === 0, 'the strip scrolled to its start', { seen: scrolled });
      await inSight('the tab after Ctrl+1');

      // A plain wheel over the strip scrolls it sideways.
      const strip = await centre(instance, '#tabs');
      xdotool('mousemove', '--window', xid, strip.x, strip.y);
      for (let turn = 0; turn < 4; turn++) xdotool('click', 5);
      await instance.waitFor(async () => (await scrolled()) > 100, 'the wheel to scroll the strip');
      // Where the turns leave it: the strip may still be moving.
      let lastScroll = -1;
      const wheeled = await instance.waitFor(async () => {
        const now = await scrolled();
        const resting = now === lastScroll;
        lastScroll = now;
        return resting ? now : null;
      }, 'the strip to rest', { interval: 200 });
      xdotool('click', 4);
      await instance.waitFor(async () => (await scrolled()) < wheeled, 'the wheel to scroll back');
      screenshot(xid, `many-tabs-wheeled-${theme}.png`);

      // Opened at the end, and the next one after a close.
      await clickOn(instance, xid, '#addTab');
      await instance.waitFor(async () => (await tabCount(instance)) === 25, 'the new tab');
      await inSight('the opened tab');
      xdotool('key', '--clearmodifiers', 'ctrl+1');
      await instance.waitFor(async () => (await activeTitle()) === 'Chart tab 1', 'Ctrl+1 again');
      xdotool('key', '--clearmodifiers', 'ctrl+w');
      await instance.waitFor(async () => (await tabCount(instance)) === 24, 'the close');
      assert.equal(await activeTitle(), 'Chart tab 2');
      await inSight('the tab after the closed one');
      xdotool('key', '--clearmodifiers', 'ctrl+shift+t');
      await instance.waitFor(async () => (await tabCount(instance)) === 25 && (await activeTitle()) === 'Chart tab 1', 'the reopened tab');
      await inSight('the reopened tab at the end');
      screenshot(xid, `many-tabs-reopened-${theme}.png`);
    } finally {
      await instance.stop();
    }
  });
}
