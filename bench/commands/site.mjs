// The benchmark's own stand-in for the chart site, served over HTTPS on the
// chart host in the private network namespace (run under
// tests/support/isolated.sh): a plain chart page, and one that reports each
// new size it has painted at. Both report their load. A report is a request
// to /painted or /loaded, so the benchmark waits on the server's log instead
// of asking each page in turn, and it works alike for the program and for a
// bare WebKitGTK floor.
//
// The shell page's default tab shows the chart host's start page: the
// benchmark's pages are on that one site, so the engine keeps them all in
// the process the default tab started, as it does for a user's tabs. On a
// site of their own (another scheme or port) the views would move to other
// processes, or leave one behind page-less, as timing has it.

import { startSecureServer } from '../../tests/e2e/chart_site.mjs';
import { budget } from '../../tests/e2e/harness.mjs';

// Calls `expired` once `timeout` has passed, a limit that grows with the
// machine's load as the tests' limits do, looked at anew when it runs out;
// hands back the function that cancels it.
function limit(timeout, expired) {
  const start = performance.now();
  let timer;
  const arm = () => {
    const left = budget(timeout) - (performance.now() - start);
    if (left <= 0) expired();
    else timer = setTimeout(arm, left);
  };
  arm();
  return () => clearTimeout(timer);
}

const reportLoad = `
  addEventListener('load', () => fetch('/loaded?view=' + new URLSearchParams(location.search).get('view'), { cache: 'no-store' }));
`;

const page = (title, script = '') => `<!doctype html>
<html><head><meta charset="utf-8"><title>${title}</title>
<style>html,body{margin:0;height:100%;overflow:hidden;background:#2e6b4f}</style>
<script>${reportLoad}${script}</script></head>
<body><p>${title}</p></body></html>`;

// The page's size changes between two frames; the second animation frame
// after the resize event comes once the frame at the new size was produced.
const reportPaints = `
  const view = new URLSearchParams(location.search).get('view');
  const report = () => requestAnimationFrame(() => requestAnimationFrame(() => {
    fetch('/painted?view=' + view + '&width=' + innerWidth + '&height=' + innerHeight, { cache: 'no-store' });
  }));
  addEventListener('resize', report);
`;

const PAGES = {
  // The default tab's page reports nothing: it is not one of the benchmark's views.
  '/': '<!doctype html><html><head><meta charset="utf-8"><title>start</title></head><body></body></html>',
  '/supply.html': page('supply'),
  '/resize.html': page('resize', reportPaints),
};

export async function startBenchSite() {
  const paints = [];
  const loads = new Set();
  const waiters = new Set();
  const server = await startSecureServer((req, res) => {
    const url = new URL(req.url, 'https://x');
    if (url.pathname === '/loaded') {
      loads.add(url.searchParams.get('view'));
      for (const waiter of waiters) waiter();
      res.writeHead(204, { 'cache-control': 'no-store' }).end();
      return;
    }
    if (url.pathname === '/painted') {
      const at = performance.now();
      paints.push({ at, view: url.searchParams.get('view'),
        width: Number(url.searchParams.get('width')), height: Number(url.searchParams.get('height')) });
      for (const waiter of waiters) waiter();
      res.writeHead(204, { 'cache-control': 'no-store' }).end();
      return;
    }
    const body = PAGES[url.pathname];
    if (body === undefined) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' }).end(body);
  });
  const origin = `https://${process.env.ORVELLE_CHART_HOST ?? 'localhost'}`;
  return {
    url: (path) => origin + path,
    paints,
    loads,
    // Resolves once pages with this many different views have loaded since
    // loads was last cleared.
    waitForLoads(count, timeout = 120000) {
      let waiter;
      return new Promise((resolve, reject) => {
        const cancel = limit(timeout, () => { waiters.delete(waiter); reject(new Error(`only ${loads.size} of ${count} pages loaded`)); });
        waiter = () => {
          if (loads.size < count) return;
          cancel();
          waiters.delete(waiter);
          resolve();
        };
        waiters.add(waiter);
        waiter();
      });
    },
    // Resolves with the time of the report that completes `done(paints)`.
    async waitForPaints(done, timeout = 60000) {
      let waiter;
      const finished = new Promise((resolve, reject) => {
        const cancel = limit(timeout, () => { waiters.delete(waiter); reject(new Error('pages never reported')); });
        waiter = () => {
          if (!done(paints)) return;
          cancel();
          waiters.delete(waiter);
          resolve(paints.at(-1).at);
        };
        waiters.add(waiter);
        waiter();
      });
      return finished;
    },
    close: server.close,
  };
}
