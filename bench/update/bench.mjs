// Heartbeat benchmark on a test build under a virtual X server, inside a
// network namespace of its own (isolated.sh) so the fake update server can
// take the built-in origin 127.0.0.1:18787. Side by side, block by block:
//  - heartbeat: report_update_client from the page's promise to its answer
//    (page -> native -> worker -> fake server -> page);
//  - floor: the test build's bench_post_echo command, which makes the same
//    bare POST (libcurl, the same body, a new connection) on a worker and
//    answers through the bridge: the same way there and back, without the
//    update client;
//  - for reference, the echo handler (the bridge alone) and a task command
//    refused at its first argument (the hand-over to a worker and back).
// The kinds take turns block by block; each round gives one ratio.
// Target: heartbeat <= 1.1 x floor.
// Usage: ORVELLE_BIN=... node bench.mjs [calls, default 1000]

import { Instance, makeHome } from '../../tests/e2e/harness.mjs';
import { startFakeUpdateServer, HEARTBEAT } from '../../tests/support/fake_update_server.mjs';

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
        if (handler === 'orvelle' && !answer.ok && message.includes('bench-client')) throw new Error(answer.value);  // not the refused one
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
  const floorCall = { cmd: 'bench_post_echo', args: { url: `${ORIGIN}${HEARTBEAT}`, body } };
  await page('orvelle', floorCall);
  await page('orvelle-echo');

  const samples = { heartbeat: [], floor: [], echo: [], task: [] };
  const ratios = [];
  for (let round = 0; round < Math.ceil(CALLS / BLOCK); round++) {
    // The order swaps every round, so neither side always follows the other.
    const heartbeatFirst = round % 2 === 0;
    const first = await page('orvelle', heartbeatFirst ? message : floorCall);
    const second = await page('orvelle', heartbeatFirst ? floorCall : message);
    const [heartbeat, floor] = heartbeatFirst ? [first, second] : [second, first];
    samples.heartbeat.push(heartbeat);
    samples.floor.push(floor);
    ratios.push(heartbeat / floor);
    samples.echo.push(await page('orvelle-echo'));
    samples.task.push(await page('orvelle', refused));
  }
  const line = (label, values) => console.log(`${label.padEnd(58)} ${median(values).toFixed(3)} ms`);
  console.log(`medians of ${samples.heartbeat.length} blocks of ${BLOCK} calls, taken in turns`);
  line('heartbeat round trip through report_update_client', samples.heartbeat);
  line('floor: the same bare POST on a worker (bench_post_echo)', samples.floor);
  line('bridge alone (echo handler, same message)', samples.echo);
  line('task command refused before any step', samples.task);
  const sorted = [...ratios].sort((a, b) => a - b);
  console.log(`ratio heartbeat / floor per round: min ${sorted[0].toFixed(2)}, median ${median(ratios).toFixed(2)}, ` +
    `max ${sorted.at(-1).toFixed(2)} (target <= 1.1)`);
} finally {
  await instance.stop();
  await server.close();
}
