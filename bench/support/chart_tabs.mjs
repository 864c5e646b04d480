// Chart tabs as a user keeps them, for the benchmarks that start the program
// with stored tabs: pages of the chart stand-in (served over HTTPS on the
// chart host in a private network namespace) that report their load and
// each time they are shown again, and a profile whose shell page has the
// tabs stored.

import { randomUUID } from 'node:crypto';

import { Instance, makeHome, storeRecords } from '../../tests/e2e/harness.mjs';
import { startSecureChartSite } from '../../tests/e2e/chart_site.mjs';

const HOST = process.env.ORVELLE_CHART_HOST ?? 'localhost';
const SECTIONS = ['pricing/pricing_mayermultiple', 'supply/circulating', 'mining/hashprice', 'technical/technical_macd'];
const pathOf = (section) => {
  const page = section.split('/')[1];
  return `/sennarix/${section}/${page}/${page}_dark.html`;
};

// The address of tab i.
export const chartUrl = (i) => `https://${HOST}${pathOf(SECTIONS[i % SECTIONS.length])}?tab=${i}`;

// Each chart page, and the site's start page, tells the stand-in once it has
// loaded (a request for /loaded/<tab>) and each time it is shown again, once
// its first frame since has been produced (/shown/<tab>?n=<count>).
const reporting = (title) => `<!doctype html>
<html><head><meta charset="utf-8"><title>${title}</title>
<style>html,body{margin:0;height:100%;background:#2e6b4f;color:#eee}</style>
<script>
const tab = new URLSearchParams(location.search).get('tab') ?? 'start';
let shown = 0;
addEventListener('load', () => fetch('/loaded/' + tab, { cache: 'no-store' }));
document.addEventListener('visibilitychange', () => {
  if (document.hidden) return;
  const n = ++shown;
  requestAnimationFrame(() => requestAnimationFrame(() => fetch('/shown/' + tab + '?n=' + n, { cache: 'no-store' })));
});
</script>
</head><body><h1>${title}</h1></body></html>`;

export const startTabSite = () =>
  startSecureChartSite({ pages: Object.fromEntries([...SECTIONS.map((s) => [pathOf(s), reporting(s)]), ['/', reporting('All Charts')]]) });

const chartViews = async (instance) =>
  (await instance.request({ op: 'views' })).filter((v) => v.label.startsWith('chart-')).length;
export const storedTabs = (instance) => instance.eval("return JSON.parse(localStorage.getItem('tabs') || '[]').length");

// A profile whose shell page has `count` tabs stored.
export async function restoringHome(count) {
  const home = makeHome();
  const instance = await Instance.start(home);
  // The page stores its own default tab once start-up has opened it; the
  // stored list goes in after that, or start-up would write over it.
  await instance.waitFor(async () => (await chartViews(instance)) > 0 && (await storedTabs(instance)) > 0, 'the default tab');
  const tabs = Array.from({ length: count }, (_, i) => ({ url: chartUrl(i), label: `chart-${randomUUID()}`, title: `Tab ${i + 1}` }));
  await storeRecords(instance, [['tabs', JSON.stringify(tabs)]]);
  await instance.request({ op: 'close', label: 'main' });
  await instance.exited;
  return home;
}

export { chartViews };
