// Command-bridge benchmark on a test build under a virtual X server:
//  1. the round trip of a cheap command (set_chart_bounds) from the page's
//     promise to its resolution, beside the engine's floor: a script message
//     to the test build's "orvelle-echo" handler, which answers at once; in
//     wall time as the page sees it and in CPU time of the UI thread;
//  2. the time the program takes to relay out 50 chart views on a resize;
//  3. the memory (PSS) of the program's whole process tree (UI, network and
//     web processes) with 1 and 10 chart views.
// Usage: ORVELLE_BIN=... node bench.mjs [calls per kind, default 2000]
//        [parts, default round-trip,relayout,memory]

import fs from 'node:fs';
import path from 'node:path';
import { randomUUID } from 'node:crypto';

import { Instance, makeHome, sleep } from '../../tests/e2e/harness.mjs';
import { startBenchSite } from './site.mjs';

const CALLS = Number(process.argv[2] ?? 2000);
const PARTS = (process.argv[3] ?? 'round-trip,relayout,memory').split(',');
const BLOCK = 100;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const fixed = (value, digits = 3) => value.toFixed(digits);

// View i sits at (48 + i, 32 + i) and, on a resize of the window, fills it
// to the bottom right corner.
const VIEW_X = 48, VIEW_Y = 32;

async function openCharts(instance, site, count, page = () => '/supply.html') {
  const labels = Array.from({ length: count }, () => `chart-${randomUUID()}`);
  for (const [i, label] of labels.entries()) {
    const answer = await instance.invoke('open_chart', {
      label, url: site.url(page(i)), theme: 'dark', x: VIEW_X + i, y: VIEW_Y + i, width: 800, height: 600,
    });
    if (!answer.ok) throw new Error(`open_chart: ${answer.value}`);
  }
  for (const [i, label] of labels.entries()) {
    const expected = JSON.stringify(page(i));
    await instance.waitFor(async () => {
      try {
        return await instance.eval(
          `return document.readyState === 'complete' && location.pathname + location.search === ${expected}`, label);
      } catch { return false; }
    }, `${label} to load`, 60000);
  }
  return labels;
}

// What each kind of call sends, and to which script message handler. The
// floor echoes the very text a set_chart_bounds call carries.
function kinds(label) {
  const bounds = { label, x: 48, y: 32, width: 800, height: 600 };
  return {
    floor: ['orvelle-echo', { cmd: 'set_chart_bounds', args: bounds }],
    set_chart_bounds: ['orvelle', { cmd: 'set_chart_bounds', args: bounds }],
    'set_chart_bounds, no such view': ['orvelle', { cmd: 'set_chart_bounds', args: { ...bounds, label: 'chart-none' } }],
    'unknown command': ['orvelle', { cmd: 'x', args: {} }],
  };
}

// CPU time the program's main thread, the UI thread, has used so far.
const uiThreadNs = (pid) => Number(fs.readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]);

// The engine's clock in pages ticks in whole milliseconds, so calls are timed
// in blocks of BLOCK and each block's mean is one sample; the UI thread's CPU
// time is read around each block. The kinds take turns block by block, so
// drift in the machine's speed hits them alike.
async function roundTrips(instance, label) {
  await instance.eval(`
    window.benchBlock = async (handler, message, count) => {
      const channel = window.webkit.messageHandlers[handler];
      const start = performance.now();
      for (let i = 0; i < count; i++) JSON.parse(await channel.postMessage(message));
      return (performance.now() - start) / count;
    };
    return true;`);
  const block = async ([handler, message]) => {
    const cpu = uiThreadNs(instance.child.pid);
    const wall = await instance.eval(
      `return benchBlock(${JSON.stringify(handler)}, ${JSON.stringify(JSON.stringify(message))}, ${BLOCK})`);
    return { wall, cpu: (uiThreadNs(instance.child.pid) - cpu) / 1e6 / BLOCK };
  };
  const table = kinds(label);
  const samples = Object.fromEntries(Object.keys(table).map((k) => [k, { wall: [], cpu: [] }]));
  for (const kind of Object.values(table)) await block(kind);  // warm-up
  for (let round = 0; round < Math.ceil(CALLS / BLOCK); round++) {
    for (const [name, kind] of Object.entries(table)) {
      const { wall, cpu } = await block(kind);
      samples[name].wall.push(wall);
      samples[name].cpu.push(cpu);
    }
  }
  return Object.fromEntries(Object.entries(samples).map(([k, v]) => [k, { wall: median(v.wall), cpu: median(v.cpu) }]));
}

// The program's process and every process under it, by pid, with its name.
function processTree(root) {
  const parents = new Map(), names = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      // The name in stat is cut at 15 characters; the command line is not.
      const command = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0];
      names.set(Number(entry), command ? path.basename(command) : stat.slice(stat.indexOf('(') + 1, close));
      parents.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
    } catch { /* the process ended meanwhile */ }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  }
  return tree.map((pid) => ({ pid, name: names.get(pid) ?? '?' }));
}

const pssKiB = (pid) => {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch { return 0; }  // ended meanwhile
};

// PSS of the whole tree once the pages have settled, in all and by
// process name (the UI process, the network process, the web processes).
async function treeMemory(instance) {
  await sleep(3000);
  const byName = {};
  let kib = 0;
  for (const { pid, name } of processTree(instance.child.pid)) {
    const own = pssKiB(pid);
    kib += own;
    byName[name] = byName[name] ?? { count: 0, kib: 0 };
    byName[name].count += 1;
    byName[name].kib += own;
  }
  return { kib, byName };
}

