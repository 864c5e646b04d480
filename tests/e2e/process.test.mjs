// The program as a process: one instance per session, exit codes, messages.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import { ORVELLE, Instance, WAIT_MS, budget, homeEnv, makeHome } from './harness.mjs';

const LOCK_FILE = 'Orvelle.Desktop.Singleton.lock';

test('a second start exits 0 silently while the first keeps running', async () => {
  const home = makeHome();
  const first = await Instance.start(home);
  try {
    const second = spawnSync(ORVELLE, [], { env: homeEnv(home, { ORVELLE_TEST_CONTROL: '' }), timeout: budget(WAIT_MS) });
    assert.equal(second.status, 0);
    assert.equal(second.stderr.toString(), '');
    assert.equal(first.child.exitCode, null, 'the first instance is still running');
    assert.equal(await first.eval('return 1 + 1'), 2, 'and still answers');
  } finally {
    await first.stop();
  }
});

test('the single-instance lock is close-on-exec, so spawned programs never hold it', async () => {
  const home = makeHome();
  const instance = await Instance.start(home);
  try {
    const lockPath = path.join(home.run, LOCK_FILE);
    const fdDir = `/proc/${instance.child.pid}/fd`;
    const fd = fs.readdirSync(fdDir).find((n) => {
      try { return fs.readlinkSync(path.join(fdDir, n)) === lockPath; } catch { return false; }
    });
    assert.ok(fd, 'the instance holds the lock file open');
    const flags = /flags:\s+(\d+)/.exec(fs.readFileSync(`/proc/${instance.child.pid}/fdinfo/${fd}`, 'utf8'))[1];
    const O_CLOEXEC = 0o2000000;
    assert.ok(parseInt(flags, 8) & O_CLOEXEC, `descriptor flags ${flags} lack O_CLOEXEC`);
    // A child that inherited nothing can take the lock's place only after the
    // program is gone: flock from another process must fail now.
    const probe = spawnSync('flock', ['-n', lockPath, 'true']);
    assert.equal(probe.status, 1, 'the lock is held');
  } finally {
    await instance.stop();
  }
});

test('without a display the program exits 101 with the message', () => {
  const home = makeHome();
  const env = homeEnv(home, { DISPLAY: '', WAYLAND_DISPLAY: '' });
  const run = spawnSync(ORVELLE, [], { env, timeout: budget(WAIT_MS) });
  assert.equal(run.status, 101);
  assert.match(run.stderr.toString(), /^error while running Orvelle: /m);
});

test('an unusable lock folder warns and starts unguarded', async () => {
  const home = makeHome();
  const missing = path.join(home.root, 'no-such-folder');
  const instance = await Instance.start(home, { env: { XDG_RUNTIME_DIR: missing } });
  try {
    assert.match(instance.stderr,
      /Could not create the app's single-instance mutex; continuing without the guard\.\n/);
    assert.equal(await instance.eval("return document.title"), 'Orvelle');
  } finally {
    await instance.stop();
  }
});

test('closing the window ends the program with exit code 0', async () => {
  const home = makeHome();
  const instance = await Instance.start(home);
  await instance.request({ op: 'close', label: 'main' });
  const { code } = await instance.exited;
  assert.equal(code, 0);
});

// The exit waits for no probe: each would otherwise hold it until its 6 s
// limit, which starts once the probe does. So an exit within 6 s of sending
// the probes waited for none of them, however long a loaded machine takes to
// tear down the engine's processes; the closing time reported here is well
// under a second when the machine is quiet.
const PROBE_LIMIT_MS = 6000;
test('closing the window with variant probes in flight exits 0 at once', async (t) => {
  // A chart site that accepts connections and never says a word.
  const sockets = [];
  const server = net.createServer((socket) => { sockets.push(socket); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `https://localhost:${server.address().port}/never.html`;
  const instance = await Instance.start(makeHome());
  try {
    const CALLS = 40;
    // Sent without waiting for the answers, as the sidebar does.
    const sent = Date.now();
    await instance.eval(`
      const message = JSON.stringify({ cmd: 'chart_variant_exists', args: { url: ${JSON.stringify(url)} } });
      for (let i = 0; i < ${CALLS}; i++) window.webkit.messageHandlers.orvelle.postMessage(message);
      return true`);
    await instance.waitFor(() => sockets.length >= 8, 'the probes to reach the silent server');
    const closed = Date.now();
    await instance.request({ op: 'close', label: 'main' });
    const { code, signal } = await instance.exited;
    const exited = Date.now();
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, instance.stderr);
    const timing = `exited ${exited - closed} ms after the close, ${exited - sent} ms after the probes were sent`;
    t.diagnostic(timing);
    assert.ok(exited - sent < PROBE_LIMIT_MS, timing);
  } finally {
    await instance.stop();
    for (const socket of sockets) socket.destroy();
    server.close();
  }
});
