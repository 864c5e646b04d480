// Memory benchmark on a test build under a virtual X server: the USS of the
// program's whole process tree (UI, network and web processes) with chart
// views open as the shell page opens tabs, beside a bare WebKitGTK program
// with the same views on the same pages (views_floor):
//  - tabs: both with TABS views, in pairs, the order swapped every pair;
//    the ratio per pair;
//  - growth: both with FEW and with MANY views in each pair, so each side's
//    growth per view (MiB per tab from FEW to MANY); the ratio of the
//    program's growth to the floor's per pair, and the ratio at MANY views.
// Each figure is the minimum, median and maximum over the pairs, printed with
// the machine's load. Beside them, where the difference lies: the mean
// difference between the two sides by process and mapping (a library, the
// executable, the heap, anonymous memory), for the memory with TABS views
// and for the growth per view.
// Usage: ORVELLE_BIN=... ORVELLE_VIEWS_FLOOR=... ORVELLE_DIST=... node memory.mjs
//        [parts, default tabs,growth] [pairs, default 5]
// Environment: BENCH_TABS (20), BENCH_FEW (10), BENCH_MANY (100), BENCH_SETTLE_MS (20000),
// BENCH_HIDE (loaded): when the program's views but the last are hidden:
//  - loaded: once every page has loaded, as when the user opens tabs one by
//    one, each shown until the next comes;
//  - made: each made hidden, before its page has come, as the shell page
//    restores stored tabs.

import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';

import { Instance, closeDefaultTab, defaultTabLabel, makeHome } from '../../tests/e2e/harness.mjs';
import { startBenchSite } from '../commands/site.mjs';
import { breakdown, differences, growth, inPairs, loadAverage, mib, spread, treeMemory } from '../support/figures.mjs';

const PARTS = (process.argv[2] ?? 'tabs,growth').split(',');
const PAIRS = Number(process.argv[3] ?? 5);
const TABS = Number(process.env.BENCH_TABS ?? 20);
const FEW = Number(process.env.BENCH_FEW ?? 10);
const MANY = Number(process.env.BENCH_MANY ?? 100);
const HIDE = process.env.BENCH_HIDE ?? 'loaded';
if (!['loaded', 'made'].includes(HIDE)) throw new Error(`BENCH_HIDE must be loaded or made, not ${HIDE}`);
const VIEW_X = 48, VIEW_Y = 32;
const page = (i) => `/supply.html?view=${i}`;

// The program with count chart views, opened as the shell page opens tabs
// (the page's own default tab closed once they are there), only the last one
// shown (the others hidden as BENCH_HIDE says); its tree's memory once
// settled. The views join the default tab's web process: closed before they
// came, that process could stay on beside theirs, page-less, which a user
// who keeps a tab open never pays and the floor never does.
async function program(site, count) {
  const instance = await Instance.start(makeHome());
  try {
    const defaultTab = await defaultTabLabel(instance);
    site.loads.clear();
    const labels = Array.from({ length: count }, () => `chart-${randomUUID()}`);
    const hide = async (label) => {
      const answer = await instance.invoke('set_chart_visible', { label, visible: false });
      if (!answer.ok) throw new Error(`set_chart_visible: ${answer.value}`);
    };
    for (const [i, label] of labels.entries()) {
      const answer = await instance.invoke('open_chart', {
        label, url: site.url(page(i)), theme: 'dark', x: VIEW_X, y: VIEW_Y, width: 1280 - VIEW_X, height: 800 - VIEW_Y,
        visible: HIDE === 'loaded' || i === count - 1,
      });
      if (!answer.ok) throw new Error(`open_chart: ${answer.value}`);
    }
    await site.waitForLoads(count, 600000);
    await closeDefaultTab(instance, defaultTab);
    if (HIDE === 'loaded') for (const label of labels.slice(0, -1)) await hide(label);
    return await treeMemory(instance.child.pid);
  } finally {
    await instance.stop();
  }
}

// The bare program with the same views on the same pages, the last shown.
async function floor(site, count) {
  site.loads.clear();
  const child = spawn(process.env.ORVELLE_VIEWS_FLOOR, [process.env.ORVELLE_DIST, String(count), site.url('/supply.html?view=')],
    { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  try {
    await Promise.race([site.waitForLoads(count, 600000), exited.then(() => { throw new Error('the floor ended before its pages loaded'); })]);
    return await treeMemory(child.pid);
  } finally {
    child.kill('SIGTERM');
    await exited;
  }
}

const site = await startBenchSite();
try {
  if (PARTS.includes('tabs')) {
    const { mine, bare } = await inPairs(PAIRS, () => program(site, TABS), () => floor(site, TABS));
    const ratios = mine.map((m, i) => m.kib / bare[i].kib);
    console.log(`memory (USS, whole process tree), ${TABS} chart views, one shown (the others hidden once ${HIDE}), ` +
      `over ${PAIRS} pairs: ` +
      `program ${spread(mine.map((m) => m.kib / 1024), 1)} MiB, floor ${spread(bare.map((b) => b.kib / 1024), 1)} MiB`);
    console.log(`  ratio program / floor per pair: ${spread(ratios, 3)}; ${loadAverage()}`);
    // Every pair's processes, so that an odd one out shows which process it came from.
    mine.forEach((m, i) => console.log(`  pair ${i + 1}, program (MiB): ${breakdown(m)}; floor: ${breakdown(bare[i])}`));
    console.log(`  where the program holds more or less than the floor, mean over the pairs (MiB): ` +
      differences(mine.map((m, i) => [m, bare[i]])));
  }
  if (PARTS.includes('growth')) {
    const both = (make) => async () => ({ few: await make(site, FEW), many: await make(site, MANY) });
    const { mine, bare } = await inPairs(PAIRS, both(program), both(floor));
    const slope = ({ few, many }) => (many.kib - few.kib) / 1024 / (MANY - FEW);
    const slopes = mine.map(slope), floorSlopes = bare.map(slope);
    console.log(`memory growth per chart view from ${FEW} to ${MANY} views (hidden once ${HIDE}), over ${PAIRS} pairs: ` +
      `program ${spread(slopes, 3)} MiB per view, floor ${spread(floorSlopes, 3)} MiB per view`);
    console.log(`  ratio of the growths per pair: ${spread(slopes.map((s, i) => s / floorSlopes[i]), 2)}; ` +
      `ratio at ${MANY} views: ${spread(mine.map((m, i) => m.many.kib / bare[i].many.kib), 3)}; ${loadAverage()}`);
    mine.forEach((m, i) => console.log(`  pair ${i + 1} at ${MANY}, program ${mib(m.many.kib)} MiB (${breakdown(m.many)}); ` +
      `floor ${mib(bare[i].many.kib)} MiB (${breakdown(bare[i].many)})`));
    const perView = ({ few, many }) => growth(few, many, MANY - FEW);
    console.log(`  where the program grows more or less per view than the floor, mean over the pairs (MiB per view): ` +
      differences(mine.map((m, i) => [perView(m), perView(bare[i])]), 8, 3));
  }
} finally {
  await site.close();
}
