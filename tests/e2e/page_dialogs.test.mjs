// A chart page's own dialogs (alert, confirm, prompt, print, the question
// whether to leave it) on the real engine. One waiting for its answer holds
// up the web process every chart tab shares: a hidden tab's is answered at
// once as dismissed, and the tab the user sees keeps running; a shown tab's
// is asked over the window and answered by real clicks and keys. Chart
// pages are served over HTTPS on the chart host (run under isolated.sh).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Instance, clickOn, closeDefaultTab, grabWindow, notices, profileWith, screenshot, openChart as openChartAt, pageLoaded, startWindowManager, withInstance, xdotool } from './harness.mjs';
import { startPageServer } from './chart_site.mjs';

const OK = { ok: true, value: null };
const CHART = 'https://localhost';
// The user is not asked about a silent page before this.
const HUNG_S = 15;

// Each page records what its dialogs answered in `answers`; `ask(kind)`
// asks from a timer, so that the script that calls it returns at once.
const ASKER = `window.answers = [];
window.ask = (kind, text = 'Hello from the page') => setTimeout(() => {
  const answer = kind === 'alert' ? alert(text) : kind === 'confirm' ? confirm(text)
    : kind === 'prompt' ? prompt(text, 'default text') : print();
  answers.push(answer === undefined ? 'undefined' : answer);
}, 0);
let ticks = 0;
setInterval(() => { ticks += 1; document.title = 'tick ' + ticks; }, 50);
window.asked = 0;
addEventListener('beforeunload', (event) => { window.asked += 1; event.preventDefault(); event.returnValue = 'unsaved'; });`;

const page = (title) => `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>
<style>html,body{margin:0;height:100%;background:#2e6b4f}</style><script>${ASKER}</script></head>
<body><p id="here" style="font-size:40px;margin:80px">${title}</p></body></html>`;

const PAGES = {
  '/first.html': page('First page'),
  '/second.html': page('Second page'),
  '/plain.html': '<!doctype html><title>Plain</title><p>plain</p>',
};

let site;
before(async () => {
  site = await startPageServer(PAGES);
});
after(async () => {
  await site?.close();
});

const openChart = (instance, pathname) => openChartAt(instance, CHART + pathname, { x: 48, y: 32, width: 900, height: 600 });
const setVisible = async (instance, label, visible) =>
  assert.deepEqual(await instance.invoke('set_chart_visible', { label, visible }), OK);
const dialogs = (instance) => instance.request({ op: 'page_dialogs' });
const answers = (instance, label) => instance.eval('return window.answers', label, 2000);

// The page's ticks, proving that its process runs: they must go on.
const ticksGoOn = async (instance, label) => {
  const first = await instance.eval('return ticks', label, 2000);
  await instance.waitFor(async () => (await instance.eval('return ticks', label, 2000)) > first + 2,
    `the ticks of ${label} to go on`);
};

// Two tabs of one process: the first hidden behind the second.
async function hiddenAndShown(instance) {
  const hidden = await openChart(instance, '/first.html');
  const shown = await openChart(instance, '/second.html');
  await setVisible(instance, hidden, false);
  await instance.eval('window.kept = true; return true', hidden);
  return [hidden, shown];
}

// Waits for the view's page to have recorded `count` answers, while the
// shown tab answers every look within two seconds: a page held up by a
// dialog nobody sees fails this at once.
const answeredWhileShownRuns = (instance, label, shown, count) => instance.waitFor(async () => {
  await instance.eval('return ticks', shown, 2000).catch((error) => {
    throw new Error(`the shown tab stopped answering (${error.message}); the program's output: ${instance.stderr}`);
  });
  const list = await answers(instance, label).catch(() => []);
  return list.length >= count ? list : null;
}, `${count} answers in ${label}`);

