// Busy and hung chart pages on the real engine: a page busy for a while is
// left alone; one that stays silent gets the user asked, naming the tabs of
// its process, and only the user's "stop" ends the process, which costs an
// innocent tab nothing. Chart pages are served over HTTPS on the chart host
// (run under isolated.sh); the tests answer the question with a click on its
// buttons under a window manager, or through the control socket, as its
// buttons do.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';

import { FAILED_LOAD_TITLE, clickOn, openChart as openChartAt, pageLoaded, startWindowManager, withInstance, xdotool } from './harness.mjs';
import { startPageServer } from './chart_site.mjs';

const OK = { ok: true, value: null };
const CHART = 'https://localhost';
const STOPPED = 'This page stopped responding for several seconds, so it was stopped.';
// The user is not asked before a page has been silent this long.
const HUNG_S = 15;

const page = (title, body, script = '') => `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>
<style>html,body{margin:0;height:100%;background:#2e6b4f}</style><script>${script}</script></head>
<body>${body}</body></html>`;

const PAGES = {
  '/plain.html': page('Plain page', '<p>plain</p>'),
  '/other.html': page('Other page', '<p>other</p>'),
  '/after.html': page('After', '<p>after</p>'),
  // Never ends loading: its script runs for ever.
  '/loop.html': page('Looping page', '<p>loop</p>', 'for (;;) {}'),
  // Loops a moment after each load.
  '/loop-after-load.html': page('Looping after load', '<p>loops</p>',
    "addEventListener('load', () => setTimeout(() => { for (;;) {} }, 300))"),
  // Works for ten seconds on a click, then is fine.
  '/busy.html': page('Busy page',
    '<button id="busy" style="font-size:40px;margin:80px" onclick="const end = Date.now() + 10000; while (Date.now() < end) {} window.done = true">busy</button>'),
};

let site;
before(async () => {
  site = await startPageServer(PAGES, {
    '/redirect-away.html': (res) => res.writeHead(302, { location: 'https://nowhere.invalid/gone.html' }).end(),
  });
});
after(async () => {
  await site?.close();
});
const fetched = (p) => site.fetched(p);

const openChart = (instance, pathname) => openChartAt(instance, CHART + pathname, { x: 48, y: 32, width: 600, height: 400 });
const openUnwaited = async (instance, pathname) => {
  const label = `chart-${randomUUID()}`;
  assert.deepEqual(await instance.invoke('open_chart',
    { label, url: CHART + pathname, theme: 'dark', x: 48, y: 32, width: 600, height: 400 }), OK);
  return label;
};

const question = (instance) => instance.request({ op: 'stall_question' });
const answer = async (instance, choice) => {
  const pressed = await instance.request({ op: 'answer_stall', answer: choice }).catch((error) => {
    throw new Error(`${error.message}; the program's output: ${instance.stderr}`);
  });
  assert.equal(pressed, true);
};
const asked = (instance, count) => instance.waitFor(async () => {
  const q = await question(instance);
  return q.open && q.asked === count ? q : null;
}, `question ${count} to the user`, { seen: () => question(instance) });
const seconds = (since) => (performance.now() - since) / 1000;

// Clicks the question's Wait or Stop button as a user would, and waits until
// that question has gone.
const press = async (instance, choice) => {
  const shown = await instance.waitFor(async () => {
    const q = await question(instance);
    return q.open && q.xid && q[choice] ? q : null;
  }, `the question's ${choice} button`);
  await instance.waitFor(async () => {
    const q = await question(instance);
    if (!q.open || q.asked !== shown.asked) return true;
    xdotool('mousemove', '--window', q.xid, q[choice].x, q[choice].y, 'click', 1);
    return false;
  }, `a click on ${choice} to answer the question`, { interval: 500 });
};

const showOnly = async (instance, label, ...others) => {
  for (const other of others) assert.deepEqual(await instance.invoke('set_chart_visible', { label: other, visible: false }), OK);
  assert.deepEqual(await instance.invoke('set_chart_visible', { label, visible: true }), OK);
};

// Whether the view's page answers a script within a second.
const answers = (instance, label) => instance.eval('return true', label, 1000).then(() => true, () => false);

