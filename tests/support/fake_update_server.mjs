// A stand-in for the update server, for process and end-to-end tests.
//
// In a test (node:test):
//   import { startFakeUpdateServer } from '../support/fake_update_server.mjs';
//   const server = await startFakeUpdateServer({ port: 18787 });   // 0: any free port
//   server.heartbeat({ updateAvailable: false });                   // JSON answer, status 200
//   server.heartbeat({ status: 404, contentType: 'text/plain', body: 'not found' });
//   server.route('POST', '/api/client/update-status', { status: 204 });
//   server.serveFile('/files/update.msi', bytes);                  // GET with Range support
//   await server.waitForRequests((r) => r.path === '/api/client/update-status');
//   server.requests   // every request, in order: method, path, headers, body (Buffer), text, json,
//                     // time (arrival, ms) and, once the exchange is over, ended (ms)
//   await server.close();
//
// An answer is an object (or a function of the request returning one):
//   status (200), reason, headers ({}), contentType, body (string | Buffer |
//   any other value, sent as compact JSON), and the faults:
//   refuse: true         close the connection without answering
//   stall: 'head'        accept and read the request, never answer
//   stall: 'body'        send the head (with the full Content-Length) and stop
//   cut: N               send the head and the first N body bytes, then close
//   delayMs: N           wait N ms before the head
// The server also stops accepting altogether with pauseListening() (the
// port then refuses connections) until resumeListening().
//
// The update server's port is fixed in test builds (127.0.0.1:18787), so a
// test that uses it runs under tests/support/isolated.sh, each in a network
// namespace of its own. The server closes itself after `lifetimeMs` (default
// 120 s) so a test that forgets it never hangs the run, and stalled
// connections end with it.
//
// From a shell: node tests/support/fake_update_server.mjs [--port N] [--script FILE]
// where FILE holds {"routes": [{"method": "POST", "path": "...", "answer": {...}}]};
// it prints "listening ORIGIN" and then one JSON line per request.

import http from 'node:http';
import fs from 'node:fs';

export const HEARTBEAT = '/api/client/heartbeat';
export const UPDATE_STATUS = '/api/client/update-status';
export const UNINSTALL = '/api/client/uninstall';

const MAX_REQUEST_BODY = 1024 * 1024;
const MAX_RECORDED = 10000;

function bodyBytes(answer) {
  const { body } = answer;
  if (body === undefined) return Buffer.alloc(0);
  if (Buffer.isBuffer(body)) return body;
  if (typeof body === 'string') return Buffer.from(body, 'utf8');
  return Buffer.from(JSON.stringify(body), 'utf8');
}

function defaultContentType(answer) {
  if (answer.contentType !== undefined) return answer.contentType;
  if (answer.body === undefined || Buffer.isBuffer(answer.body) || typeof answer.body === 'string') return null;
  return 'application/json';
}

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a length; null when absent
// or unsatisfiable (the caller tells the two apart by the header).
export function parseRange(header, length) {
  const match = /^bytes=(\d*)-(\d*)$/.exec(header ?? '');
  if (!match || (match[1] === '' && match[2] === '')) return null;
  let start, end;
  if (match[1] === '') {
    const suffix = Number(match[2]);
    if (suffix === 0) return null;
    start = Math.max(0, length - suffix);
    end = length - 1;
  } else {
    start = Number(match[1]);
    end = match[2] === '' ? length - 1 : Math.min(Number(match[2]), length - 1);
  }
  if (start >= length || start > end) return null;
  return { start, end };
}

