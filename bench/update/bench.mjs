// Heartbeat benchmark on a test build under a virtual X server, inside a
// network namespace of its own (isolated.sh) so the fake update server can
// take the built-in origin 127.0.0.1:18787. Side by side, block by block:
//  - heartbeat: report_update_client from the page's promise to its answer
//    (page -> native -> fake server -> page);
//  - floor: the same message to the test build's echo handler, which
//    answers at once (the bridge's own round trip);
//  - bare POST: libcurl posting the same body to the same server on a new
//    connection, from a native program.
// Target: heartbeat <= 1.2 x bare POST + floor.
// Usage: ORVELLE_BIN=... BARE_POST=... node bench.mjs [calls, default 1000]

import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

import { Instance, makeHome } from '../../tests/e2e/harness.mjs';
import { startFakeUpdateServer, HEARTBEAT } from '../../tests/support/fake_update_server.mjs';

const run = promisify(execFile);
const CALLS = Number(process.argv[2] ?? 1000);
const BLOCK = 50;
const ORIGIN = 'http://127.0.0.1:18787';

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const server = await startFakeUpdateServer({ port: 18787, lifetimeMs: 3600 * 1000 });
server.heartbeat({ updateAvailable: false });
const instance = await Instance.start(makeHome());
try {
  const message = { cmd: 'report_update_client', args: { clientId: 'bench-client', appSessionId: 'bench-session' } };
  await instance.eval(`
    window.benchBlock = async (handler, message, count) => {
      const channel = window.webkit.messageHandlers[handler];
      const start = performance.now();
      for (let i = 0; i < count; i++) {
        const answer = JSON.parse(await channel.postMessage(message));
        if (handler === 'orvelle' && !answer.ok && message.includes('bench-client')) throw new Error(answer.value);
      }
      return (performance.now() - start) / count;
    };
    return true;`);
  const page = (handler, sent = message) => instance.eval(
    `return benchBlock(${JSON.stringify(handler)}, ${JSON.stringify(JSON.stringify(sent))}, ${BLOCK})`, 'shell', 120000);
  // A task command refused at its first argument: the bridge and the
  // runtime's hand-over to a worker and back, without the network.
  const refused = { cmd: 'report_update_client', args: {} };

  // The body the program sends, taken from its first heartbeat.
  await page('orvelle');
  const body = server.requestsTo(HEARTBEAT)[0].text;
  const bare = async () => Number((await run(process.env.BARE_POST, [`${ORIGIN}${HEARTBEAT}`, body, String(BLOCK)])).stdout);
  await page('orvelle-echo');
  await bare();

  const samples = { heartbeat: [], floor: [], bare: [], task: [] };
  for (let round = 0; round < Math.ceil(CALLS / BLOCK); round++) {
    samples.heartbeat.push(await page('orvelle'));
    samples.floor.push(await page('orvelle-echo'));
    samples.bare.push(await bare());
    samples.task.push(await page('orvelle', refused));
  }
  const heartbeat = median(samples.heartbeat), floor = median(samples.floor), barePost = median(samples.bare);
  const task = median(samples.task);
  const line = (label, value) => console.log(`${label.padEnd(52)} ${value.toFixed(3)} ms`);
  console.log(`medians of ${samples.heartbeat.length} blocks of ${BLOCK} calls, taken in turns`);
  line('heartbeat round trip through report_update_client', heartbeat);
  line('bridge floor (echo handler, same message)', floor);
  line('task command refused before any step', task);
  line('bare libcurl POST, same body, new connection', barePost);
  const budget = 1.2 * barePost + floor;
  line(`target 1.2 x bare + floor (${heartbeat <= budget ? 'met' : 'missed'})`, budget);
  console.log(`heartbeat beyond the task floor, against the bare POST: ${((heartbeat - task) / barePost).toFixed(2)}x`);
} finally {
  await instance.stop();
  await server.close();
}
