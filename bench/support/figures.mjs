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

// The same memory by what it is mapped from: a library or executable by its
// file name, or the kernel's name for the heap, the stacks and anonymous
// memory. It tells which library or which kind of memory a difference
// between two programs lies in.
export const ussByMapping = (pid) => {
  const byMapping = {};
  let text;
  try { text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8'); } catch { return byMapping; }  // ended meanwhile
  let current = null;
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      current = head[1] ? path.basename(head[1]) : '[anonymous]';
      continue;
    }
    const field = /^(?:Private_Clean|Private_Dirty):\s+(\d+) kB/.exec(line);
    if (field && current) byMapping[current] = (byMapping[current] ?? 0) + Number(field[1]);
  }
  return byMapping;
};

// USS of the whole tree once the pages have settled, in all and by process
// name (the UI process, the network processes, the web processes), and by
// role and mapping (the root process is the role "UI", the engine's by their
// name). The engine keeps the last frame of a view that has been shown,
// about 3.5 MiB at this size, for some seconds after the view is hidden: the
// settling time lets that go, as it does in use.
export async function treeMemory(pid, settleMs = Number(process.env.BENCH_SETTLE_MS ?? 20000)) {
  await sleep(settleMs);
  const byName = {}, byRole = {};
  let kib = 0;
  for (const { pid: member, name } of processTree(pid)) {
    const own = ussKiB(member);
    kib += own;
    byName[name] = byName[name] ?? { count: 0, kib: 0 };
    byName[name].count += 1;
    byName[name].kib += own;
    const role = member === pid ? 'UI' : name;
    byRole[role] = byRole[role] ?? {};
    for (const [mapping, used] of Object.entries(ussByMapping(member))) {
      // The two programs' executables are told apart by role, not by name.
      const key = member === pid && mapping === name ? '(executable)' : mapping;
      byRole[role][key] = (byRole[role][key] ?? 0) + used;
    }
  }
  return { kib, byName, byRole };
}

// Calls visit(role, mapping, a's KiB, b's KiB) for every mapping of every
// role that either of two treeMemory results holds.
function eachMapping(a, b, visit) {
  for (const role of new Set([...Object.keys(a.byRole), ...Object.keys(b.byRole)])) {
    const left = a.byRole[role] ?? {}, right = b.byRole[role] ?? {};
    for (const mapping of new Set([...Object.keys(left), ...Object.keys(right)]))
      visit(role, mapping, left[mapping] ?? 0, right[mapping] ?? 0);
  }
}

// What a tree's memory grew by between two treeMemory results, by role and
// mapping, in KiB per step of `steps` (a view, say).
export function growth(before, after, steps) {
  const byRole = {};
  eachMapping(before, after, (role, mapping, from, to) => {
    byRole[role] = byRole[role] ?? {};
    byRole[role][mapping] = (to - from) / steps;
  });
  return { byRole };
}

// Where one tree holds more memory than another, averaged over pairs of
// treeMemory (or growth) results: every role's mappings whose mean
// difference is at least `least` KiB either way, the largest first, in MiB.
export function differences(pairs, least = 256, digits = 2) {
  const sums = {};
  for (const [mine, bare] of pairs) {
    eachMapping(mine, bare, (role, mapping, ours, floor) => {
      const key = `${role}: ${mapping}`;
      sums[key] = (sums[key] ?? 0) + ours - floor;
    });
  }
  return Object.entries(sums).map(([key, sum]) => [key, sum / pairs.length])
    .filter(([, kib]) => Math.abs(kib) >= least).sort((a, b) => b[1] - a[1])
    .map(([key, kib]) => `${key} ${kib > 0 ? '+' : ''}${mib(kib, digits)}`).join(', ');
}

export const mib = (kib, digits = 1) => (kib / 1024).toFixed(digits);

export const breakdown = ({ byName }) => Object.entries(byName).sort((a, b) => b[1].kib - a[1].kib)
  .map(([name, { count, kib }]) => `${name} x${count} ${mib(kib)}`).join(', ');