// Resizes the window and waits until every view has reported a paint at
// the size the relayout gives it; the time from the request to the last
// report.
async function resizeUntilPainted(instance, site, count, width, height) {
  site.paints.length = 0;
  const start = performance.now();
  await instance.request({ op: 'resize', width, height });
  const end = await site.waitForPaints((paints) => {
    const done = new Set(paints.filter((p) => p.width === width - VIEW_X - Number(p.view) &&
      p.height === height - VIEW_Y - Number(p.view)).map((p) => p.view));
    return done.size === count;
  });
  return end - start;
}

const site = await startBenchSite();
try {
  // 1. Round trips, in a few fresh instances: under software rendering the
  // engine sometimes settles, for the life of an instance, into waiting about
  // two frames after every relayout that a set_chart_bounds queues.
  const INSTANCES = 3;
  const results = [];
  for (let run = 0; run < (PARTS.includes('round-trip') ? INSTANCES : 0); run++) {
    const instance = await Instance.start(makeHome());
    try {
      const [label] = await openCharts(instance, site, 1);
      results.push(await roundTrips(instance, label));
    } finally {
      await instance.stop();
    }
  }
  if (results.length) {
  console.log(`round trip from the page's promise to its resolution, per call: wall ms / UI-thread CPU ms ` +
    `(ratio to the floor), median of ${Math.ceil(CALLS / BLOCK)} blocks of ${BLOCK}; one column per instance`);
  for (const kind of Object.keys(results[0])) {
    const cells = results.map((r) => `${fixed(r[kind].wall)} (${fixed(r[kind].wall / r.floor.wall, 2)}x) / ` +
      `${fixed(r[kind].cpu)} (${fixed(r[kind].cpu / r.floor.cpu, 2)}x)`);
    console.log(`  ${kind.padEnd(31)} ${cells.join('   ')}`);
  }
  const ratio = (kind, what) => fixed(median(results.map((r) => r[kind][what] / r.floor[what])), 2);
  console.log(`  set_chart_bounds / floor, median over instances: wall ${ratio('set_chart_bounds', 'wall')}, ` +
    `UI-thread CPU ${ratio('set_chart_bounds', 'cpu')} (target <= 1.3); dispatcher alone (no such view): ` +
    `wall ${ratio('set_chart_bounds, no such view', 'wall')}, CPU ${ratio('set_chart_bounds, no such view', 'cpu')}`);
  }

  // 2. Relayout with 50 chart views: the native part alone, through a made-up
  // resize event handed to the program's handler; then a real resize of the
  // window until every page has painted at its new size, beside the same
  // with a single view, in a fresh instance each.
  let instance;
  for (const VIEWS of PARTS.includes('relayout') ? [50, 1] : []) {
  instance = await Instance.start(makeHome());
  try {
    const ROUNDS = 20;
    await openCharts(instance, site, VIEWS, (i) => `/resize.html?view=${i}`);
    if (VIEWS === 50) {
      const timing = await instance.request({ op: 'time_window_event', width: 1280, height: 800, repeat: 200 });
      const relayout = median(timing.relayout_ms);
      const layout = median(timing.layout_ms);
      console.log(`relayout of ${VIEWS} chart views, median of 200 (ms): native ${fixed(relayout)} ` +
        `(target <= 16.7); with the window's layout of the views that follows: ${fixed(relayout + layout)}`);
    }
    const sizes = [[1240, 780], [1200, 760]];
    await resizeUntilPainted(instance, site, VIEWS, ...sizes[1]);  // warm-up
    const painted = [];
    for (let round = 0; round < ROUNDS; round++) {
      painted.push(await resizeUntilPainted(instance, site, VIEWS, ...sizes[round % 2]));
    }
    const sorted = [...painted].sort((a, b) => a - b);
    console.log(`window resize until ${VIEWS === 1 ? 'the one chart view has' : `all ${VIEWS} chart views have`} ` +
      `painted at the new size, ${ROUNDS} resizes (ms): min ${fixed(sorted[0], 1)}, ` +
      `median ${fixed(median(painted), 1)}, max ${fixed(sorted.at(-1), 1)}`);
  } finally {
    await instance.stop();
  }
  }

  // 3. Memory of the whole process tree, in fresh instances: as the program
  // runs, and with the engine's compositing turned off, which shows what the
  // compositing costs.
  const memoryRuns = PARTS.includes('memory')
    ? [['default rendering', {}], ['compositing off', { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }]] : [];
  const mib = (kib) => fixed(kib / 1024, 1);
  const breakdown = ({ byName }) => Object.entries(byName).sort((a, b) => b[1].kib - a[1].kib)
    .map(([name, { count, kib }]) => `${name} x${count} ${mib(kib)}`).join(', ');
  for (const [title, env] of memoryRuns) {
    instance = await Instance.start(makeHome(), { env });
    try {
      await openCharts(instance, site, 1);
      const one = await treeMemory(instance);
      const more = await openCharts(instance, site, 9);
      // As the shell page shows tabs: only the active tab's view is visible.
      const views = await instance.request({ op: 'views' });
      for (const { label } of views.filter((v) => v.label.startsWith('chart-') && v.label !== more.at(-1))) {
        await instance.invoke('set_chart_visible', { label, visible: false });
      }
      const ten = await treeMemory(instance);
      console.log(`program's whole process tree, PSS, ${title}: 1 chart view ${mib(one.kib)} MiB, ` +
        `10 chart views ${mib(ten.kib)} MiB, ratio ${fixed(ten.kib / one.kib, 2)}`);
      console.log(`  1 view (MiB): ${breakdown(one)}`);
      console.log(`  10 views (MiB): ${breakdown(ten)}`);
    } finally {
      await instance.stop();
    }
  }
} finally {
  await site.close();
}
