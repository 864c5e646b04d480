// A stand-in for the chart site on loopback: a few small pages with the
// features chart views deal with (colour variants, the site's theme setter,
// script-opened windows, links for history). Every request is logged with its
// Host header, so a test can prove that a page was never fetched.

import http from 'node:http';

export const CHART_COLOUR = '#2e6b4f';
export const LIGHT_COLOUR = '#f0e68c';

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