// Waits until the view shows `pathname` again as a new document.
const recovered = (instance, label, pathname) => instance.waitFor(async () => {
  try {
    return await instance.eval(`return window.kept === undefined && location.pathname === ${JSON.stringify(pathname)}
      && document.readyState === 'complete'`, label, 1000);
  } catch { return false; }
}, `${label} to show ${pathname} again`);

// Waits until the view shows the failed-load page with this reason for its address.
const failedPage = (instance, label, address, reason) => instance.waitFor(async () => {
  try {
    return await instance.eval(`return document.title === ${JSON.stringify(FAILED_LOAD_TITLE)}
      && document.querySelector('.address')?.textContent === ${JSON.stringify(address)}
      && document.querySelector('.reason')?.textContent === ${JSON.stringify(reason)}`, label, 1000);
  } catch { return false; }
}, `the failed-load page of ${address} in ${label}`);

const keep = async (instance, ...labels) => {
  for (const label of labels) await instance.eval('window.kept = true; return true', label);
};

// Two tabs of one process, as a user leaves them: the first hidden behind
// the second, each page marked so that a reload shows.
async function hiddenAndShown(instance, hiddenPath, shownPath) {
  const hidden = await openChart(instance, hiddenPath);
  const shown = await openChart(instance, shownPath);
  assert.deepEqual(await instance.invoke('set_chart_visible', { label: hidden, visible: false }), OK);
  await keep(instance, hidden, shown);
  return [hidden, shown];
}

test('a page busy for 10 s after a click, and the other tab of its process, are left alone', (t) => withInstance(async (instance) => {
  const wm = await startWindowManager();
  try {
    const { xid } = await instance.placedWindow();
    const [other, busy] = await hiddenAndShown(instance, '/plain.html', '/busy.html');
    await clickOn(instance, xid, '#busy', { view: busy });
    const clicked = performance.now();
    await instance.waitFor(async () => !(await answers(instance, busy)), 'the page to be busy');
    // The user goes on clicking and moving the mouse meanwhile, input the
    // engine waits on.
    for (let i = 0; i < 5; i++) xdotool('mousemove', '--window', xid, 200 + i * 10, 200, 'click', 1);
    await instance.waitFor(() => instance.eval('return window.done === true', busy, 1000).catch(() => false),
      'the busy page to be done');
    t.diagnostic(`busy for ${seconds(clicked).toFixed(1)} s`);
    assert.equal(await instance.eval('return window.kept', busy), true, 'the busy page keeps its state');
    assert.equal(await instance.eval('return window.kept', other), true, 'the other tab keeps its state');
    assert.equal((await question(instance)).asked, 0, 'nobody was asked');
  } finally {
    await wm.stop();
  }
}));

test('a hidden tab that loops from a timer while the user only uses the mouse: the user is asked, naming both tabs of its process; waiting asks again, stopping reloads the shown one at once and the other when shown, and blames neither', (t) => withInstance(async (instance) => {
  const wm = await startWindowManager();
  try {
    const { xid } = await instance.placedWindow();
    const [looper, shown] = await hiddenAndShown(instance, '/other.html', '/plain.html');
    const looping = performance.now() + 200;
    await instance.eval('setTimeout(() => { for (;;) {} }, 200); return true', looper);
    await instance.waitFor(async () => !(await answers(instance, shown)), 'the loop to hold up the shown tab');
    for (let i = 0; i < 5; i++) xdotool('mousemove', '--window', xid, 200 + i * 10, 200, 'click', 1);

    const first = await asked(instance, 1);
    const firstAfter = seconds(looping);
    assert.deepEqual([...first.labels].sort(), [looper, shown].sort());
    assert.equal(first.cause, null, 'with two pages in the process, none is blamed');
    assert.match(first.text, /Plain page/);
    assert.match(first.text, /Other page/);
    assert.ok(firstAfter >= HUNG_S - 0.5, `asked only after ${HUNG_S} s of the loop, not ${firstAfter.toFixed(1)} s`);

    await answer(instance, 'wait');
    assert.equal((await question(instance)).open, false);
    const waited = performance.now();
    await asked(instance, 2);
    const again = seconds(waited);
    assert.ok(again >= HUNG_S - 1, `asked again ${again.toFixed(1)} s after waiting`);

    const otherBefore = fetched('/other.html');
    await press(instance, 'stop');
    await recovered(instance, shown, '/plain.html');
    assert.equal(fetched('/other.html'), otherBefore, 'the hidden tab is not loaded before it is shown');
    await showOnly(instance, looper, shown);
    await recovered(instance, looper, '/other.html');
    t.diagnostic(`asked ${firstAfter.toFixed(1)} s after the loop began, again ${again.toFixed(1)} s after "wait"`);
    assert.equal((await question(instance)).open, false);
  } finally {
    await wm.stop();
  }
}));

