// The settings dialog keeps the keyboard while it is open: Tab and Shift+Tab
// go round its own controls, every one of them and each with its focus
// ring shown, also past a control that turned disabled under the focus; and
// neither a key on something behind it nor a tab shortcut reaches the tabs.
// The pointer still works the top bar. The real program under a window
// manager, keys and clicks by xdotool. Screenshots go to
// ORVELLE_SCREENSHOT_DIR when set.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';

import { Instance, charts, clickOn, makeHome, screenshot, startWindowManager, xdotool } from './harness.mjs';
import { startSecureChartSite } from './chart_site.mjs';

// More presses than the dialog has controls, so that each way round wraps.
const PRESSES = 24;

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

// Every element the keyboard focus lands on, in order, with whether it lies
// in the dialog and whether the engine shows it focused: it matches
// :focus-visible and a ring is drawn round it. The ring is read as the focus
// lands, since the page's own update checks may turn Check for Updates
// disabled a moment later, and the engine then drops its focus to the body.
const LOG_FOCUS = `window.focusLog = [];
document.addEventListener('focusin', (event) => {
  const target = event.target;
  const style = getComputedStyle(target);
  focusLog.push({ name: target.id || (target.dataset.value && 'theme:' + target.dataset.value) || target.className || target.tagName,
    inDialog: !!target.closest('.settings-panel'),
    ring: target.matches(':focus-visible') && style.outlineStyle !== 'none' && Number.parseFloat(style.outlineWidth) > 0 });
});
return true`;
const focusLog = (instance) => instance.eval('return window.focusLog');
const strip = (instance) => instance.eval(`return [...document.querySelectorAll('#tabs .tab-item')]
  .map((e) => (e.classList.contains('active') ? '*' : '') + e.querySelector('.tab-label').textContent)`);

async function waitForStrip(instance, expected, views) {
  await instance.waitFor(async () => isDeepStrictEqual(await strip(instance), expected) && (await charts(instance)).length === views,
    `the strip ${JSON.stringify(expected)} over ${views} chart views`, { seen: async () => [await strip(instance), (await charts(instance)).length] });
}

// Presses the key `times` times, each once the previous one has moved the
// focus, and hands back where the focus went and whether its ring showed.
async function pressRound(instance, key, times) {
  const from = (await focusLog(instance)).length;
  for (let press = 1; press <= times; press++) {
    keys(key);
    await instance.waitFor(async () => (await focusLog(instance)).length >= from + press,
      `${key} press ${press} to move the keyboard focus`, { timeout: 10000, seen: async () => (await focusLog(instance)).slice(from) });
  }
  return (await focusLog(instance)).slice(from);
}

// The dialog's controls in the page's order.
const CONTROLS = ['modalClose', 'theme:dark', 'theme:light', 'theme:system', 'scaleSelect', 'scale', 'collapsed', 'restore',
  'ontop', 'clearCache', 'export', 'import', 'checkUpdates', 'defaults', 'cancel', 'save'];

const focused = (instance) => instance.eval('return document.activeElement?.id || document.activeElement?.tagName');