test('a hidden tab\'s alert, confirm, prompt and print are answered at once as dismissed; the shown tab keeps running', () => withInstance(async (instance) => {
  const [hidden, shown] = await hiddenAndShown(instance);
  const cases = [['alert', 'undefined'], ['confirm', false], ['prompt', null], ['print', 'undefined']];
  for (const [index, [kind, expected]] of cases.entries()) {
    // The script that asks is answered once the page's dialog is.
    const asking = instance.eval(`ask(${JSON.stringify(kind)}); return true`, hidden);
    const list = await answeredWhileShownRuns(instance, hidden, shown, index + 1);
    await asking;
    assert.deepEqual(list[index], expected, `${kind} in the hidden tab`);
    await ticksGoOn(instance, shown);
  }
  assert.deepEqual(await dialogs(instance), [], 'no dialog was shown');
  assert.deepEqual(await notices(instance), []);
  assert.equal(await instance.eval('return window.kept', hidden), true, 'the hidden page went on');
}));

test('a hidden tab asked whether to leave its page stays on it, and the shown tab keeps running', () => withInstance(async (instance) => {
  const wm = await startWindowManager();
  try {
    const { xid } = await instance.placedWindow();
    const leaving = await openChart(instance, '/first.html');
    // The engine asks only a page the user has used.
    await clickOn(instance, xid, '#here', { view: leaving });
    const shown = await openChart(instance, '/second.html');
    await setVisible(instance, leaving, false);
    await instance.eval('window.kept = true; return true', leaving);
    const before = site.fetched('/plain.html');
    await instance.eval("setTimeout(() => { location.href = '/plain.html'; }, 0); return true", leaving);
    await instance.waitFor(async () => {
      await instance.eval('return ticks', shown, 2000).catch((error) => {
        throw new Error(`the shown tab stopped answering (${error.message})`);
      });
      return (await instance.eval('return window.asked', leaving, 2000).catch(() => 0)) === 1;
    }, 'the hidden page to be asked whether to leave');
    // Answered in the page's process before this script, the answer "stay"
    // started no load: nothing is loading, nothing was fetched.
    assert.equal(await instance.eval('return window.kept && location.pathname', leaving), '/first.html');
    const view = await instance.view(leaving);
    assert.equal(view.loading, false, 'no load started');
    assert.equal(new URL(view.url).pathname, '/first.html');
    assert.equal(site.fetched('/plain.html') - before, 0);
    await ticksGoOn(instance, shown);
    assert.deepEqual(await dialogs(instance), []);
  } finally {
    await wm.stop();
  }
}));

// ---------------------------------------------------------------- shown

// The page dialog on show for `label`, once its window is mapped.
const dialogOf = (instance, label, previous = 0) => instance.waitFor(async () => {
  const shown = (await dialogs(instance)).find((d) => d.view === label);
  return shown?.visible && shown.xid && shown.xid !== previous ? shown : null;
}, `a dialog of ${label}`, { seen: () => dialogs(instance) });

const gone = (instance) => instance.waitFor(async () => (await dialogs(instance)).length === 0 && (await notices(instance)).length === 0,
  'the dialog to close', { seen: () => dialogs(instance) });

const button = (dialog, label) => dialog.buttons.find((b) => b.label === label) ?? assert.fail(`no ${label} in ${JSON.stringify(dialog.buttons)}`);
const click = (dialog, label) => {
  const { x, y } = button(dialog, label);
  xdotool('mousemove', '--window', dialog.xid, x, y, 'click', 1);
};
// Keys go to the dialog once the window manager has given it the focus.
const focused = async (instance, dialog) => {
  await instance.waitFor(() => Number(xdotool('getwindowfocus').trim()) === dialog.xid, 'the dialog to have the focus');
};

// Where a window lies on the screen.
const geometry = (xid) => Object.fromEntries(xdotool('getwindowgeometry', '--shell', xid).trim().split('\n')
  .map((line) => line.split('=')).map(([key, value]) => [key, Number(value)]));

// The relative luminance and contrast ratio of two '#rrggbb' colours.
const luminance = (hex) => {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

// The dialog's background (its commonest colour) and its text's colour
// (the one that stands out most from it), from its pixels.
function readability(xid) {
  const shot = grabWindow(xid);
  const counts = new Map();
  for (let y = 0; y < shot.height; y += 1) {
    for (let x = 0; x < shot.width; x += 1) {
      const colour = shot.at(x, y);
      counts.set(colour, (counts.get(colour) ?? 0) + 1);
    }
  }
  const background = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0];
  const text = [...counts.keys()].sort((a, b) => contrast(b, background) - contrast(a, background))[0];
  return { background, text, ratio: contrast(background, text) };
}

