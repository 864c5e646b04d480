// What the benchmarks share: pairs of runs in alternating order, the spread
// of per-pair ratios, the machine's load beside them, and the memory of a
// whole process tree.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { sleep } from '../../tests/e2e/harness.mjs';

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

export const spread = (values, digits = 2) =>
  `min ${Math.min(...values).toFixed(digits)}, median ${median(values).toFixed(digits)}, max ${Math.max(...values).toFixed(digits)}`;

// The machine's load while the figures were taken: other work on it slows
// both sides of a pair alike, but the reader should know how busy it was.
export const loadAverage = () =>
  `load average ${os.loadavg().map((v) => v.toFixed(1)).join(' / ')} (1 / 5 / 15 min) on ${os.availableParallelism()} cores`;

// Runs `pairs` pairs of `ours` and `floor`, the order swapped every pair so
// that neither always runs first, and hands back both lists of results.
export async function inPairs(pairs, ours, floor) {
  const mine = [], bare = [];
  for (let i = 0; i < pairs; i++) {
    if (i % 2 === 0) {
      mine.push(await ours(i));
      bare.push(await floor(i));
    } else {
      bare.push(await floor(i));
      mine.push(await ours(i));
    }
  }
  return { mine, bare };
}

// The process and every process under it, by pid, with its name.
export function processTree(root) {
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

// Memory only this process holds: the pages it shares with others (the
// libraries, and what other engines on the machine map) do not move it.
export const ussKiB = (pid) => {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return ['Private_Clean', 'Private_Dirty'].reduce((sum, field) =>
      sum + Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup)[1]), 0);
  } catch { return 0; }  // ended meanwhile
};

// USS of the whole tree once the pages have settled, in all and by process
// name (the UI process, the network processes, the web processes). The
// engine keeps the last frame of a view that has been shown, about 3.5 MiB
// at this size, for some seconds after the view is hidden: the settling
// time lets that go, as it does in use.
export async function treeMemory(pid, settleMs = Number(process.env.BENCH_SETTLE_MS ?? 20000)) {
  await sleep(settleMs);
  const byName = {};
  let kib = 0;
  for (const { pid: member, name } of processTree(pid)) {
    const own = ussKiB(member);
    kib += own;
    byName[name] = byName[name] ?? { count: 0, kib: 0 };
    byName[name].count += 1;
    byName[name].kib += own;
  }
  return { kib, byName };
}

export const mib = (kib, digits = 1) => (kib / 1024).toFixed(digits);

export const breakdown = ({ byName }) => Object.entries(byName).sort((a, b) => b[1].kib - a[1].kib)
  .map(([name, { count, kib }]) => `${name} x${count} ${mib(kib)}`).join(', ');
