// The hung-page question as the user meets it, on the real engine under a
// window manager: it names the tabs as the tab strip does, the tab on show
// first, and says how long the page has been silent as the watch counts it;
// it comes up once for a page that is free only for moments between long
// runs; and it never takes the keyboard from a user typing in the window.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Instance, clickForKeys, clickOn, openChart, profileWith, screenshot, startWindowManager, withInstance, xdotool } from './harness.mjs';
import { startPageServer } from './chart_site.mjs';

const CHART = 'https://localhost';
const page = (title, body, script = '') => `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>
<style>html,body{margin:0;height:100%;background:#2e6b4f}</style><script>${script}</script></head>
<body>${body}</body></html>`;

const CALM = 10;
const PAGES = {
  // Busy 18.5 s, free 0.8 s, in turn; tells the site as each run ends.
  '/flapping.html': page('Flapping page', '<p>flapping</p>', `let runs = 0;
    function run() {
      const end = Date.now() + 18500;
      while (Date.now() < end) {}
      fetch('/run-ended/' + ++runs, { cache: 'no-store' }).catch(() => {});
      setTimeout(run, 800);
    }
    setTimeout(run, 500);`),
  '/looping.html': page('Document of the looping tab', '<p>loops</p>'),
};
for (let i = 0; i < CALM; i++) PAGES[`/calm${i}.html`] = page(`Document ${i}`, `<p>calm ${i}</p>`);

let site;
let wm;
before(async () => {
  site = await startPageServer(PAGES);
  wm = await startWindowManager();
});
after(async () => {
  await wm?.stop();
  await site?.close();
});

const question = (instance) => instance.request({ op: 'stall_question' });
const asked = (instance, count, timeout) => instance.waitFor(async () => {
  const q = await question(instance);
  return q.open && q.asked === count ? q : null;
}, `question ${count} to the user`, { timeout, seen: () => question(instance) });

test('the question names the tabs as the strip does, the shown tab first and then the most recently shown, and says how long the watch waited', async (t) => {
  const tabs = Array.from({ length: CALM }, (_, i) => ({ url: `${CHART}/calm${i}.html`, title: `Calm ${i}` }));
  tabs.push({ url: `${CHART}/looping.html`, title: 'Looping chart' });
  const instance = await Instance.start(await profileWith({ tabs }));
  try {
    const { xid } = await instance.placedWindow();
    const strip = () => instance.eval(`return [...document.querySelectorAll('#tabs .tab-item')].map((e) => e.dataset.tabLabel)`);
    const labels = await instance.waitFor(async () => {
      const found = await strip();
      if (found.length !== CALM + 1) return null;
      const views = (await instance.request({ op: 'views' })).filter((v) => v.label.startsWith('chart-') && !v.loading);
      return views.length === CALM + 1 ? found : null;
    }, 'the restored tabs to load');
    const tab = (i) => `#tabs .tab-item[data-tab-label="${labels[i]}"]`;
    // The user looks at Calm 3, Calm 7 and Calm 1, then back at the looping tab.
    for (const i of [3, 7, 1, CALM]) {
      await clickOn(instance, xid, tab(i));
      await instance.waitFor(async () => (await instance.view(labels[i])).visible, `tab ${i} to show`);
    }
    await instance.eval('setTimeout(() => { for (;;) {} }, 200); return true', labels[CALM]);

    const q = await asked(instance, 1);
    t.diagnostic(q.text);
    await instance.waitFor(async () => (await question(instance)).xid, 'the question to show');
    screenshot('root', 'stall-question-names.png');
    const named = [...q.text.matchAll(/^\u2022 (.*)$/gm)].map((m) => m[1]);
    assert.deepEqual(named.slice(0, 4), ['Looping chart', 'Calm 1', 'Calm 7', 'Calm 3']);
    // Then four more of the tabs the strip names, and how many are left out.
    assert.equal(named.length, 9);
    for (const name of named.slice(4, 8)) assert.match(name, /^Calm [0245689]$/);
    assert.equal(named[8], 'and 3 more');
    const waited = Number(/has not responded for (\d+) seconds/.exec(q.text)?.[1]);
    assert.ok(waited >= 17, `the text says the ${waited} s the watch waited before asking, which is never less than 17`);
    await instance.request({ op: 'answer_stall', answer: 'stop' });
  } finally {
    await instance.stop();
  }
});

test('a page busy 18.5 s and free 0.8 s in turn raises one question, which never takes the keyboard from the user typing', (t) => withInstance(async (instance) => {
  const { xid } = await instance.placedWindow();
  // Off the sidebar, whose filter box the user types in.
  await openChart(instance, `${CHART}/flapping.html`, { x: 400, y: 200, width: 600, height: 400 }).catch(() => {});
  const started = performance.now();
  // The user opens the sidebar and types in its filter box.
  await clickOn(instance, xid, '#collapse');
  await clickForKeys(instance, xid, '#filter');
  const q = await asked(instance, 1, 60000);
  xdotool('type', '--delay', '50', 'mayer');
  xdotool('key', 'Return');
  await instance.waitFor(() => instance.eval("return document.querySelector('#filter').value === 'mayer'"), 'the typed text in the filter box');
  assert.equal(await instance.eval('return document.hasFocus()'), true, 'the window keeps the keyboard');
  const after = await question(instance);
  assert.equal(after.open, true, 'Enter did not answer the question');
  assert.equal(after.focused, false, 'the question did not take the keyboard');
  screenshot('root', 'stall-question-typing.png');
  assert.ok(q.xid, 'the question shows');
  // Five runs, about 97 s.
  await instance.waitFor(() => site.fetched('/run-ended/5') === 1, 'five busy runs', { timeout: 200000, interval: 500 });
  const seconds = (performance.now() - started) / 1000;
  const now = await question(instance);
  t.diagnostic(`${now.asked} question(s) in ${seconds.toFixed(0)} s`);
  assert.equal(now.asked, 1);
  assert.equal(now.open, true, 'the question stays until the page answers for a while');
}));
