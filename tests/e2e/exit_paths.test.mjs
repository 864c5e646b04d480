// The edges of the way out, each on the real program: the display going
// away under it, a start while it is ending, a change still on its way when
// the close comes, a write that failed just before, and update work that
// hangs. What the user made is on the disk, the exit keeps its bound, and a
// reopen opens.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { storeMessages } from '../../frontend/src/record_store.js';
import {
  DATA_FOLDER,
  Instance,
  budget,
  helpersOf,
  makeHome,
  notices,
  recordsOnDisk,
  startedWithDefaultTab,
  storeRecords,
  timedEnd,
} from './harness.mjs';
import { startFakeUpdateServer, HEARTBEAT } from '../support/fake_update_server.mjs';

const CHART = 'https://localhost/sennarix/pricing/pricing_mayermultiple/pricing_mayermultiple_dark.html';
const tabs = (count, from = 0) =>
  Array.from({ length: count }, (_, i) => ({ url: `${CHART}?tab=${from + i}`, label: `chart-${from + i}`, title: `Tab ${from + i}` }));
// The exit's bound; the process itself may take a little longer to be gone.
const EXIT_BUDGET_MS = 3000;

const resume = (pids) => {
  for (const pid of pids) {
    try { process.kill(pid, 'SIGCONT'); } catch { /* ended */ }
  }
};

