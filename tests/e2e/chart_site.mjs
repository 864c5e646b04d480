// A stand-in for the chart site on loopback: a few small pages with the
// features chart views deal with (colour variants, the site's theme setter,
// script-opened windows, links for history). Every request is logged with its
// Host header, so a test can prove that a page was never fetched.

import http from 'node:http';

export const CHART_COLOUR = '#2e6b4f';
export const LIGHT_COLOUR = '#f0e68c';
export const SELECT_COUNT = 2000;

const page = (title, body, { background = CHART_COLOUR, script = '' } = {}) => `<!doctype html>
<html><head><meta charset="utf-8"><title>${title}</title>
<style>html,body{margin:0;height:100%;overflow:hidden;background:${background}}</style>
<script>${script}</script></head>
<body>${body}</body></html>`;

function pages(otherOrigin) {
  return {
    '/supply.html': page('supply', '<p>dark chart</p>'),
    '/supply_light.html': page('supply light', '<p>light chart</p>', { background: LIGHT_COLOUR }),
    // The site's own theme setter, as its start page defines it.
    '/theme.html': page('theme', '', {
      script: "window.themeCalls=[];window.ORV_THEME={set(t){window.themeCalls.push(t)}};",
    }),
    '/plain.html': page('plain', '<p>no theme setter</p>'),
    '/opener.html': page('opener', `
      <button id="same" onclick="window.open('/opened.html')">same host</button>
      <button id="other" onclick="window.open('${otherOrigin}/elsewhere.html')">other host</button>`),
    '/opened.html': page('opened', '<p>opened</p>'),
    '/elsewhere.html': page('elsewhere', '<p>must never load</p>'),
    '/history-a.html': page('history a', '<a id="next" href="/history-b.html">next</a>'),
    '/history-b.html': page('history b', '<p>second page</p>'),
    // Plain single-choice selects, as many as a long form of the site has and more.
    '/selects.html': page('selects', Array.from({ length: SELECT_COUNT },
      (_, i) => `<select name="s${i}"><option>a</option><option selected>b ${i}</option><option>c</option></select>`).join(''),
    { script: "addEventListener('load', () => { window.loadedAt = performance.now(); });" }),
    // A page that replaces DOM methods once its own script runs.
    '/overrides.html': page('overrides', '<p>replaced methods</p><select id="s"><option>a</option></select>', {
      script: 'document.getElementById = () => null; Document.prototype.getElementById = () => null;',
    }),
    // Links meant for a new window: Plotly's kind (SVG, xlink:href) and one without an address.
    '/links.html': page('links', `
      <svg width="600" height="120" xmlns:xlink="http://www.w3.org/1999/xlink">
        <a id="svg-link" target="_blank" xlink:href="/history-b.html"><text x="20" y="80" font-size="60" fill="#fff">chart link</text></a>
      </svg>
      <p><a id="no-address" target="_blank" style="font-size:60px;color:#fff">no address</a></p>`),
  };
}