export async function startFakeUpdateServer({ port = 0, host = '127.0.0.1', lifetimeMs = 120000 } = {}) {
  const routes = new Map();
  const requests = [];
  const waiters = new Set();
  const sockets = new Set();

  const record = (entry) => {
    if (requests.length < MAX_RECORDED) requests.push(entry);
    for (const waiter of waiters) waiter();
  };

  function fileAnswer(file, request) {
    const { bytes, options } = file;
    const headers = { 'Content-Type': options.contentType ?? 'application/octet-stream', 'Accept-Ranges': 'bytes' };
    const rangeHeader = request.headers.range;
    if (rangeHeader === undefined || options.ignoreRanges) return { status: 200, headers, body: bytes };
    const range = parseRange(rangeHeader, bytes.length);
    if (!range) return { status: 416, headers: { ...headers, 'Content-Range': `bytes */${bytes.length}` } };
    return {
      status: 206,
      headers: { ...headers, 'Content-Range': `bytes ${range.start}-${range.end}/${bytes.length}` },
      body: bytes.subarray(range.start, range.end + 1),
    };
  }

  function findAnswer(request) {
    const route = routes.get(`${request.method} ${request.path}`) ?? routes.get(`* ${request.path}`);
    if (route === undefined) return { status: 404, contentType: 'text/plain', body: `no scripted answer for ${request.method} ${request.path}` };
    if (route.file) return fileAnswer(route.file, request);
    return typeof route.answer === 'function' ? route.answer(request) : route.answer;
  }

  async function respond(req, res, answer) {
    if (answer.refuse) {
      req.socket.destroy();
      return;
    }
    if (answer.delayMs) await new Promise((resolve) => setTimeout(resolve, answer.delayMs));
    if (answer.stall === 'head') return;  // the connection ends when the server closes
    const bytes = bodyBytes(answer);
    const headers = { ...(answer.headers ?? {}) };
    const type = defaultContentType(answer);
    if (type !== null && !Object.keys(headers).some((k) => k.toLowerCase() === 'content-type')) headers['Content-Type'] = type;
    if (!Object.keys(headers).some((k) => k.toLowerCase() === 'content-length')) headers['Content-Length'] = bytes.length;
    res.writeHead(answer.status ?? 200, answer.reason ?? http.STATUS_CODES[answer.status ?? 200] ?? 'Scripted', headers);
    if (answer.stall === 'body') {
      res.flushHeaders();
      return;
    }
    if (answer.cut !== undefined) {
      res.write(bytes.subarray(0, answer.cut), () => req.socket.destroy());
      return;
    }
    res.end(req.method === 'HEAD' ? undefined : bytes);
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_REQUEST_BODY) req.socket.destroy();
      else chunks.push(chunk);
    });
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const text = body.toString('utf8');
      let json;
      try { json = text === '' ? undefined : JSON.parse(text); } catch { json = undefined; }
      const path = req.url.split('?')[0];
      const entry = { method: req.method, path, url: req.url, headers: req.headers, rawHeaders: req.rawHeaders, body, text, json, time: Date.now() };
      // Answered, or given up by either side.
      res.on('close', () => {
        entry.ended = Date.now();
        for (const waiter of waiters) waiter();
      });
      record(entry);
      let answer;
      try {
        answer = findAnswer(entry);
      } catch (error) {
        answer = { status: 500, contentType: 'text/plain', body: `the test's answer threw: ${error.message}` };
      }
      respond(req, res, answer).catch(() => req.socket.destroy());
    });
  });
  server.keepAliveTimeout = 1000;
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const actualPort = server.address().port;
  const origin = `http://${host}:${actualPort}`;

  let closed = false;
  const lifetime = setTimeout(() => api.close(), lifetimeMs);
  lifetime.unref();

  const api = {
    origin,
    port: actualPort,
    requests,
    // Scripts the answer to one method and path ("*" for any method).
    route(method, path, answer) {
      routes.set(`${method} ${path}`, { answer });
      return api;
    },
    // The heartbeat's answer: a JSON value (sent as application/json with
    // status 200), or an answer object with `status` or a fault, or a function.
    heartbeat(answer) {
      const isAnswer = typeof answer === 'function' ||
        (answer !== null && typeof answer === 'object' && !Array.isArray(answer) &&
         ('status' in answer || 'refuse' in answer || 'stall' in answer || 'cut' in answer || 'delayMs' in answer));
      return api.route('POST', HEARTBEAT, isAnswer ? answer : { status: 200, body: answer, contentType: 'application/json' });
    },
    // Serves bytes to GET and HEAD, honouring a single "Range: bytes=..."
    // with 206 and Content-Range (416 when unsatisfiable). Options:
    // contentType, ignoreRanges (always 200 with the whole file).
    serveFile(path, bytes, options = {}) {
      routes.set(`GET ${path}`, { file: { bytes: Buffer.from(bytes), options } });
      routes.set(`HEAD ${path}`, { file: { bytes: Buffer.from(bytes), options } });
      return api;
    },
    requestsTo(path) { return requests.filter((r) => r.path === path); },
    // Resolves with the matching requests once `count` of them have arrived.
    waitForRequests(predicate = () => true, { count = 1, timeoutMs = 20000 } = {}) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = requests.filter(predicate);
          if (found.length < count) return false;
          waiters.delete(check);
          clearTimeout(timer);
          resolve(found);
          return true;
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`fake update server: ${count} matching request(s) did not arrive within ${timeoutMs} ms; got ${JSON.stringify(requests.map((r) => `${r.method} ${r.path}`))}`));
        }, timeoutMs);
        waiters.add(check);
        check();
      });
    },
    pauseListening() { return new Promise((resolve) => server.close(() => resolve())); },
    resumeListening() { return new Promise((resolve) => server.listen(actualPort, host, resolve)); },
    async close() {
      if (closed) return;
      closed = true;
      clearTimeout(lifetime);
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
  return api;
}

// Command-line use: a long-running server printing its request log.
if (import.meta.url === `file://${process.argv[1]}`) {
  const argv = process.argv.slice(2);
  const option = (name, fallback) => {
    const at = argv.indexOf(name);
    return at >= 0 ? argv[at + 1] : fallback;
  };
  const server = await startFakeUpdateServer({ port: Number(option('--port', '18787')), lifetimeMs: 24 * 3600 * 1000 });
  const script = option('--script');
  if (script) {
    for (const { method, path, answer } of JSON.parse(fs.readFileSync(script, 'utf8')).routes ?? []) server.route(method, path, answer);
  }
  const printed = { count: 0 };
  setInterval(() => {
    while (printed.count < server.requests.length) {
      const { method, path, headers, text } = server.requests[printed.count++];
      console.log(JSON.stringify({ method, path, headers, body: text }));
    }
  }, 50);
  console.log(`listening ${server.origin}`);
  process.on('SIGTERM', () => server.close().then(() => process.exit(0)));
  process.on('SIGINT', () => server.close().then(() => process.exit(0)));
}
