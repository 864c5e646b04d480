// Start-up with restored tabs: time from process start until every restored
// chart view has loaded its page, beside a floor of the same program making
// bare open_chart calls straight through the bridge, without the shell
// page's logic. Both sides end with the same number of chart views on the
// same pages: in the floor the page's own default tab is one of them, so it
// makes one bare call fewer. The chart stand-in serves every page in the
// private network namespace, and each page reports its load event to it.
// The two run in turns, the order swapped every pair; each pair gives one
// ratio, and their minimum, median and maximum are printed.
// Needs a test build (the control socket) under a virtual X server, run by
// restore_tabs.sh.
// Usage: ORVELLE_BIN=... node restore_tabs.mjs [pairs, default 9] [tabs, default 20]

import fs from 'node:fs';
import { randomUUID } from 'node:crypto';

import { Instance, makeHome, sleep } from '../../tests/e2e/harness.mjs';
import { startSecureChartSite } from '../../tests/e2e/chart_site.mjs';

const PAIRS = Number(process.argv[2] ?? 9);
const TABS = Number(process.argv[3] ?? 20);
const HOST = process.env.ORVELLE_CHART_HOST ?? 'localhost';
const SECTIONS = ['pricing/pricing_mayermultiple', 'supply/circulating', 'mining/hashprice', 'technical/technical_macd'];
const pathOf = (section) => {
  const page = section.split('/')[1];
  return `/sennarix/${section}/${page}/${page}_dark.html`;
};
const chartUrl = (i) => `https://${HOST}${pathOf(SECTIONS[i % SECTIONS.length])}?tab=${i}`;
const POLL_MS = 10;

// Each chart page, and the site's start page (the floor's default tab),
// tells the stand-in once it has loaded: a request for /loaded/<tab>.
const reporting = (title) => `<!doctype html>
<html><head><meta charset="utf-8"><title>${title}</title>
<style>html,body{margin:0;height:100%;background:#2e6b4f;color:#eee}</style>
<script>addEventListener('load', () => fetch('/loaded/' + (new URLSearchParams(location.search).get('tab') ?? 'start'), { cache: 'no-store' }));</script>
</head><body><h1>${title}</h1></body></html>`;
const pages = Object.fromEntries([...SECTIONS.map((s) => [pathOf(s), reporting(s)]), ['/', reporting('All Charts')]]);
const site = await startSecureChartSite({ pages });

const loadedPages = () => new Set(site.requests.filter((r) => r.path.startsWith('/loaded/')).map((r) => r.path)).size;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const chartViews = async (instance) =>
  (await instance.request({ op: 'views' })).filter((v) => v.label.startsWith('chart-')).length;
const storedTabs = (instance) => instance.eval("return JSON.parse(localStorage.getItem('tabs') || '[]').length");

// A profile whose shell page has TABS tabs stored.
async function restoringHome() {
  const home = makeHome();
  const instance = await Instance.start(home);
  // The page stores its own default tab once start-up has opened it; the
  // stored list goes in after that, or start-up would write over it.
  await instance.waitFor(async () => (await chartViews(instance)) > 0 && (await storedTabs(instance)) > 0, 'the default tab');
  const tabs = Array.from({ length: TABS }, (_, i) => ({ url: chartUrl(i), label: `chart-${randomUUID()}`, title: `Tab ${i + 1}` }));
  await instance.eval(`localStorage.setItem('tabs', ${JSON.stringify(JSON.stringify(tabs))}); return true`);
  await instance.request({ op: 'close', label: 'main' });
  await instance.exited;
  return home;
}

// Both sides wait alike: on the stand-in's record of loaded pages, polled.
async function pagesLoaded(count) {
  const deadline = Date.now() + 120000;
  while (loadedPages() < count) {
    if (Date.now() > deadline) throw new Error(`only ${loadedPages()} of ${count} chart pages loaded after two minutes`);
    await sleep(POLL_MS);
  }
}

async function restoreRun(home) {
  site.requests.length = 0;
  const start = performance.now();
  const instance = await Instance.start(home, { waitForShell: false });
  try {
    await pagesLoaded(TABS);
    const elapsed = performance.now() - start;
    // The next run restores them all again only once the page has stored them.
    await instance.waitFor(async () => (await storedTabs(instance)) === TABS, `all ${TABS} tabs to be stored`, 60000);
    if ((await chartViews(instance)) !== TABS) throw new Error('the restore made a view too many or too few');
    return elapsed;
  } finally {
    await instance.stop();
  }
}

async function floorRun() {
  site.requests.length = 0;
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
    // The page's default tab is the last of the TABS views.
    const calls = Array.from({ length: TABS - 1 }, (_, i) => ({
      x: 48, y: 32, width: 1232, height: 768, label: `chart-${randomUUID()}`, url: chartUrl(i), theme: 'dark',
    }));
    const done = instance.eval(`
      const failures = [];
      for (const args of ${JSON.stringify(calls)}) {
        const answer = JSON.parse(await window.webkit.messageHandlers.orvelle.postMessage(JSON.stringify({ cmd: 'open_chart', args })));
        if (!answer.ok) failures.push(answer.value);
      }
      return failures;`, 'shell', 120000);
    await pagesLoaded(TABS);
    const elapsed = performance.now() - start;
    const failures = await done;
    if (failures.length) throw new Error(`open_chart failed: ${failures[0]}`);
    if ((await chartViews(instance)) !== TABS) throw new Error('the floor made a view too many or too few');
    return elapsed;
  } finally {
    await instance.stop();
    fs.rmSync(home.root, { recursive: true, force: true });
  }
}

const home = await restoringHome();
try {
  // One warm-up run of each fills the engine's caches.
  await restoreRun(home);
  await floorRun();
  const restored = [], floor = [], ratios = [];
  for (let i = 0; i < PAIRS; i++) {
    let r, f;
    if (i % 2 === 0) {
      r = await restoreRun(home);
      f = await floorRun();
    } else {
      f = await floorRun();
      r = await restoreRun(home);
    }
    restored.push(r);
    floor.push(f);
    ratios.push(r / f);
  }
  const spread = (values, digits) =>
    `min ${Math.min(...values).toFixed(digits)}, median ${median(values).toFixed(digits)}, max ${Math.max(...values).toFixed(digits)}`;
  console.log(`${TABS} restored tabs, start until every chart page has loaded, over ${PAIRS} pairs: ` +
    `restore ${spread(restored, 0)} ms; floor of bare open_chart calls ${spread(floor, 0)} ms`);
  console.log(`ratio restore / floor per pair: ${spread(ratios, 2)}`);
} finally {
  fs.rmSync(home.root, { recursive: true, force: true });
  await site.close();
}