for (const theme of ['dark', 'light']) {
  test(`${theme} theme: a shown tab's alert is asked over the window, readable, answered by a click${theme === 'dark' ? '; its process is not taken for hung meanwhile' : ''}`, async (t) => {
    const wm = await startWindowManager();
    const instance = await Instance.start(await profileWith({ prefs: { theme } }));
    try {
      const window = await instance.placedWindow();
      await closeDefaultTab(instance);
      assert.equal(await instance.eval("return document.body.classList.contains('light')"), theme === 'light');
      const label = await openChart(instance, '/first.html');
      const asking = instance.eval("ask('alert', 'Prices <b>moved</b> & more'); return true", label);
      const dialog = await dialogOf(instance, label);
      assert.equal(dialog.headline, 'The page at localhost says');
      assert.equal(dialog.text, 'Prices <b>moved</b> & more', 'shown as plain text');
      const at = geometry(dialog.xid);
      assert.ok(at.X >= window.x && at.Y >= window.y && at.X + at.WIDTH <= window.x + window.width
        && at.Y + at.HEIGHT <= window.y + window.height, `over the window: ${JSON.stringify(at)} in ${JSON.stringify(window)}`);
      const seen = readability(dialog.xid);
      t.diagnostic(`dialog background ${seen.background}, text ${seen.text}, contrast ${seen.ratio.toFixed(1)}`);
      assert.ok(seen.ratio >= 4.5, `readable: ${JSON.stringify(seen)}`);
      screenshot('root', `page-dialog-${theme}.png`);
      if (theme === 'dark') {
        // The page's process waits on the user, not on a hung page: however
        // long the user takes, nobody is asked about it.
        await new Promise((resolve) => setTimeout(resolve, (HUNG_S + 4) * 1000));
        assert.equal((await instance.request({ op: 'stall_question' })).asked, 0, 'nobody was asked about a hung page');
      }
      click(dialog, '_OK');
      await gone(instance);
      await asking;
      assert.deepEqual(await answers(instance, label), ['undefined']);
    } finally {
      await instance.stop();
      await wm.stop();
    }
  });
}

test('a shown tab\'s print() is refused; its confirm and prompt take the user\'s answer from real clicks and keys', () => withInstance(async (instance) => {
  const wm = await startWindowManager();
  try {
    await instance.placedWindow();
    const label = await openChart(instance, '/first.html');
    // Nothing is printed, and no print dialog holds the page up.
    const printing = instance.eval("ask('print'); return true", label);
    await instance.waitFor(async () => (await answers(instance, label)).length === 1, 'print() to return');
    await printing;
    assert.deepEqual(await dialogs(instance), []);
    assert.deepEqual(await notices(instance), []);
    const cases = [
      ['confirm', 'Enter', (dialog) => { xdotool('key', 'Return'); return dialog; }, true],
      ['confirm', 'a click on Cancel', (dialog) => click(dialog, '_Cancel'), false],
      ['prompt', 'typing and Enter', () => { xdotool('key', 'ctrl+a'); xdotool('type', '--delay', 30, 'typed answer'); xdotool('key', 'Return'); }, 'typed answer'],
      ['prompt', 'a click on OK', (dialog) => click(dialog, '_OK'), 'default text'],
      ['prompt', 'Escape', () => xdotool('key', 'Escape'), null],
    ];
    for (const [index, [kind, how, act, expected]] of cases.entries()) {
      const asking = instance.eval(`ask(${JSON.stringify(kind)}); return true`, label);
      const dialog = await dialogOf(instance, label);
      assert.equal(dialog.headline, 'The page at localhost asks');
      assert.equal(dialog.entry, kind === 'prompt' ? 'default text' : null);
      assert.deepEqual(dialog.buttons.map((b) => [b.label, b.default]), [['_Cancel', false], ['_OK', true]]);
      await focused(instance, dialog);
      act(dialog);
      await gone(instance);
      await asking;
      const list = await answers(instance, label);
      assert.deepEqual(list[index + 1], expected, `${kind} answered by ${how}`);
    }
  } finally {
    await wm.stop();
  }
}));

