// The active tab stays in sight in a strip of many tabs when the window is
// narrowed, and selecting it brings it back after the wheel scrolled it
// away: the real program under a window manager, the window resized and the
// wheel turned by xdotool. Screenshots go to ORVELLE_SCREENSHOT_DIR when set.

import { test, before, after } from 'node:test';

import { centre, charts, clickForKeys, Instance, profileWith, screenshot, startWindowManager, xdotool } from './harness.mjs';
import { startSecureChartSite } from './chart_site.mjs';

const ROOT = 'https://localhost/';
const TABS = 24;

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


const keys = (...combo) => xdotool('key', '--clearmodifiers', ...combo);

test('the active tab stays in sight when the window narrows, and Ctrl+1 brings it back from where the wheel scrolled it', async () => {
  const tabs = Array.from({ length: TABS }, (_, i) => ({ url: ROOT, title: `Chart tab ${i + 1}` }));
  const instance = await Instance.start(await profileWith({ tabs }));
  try {
    const { xid } = await instance.placedWindow();
    const strip = () => instance.eval(`const s = document.getElementById('tabs');
      const r = s.getBoundingClientRect();
      const active = s.querySelector('.tab-item.active');
      const a = active?.getBoundingClientRect();
      return { count: s.children.length, width: s.clientWidth, scrolled: s.scrollLeft, overflows: s.scrollWidth > s.clientWidth,
        active: active?.querySelector('.tab-label').textContent, inSight: !!a && a.left >= r.left - 0.5 && a.right <= r.right + 0.5 }`);
    const stripShows = (what, expected, timeout) => instance.waitFor(async () => {
      const now = await strip();
      return Object.entries(expected).every(([key, value]) => (typeof value === 'function' ? value(now[key]) : now[key] === value)) ? now : null;
    }, what, { timeout, seen: strip });

    const wide = await stripShows('the restored tabs', { count: TABS, active: `Chart tab ${TABS}`, inSight: true }, 60000);
    await instance.waitFor(async () => (await charts(instance)).length === TABS, 'a chart view for every tab', 60000);
    screenshot(xid, 'active-tab-wide.png');

    // Narrowed by the window manager to the window's least size.
    xdotool('windowsize', xid, 800, 520);
    await instance.waitFor(async () => {
      const win = await instance.request({ op: 'window' });
      return win.width === 800 && win.height === 520;
    }, 'the window at 800 x 520');
    await stripShows('the narrower strip', { width: (width) => width < wide.width - 300 });
    await stripShows('the active tab in sight in the narrower strip', { active: `Chart tab ${TABS}`, inSight: true }, 10000);
    screenshot(xid, 'active-tab-narrowed.png');

    await clickForKeys(instance, xid, '#tabs .tab-item.active .tab-label');
    keys('ctrl+1');
    await stripShows('Ctrl+1', { active: 'Chart tab 1', inSight: true, scrolled: 0 });

    // The wheel scrolls the first tab out of sight; Ctrl+1 selects it again.
    const over = await centre(instance, '#tabs');
    xdotool('mousemove', '--window', xid, over.x, over.y);
    for (let turn = 0; turn < 6; turn++) xdotool('click', 5);
    await stripShows('the wheel to scroll the first tab away', { active: 'Chart tab 1', inSight: false });
    screenshot(xid, 'active-tab-wheeled-away.png');
    keys('ctrl+1');
    await stripShows('Ctrl+1 to bring the first tab back', { active: 'Chart tab 1', inSight: true }, 10000);
    screenshot(xid, 'active-tab-back.png');
  } finally {
    await instance.stop();
  }
});
