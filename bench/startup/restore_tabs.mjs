// Start-up with restored tabs: time from process start until every restored
// chart view has loaded its page, beside the engine's floor doing the same
// work (restore_floor): a bare WebKitGTK program that shows the same shell
// page and at once makes the same chart views on the same pages one by one,
// the active tab's first and shown, the others hidden, as the program does.
// The chart stand-in serves every page in the private network namespace,
// and each page reports its load event to it. The two run in turns, the
// order swapped every pair; each pair gives one ratio, and their minimum,
// median and maximum are printed with the machine's load.
// Needs a test build (the control socket) under a virtual X server, run by
// restore_tabs.sh.
// Usage: ORVELLE_BIN=... ORVELLE_RESTORE_FLOOR=... ORVELLE_DIST=... node restore_tabs.mjs
//        [pairs, default 9] [tabs, default 20]

import fs from 'node:fs';
import { spawn } from 'node:child_process';

import { Instance, budget, sleep } from '../../tests/e2e/harness.mjs';
import { chartUrl, chartViews, restoringHome, startTabSite, storedTabs } from '../support/chart_tabs.mjs';
import { inPairs, loadAverage, spread } from '../support/figures.mjs';

const PAIRS = Number(process.argv[2] ?? 9);
const TABS = Number(process.argv[3] ?? 20);
const POLL_MS = 10;
const LIMIT_MS = 120000;

const site = await startTabSite();
const loadedPages = () => new Set(site.requests.filter((r) => r.path.startsWith('/loaded/')).map((r) => r.path)).size;

// Both sides wait alike: on the stand-in's record of loaded pages, polled.
// The limit only bounds a failure; it grows with the machine's load as the
// tests' limits do, looked at anew at each poll, so that a loaded machine
// gives a slower figure instead of none.
async function pagesLoaded(count) {
  const start = performance.now();
  while (loadedPages() < count) {
    if (performance.now() - start > budget(LIMIT_MS)) {
      throw new Error(`only ${loadedPages()} of ${count} chart pages loaded after ${((performance.now() - start) / 1000).toFixed(0)} s`);
    }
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
  const urls = Array.from({ length: TABS }, (_, i) => chartUrl(i));
  const start = performance.now();
  const child = spawn(process.env.ORVELLE_RESTORE_FLOOR, [process.env.ORVELLE_DIST, ...urls], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  try {
    await Promise.race([pagesLoaded(TABS), exited.then(() => { throw new Error('the floor ended before its pages loaded'); })]);
    return performance.now() - start;
  } finally {
    child.kill('SIGTERM');
    await exited;
  }
}

const home = await restoringHome(TABS);
try {
  // One warm-up run of each fills the engine's caches.
  await restoreRun(home);
  await floorRun();
  const { mine: restored, bare: floor } = await inPairs(PAIRS, () => restoreRun(home), floorRun);
  const ratios = restored.map((r, i) => r / floor[i]);
  console.log(`${TABS} restored tabs, start until every chart page has loaded, over ${PAIRS} pairs: ` +
    `restore ${spread(restored, 0)} ms; floor ${spread(floor, 0)} ms`);
  console.log(`ratio restore / floor per pair: ${spread(ratios, 2)}; ${loadAverage()}`);
} finally {
  fs.rmSync(home.root, { recursive: true, force: true });
  await site.close();
}