test('Tab and Shift+Tab reach every control of the dialog with its focus shown, also past one turned disabled under the focus', async () => {
  const instance = await Instance.start(makeHome());
  try {
    const { xid } = await instance.placedWindow();
    await waitForStrip(instance, ['*All Charts'], 1);
    await instance.eval(LOG_FOCUS);
    await clickOn(instance, xid, '#settings');
    await instance.waitFor(() => instance.eval("return getComputedStyle(document.querySelector('.settings-panel')).opacity === '1'"),
      'the dialog to show');
    await instance.waitFor(async () => (await focused(instance)) === 'modalClose', 'the focus on the dialog\'s ×');

    // Twice round each way, from × back to ×.
    const twice = (order, from) => Array.from({ length: 2 * order.length }, (_, i) => order[(from + i) % order.length]);
    for (const [key, expected] of [['Tab', twice(CONTROLS, 1)], ['shift+Tab', twice([...CONTROLS].reverse(), 0)]]) {
      const round = await pressRound(instance, key, expected.length);
      // The page's own update checks run on their timers and turn Check for
      // Updates disabled while they last; a press then rightly passes over
      // it. It must still be reached in each direction.
      const names = round.map((step) => step.name);
      const besidesCheck = (list) => list.filter((name) => name !== 'checkUpdates');
      assert.deepEqual(besidesCheck(names), besidesCheck(expected), key);
      assert.ok(names.includes('checkUpdates'), `${key} never reached Check for Updates: ${names}`);
      const unseen = round.filter((step) => !step.ring).map((step) => step.name);
      assert.deepEqual(unseen, [], `${key} left the focus without its ring on these`);
    }

    // Check for Updates, pressed from the keyboard, is disabled while its
    // check runs, and the engine drops the focus it held to the page's
    // body. Tab and Shift+Tab go on from it.
    for (const [key, expected] of [['Tab', 'defaults'], ['shift+Tab', 'import']]) {
      await instance.waitFor(() => instance.eval("return !document.getElementById('checkUpdates').disabled"), 'the check to end');
      await instance.eval("document.getElementById('checkUpdates').focus(); return true");
      keys('space');
      await instance.waitFor(async () => (await focused(instance)) === 'BODY', 'the focus to fall from Check for Updates to the body',
        { timeout: 10000, seen: () => focused(instance) });
      const [step] = await pressRound(instance, key, 1);
      screenshot(xid, `settings-keyboard-${key}-after-check.png`);
      assert.deepEqual(step, { name: expected, inDialog: true, ring: true }, `${key} after the check began`);
    }
  } finally {
    await instance.stop();
  }
});

test('Tab and Shift+Tab stay in the open settings dialog, and no key reaches the tabs behind it', async () => {
  const instance = await Instance.start(makeHome());
  try {
    const { xid } = await instance.placedWindow();
    await waitForStrip(instance, ['*All Charts'], 1);
    await clickOn(instance, xid, '#addTab');
    await waitForStrip(instance, ['All Charts', '*All Charts'], 2);

    await instance.eval(LOG_FOCUS);
    await clickOn(instance, xid, '#settings');
    await instance.waitFor(() => instance.eval("return getComputedStyle(document.querySelector('.settings-panel')).opacity === '1'"),
      'the dialog to show');
    screenshot(xid, 'settings-keyboard-open.png');

    for (const key of ['Tab', 'shift+Tab']) {
      const round = await pressRound(instance, key, PRESSES);
      const outside = round.filter((step) => !step.inDialog).map((step) => step.name);
      assert.deepEqual(outside, [], `${key} left the dialog: ${round.map((step) => step.name).join(' → ')}`);
      const names = round.map((step) => step.name);
      assert.ok(new Set(names).size < names.length, `${key} went round: ${names.join(' → ')}`);
    }

    // The tab shortcuts do nothing behind the dialog: closing, switching
    // and selecting. The pointer still opens a tab from the top bar; that
    // tab coming is the sign that the keys before it were dealt with.
    keys('ctrl+w');
    keys('ctrl+Tab');
    keys('ctrl+1');
    await clickOn(instance, xid, '#addTab');
    await waitForStrip(instance, ['All Charts', 'All Charts', '*All Charts'], 3);
    // The click put no keyboard focus behind the dialog: Enter there would
    // act on the top bar.
    await instance.waitFor(() => instance.eval("return !!document.activeElement?.closest('.settings-panel')"),
      'the keyboard focus back in the dialog after a click on the top bar',
      { timeout: 10000, seen: () => instance.eval('return document.activeElement?.id || document.activeElement?.className') });
    screenshot(xid, 'settings-keyboard-after-click.png');

    // Closed, the dialog hands the keyboard back to the Settings item.
    keys('Escape');
    await instance.waitFor(() => instance.eval("return document.getElementById('modal').classList.contains('hidden')"), 'the dialog to close');
    await instance.waitFor(() => instance.eval("return document.activeElement?.id === 'settings'"), 'the focus on the Settings item',
      { timeout: 10000, seen: () => instance.eval('return document.activeElement?.id || document.activeElement?.tagName') });
    keys('ctrl+1');
    await waitForStrip(instance, ['*All Charts', 'All Charts', 'All Charts'], 3);
  } finally {
    await instance.stop();
  }
});