test('a shown tab\'s dialog is answered as dismissed and closed when its tab is hidden, navigated or closed', () => withInstance(async (instance) => {
  const wm = await startWindowManager();
  try {
    await instance.placedWindow();
    const cases = [
      ['hidden', (label) => setVisible(instance, label, false), async (label) => {
        assert.deepEqual(await answers(instance, label), [false]);
        assert.deepEqual(await dialogs(instance), []);
      }],
      // The page asks whether to leave it (it has a beforeunload handler):
      // the user leaves.
      ['navigated', (label) => instance.invoke('navigate_chart', { label, url: `${CHART}/plain.html` }), async (label, previous) => {
        const leave = await dialogOf(instance, label, previous);
        assert.equal(leave.headline, 'Leave the page at localhost?');
        assert.equal(leave.text, '', 'no text of the page');
        assert.deepEqual(leave.buttons.map((b) => [b.label, b.default]), [['_Stay', true], ['_Leave', false]]);
        click(leave, '_Leave');
        await pageLoaded(instance, label, '/plain.html');
        assert.deepEqual(await dialogs(instance), []);
      }],
      ['closed', (label) => instance.invoke('close_chart', { label }), async (label) => {
        assert.equal(await instance.view(label), null);
        assert.deepEqual(await dialogs(instance), []);
      }],
    ];
    for (const [how, act, check] of cases) {
      const label = await openChart(instance, '/first.html');
      // The script that asks is answered once the dialog is; a view that
      // goes answers nothing.
      const asking = instance.eval("ask('confirm'); return true", label).catch(() => null);
      const dialog = await dialogOf(instance, label);
      await act(label);
      await instance.waitFor(async () => !(await dialogs(instance)).some((d) => d.xid === dialog.xid),
        `the dialog to close when its tab is ${how}`);
      await asking;
      await check(label, dialog.xid);
    }
    // The process serves new tabs: nothing was left waiting.
    const fresh = await openChart(instance, '/second.html');
    await ticksGoOn(instance, fresh);
  } finally {
    await wm.stop();
  }
}));

test('a page that asks again and again gets one dialog at a time, its text cut short, until its tab is hidden', () => withInstance(async (instance) => {
  const wm = await startWindowManager();
  try {
    await instance.placedWindow();
    const label = await openChart(instance, '/first.html');
    const asking = instance.eval(`setTimeout(() => {
      for (let i = 0; i < 30; i++) answers.push(alert('<i>line</i>\\n'.repeat(40) + 'x'.repeat(200000)) ?? 'undefined');
    }, 0); return true`, label);
    let previous = 0;
    for (let round = 0; round < 3; round += 1) {
      const dialog = await dialogOf(instance, label, previous);
      assert.equal((await dialogs(instance)).length, 1);
      assert.equal((await notices(instance)).length, 1, 'one dialog window at a time');
      assert.ok(dialog.text.startsWith('<i>line</i>\n<i>line</i>'), 'plain text');
      assert.ok(dialog.text.length <= 801 && dialog.text.split('\n').length <= 12 && dialog.text.endsWith('\u2026'),
        `cut short: ${dialog.text.length} characters, ${dialog.text.split('\n').length} lines`);
      await focused(instance, dialog);
      xdotool('key', 'Return');
      previous = dialog.xid;
    }
    await dialogOf(instance, label, previous);
    await setVisible(instance, label, false);
    await gone(instance);
    await asking;
    await instance.waitFor(async () => (await answers(instance, label).catch(() => [])).length === 30, 'the page to be done asking');
    assert.deepEqual(await dialogs(instance), []);
  } finally {
    await wm.stop();
  }
}));

test('closing the window while a shown tab\'s dialog waits ends the program at once', () => withInstance(async (instance) => {
  const wm = await startWindowManager();
  try {
    await instance.placedWindow();
    const label = await openChart(instance, '/first.html');
    instance.eval("ask('confirm'); return true", label).catch(() => null);
    await dialogOf(instance, label);
    const closing = performance.now();
    assert.equal(await instance.request({ op: 'close' }), true);
    assert.equal((await instance.exited).code, 0);
    const seconds = (performance.now() - closing) / 1000;
    assert.ok(seconds < 5, `ended ${seconds.toFixed(1)} s after the close`);
  } finally {
    await wm.stop();
  }
}));