test('a tab alone in its process that loops as it loads: asked about by name, stopped, it says why and is not loaded again', () => withInstance(async (instance) => {
  const before = fetched('/loop.html');
  const looper = await openUnwaited(instance, '/loop.html');
  const q = await asked(instance, 1);
  assert.deepEqual(q.labels, [looper]);
  assert.equal(q.cause, looper);
  assert.match(q.text, /Looping page|\/loop\.html/);
  await answer(instance, 'stop');
  await failedPage(instance, looper, `${CHART}/loop.html`, STOPPED);
  assert.equal(fetched('/loop.html') - before, 1, 'the looping page was not loaded again');
  // The chart views' process serves new tabs again.
  const fresh = await openChart(instance, '/after.html');
  await pageLoaded(instance, fresh, '/after.html');
  assert.equal((await question(instance)).asked, 1);
}));

test('a page that loops as it loads among other tabs is stopped in the end without a restart; the other tab recovers', () => withInstance(async (instance) => {
  const wm = await startWindowManager();
  try {
    const keeper = await openChart(instance, '/plain.html');
    await keep(instance, keeper);
    const before = fetched('/loop.html');
    const looper = await openUnwaited(instance, '/loop.html');
    // As the strip leaves them: the new tab shown, the other hidden.
    assert.deepEqual(await instance.invoke('set_chart_visible', { label: keeper, visible: false }), OK);
    const first = await asked(instance, 1);
    assert.deepEqual(first.labels, [looper, keeper], 'the tab on show named first');
    assert.equal(first.cause, null);
    await press(instance, 'stop');
    // Only the tab on show loads again, and holds up the new process alone.
    const second = await asked(instance, 2);
    assert.deepEqual(second.labels, [looper]);
    assert.equal(second.cause, looper);
    await press(instance, 'stop');
    await failedPage(instance, looper, `${CHART}/loop.html`, STOPPED);
    await showOnly(instance, keeper, looper);
    await recovered(instance, keeper, '/plain.html');
    assert.equal(fetched('/loop.html') - before, 2, 'loaded once more after the first stop, and not again');
    assert.equal((await question(instance)).open, false);
  } finally {
    await wm.stop();
  }
}));

test('tabs still on their way to their first page when the chart process ends load it all the same', () => withInstance(async (instance) => {
  const keeper = await openChart(instance, '/plain.html');
  const arrived = site.nextHeld();
  const before = fetched('/held.html');
  const waiting = await openUnwaited(instance, '/held.html');
  await arrived;
  // As when a page of another tab ends the process in the middle of a restore.
  assert.equal(await instance.request({ op: 'terminate', view: keeper }), true);
  await pageLoaded(instance, keeper, '/plain.html');
  // The first request goes unanswered for good; the page asked for again comes.
  await instance.waitFor(() => fetched('/held.html') - before === 2, 'the page to be asked for again');
  site.held.pop()();
  await pageLoaded(instance, waiting, '/held.html');
  assert.equal((await question(instance)).asked, 0);
}));

test('closing the looping tab while the question shows: the tab left in its process is not blamed, and Stop reloads it', () => withInstance(async (instance) => {
  const wm = await startWindowManager();
  try {
    await instance.placedWindow();
    const [looper, shown] = await hiddenAndShown(instance, '/other.html', '/plain.html');
    await instance.eval('setTimeout(() => { for (;;) {} }, 200); return true', looper);
    const first = await asked(instance, 1);
    assert.deepEqual(first.labels, [shown, looper]);
    // The user closes the looping tab from the strip; its page still runs.
    assert.deepEqual(await instance.invoke('close_chart', { label: looper }), OK);
    const left = await instance.waitFor(async () => {
      const q = await question(instance);
      return q.open && q.labels.length === 1 ? q : null;
    }, 'the question to name the tab left');
    assert.deepEqual(left.labels, [shown]);
    assert.equal(left.cause, null, 'the closed page may be the one that keeps the process busy');
    const before = fetched('/plain.html');
    await press(instance, 'stop');
    await recovered(instance, shown, '/plain.html');
    assert.equal(fetched('/plain.html') - before, 1);
    assert.equal(await instance.eval(`return document.title`, shown), 'Plain page');
  } finally {
    await wm.stop();
  }
}));