// An X server of the test's own, which the test can end under the program.
// Its number is one that no socket file names: the suite's network namespace
// hides the other servers' abstract sockets, so a server left to choose
// could take the number of the suite's own and unlink its socket file.
async function startDisplay() {
  const taken = new Set(fs.readdirSync('/tmp/.X11-unix'));
  let number;
  do number = 100 + Math.floor(Math.random() * 800); while (taken.has(`X${number}`) || fs.existsSync(`/tmp/.X${number}-lock`));
  const child = spawn('Xvfb', [`:${number}`, '-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1280x900x24'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  await new Promise((resolve, reject) => {
    child.stdio[3].on('data', resolve);
    child.on('exit', () => reject(new Error(`the X server ended before it took display ${number}: ${output}`)));
  });
  return { child, exited, env: { DISPLAY: `:${number}`, XAUTHORITY: '/dev/null' } };
}

// Whether the X window is mapped, as the X server sees it.
function mapped(xid, display) {
  const info = execFileSync('xwininfo', ['-id', String(xid)], { env: { ...process.env, ...display } }).toString();
  return !/Map State: IsUnMapped/.test(info);
}

test('losing the display right after a change keeps what the program received (1 and 10,000 tabs)', async (t) => {
  const kept = {};
  for (const count of [10000, 1]) {
    kept[count] = 0;
    for (let round = 0; round < 3; round += 1) {
      const display = await startDisplay();
      const home = makeHome();
      let instance;
      try {
        instance = await startedWithDefaultTab(home, display.env);
        const change = tabs(count, round * 100);
        await storeRecords(instance, [['tabs', JSON.stringify(change)]]);
        display.child.kill('SIGKILL');
        const { code, signal } = await instance.exited;
        const disk = recordsOnDisk(home);
        assert.equal(disk.tabs.length, count, `${count} tabs, round ${round}`);
        assert.deepEqual(disk.tabs.at(-1), change.at(-1));
        assert.deepEqual({ code, signal }, { code: 1, signal: null }, instance.stderr);
        assert.match(instance.stderr, /connection to the display was lost/);
        kept[count] += 1;
        // The lock went with the exit: the next start opens.
        const next = await Instance.start(home);
        await next.stop();
      } finally {
        await instance?.stop();
        display.child.kill('SIGKILL');
        await display.exited;
      }
    }
  }
  t.diagnostic(`kept: 1 tab ${kept[1]} of 3, 10,000 tabs ${kept[10000]} of 3`);
});

test('a start while the running instance is in its exit wait waits for it and opens; the cut-off wait is logged', async (t) => {
  const home = makeHome();
  const first = await startedWithDefaultTab(home);
  let stopped = [];
  let second;
  try {
    await storeRecords(first, [['pins', JSON.stringify([{ title: 'Before the close', url: CHART }])]]);
    const { xid } = await first.request({ op: 'window' });
    // A page that never answers: the first instance needs its whole wait.
    stopped = helpersOf(first.child.pid);
    for (const pid of stopped) process.kill(pid, 'SIGSTOP');
    const closed = Date.now();
    await first.request({ op: 'close', label: 'main' });
    await first.waitFor(() => !mapped(xid, {}), 'the first window to go');

    const started = Date.now();
    second = await Instance.start(home, { env: { ORVELLE_TEST_CONTROL: path.join(home.root, 'second.sock') } });
    const shownAfter = Date.now() - started;
    assert.equal(second.child.exitCode, null, second.stderr);
    assert.equal((await first.exited).code, 0, first.stderr);
    assert.match(first.stderr, /Ending without the shell page's last messages/);
    assert.deepEqual(recordsOnDisk(home).pins, [{ title: 'Before the close', url: CHART }]);
    assert.ok(Date.now() - closed < budget(EXIT_BUDGET_MS) + 15000);
    t.diagnostic(`the reopen showed its page ${shownAfter} ms after its start, ${Date.now() - closed} ms after the close`);
  } finally {
    resume(stopped);
    await second?.stop();
    await first.stop();
  }
});

test('a close sent while a 10,000-tab change is still on its way keeps the change', async () => {
  for (let round = 0; round < 3; round += 1) {
    const home = makeHome();
    const instance = await startedWithDefaultTab(home);
    try {
      const many = tabs(10000, round);
      const posts = storeMessages([['tabs', JSON.stringify(many)]], `travelling-${round}`)
        .map((message) => `window.webkit.messageHandlers.orvelle.postMessage(${JSON.stringify(JSON.stringify({ cmd: 'store_records', args: message }))});`);
      // The page is still busy making the change (a loaded machine) when
      // the close arrives; its messages leave more than a second later.
      const sent = instance.eval(`const until = Date.now() + 1100; while (Date.now() < until);
        ${posts.join('\n')} return true`).catch(() => false);
      const ended = await timedEnd(instance, () => instance.request({ op: 'close', label: 'main' }));
      await sent;
      assert.equal(ended.code, 0, instance.stderr);
      const disk = recordsOnDisk(home);
      assert.equal(disk.tabs.length, 10000, `round ${round}: ${instance.stderr}`);
      assert.deepEqual(disk.tabs.at(-1), many.at(-1));
    } finally {
      await instance.stop();
    }
  }
});

test('a write that failed just before the close is tried once more at the exit', async () => {
  const home = makeHome();
  const folder = path.join(home.data, DATA_FOLDER);
  const instance = await startedWithDefaultTab(home);
  fs.mkdirSync(folder, { recursive: true });
  execFileSync('mount', ['--bind', folder, folder]);
  try {
    execFileSync('mount', ['-o', 'remount,bind,ro', folder]);
    await storeRecords(instance, [['pins', JSON.stringify([{ title: 'Kept after all', url: CHART }])]]);
    await instance.waitFor(async () => (await notices(instance)).some((t) => t.includes('could not be saved')),
      'the notice about the read-only folder');
    execFileSync('mount', ['-o', 'remount,bind,rw', folder]);
    const ended = await timedEnd(instance, () => instance.request({ op: 'close', label: 'main' }));
    assert.equal(ended.code, 0, instance.stderr);
    assert.deepEqual(recordsOnDisk(home).pins, [{ title: 'Kept after all', url: CHART }]);
  } finally {
    await instance.stop();
    execFileSync('umount', ['-l', folder]);
  }
});

test('with update work stalled on a silent server, the process ends within the exit\'s bound', async (t) => {
  const server = await startFakeUpdateServer({ port: 18787, lifetimeMs: 600 * 1000 });
  server.heartbeat({ stall: 'head' });
  const times = [];
  try {
    for (let round = 0; round < 3; round += 1) {
      const instance = await Instance.start(makeHome());
      try {
        const before = server.requestsTo(HEARTBEAT).length;
        await instance.eval(`
          const send = (cmd, args) => window.webkit.messageHandlers.orvelle.postMessage(JSON.stringify({ cmd, args }));
          for (let i = 0; i < 8; i++) send('install_assigned_update', { clientId: 'client-stalled' });
          for (let i = 0; i < 4; i++) send('report_update_status', { clientId: 'client-stalled', phase: 'downloading', progress: i, message: 'step' });
          for (let i = 0; i < 4; i++) send('report_update_client', { clientId: 'client-stalled', appSessionId: 's' });
          return true`);
        await server.waitForRequests((r) => r.path === HEARTBEAT, { count: before + 1 });
        const ended = await timedEnd(instance, () => instance.request({ op: 'close', label: 'main' }));
        assert.deepEqual([ended.code, ended.signal], [0, null], instance.stderr);
        times.push(ended.ms);
        assert.ok(ended.ms < budget(EXIT_BUDGET_MS) + 1000, `ended ${ended.ms} ms after the close: ${instance.stderr}`);
      } finally {
        await instance.stop();
      }
    }
  } finally {
    await server.close();
  }
  t.diagnostic(`close to end with update work stalled: ${times.join(', ')} ms`);
});
