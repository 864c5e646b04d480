// The settings dialog keeps the keyboard while it is open: Tab and Shift+Tab
// go round its own controls, every one of them and each with its focus
// ring shown, also past a control that turned disabled under the focus; a
// control that the page's own update checks turn disabled for a moment under
// the focus gets it back with its ring; and neither a key on something behind
// it nor a tab shortcut reaches the tabs. The pointer still works the top bar. The real program under a window
// manager, keys and clicks by xdotool. Screenshots go to
// ORVELLE_SCREENSHOT_DIR when set.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';

import { Instance, charts, clickOn, makeHome, screenshot, startWindowManager, xdotool } from './harness.mjs';
import { startSecureChartSite } from './chart_site.mjs';
import { startFakeUpdateServer } from '../support/fake_update_server.mjs';

// More presses than the dialog has controls, so that each way round wraps.
const PRESSES = 24;

// The update server answers each check after a while, as a real one over
// the network does: long enough for the engine to drop the focus of the
// button the check disables.
const ANSWER = { status: 200, body: { updateAvailable: false }, delayMs: 300 };

let site;
let wm;
let server;
before(async () => {
  site = await startSecureChartSite();
  wm = await startWindowManager();
  server = await startFakeUpdateServer({ port: 18787, lifetimeMs: 3600 * 1000 });
  server.heartbeat(ANSWER);
});
after(async () => {
  await server?.close();
  await wm?.stop();
  await site?.close();
});

const keys = (...combo) => xdotool('key', '--clearmodifiers', ...combo);

// Every element the keyboard focus lands on, in order, with whether it lies
// in the dialog and whether the engine shows it focused: it matches
// :focus-visible and a ring is drawn round it. The ring is read as the focus
// lands, since the page's own update checks may turn Check for Updates
// disabled a moment later, and the engine then drops its focus to the body.
// The focus coming back to that control afterwards is no move of the keys'.
const LOG_FOCUS = `window.focusLog = [];
let last = null;
document.addEventListener('focusin', (event) => {
  const target = event.target;
  if (target === last) return;
  last = target;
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

// What Check for Updates goes through: each time it turns disabled or
// enabled, where the focus is and whether its ring shows at that moment;
// each time it loses the focus, to what (null: to nothing, the body); each
// click it gets.
const WATCH_CHECK = `const check = document.getElementById('checkUpdates');
window.checkLog = [];
new MutationObserver(() => checkLog.push({ disabled: check.disabled,
  focused: document.activeElement?.id || document.activeElement?.tagName,
  ring: check.matches(':focus-visible') && getComputedStyle(check).outlineStyle !== 'none' }))
  .observe(check, { attributes: true, attributeFilter: ['disabled'] });
