// Closing the window while the shell page still waits for many answers: the
// update server accepts every request and never answers, so the update
// commands hang on workers, their replies open, until the close stops them.
// Every such reply must be answered or let go while the view it belongs to
// still exists (test builds end the program when one goes later); a reply
// let go after its view took the program down at exit now and then, so the
// close is repeated (ORVELLE_EXIT_RUNS times, 4 by default).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Instance, makeHome } from './harness.mjs';
import { startFakeUpdateServer, HEARTBEAT } from '../support/fake_update_server.mjs';

const RUNS = Number(process.env.ORVELLE_EXIT_RUNS) || 4;
const INSTALLS = 12;
const STATUS_REPORTS = 4;

let server;
before(async () => {
  server = await startFakeUpdateServer({ port: 18787, lifetimeMs: 3600 * 1000 });
  server.heartbeat({ stall: 'head' });
});
after(async () => {
  await server?.close();
});

// Sends the commands without waiting for their answers, as the page's own
// update row and buttons do.
async function sendHangingCommands(instance) {
  await instance.eval(`
    const clientId = localStorage.getItem('updateClientId') ?? 'client-under-test';
    const send = (cmd, args) => window.webkit.messageHandlers.orvelle.postMessage(JSON.stringify({ cmd, args }));
    for (let i = 0; i < ${INSTALLS}; i++) send('install_assigned_update', { clientId });
    for (let i = 0; i < ${STATUS_REPORTS}; i++) {
      send('report_update_status', { clientId, phase: 'downloading', progress: i, message: 'step' });
    }
    return true`);
}

test('closing the window with update commands waiting for a silent server exits cleanly every time', async (t) => {
  for (let run = 0; run < RUNS; run++) {
    const instance = await Instance.start(makeHome());
    try {
      const before = server.requestsTo(HEARTBEAT).length;
      await sendHangingCommands(instance);
      // The first install has reached the server and hangs there; the
      // others wait for its turn or for a worker.
      await server.waitForRequests((r) => r.path === HEARTBEAT, { count: before + 1 });
      await instance.request({ op: 'close', label: 'main' });
      const { code, signal } = await instance.exited;
      assert.deepEqual({ code, signal }, { code: 0, signal: null },
        `run ${run + 1} of ${RUNS} ended badly; the program's output:\n${instance.stderr}`);
    } finally {
      await instance.stop();
    }
  }
  t.diagnostic(`${RUNS} closes, all clean`);
});

// The engine drops the script context it hands a page's call in after some
// idle seconds and makes a new one for the next call. A call answered long
// after it came (an install's answer comes after a whole download) is
// answered without that context: the answer arrives whole, calls made
// meanwhile are answered too, and the program ends cleanly.
test('a call answered after the engine has replaced its script context gets its answer, and the end is clean', async () => {
  server.heartbeat({ delayMs: 13000, status: 200, body: { updateAvailable: false }, contentType: 'application/json' });
  const instance = await Instance.start(makeHome());
  try {
    const before = server.requestsTo(HEARTBEAT).length;
    const late = instance.eval(`
      const call = JSON.stringify({ cmd: 'report_update_client', args: { clientId: 'client-late', appSessionId: 's' } });
      return JSON.parse(await window.webkit.messageHandlers.orvelle.postMessage(call))`, 'shell', 60000);
    await server.waitForRequests((r) => r.path === HEARTBEAT, { count: before + 1 });
    assert.deepEqual(await instance.invoke('set_window_theme', { theme: 'dark' }), { ok: true, value: null });
    const answer = await late;
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.value.updateAvailable, false, JSON.stringify(answer));
    await instance.request({ op: 'close', label: 'main' });
    assert.deepEqual(await instance.exited.then(({ code, signal }) => ({ code, signal })), { code: 0, signal: null },
      instance.stderr);
  } finally {
    await instance.stop();
    server.heartbeat({ stall: 'head' });
  }
});