test('four Stops of a page that loops after each load: it alone is blamed, once alone in its process; its neighbours spend nothing and load their pages when shown', (t) => withInstance(async (instance) => {
  const wm = await startWindowManager();
  try {
    await instance.placedWindow();
    const first = await openChart(instance, '/plain.html');
    const second = await openChart(instance, '/other.html');
    // Marked before the page that holds up their process comes.
    await keep(instance, first, second);
    const before = { plain: fetched('/plain.html'), other: fetched('/other.html'), loop: fetched('/loop-after-load.html') };
    const looper = await openUnwaited(instance, '/loop-after-load.html');
    await showOnly(instance, looper, first, second);

    const q1 = await asked(instance, 1);
    assert.deepEqual(q1.labels, [looper, second, first]);
    assert.equal(q1.cause, null);
    await press(instance, 'stop');
    for (let stop = 2; stop <= 4; stop++) {
      // Loaded alone, it holds up the new process alone: blamed with proof.
      const q = await asked(instance, stop);
      assert.deepEqual(q.labels, [looper], `question ${stop}`);
      assert.equal(q.cause, looper);
      await press(instance, 'stop');
      await failedPage(instance, looper, `${CHART}/loop-after-load.html`, STOPPED);
      // The user loads it once more.
      if (stop < 4) assert.deepEqual(await instance.invoke('navigate_chart', { label: looper, url: `${CHART}/loop-after-load.html` }), OK);
    }
    assert.equal(fetched('/loop-after-load.html') - before.loop, 4);
    assert.equal(fetched('/plain.html') - before.plain, 0, 'the first neighbour not loaded while hidden');
    assert.equal(fetched('/other.html') - before.other, 0, 'the second neighbour not loaded while hidden');
    const state = {};
    for (const [label, pathname] of [[first, '/plain.html'], [second, '/other.html']]) {
      await showOnly(instance, label, looper, first, second);
      await recovered(instance, label, pathname);
      assert.equal(await instance.eval('return document.title', label) === 'Could not load this chart', false);
      state[pathname] = await instance.eval('return document.title', label);
    }
    assert.equal(fetched('/plain.html') - before.plain, 1, 'loaded once more when shown');
    assert.equal(fetched('/other.html') - before.other, 1, 'loaded once more when shown');
    t.diagnostic(`after four stops: neighbours show ${JSON.stringify(state)}, each loaded once more when shown`);
    assert.equal((await question(instance)).asked, 4);
  } finally {
    await wm.stop();
  }
}));

test('a tab whose first load was sent to another host, and shows its failed-load page, waits in the chart process: it is named in the question and stopped with it', () => withInstance(async (instance) => {
  const wm = await startWindowManager();
  try {
    await instance.placedWindow();
    // A new tab's chart page sends its first load on to a host whose name
    // does not resolve: the program's failed-load page for that host shows,
    // in the process the view was made in, beside the other tab.
    const looper = await openChart(instance, '/other.html');
    const away = await openUnwaited(instance, '/redirect-away.html');
    await instance.waitFor(async () => {
      try {
        return await instance.eval(`return document.title === ${JSON.stringify(FAILED_LOAD_TITLE)}
          && document.querySelector('.address')?.textContent === 'https://nowhere.invalid/gone.html'`, away, 1000);
      } catch { return false; }
    }, 'the failed-load page of the other host');
    await showOnly(instance, looper, away);
    await instance.eval('setTimeout(() => { for (;;) {} }, 200); return true', looper);
    const q = await asked(instance, 1);
    assert.deepEqual(q.labels, [looper, away], 'both tabs of the process are named');
    assert.equal(q.cause, null, 'with two pages in the process, none is blamed');
    await press(instance, 'stop');
    await recovered(instance, looper, '/other.html');
  } finally {
    await wm.stop();
  }
}));