check.addEventListener('focusout', (event) => checkLog.push({ lost: event.relatedTarget?.id ?? null }));
check.addEventListener('click', (event) => checkLog.push({ click: event.isTrusted }));
return true`;
const checkLog = (instance) => instance.eval('return window.checkLog');

// The log's entries where the button turned enabled again after a check.
const checksEnded = (log) => log.filter((entry, i) => entry.disabled === false
  && log.slice(0, i).findLast((before) => 'disabled' in before)?.disabled === true);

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

    // Twice round each way, each press to the next control in order.
    for (const [key, order] of [['Tab', CONTROLS], ['shift+Tab', [...CONTROLS].reverse()]]) {
      let at = (await focusLog(instance)).at(-1).name;
      const round = await pressRound(instance, key, 2 * order.length);
      // The page's own update checks run on their timers and turn Check for
      // Updates disabled while they last; a press then rightly passes over
      // it. It must still be reached in each direction.
      const names = round.map((step) => step.name);
      const after = (name) => order[(order.indexOf(name) + 1) % order.length];
      for (const name of names) {
        const next = after(at);
        const allowed = next === 'checkUpdates' ? [next, after(next)] : [next];
        assert.ok(allowed.includes(name), `${key} from ${at} went to ${name}: ${names.join(' → ')}`);
        at = name;
      }
      assert.deepEqual(order.filter((name) => !names.includes(name)), [], `${key} never reached these: ${names.join(' → ')}`);
      const unseen = round.filter((step) => !step.ring).map((step) => step.name);
      assert.deepEqual(unseen, [], `${key} left the focus without its ring on these`);
    }

    // Check for Updates, pressed from the keyboard, is disabled while its
    // check runs, and the engine drops the focus it held to the page's
    // body. Tab and Shift+Tab pressed then go on from it. The server holds
    // these checks until their time runs out, so that the keys come while
    // they run.
    await instance.eval(WATCH_CHECK);
    server.heartbeat({ stall: 'head' });
    for (const [key, expected] of [['Tab', 'defaults'], ['shift+Tab', 'import']]) {
      // One of the page's checks may begin between the wait and the focus
      // (they tick every 5 s, and these hold each one 20 s): the focus then
      // does not take on the disabled button, and it is put there again
      // once that check has ended.
      let from = null;
      for (let attempt = 1; from === null; attempt++) {
        assert.ok(attempt <= 5, 'the page\'s checks never left Check for Updates enabled long enough to focus it');
        await instance.waitFor(() => instance.eval("return !document.getElementById('checkUpdates').disabled"), 'the check to end',
          { timeout: 60000 });
        from = await instance.eval(`const check = document.getElementById('checkUpdates');
          check.focus();
          return document.activeElement === check ? checkLog.length : null`);
      }
      keys('space');
      // The press starts a check, or one of the page's began just before
      // it came: either way the focus falls from the button to the body,
      // and the keys go on from the button.
      await instance.waitFor(async () => (await checkLog(instance)).slice(from).some((entry) => entry.lost === null),
        'the focus to fall from Check for Updates to the body', { timeout: 10000, seen: async () => (await checkLog(instance)).slice(from) });
      const [step] = await pressRound(instance, key, 1);
      screenshot(xid, `settings-keyboard-${key}-after-check.png`);
      assert.deepEqual(step, { name: expected, inDialog: true, ring: true }, `${key} after the check began`);
      assert.equal(await instance.eval("return document.getElementById('checkUpdates').disabled"), true, `${key} came while the check ran`);
    }
  } finally {
    // The next cases want the page's checks answered.
    server.heartbeat(ANSWER);
    await instance.stop();
  }
});

test('the keyboard sitting on Check for Updates keeps it, with its ring, across the page\'s update checks, and Enter works', async () => {
  const instance = await Instance.start(makeHome());
  try {
    const { xid } = await instance.placedWindow();
    await waitForStrip(instance, ['*All Charts'], 1);
    await instance.eval(LOG_FOCUS);
    await instance.eval(WATCH_CHECK);
    await clickOn(instance, xid, '#settings');
    await instance.waitFor(() => instance.eval("return getComputedStyle(document.querySelector('.settings-panel')).opacity === '1'"),
      'the dialog to show');
    await instance.waitFor(async () => (await focused(instance)) === 'modalClose', 'the focus on the dialog\'s ×');

    // Back from × to Check for Updates; a press during a check passes over
    // it and needs one round more.
    for (let press = 0; (await focused(instance)) !== 'checkUpdates'; press++) {
      assert.ok(press < 3 * CONTROLS.length, 'Shift+Tab never reached Check for Updates');
      await pressRound(instance, 'shift+Tab', 1);
    }
    const from = (await checkLog(instance)).length;
    const since = async () => (await checkLog(instance)).slice(from);

    // Three of the page's own checks, every 5 s: each hands the focus back
    // as it ends, with its ring.
    for (let tick = 1; tick <= 3; tick++) {
      await instance.waitFor(async () => checksEnded(await since()).length >= tick, `update check ${tick} to end`,
        { timeout: 30000, seen: since });
      const ended = checksEnded(await since())[tick - 1];
      assert.deepEqual(ended, { disabled: false, focused: 'checkUpdates', ring: true }, `as check ${tick} ended`);
      const now = await instance.eval(`const check = document.getElementById('checkUpdates');
        return { focused: document.activeElement?.id, ring: check.matches(':focus-visible'), outline: getComputedStyle(check).outlineStyle }`);
      screenshot(xid, `settings-keyboard-check-${tick}.png`);
      assert.equal(now.focused, 'checkUpdates', `after check ${tick}`);
      assert.equal(now.ring, true, `the ring after check ${tick}`);
    }
    // Each check did take the focus away for a while: the engine dropped it.
    const log = await since();
    assert.ok(log.some((entry) => entry.lost === null), `the focus was never dropped: ${JSON.stringify(log)}`);
    // Nothing but the keyboard's own return put it on anything else.
    assert.deepEqual(log.filter((entry) => 'lost' in entry && entry.lost !== null), []);

    // Enter presses the button as it shows: a check of the user's own.
    const pressed = (await checkLog(instance)).length;
    keys('Return');
    await instance.waitFor(async () => (await checkLog(instance)).slice(pressed).some((entry) => entry.click === true),
      'Enter to press Check for Updates', { timeout: 10000, seen: async () => (await checkLog(instance)).slice(pressed) });
    await instance.waitFor(async () => checksEnded((await checkLog(instance)).slice(pressed)).length >= 1, 'the pressed check to end',
      { timeout: 30000 });
    assert.deepEqual(checksEnded((await checkLog(instance)).slice(pressed))[0], { disabled: false, focused: 'checkUpdates', ring: true },
      'as the pressed check ended');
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
