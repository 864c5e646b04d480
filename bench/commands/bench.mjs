// Command-bridge benchmark on a test build under a virtual X server:
//  1. the round trip of a cheap command (set_chart_bounds) from the page's
//     promise to its resolution, beside the engine's floor: a script message
//     to the test build's "orvelle-echo" handler, which answers at once; in
//     wall time as the page sees it and in CPU time of the UI thread;
//  2. the time the program takes to relay out 50 chart views on a resize;
//  3. the memory (PSS) of the chart views' web processes with 1 and 10 views.
// Usage: ORVELLE_BIN=... node bench.mjs [calls per kind, default 2000]
//        [parts, default round-trip,relayout,memory]

import fs from 'node:fs';
import { randomUUID } from 'node:crypto';

import { Instance, makeHome, sleep } from '../../tests/e2e/harness.mjs';
import { startChartSite } from '../../tests/e2e/chart_site.mjs';

const CALLS = Number(process.argv[2] ?? 2000);
const PARTS = (process.argv[3] ?? 'round-trip,relayout,memory').split(',');
const BLOCK = 100;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const fixed = (value, digits = 3) => value.toFixed(digits);

async function openCharts(instance, site, count, pathname = '/supply.html') {
  const labels = Array.from({ length: count }, () => `chart-${randomUUID()}`);
  for (const [i, label] of labels.entries()) {
    const answer = await instance.invoke('open_chart', {
      label, url: site.url(pathname), theme: 'dark', x: 48 + i, y: 32 + i, width: 800, height: 600,
    });
    if (!answer.ok) throw new Error(`open_chart: ${answer.value}`);
  }
  for (const label of labels) {
    await instance.waitFor(async () => {
      try {
        return await instance.eval(`return document.readyState === 'complete' && location.pathname === '${pathname}'`, label);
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

function childWebProcesses(pid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (ppid === pid && cmdline.includes('WebKitWebProcess')) found.push(Number(entry));
    } catch { /* the process ended meanwhile */ }
  }
  return found;
}

const pssKiB = (pid) => Number(/^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);

// PSS of the web processes that appeared after the shell's own, once the
// pages have settled.
async function chartMemory(instance, shellProcesses) {
  await sleep(3000);
  const processes = childWebProcesses(instance.child.pid).filter((p) => !shellProcesses.includes(p));
  return { processes: processes.length, kib: processes.reduce((sum, p) => sum + pssKiB(p), 0) };
}

const site = await startChartSite();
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

  // 2. Relayout with 50 chart views.
  let instance;
  if (PARTS.includes('relayout')) {
  instance = await Instance.start(makeHome());
  try {
    await openCharts(instance, site, 50);
    const timing = await instance.request({ op: 'time_window_event', width: 1280, height: 800, repeat: 200 });
    const relayout = median(timing.relayout_ms);
    const layout = median(timing.layout_ms);
    console.log(`relayout of 50 chart views, median of 200 (ms): ${fixed(relayout)} (target <= 16.7); ` +
      `with the window's layout of the views that follows: ${fixed(relayout + layout)}`);
  } finally {
    await instance.stop();
  }
  }

  // 3. Memory, in fresh instances: as the program runs, and with the
  // engine's compositing turned off, which shows what the compositing costs.
  const memoryRuns = PARTS.includes('memory')
    ? [['default rendering', {}], ['compositing off', { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }]] : [];
  for (const [title, env] of memoryRuns) {
    instance = await Instance.start(makeHome(), { env });
    try {
      const shellProcesses = childWebProcesses(instance.child.pid);
      await openCharts(instance, site, 1);
      const one = await chartMemory(instance, shellProcesses);
      const more = await openCharts(instance, site, 9);
      // As the shell page shows tabs: only the active tab's view is visible.
      const views = await instance.request({ op: 'views' });
      for (const { label } of views.filter((v) => v.label.startsWith('chart-') && v.label !== more.at(-1))) {
        await instance.invoke('set_chart_visible', { label, visible: false });
      }
      const ten = await chartMemory(instance, shellProcesses);
      const mib = (kib) => fixed(kib / 1024, 1);
      console.log(`chart web processes' PSS, ${title}: 1 view ${mib(one.kib)} MiB in ${one.processes} process(es), ` +
        `10 views ${mib(ten.kib)} MiB in ${ten.processes} process(es), ratio ${fixed(ten.kib / one.kib, 2)} (target <= 2)`);
    } finally {
      await instance.stop();
    }
  }
} finally {
  await site.close();
}
