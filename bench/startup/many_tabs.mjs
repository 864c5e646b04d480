// What a profile with many stored tabs costs at start-up: for each count of
// stored tabs, the time from process start until a chart page shows (its
// colour painted in the window's middle), until the page is usable (the
// strip shows every tab it keeps, the active one marked, its chart view
// shown and a chart painted), until the chart views stop coming, and the
// memory of the program with all its engine processes once they have (the
// sum of their proportional set sizes). Each count runs a few times in turns
// with the others; the medians are printed. The chart stand-in serves every
// page in the private network namespace.
// Needs a test build (the control socket) under a virtual X server, run by
// many_tabs.sh.
// Usage: ORVELLE_BIN=... node many_tabs.mjs [runs, default 3] [counts, default 100,10000]

import fs from 'node:fs';
import { randomUUID } from 'node:crypto';

import { Instance, grabWindow, makeHome, sleep, storeRecords } from '../../tests/e2e/harness.mjs';
import { startSecureChartSite } from '../../tests/e2e/chart_site.mjs';

const RUNS = Number(process.argv[2] ?? 3);
const COUNTS = (process.argv[3] ?? '100,10000').split(',').map(Number);
const HOST = process.env.ORVELLE_CHART_HOST ?? 'localhost';
const PAGE = '/sennarix/pricing/pricing_mayermultiple/pricing_mayermultiple_dark.html';
const chartUrl = (i) => `https://${HOST}${PAGE}?tab=${i}`;
const POLL_MS = 25;
// The chart views have stopped coming once their number has stayed the same
// this long.
const QUIET_MS = 3000;

const CHART_COLOUR = '#2e6b4f';
const site = await startSecureChartSite({
  pages: {
    [PAGE]: `<!doctype html><html><head><meta charset="utf-8"><title>chart</title>
<style>html,body{margin:0;height:100%;background:${CHART_COLOUR}}</style></head><body></body></html>`,
  },
});

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// The process and every process below it (the engine's web and network
// processes), with the sum of their proportional set sizes in MiB.
function treeMemory(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  }
  let kib = 0;
  const each = [];
  for (const pid of tree) {
    try {
      const pss = Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
      kib += pss;
      each.push(`${fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim()} ${(pss / 1024).toFixed(0)}`);
    } catch {
      // Gone meanwhile.
    }
  }
  return { processes: tree.length, mib: kib / 1024, each: each.join(', ') };
}

async function profileWith(count) {
  const tabs = Array.from({ length: count }, (_, i) => ({ url: chartUrl(i), label: `chart-${randomUUID()}`, title: `Tab ${i + 1}` }));
  const text = JSON.stringify(tabs);
  const home = makeHome();
  const instance = await Instance.start(home);
  try {
    await instance.waitFor(async () => (await instance.eval("return JSON.parse(localStorage.getItem('tabs') || '[]').length")) > 0,
      'the default tab to be stored');
    // The program writes them before it ends.
    await storeRecords(instance, [['tabs', text]]);
    await instance.request({ op: 'close', label: 'main' });
    await instance.exited;
  } finally {
    await instance.stop();
  }
  return home;
}

// A fresh copy of a profile: the program under test rewrites its stored
// tabs at start-up, and every run starts from the same ones.
function copyOf(profile) {
  const home = makeHome();
  fs.cpSync(profile.data, home.data, { recursive: true });
  return home;
}

// What the page shows: the tabs in the strip (those it has made, and those
// its spacers stand for, 61 px a tab) and the active one's label. Asked
// every few milliseconds, so it stays cheap for the page.
const STRIP = `const strip = document.getElementById('tabs');
  const shown = strip.querySelectorAll('.tab-item').length + [...strip.querySelectorAll('.tab-spacer')]
    .reduce((sum, e) => sum + Math.round((parseFloat(e.style.width) + 3) / 61), 0);
  return { shown, made: strip.querySelectorAll('.tab-item').length,
           active: strip.querySelector('.tab-item.active')?.dataset.tabLabel ?? null }`;
// How many tabs the page has stored: parsing the stored list costs the page
// tens of milliseconds with thousands of tabs, so it is asked only when the
// rest says the page may be usable.
const STORED = "return JSON.parse(localStorage.getItem('tabs') || '[]').length";

// The chart page's colour at the middle of the window, where the active
// chart view lies: what the user sees once a chart has painted.
const chartPainted = (xid) => grabWindow(xid).at(640, 400) === CHART_COLOUR;

async function run(profile) {
  const home = copyOf(profile);
  const start = performance.now();
  const instance = await Instance.start(home, { waitForShell: false });
  const at = () => performance.now() - start;
  const seen = { firstChart: null, usable: null };
  let xid = null;
  let views = -1;
  let changed = 0;
  let last = 'nothing';
  try {
    for (;;) {
      if (at() > 300000) throw new Error(`start-up did not settle within five minutes; last saw ${last}`);
      let charts;
      let strip;
      try {
        xid ??= (await instance.request({ op: 'window' })).xid || null;
        charts = (await instance.request({ op: 'views' })).filter((v) => v.label.startsWith('chart-'));
        strip = await instance.eval(STRIP);
      } catch {
        await sleep(POLL_MS);
        continue;
      }
      last = JSON.stringify({ ...seen, views: charts.length, visible: charts.filter((v) => v.visible).map((v) => v.url), strip });
      const painted = xid && (seen.firstChart === null || seen.usable === null) && chartPainted(xid);
      if (painted) seen.firstChart ??= at();
      const activeShown = charts.some((v) => v.visible && v.label === strip.active);
      if (seen.usable === null && painted && strip.shown > 0 && activeShown) {
        const when = at();
        if (strip.shown === (await instance.eval(STORED))) seen.usable = when;
      }
      if (charts.length !== views) {
        views = charts.length;
        changed = at();
      }
      if (seen.usable !== null && at() - changed >= QUIET_MS) {
        strip.stored = await instance.eval(STORED);
        return { ...seen, settled: changed, views, strip: strip.shown, made: strip.made, stored: strip.stored, memory: treeMemory(instance.child.pid) };
      }
      await sleep(POLL_MS);
    }
  } finally {
    await instance.stop();
    fs.rmSync(home.root, { recursive: true, force: true });
  }
}

const homes = new Map();
try {
  for (const count of COUNTS) homes.set(count, await profileWith(count));
  const results = new Map(COUNTS.map((count) => [count, []]));
  // One warm-up run fills the engine's caches.
  await run(homes.get(COUNTS[0]));
  for (let i = 0; i < RUNS; i++) {
    for (const count of i % 2 ? [...COUNTS].reverse() : COUNTS) results.get(count).push(await run(homes.get(count)));
  }
  for (const [count, runs] of results) {
    const m = (pick) => median(runs.map(pick)).toFixed(0);
    const last = runs.at(-1);
    console.log(`${count} stored tabs, median of ${RUNS} runs: first chart shown ${m((r) => r.firstChart)} ms, ` +
      `usable ${m((r) => r.usable)} ms, chart views settled ${m((r) => r.settled)} ms; ` +
      `memory ${m((r) => r.memory.mib)} MiB in ${last.memory.processes} processes (last run, MiB: ${last.memory.each}); ` +
      `${last.views} chart views, ${last.strip} tabs in the strip (${last.made} made), ${last.stored} stored`);
  }
} finally {
  for (const home of homes.values()) fs.rmSync(home.root, { recursive: true, force: true });
  await site.close();
}
