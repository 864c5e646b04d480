// Tab switching: with TABS stored tabs restored, the time from a Ctrl+Tab
// (xdotool, under a window manager) until the next tab's page has produced
// its first frame since it was shown, beside the engine's floor doing the
// same work (switch_floor): a bare WebKitGTK program with the same views on
// the same pages that hides the view shown and shows the next on Ctrl+Tab.
// Each page tells the chart stand-in when it is shown again. The program
// and the floor take turns, a fresh process each, the order swapped every
// cycle; switch i of a cycle pairs with switch i of the floor in the same
// cycle, and the per-pair ratios' minimum, median and maximum are printed
// with the machine's load.
// Needs a test build (the control socket) under a virtual X server and in a
// private network namespace, run by run.sh.
// Usage: ORVELLE_BIN=... ORVELLE_SWITCH_FLOOR=... ORVELLE_DIST=... node switch.mjs
//        [cycles, default 4] [switches per cycle, default 15] [tabs, default 20]

import fs from 'node:fs';
import { spawn } from 'node:child_process';

import { Instance, budget, startWindowManager, xdotool } from '../../tests/e2e/harness.mjs';
import { chartUrl, chartViews, restoringHome, startTabSite, storedTabs } from '../support/chart_tabs.mjs';
import { loadAverage, spread } from '../support/figures.mjs';

const CYCLES = Number(process.argv[2] ?? 4);
const SWITCHES = Number(process.argv[3] ?? 15);
const TABS = Number(process.argv[4] ?? 20);

const site = await startTabSite();
const reports = (prefix) => site.requests.filter((r) => r.path.startsWith(prefix));
const loadedPages = () => new Set(reports('/loaded/').map((r) => r.path)).size;

// Resolves once `done()` holds, looking each millisecond; the time it held.
// The limit grows with the machine's load, as the tests' limits do.
async function until(done, what, timeout = 120000) {
  const start = performance.now();
  for (;;) {
    if (done()) return performance.now();
    if (performance.now() - start > budget(timeout)) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
}

// Presses Ctrl+Tab in the focused window and times it until a page other
// than the one shown last reports that it is shown.
async function switchOnce(settled) {
  const before = reports('/shown/').length;
  const start = performance.now();
  xdotool('key', '--clearmodifiers', 'ctrl+Tab');
  const end = await until(() => reports('/shown/').length > before, 'the next tab to be shown');
  await settled();
  return end - start;
}

// The program with the tabs restored: each switch, then until it shows one
// chart view again, so the next switch starts from rest.
async function programSwitches(home) {
  site.requests.length = 0;
  const instance = await Instance.start(home);
  try {
    await until(() => loadedPages() >= TABS, `all ${TABS} pages to load`);
    await instance.waitFor(async () => (await storedTabs(instance)) === TABS && (await chartViews(instance)) === TABS,
      'the tabs to be restored');
    const { xid } = await instance.placedWindow();
    xdotool('windowactivate', '--sync', xid);
    const oneShown = () => instance.waitFor(async () =>
      (await instance.request({ op: 'views' })).filter((v) => v.label.startsWith('chart-') && v.visible).length === 1,
    'one chart view to be shown');
    await switchOnce(oneShown);  // warm-up
    const times = [];
    for (let i = 0; i < SWITCHES; i++) times.push(await switchOnce(oneShown));
    return times;
  } finally {
    await instance.stop();
  }
}

async function floorSwitches() {
  site.requests.length = 0;
  const urls = Array.from({ length: TABS }, (_, i) => chartUrl(i));
  const child = spawn(process.env.ORVELLE_SWITCH_FLOOR, [process.env.ORVELLE_DIST, ...urls], { stdio: ['ignore', 'pipe', 'ignore'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  try {
    const xid = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (d) => {
        out += d;
        if (out.includes('\n')) resolve(Number(out.trim()));
      });
      child.on('exit', () => reject(new Error('the floor ended before its window was shown')));
    });
    await until(() => loadedPages() >= TABS, `all ${TABS} pages to load`);
    xdotool('windowactivate', '--sync', xid);
    const nothing = async () => {};
    await switchOnce(nothing);  // warm-up
    const times = [];
    for (let i = 0; i < SWITCHES; i++) times.push(await switchOnce(nothing));
    return times;
  } finally {
    child.kill('SIGTERM');
    await exited;
  }
}

const wm = await startWindowManager();
const home = await restoringHome(TABS);
try {
  const program = [], floor = [], ratios = [];
  for (let cycle = 0; cycle < CYCLES; cycle++) {
    let ours, bare;
    if (cycle % 2 === 0) {
      ours = await programSwitches(home);
      bare = await floorSwitches();
    } else {
      bare = await floorSwitches();
      ours = await programSwitches(home);
    }
    program.push(...ours);
    floor.push(...bare);
    ratios.push(...ours.map((t, i) => t / bare[i]));
  }
  console.log(`Ctrl+Tab until the next tab is shown, ${TABS} tabs, ${CYCLES} x ${SWITCHES} switches: ` +
    `program ${spread(program, 1)} ms; floor ${spread(floor, 1)} ms`);
  console.log(`ratio program / floor per switch: ${spread(ratios, 2)}; ${loadAverage()}`);
} finally {
  fs.rmSync(home.root, { recursive: true, force: true });
  await wm.stop();
  await site.close();
}
