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
