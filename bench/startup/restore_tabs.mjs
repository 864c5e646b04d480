// Start-up with 20 restored tabs: time from process start until the last
// restored chart view exists, beside a floor of the same program making 20
// sequential open_chart calls straight through the bridge, without the shell
// page's logic. Runs alternate; the medians and their ratio are printed.
// Needs a test build (the control socket) under a virtual X server.
// Usage: ORVELLE_BIN=... node restore_tabs.mjs [runs, default 9]
//
// In the floor the page still opens its own default tab at start-up, beside
// the 20 bare calls: the floor carries one view more than the measured case.

import fs from 'node:fs';
import { randomUUID } from 'node:crypto';

import { Instance, makeHome, sleep } from '../../tests/e2e/harness.mjs';

const RUNS = Number(process.argv[2] ?? 9);
const TABS = 20;
const HOST = process.env.ORVELLE_CHART_HOST ?? 'localhost';
const PAGES = ['pricing/pricing_mayermultiple', 'supply/circulating', 'mining/hashprice', 'technical/technical_macd'];
const chartUrl = (i) => {
  const section = PAGES[i % PAGES.length];
  const page = section.split('/')[1];
  return `https://${HOST}/sennarix/${section}/${page}/${page}_dark.html?tab=${i}`;
};
const POLL_MS = 10;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const chartViews = async (instance) =>
  (await instance.request({ op: 'views' })).filter((v) => v.label.startsWith('chart-')).length;

// A profile whose shell page has 20 tabs stored.
async function restoringHome() {
  const home = makeHome();
  const instance = await Instance.start(home);
  // The page stores its own default tab once start-up has opened it; the
  // stored list goes in after that, or start-up would write over it.
  await instance.waitFor(async () => (await chartViews(instance)) > 0
    && (await instance.eval("return JSON.parse(localStorage.getItem('tabs') || '[]').length")) > 0, 'the default tab');
  const tabs = Array.from({ length: TABS }, (_, i) => ({ url: chartUrl(i), label: `chart-${randomUUID()}`, title: `Tab ${i + 1}` }));
  await instance.eval(`localStorage.setItem('tabs', ${JSON.stringify(JSON.stringify(tabs))}); return true`);
  await instance.request({ op: 'close', label: 'main' });
  await instance.exited;
  return home;
}

// Polls the control socket until this many chart views exist; both cases
// poll alike, so the polling's cost on the UI thread falls on both.
async function viewsReached(instance, count) {
  const deadline = Date.now() + 60000;
  for (;;) {
    if (Date.now() > deadline) throw new Error(`fewer than ${count} chart views after a minute`);
    try {
      if ((await chartViews(instance)) >= count) return;
    } catch {
      // The control socket is not up yet.
    }
    await sleep(POLL_MS);
  }
}

async function restoreRun(home) {
  const start = performance.now();
  const instance = await Instance.start(home, { waitForShell: false });
  try {
    await viewsReached(instance, TABS);
    const elapsed = performance.now() - start;
    // The next run restores all 20 again only once the page has stored them.
    await instance.waitFor(
      async () => (await instance.eval("return JSON.parse(localStorage.getItem('tabs') || '[]').length")) === TABS,
      'all 20 tabs to be stored');
    return elapsed;
  } finally {
    await instance.stop();
  }
}

async function floorRun() {
  const home = makeHome();
  const start = performance.now();
  const instance = await Instance.start(home, { waitForShell: false });
  try {
    for (;;) {
      try {
        // As soon as the shell page's own script would start its work.
        if (await instance.eval("return location.protocol === 'orvelle:' && !!document.querySelector('#brandIcon')?.src")) break;
      } catch {
        // Not up yet.
      }
      await sleep(POLL_MS);
    }
    const calls = Array.from({ length: TABS }, (_, i) => ({
      x: 48, y: 32, width: 1232, height: 768, label: `chart-${randomUUID()}`, url: chartUrl(i), theme: 'dark',
    }));
    const done = instance.eval(`
      const failures = [];
      for (const args of ${JSON.stringify(calls)}) {
        const answer = JSON.parse(await window.webkit.messageHandlers.orvelle.postMessage(JSON.stringify({ cmd: 'open_chart', args })));
        if (!answer.ok) failures.push(answer.value);
      }
      return failures;`, 'shell', 120000);
    // The 20 views and the page's own default tab.
    await viewsReached(instance, TABS + 1);
    const elapsed = performance.now() - start;
    const failures = await done;
    if (failures.length) throw new Error(`open_chart failed: ${failures[0]}`);
    return elapsed;
  } finally {
    await instance.stop();
    fs.rmSync(home.root, { recursive: true, force: true });
  }
}

const home = await restoringHome();
// One warm-up run of each fills the engine's caches.
await restoreRun(home);
await floorRun();
const restored = [], floor = [];
for (let i = 0; i < RUNS; i++) {
  restored.push(await restoreRun(home));
  floor.push(await floorRun());
}
fs.rmSync(home.root, { recursive: true, force: true });
const r = median(restored), f = median(floor);
const range = (values) => `${Math.min(...values).toFixed(0)}..${Math.max(...values).toFixed(0)}`;
console.log(`20 restored tabs, start to last chart view, median of ${RUNS}: ${r.toFixed(0)} ms (${range(restored)}); ` +
  `floor of 20 bare open_chart calls ${f.toFixed(0)} ms (${range(floor)}); ratio ${(r / f).toFixed(2)} (target 1.15)`);
