// Command-bridge benchmark on a test build under a virtual X server:
//  1. the round trip of a cheap command (set_chart_bounds) from the page's
//     promise to its resolution, beside the engine's floor: a script message
//     to the test build's "orvelle-echo" handler, which answers at once; in
//     wall time as the page sees it and in CPU time of the UI thread;
//  2. what a user feels of a window resize: with 20 chart views open as the
//     shell page keeps tabs (one shown), the time from the resize until the
//     shown view has painted at its new size, beside the same with 1 view
//     and beside a bare WebKitGTK program with 20 views (views_floor);
// The memory of many views is bench/memory's.
// Usage: ORVELLE_BIN=... ORVELLE_VIEWS_FLOOR=... ORVELLE_DIST=... node bench.mjs
//        [calls per kind, default 2000] [parts, default round-trip,relayout]

import fs from 'node:fs';
import { randomUUID } from 'node:crypto';

import { execFileSync, spawn } from 'node:child_process';

import { Instance, closeDefaultTab, defaultTabLabel, makeHome } from '../../tests/e2e/harness.mjs';
import { startBenchSite } from './site.mjs';

const CALLS = Number(process.argv[2] ?? 2000);
const PARTS = (process.argv[3] ?? 'round-trip,relayout').split(',');
const BLOCK = 100;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const fixed = (value, digits = 3) => value.toFixed(digits);

// Chart views sit where the shell page puts them with the sidebar
// collapsed, and on a resize of the window they fill it to the bottom right.
const VIEW_X = 48, VIEW_Y = 32;

// Opens count chart views on page(i) as the shell page opens tabs, and waits
// until every page has loaded.
async function openCharts(instance, site, count, page = (i) => `/supply.html?view=${i}`) {
  site.loads.clear();
  const labels = Array.from({ length: count }, () => `chart-${randomUUID()}`);
  for (const [i, label] of labels.entries()) {
    const answer = await instance.invoke('open_chart', {
      label, url: site.url(page(i)), theme: 'dark', x: VIEW_X, y: VIEW_Y, width: 1280 - VIEW_X, height: 800 - VIEW_Y,
    });
    if (!answer.ok) throw new Error(`open_chart: ${answer.value}`);
  }
  try {
    await site.waitForLoads(count);
  } catch (error) {
    // What the program said of its views is the one account of a page that
    // never came.
    const views = await instance.request({ op: 'views' }).catch((e) => e.message);
    throw new Error(`${error.message}; the program's views: ${JSON.stringify(views)}; its output: ${instance.stderr}`);
  }
  return labels;
}

// As the shell page shows tabs: only the last view is visible.
async function showOnlyLast(instance, labels) {
  for (const label of labels.slice(0, -1)) {
    const answer = await instance.invoke('set_chart_visible', { label, visible: false });
    if (!answer.ok) throw new Error(`set_chart_visible: ${answer.value}`);
  }
}

// The program with count chart views on page(i), the shell page's own
// default tab closed once they are there (see memory.mjs), only the last
// view shown: {pids root, xid, stop}.
async function programWithViews(site, count, page) {
  const instance = await Instance.start(makeHome());
  try {
    const defaultTab = await defaultTabLabel(instance);
    const labels = await openCharts(instance, site, count, page);
    await closeDefaultTab(instance, defaultTab);
    await showOnlyLast(instance, labels);
    const { xid } = await instance.request({ op: 'window' });
    return { pid: instance.child.pid, xid, stop: () => instance.stop() };
  } catch (error) {
    await instance.stop();
    throw error;
  }
}

// The bare WebKitGTK program with the same views: {pid, xid, stop}.
async function floorWithViews(site, count, prefix) {
  site.loads.clear();
  const child = spawn(process.env.ORVELLE_VIEWS_FLOOR, [process.env.ORVELLE_DIST, String(count), site.url(prefix)],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
  };
  try {
    const xid = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (d) => {
        out += d;
        if (out.includes('\n')) resolve(Number(out.trim()));
      });
      child.on('exit', () => reject(new Error('the floor ended before its window was shown')));
    });
    await site.waitForLoads(count);
    return { pid: child.pid, xid, stop };
  } catch (error) {
    await stop();
    throw error;
  }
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

// Resizes the window and waits until the shown view (the last of count)
// has reported a paint at the size it then has; the time from the request
// to the report.
async function resizeUntilPainted(site, xid, count, width, height) {
  site.paints.length = 0;
  const view = String(count - 1);
  const start = performance.now();
  execFileSync('xdotool', ['windowsize', String(xid), String(width), String(height)]);
  const end = await site.waitForPaints((paints) => paints.some((p) => p.view === view &&
    p.width === width - VIEW_X && p.height === height - VIEW_Y));
  return end - start;
}

const spread = (values, digits) =>
  `min ${fixed(Math.min(...values), digits)}, median ${fixed(median(values), digits)}, max ${fixed(Math.max(...values), digits)}`;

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

  // 2. Resize until painted: the program with 20 views, the program with 1
  // and the floor with 20 take turns, a fresh process each, the order
  // rotated every cycle; resize i of a cycle pairs with resize i of the
  // floor in the same cycle.
  const CYCLES = 3, ROUNDS = 15, sizes = [[1240, 780], [1200, 760]];
  const resizePage = (i) => `/resize.html?view=${i}`;
  const relayoutKinds = [
    ['20 views', () => programWithViews(site, 20, resizePage), 20],
    ['1 view', () => programWithViews(site, 1, resizePage), 1],
    ['floor, 20 views', () => floorWithViews(site, 20, '/resize.html?view='), 20],
  ];
  const painted = Object.fromEntries(relayoutKinds.map(([name]) => [name, []]));
  for (let cycle = 0; cycle < (PARTS.includes('relayout') ? CYCLES : 0); cycle++) {
    for (let k = 0; k < relayoutKinds.length; k++) {
      const [name, make, count] = relayoutKinds[(k + cycle) % relayoutKinds.length];
      const subject = await make();
      try {
        await resizeUntilPainted(site, subject.xid, count, ...sizes[1]);  // warm-up
        for (let round = 0; round < ROUNDS; round++) {
          painted[name].push(await resizeUntilPainted(site, subject.xid, count, ...sizes[round % 2]));
        }
      } finally {
        await subject.stop();
      }
    }
  }
  if (painted['20 views'].length) {
    const ratios = (a, b) => painted[a].map((value, i) => value / painted[b][i]);
    console.log(`window resize until the shown chart view has painted at the new size, ${CYCLES} x ${ROUNDS} resizes (ms):`);
    for (const [name] of relayoutKinds) console.log(`  ${name.padEnd(16)} ${spread(painted[name], 1)}`);
    console.log(`  ratio 20 views / floor per resize: ${spread(ratios('20 views', 'floor, 20 views'), 2)}`);
    console.log(`  ratio 20 views / 1 view per resize: ${spread(ratios('20 views', '1 view'), 2)}`);
  }
} finally {
  await site.close();
}
