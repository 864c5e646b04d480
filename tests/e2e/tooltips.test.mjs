// Tooltips that must give way: a tab's title tooltip when the tab's context
// menu opens, and the collapsed sidebar's tooltip window when the main window
// is minimised, loses the focus or leaves the screen, or when the settings
// dialog opens. The tooltips drawn above the chart views, the sidebar's
// window and the engine's for a title, have the colours of the page's own
// tooltip in either theme. The real program under a window manager, moved by
// xdotool; what shows is read from the X server. Screenshots go to
// ORVELLE_SCREENSHOT_DIR when set.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';

import { Instance, centre, grabWindow, makeHome, profileWith, screenshot, sleep, startWindowManager, xdotool } from './harness.mjs';
import { startSecureChartSite } from './chart_site.mjs';

// GTK shows a tooltip half a second after the pointer rests, or at once
// right after another one: a tooltip that has not shown within three times
// that will not show.
const TOOLTIP_WATCH_MS = 1500;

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

// The program's tooltip windows that the X server shows: the engine's title
// tooltips and the sidebar's, both top-level windows of the tooltip type.
// A window may go between the listing and the look at it.
function shownTooltips() {
  const ask = (...args) => {
    try {
      return execFileSync(args[0], args.slice(1), { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
    } catch {
      return '';
    }
  };
  const children = ask('xwininfo', '-root', '-children');
  const ours = [...children.matchAll(/^\s+(0x[0-9a-f]+) .*\("orvelle" "Orvelle"\)\s+(\d+x\d+[+-]\d+[+-]\d+)/gm)];
  return ours.filter(([, id]) => /_NET_WM_WINDOW_TYPE_TOOLTIP/.test(ask('xprop', '-id', id, '_NET_WM_WINDOW_TYPE'))
    && /Map State: IsViewable/.test(ask('xwininfo', '-id', id))).map(([, id, geometry]) => `${id} ${geometry}`);
}

// Fails if a tooltip window shows at any moment of the watch.
async function noTooltipFor(ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const shown = shownTooltips();
    assert.deepEqual(shown, [], `a tooltip showed ${what}`);
    await sleep(50);
  }
}

async function startInstance(home = makeHome()) {
  const instance = await Instance.start(home);
  const { xid } = await instance.placedWindow();
  await instance.waitFor(() => instance.eval("return document.querySelectorAll('#tabs .tab-item').length === 1"), 'the default tab');
  return { instance, xid };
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

test('a tab\'s title tooltip gives way to the tab\'s context menu, and comes back once the menu has closed', async () => {
  const { instance, xid } = await startInstance();
  try {
    const menuOpen = () => instance.eval("return !document.querySelector('.tab-context-menu').classList.contains('hidden')");
    await hover(instance, xid, '#tabs .tab-item .tab-label');
    await instance.waitFor(() => shownTooltips().length === 1, 'the tab\'s title tooltip');

    // A right click, and the hand moves on a little, still over the tab.
    const at = await centre(instance, '#tabs .tab-item .tab-label');
    xdotool('click', 3);
    await instance.waitFor(menuOpen, 'the tab menu');
    xdotool('mousemove', '--window', xid, at.x - 2, at.y - 1);
    xdotool('mousemove', '--window', xid, at.x - 3, at.y - 2);
    await noTooltipFor(TOOLTIP_WATCH_MS, 'over the open tab menu');
    screenshot(xid, 'tab-menu-without-tooltip.png');

    xdotool('key', 'Escape');
    await instance.waitFor(async () => !(await menuOpen()), 'the menu to close');
    const away = await centre(instance, '#viewport');
    xdotool('mousemove', '--window', xid, away.x, away.y);
    await instance.waitFor(() => shownTooltips().length === 0, 'no tooltip over the chart view');
    await hover(instance, xid, '#tabs .tab-item .tab-label');
    await instance.waitFor(() => shownTooltips().length === 1, 'the tab\'s title tooltip once more');
  } finally {
    await instance.stop();
  }
});

const mapState = (xid) => /Map State: (\w+)/.exec(execFileSync('xwininfo', ['-id', String(xid)]).toString())[1];
const activeWindow = () => {
  try {
    return Number(xdotool('getactivewindow').trim());
  } catch {
    return 0;
  }
};

test('the sidebar\'s tooltip window hides when the window is minimised, loses the focus or leaves for another desktop, and a late request shows nothing', async () => {
  const { instance, xid } = await startInstance();
  const windowTooltip = () => instance.request({ op: 'tooltip' });
  // What the page asks for when the pointer comes over the Menu item: sent
  // as the page sends it, as a pointer event the page saw before the window
  // went away would make it.
  const lateRequest = async () => {
    const payload = await instance.eval(`const r = document.getElementById('collapse').getBoundingClientRect();
      return { text: 'Toggle sidebar', left: Math.round(r.right + 8), top: Math.round(r.top + r.height / 2), theme: 'dark' }`);
    const answer = await instance.invoke('plugin:event|emit', { event: 'sidebar-tooltip', payload });
    assert.equal(answer.ok, true, JSON.stringify(answer));
  };
  const show = async () => {
    const away = await centre(instance, '#viewport');
    xdotool('mousemove', '--window', xid, away.x, away.y);
    await instance.waitFor(async () => !(await windowTooltip()).visible, 'no tooltip with the pointer over the chart view');
    await hover(instance, xid, '#collapse');
    await instance.waitFor(async () => (await windowTooltip()).visible && shownTooltips().length === 1, 'the sidebar\'s tooltip on the screen');
  };
  const hiddenAndStaysHidden = async (what) => {
    await instance.waitFor(async () => !(await windowTooltip()).visible && shownTooltips().length === 0, `the tooltip to hide ${what}`);
    await lateRequest();
    assert.deepEqual(await windowTooltip(), { visible: false }, `a late request showed the tooltip ${what}`);
    assert.deepEqual(shownTooltips(), [], `a tooltip window ${what}`);
  };
  const backInUse = async () => {
    xdotool('windowactivate', xid);
    await instance.waitFor(() => mapState(xid) === 'IsViewable' && activeWindow() === xid, 'the window on the screen and in use');
  };
  let other = null;
  try {
    await show();
    screenshot('root', 'sidebar-tooltip-before-minimise.png');
    xdotool('windowminimize', xid);
    await instance.waitFor(() => mapState(xid) === 'IsUnMapped', 'the window to be minimised');
    await hiddenAndStaysHidden('while the window is minimised');
    screenshot('root', 'sidebar-tooltip-minimised.png');
    await backInUse();

    await show();
    other = spawn('xmessage', ['-center', 'Another program'], { stdio: 'ignore' });
    await instance.waitFor(() => activeWindow() !== xid && activeWindow() !== 0, 'another window to take the focus');
    await hiddenAndStaysHidden('while another window has the focus');
    screenshot('root', 'sidebar-tooltip-focus-elsewhere.png');
    other.kill();
    other = null;
    await backInUse();

    await show();
    xdotool('set_desktop', 1);
    await instance.waitFor(() => mapState(xid) === 'IsUnMapped', 'the window to leave with its desktop');
    await hiddenAndStaysHidden('while the window is on another desktop');
    xdotool('set_desktop', 0);
    await backInUse();
    await show();
  } finally {
    other?.kill();
    await instance.stop();
  }
});

// The colours of the page's own tooltip as '#rrggbb': background, text, border.
async function pageTooltipColours(instance) {
  const css = await instance.eval(`const style = getComputedStyle(document.querySelector('.sidebar-tooltip'));
    return [style.backgroundColor, style.color, style.borderTopColor]`);
  return css.map((colour) => '#' + colour.match(/\d+/g).slice(0, 3).map((v) => Number(v).toString(16).padStart(2, '0')).join(''));
}

const channels = (hex) => [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));
const distance = (a, b) => Math.max(...channels(a).map((v, i) => Math.abs(v - channels(b)[i])));

// The tooltip window's colours as the X server shows them: its background
// inside the padding, its border, and its text, the glyphs' pixel that lies
// farthest from the background (the smoothed edges lie between the two).
function shownColours(id) {
  const shot = grabWindow(id);
  const background = shot.at(4, Math.floor(shot.height / 2));
  let text = background;
  for (let y = 0; y < shot.height; y++) {
    for (let x = 2; x < shot.width - 2; x++) {
      if (distance(shot.at(x, y), background) > distance(text, background)) text = shot.at(x, y);
    }
  }
  return { background, text, border: shot.at(0, Math.floor(shot.height / 2)) };
}

// Both tooltips the toolkit draws above the chart views: the sidebar's
// window, and the engine's for a title (a tab's).
const DRAWN_ABOVE = [
  ['the sidebar\'s tooltip window', '#collapse', true],
  ['a tab\'s title tooltip', '#tabs .tab-item .tab-label', false],
];

for (const theme of ['dark', 'light']) {
  test(`${theme}: the tooltips drawn above the chart views have the colours of the page's own tooltip`, async () => {
    const { instance, xid } = await startInstance(await profileWith({ prefs: { theme, collapsed: true } }));
    try {
      assert.equal(await instance.eval("return document.body.classList.contains('light')"), theme === 'light');
      const [background, text, border] = await pageTooltipColours(instance);
      for (const [what, selector, sidebars] of DRAWN_ABOVE) {
        await hover(instance, xid, selector);
        await instance.waitFor(async () => (await instance.request({ op: 'tooltip' })).visible === sidebars && shownTooltips().length === 1,
          `${what} on the screen`);
        const [id] = shownTooltips()[0].split(' ');
        screenshot('root', `tooltip-${theme}-${sidebars ? 'sidebar' : 'title'}.png`);
        const shown = shownColours(id);
        console.log(`${theme}, ${what}: the page's tooltip ${JSON.stringify({ background, text, border })}, the one shown ${JSON.stringify(shown)}`);
        assert.equal(shown.background, background, `${what}: background`);
        assert.equal(shown.border, border, `${what}: border`);
        // The glyphs' fullest pixel comes within a few steps of the colour.
        assert.ok(distance(shown.text, text) <= 24, `${what}: text ${shown.text}, not ${text}`);
      }
    } finally {
      await instance.stop();
    }
  });
}

test('the sidebar\'s tooltip hides when the settings dialog opens and shows on no item while it is open', async () => {
  const { instance, xid } = await startInstance(await profileWith({ prefs: { collapsed: true } }));
  const windowTooltip = () => instance.request({ op: 'tooltip' });
  const dialogShown = () => instance.eval("return getComputedStyle(document.querySelector('.settings-panel')).opacity === '1'");
  try {
    await hover(instance, xid, '#settings');
    await instance.waitFor(async () => (await windowTooltip()).visible && shownTooltips().length === 1, 'the Settings tooltip on the screen');
    xdotool('click', 1);
    await instance.waitFor(dialogShown, 'the dialog to show');
    await instance.waitFor(async () => !(await windowTooltip()).visible && shownTooltips().length === 0, 'the tooltip to hide');
    await noTooltipFor(TOOLTIP_WATCH_MS, 'over the Settings item with the dialog open');
    screenshot('root', 'sidebar-tooltip-settings-open.png');
    // Other items of the sidebar, which the dialog leaves uncovered, name nothing either.
    await hover(instance, xid, '#collapse');
    await noTooltipFor(TOOLTIP_WATCH_MS, 'over the Menu item with the dialog open');
    await hover(instance, xid, '#settings');
    await noTooltipFor(TOOLTIP_WATCH_MS, 'back over the Settings item with the dialog open');

    // Closed, the dialog leaves the tooltips as they were.
    xdotool('key', 'Escape');
    await instance.waitFor(() => instance.eval("return document.getElementById('modal').classList.contains('hidden')"), 'the dialog to close');
    await hover(instance, xid, '#collapse');
    await instance.waitFor(async () => (await windowTooltip()).visible && shownTooltips().length === 1, 'the Menu item\'s tooltip');
  } finally {
    await instance.stop();
  }
});
