// Close to exit: each round starts the program twice in a fresh home, waits
// until its default tab is on the disk, and closes it through the control
// socket, once with nothing left to write and once right after the page
// sent a change of 10,000 tabs; the two run in turns, the order swapped
// every round. Prints each kind's minimum, median and maximum and the ratio
// per round, with the machine's load average.

import os from 'node:os';
import fs from 'node:fs';
import { Instance, makeHome, recordsOnDisk, recordsPath, storeRecords } from '../../tests/e2e/harness.mjs';

const rounds = Number(process.argv[2] ?? 10);
const CHART = 'https://localhost/sennarix/pricing/pricing_mayermultiple/pricing_mayermultiple_dark.html';
const many = JSON.stringify(Array.from({ length: 10000 }, (_, i) => ({ url: `${CHART}?tab=${i}`, label: `chart-${i}`, title: `Tab ${i}` })));

async function closeOnce(pending) {
  const home = makeHome();
  const instance = await Instance.start(home);
  try {
    await instance.waitFor(() => fs.existsSync(recordsPath(home)) && (recordsOnDisk(home).tabs ?? []).length > 0, 'the default tab on the disk');
    if (pending) await storeRecords(instance, [['tabs', many]]);
    const started = process.hrtime.bigint();
    await instance.request({ op: 'close', label: 'main' });
    const { code } = await instance.exited;
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    if (code !== 0) throw new Error(`exit code ${code}: ${instance.stderr}`);
    if (pending && recordsOnDisk(home).tabs.length !== 10000) throw new Error('the change was lost');
    return ms;
  } finally {
    await instance.stop();
    fs.rmSync(home.root, { recursive: true, force: true });
  }
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return `${sorted[0].toFixed(1)} / ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} / ${sorted.at(-1).toFixed(1)}`;
};

const idle = [];
const pending = [];
for (let round = 0; round < rounds; round += 1) {
  const order = round % 2 === 0 ? [false, true] : [true, false];
  for (const withChange of order) (withChange ? pending : idle).push(await closeOnce(withChange));
}
console.log(`load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}; ${rounds} rounds`);
console.log(`close to exit, nothing to write (ms, min / median / max): ${stats(idle)}`);
console.log(`close to exit, right after a change of 10,000 tabs: ${stats(pending)}`);
console.log(`ratio per round (after a change / nothing to write): ${stats(pending.map((p, i) => p / idle[i]))}`);