// Starts the site on 127.0.0.1 with a free port. `origin` is the chart-host
// origin (http://localhost:PORT); `otherOrigin` reaches the same server under
// another host name (http://127.0.0.1:PORT).
export async function startChartSite() {
  const requests = [];
  let served = {};
  const server = http.createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    requests.push({ host: req.headers.host, path, method: req.method });
    const body = served[path];
    if (body === undefined) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' }).end(body);
  });
  server.keepAliveTimeout = 1000;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const origin = `http://localhost:${port}`;
  const otherOrigin = `http://127.0.0.1:${port}`;
  served = pages(otherOrigin);
  return {
    origin,
    otherOrigin,
    url: (path) => origin + path,
    requests,
    fetched: (path) => requests.filter((r) => r.path === path),
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// The chart site as the program knows it: HTTPS on port 443 of `localhost`,
// with the test CA's certificate. Only inside the private namespace of
// tests/support/isolated.sh can it take that port and be trusted; the PKI
// folder comes from ORVELLE_TEST_PKI (set by CTest).
//
// It serves the site's start page at "/" and "/index.html", and every
// catalogue-shaped chart page (/sennarix/<section>/<page>/<page>_light.html
// or _dark.html, and the framework page) generated on the fly, each painted
// in its variant's colour with its path as its title. Paths listed in
// `missing` answer 404 (the light-variant probe asks for them with HEAD).
export const SECURE_DARK_COLOUR = '#2e6b4f';
export const SECURE_LIGHT_COLOUR = '#f0e68c';
export const START_PAGE_COLOUR = '#3a4f8c';

const CHART_PAGE = /^\/(?:sennarix\/[a-z]+\/([A-Za-z0-9_]+)\/\1|framework\/framework_00\/framework_00)_(light|dark)\.html$/;

// An HTTPS server on the chart host's port with the test CA's certificate,
// for suites that answer every request themselves; `certificate: 'untrusted'`
// gives it a self-signed one that nothing trusts instead. `close()` drops open
// connections, so a page the test held back does not keep it waiting.
export async function startSecureServer(handler, { pki = process.env.ORVELLE_TEST_PKI, certificate = 'localhost' } = {}) {
  if (!pki) throw new Error('ORVELLE_TEST_PKI must name the test CA folder (run under tests/support/isolated.sh)');
  const https = await import('node:https');
  const fs = await import('node:fs');
  const server = https.createServer({
    cert: fs.readFileSync(`${pki}/${certificate}.pem`),
    key: fs.readFileSync(`${pki}/${certificate}-key.pem`),
  }, handler);
  server.keepAliveTimeout = 1000;
  // Both loopback addresses: "localhost" may resolve to either.
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen({ port: 443, host: '::', ipv6Only: false }, resolve);
  });
  return {
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// An HTTPS stand-in of the chart host that serves these pages (path to
// HTML, never cached) and counts what is asked for (`fetched(path)`).
// `/held.html` waits until the test releases it (`held`, oldest first; it
// then gets `/plain.html`'s page), and `nextHeld()` resolves when the next
// one comes; `routes` answer other paths their own way (path to (res) => ...).
export async function startPageServer(pages, routes = {}) {
  const requests = [];
  const held = [];
  let heldArrived = () => {};
  const page = (res, html) => res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' }).end(html);
  const server = await startSecureServer((req, res) => {
    const p = new URL(req.url, 'https://localhost').pathname;
    requests.push(p);
    if (p === '/held.html') {
      held.push(() => page(res, pages['/plain.html']));
      heldArrived();
    } else if (routes[p]) {
      routes[p](res);
    } else if (pages[p]) {
      page(res, pages[p]);
    } else {
      res.writeHead(404).end();
    }
  });
  return {
    held,
    fetched: (p) => requests.filter((r) => r === p).length,
    nextHeld: () => new Promise((resolve) => { heldArrived = resolve; }),
    close: async () => {
      for (const release of held.splice(0)) release();
      await server.close();
    },
  };
}

// `pages` adds or replaces pages by path: {path: html}. While `holding` is
// set, a request for one of the `held` paths waits in `held` (oldest first)
// until the test answers it by calling it.
export async function startSecureChartSite({ pki = process.env.ORVELLE_TEST_PKI, missing = [], pages = {}, held: heldPaths = [] } = {}) {
  const requests = [];
  const held = [];
  const site = { holding: false };
  const server = await startSecureServer((req, res) => {
    const path = new URL(req.url, 'https://x').pathname;
    requests.push({ host: req.headers.host, path, method: req.method });
    if (site.holding && heldPaths.includes(path)) {
      held.push(() => res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' }).end(pages[path]));
      return;
    }
    let body;
    if (Object.hasOwn(pages, path)) {
      body = pages[path];
    } else if (path === '/' || path === '/index.html') {
      body = page('All Charts', '<h1>start page</h1>', {
        background: START_PAGE_COLOUR,
        script: 'window.themeCalls=[];window.ORV_THEME={set(t){window.themeCalls.push(t)}};',
      });
    } else if (CHART_PAGE.test(path) && !missing.includes(path)) {
      const variant = CHART_PAGE.exec(path)[2];
      body = page(path, `<h1>${variant}</h1>`, { background: variant === 'light' ? SECURE_LIGHT_COLOUR : SECURE_DARK_COLOUR });
    }
    if (body === undefined) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' }).end(body);
  }, { pki });
  const origin = 'https://localhost';
  return Object.assign(site, {
    origin,
    url: (path) => origin + path,
    requests,
    held,
    fetched: (path) => requests.filter((r) => r.path === path && r.method === 'GET'),
    close: async () => {
      for (const answer of held.splice(0)) answer();
      await server.close();
    },
  });
}
