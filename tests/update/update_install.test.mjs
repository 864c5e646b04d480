// The whole road of an assigned update with the real program: a stand-in
// update server on the built-in origin assigns a package, the program
// downloads it (two answers cut mid-way), verifies it, hands it to its helper
// copy and exits; the helper runs a stand-in installer, relaunches the
// program, and the relaunched program reports the outcome.
// Runs under isolated.sh: port 18787 and the mounts are private to the test.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { Instance, ORVELLE, budget, homeEnv, makeHome, sleep, waitFor as waitUntil } from '../e2e/harness.mjs';

const PORT = 18787;
const ORIGIN = `http://127.0.0.1:${PORT}`;
const COMPOUND_FILE = Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]);
const RANGE = 524288;

function makePackage(size) {
  const bytes = crypto.randomBytes(size);
  COMPOUND_FILE.copy(bytes, 0);
  return bytes;
}

// The stand-in server: heartbeats answer with the assignment (and, as the
// real server does, the last status the client reported), status reports
// are recorded once answered, and the package is served in ranges; the first
// `cuts` answers announce their whole range and hang up half-way. `assignTo`
// picks the clients that get the update; `statusDelayMs` says how long the
// server takes over a report.
class UpdateServer {
  constructor({ pkg, sha256, version = '1.0.3', cuts = 0, format = 'msi', assignTo = (id) => id === 'client-e2e',
    statusDelayMs = () => 0, size = pkg.length, hold = () => null }) {
    this.pkg = pkg;
    // A promise to wait for before a range starting at `first` is answered.
    this.hold = hold;
    this.assignTo = assignTo;
    this.statusDelayMs = statusDelayMs;
    // What a real server answers with: the last status each client reported.
    this.lastStatus = new Map();
    this.heartbeats = [];
    this.assignment = {
      updateAvailable: true,
      update: { format, url: `${ORIGIN}/files/update.msi`, sha256, size, version },
    };
    this.cuts = cuts;
    this.reports = [];
    this.ranges = [];
    this.waiters = [];
    this.server = http.createServer((req, res) => this.handle(req, res));
  }

  listen() { return new Promise((resolve) => this.server.listen(PORT, '127.0.0.1', resolve)); }
  close() {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(resolve));
  }

  // Resolves once a recorded report satisfies the predicate.
  reportWhere(predicate, timeout = 30000) {
    const found = this.reports.find(predicate);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no such report among ${JSON.stringify(this.reports)}`)), budget(timeout));
      this.waiters.push({ predicate, resolve: (r) => { clearTimeout(timer); resolve(r); } });
    });
  }

  handle(req, res) {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      if (req.method === 'POST' && req.url === '/api/client/heartbeat') {
        // The update goes to the client these tests name. The shell page's
        // own update panel, with an identity of its own, is told nothing is
        // assigned, so it never starts an install beside the test's.
        const { clientId } = JSON.parse(body);
        this.heartbeats.push({ clientId, time: Date.now() });
        const assigned = this.assignTo(clientId);
        const updateStatus = this.lastStatus.get(clientId);
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(assigned ? { ...this.assignment, ...(updateStatus && { updateStatus }) } : { updateAvailable: false }));
      } else if (req.method === 'POST' && req.url === '/api/client/update-status') {
        const report = JSON.parse(body);
        setTimeout(() => {
          this.reports.push(report);
          this.lastStatus.set(report.clientId, report);
          this.waiters = this.waiters.filter((w) => !(w.predicate(report) && (w.resolve(report), true)));
          res.writeHead(204);
          res.end();
        }, this.statusDelayMs(report));
      } else if (req.method === 'GET' && req.url === '/files/update.msi') {
        this.serveRange(req, res);
      } else {
        res.writeHead(404);
        res.end();
      }
    });
  }

  serveRange(req, res, released = false) {
    const match = /^bytes=(\d+)-(\d+)$/.exec(req.headers.range ?? '');
    if (!match) { res.writeHead(200); res.end(this.pkg); return; }
    const first = Number(match[1]);
    const last = Math.min(Number(match[2]), this.pkg.length - 1);
    if (!released) this.ranges.push([first, last]);
    const held = released ? null : this.hold(first);
    if (held) {
      held.then(() => this.serveRange(req, res, true));
      return;
    }
    const bytes = this.pkg.subarray(first, last + 1);
    res.writeHead(206, { 'Content-Range': `bytes ${first}-${last}/${this.pkg.length}`, 'Content-Length': bytes.length });
    if (this.cuts > 0) {
      this.cuts -= 1;
      res.write(bytes.subarray(0, bytes.length >> 1), () => res.socket.destroy());
      return;
    }
    res.end(bytes);
  }
}

// A private home plus a WINDIR whose installer records its arguments, takes
// a second and succeeds.
function makeWorld() {
  const home = makeHome();
  const windir = path.join(home.root, 'windows');
  fs.mkdirSync(path.join(windir, 'System32'), { recursive: true });
  const installer = path.join(windir, 'System32', 'msiexec.exe');
  const argsFile = path.join(home.root, 'installer-args');
  fs.writeFileSync(installer, `#!/bin/sh\nprintf '%s\\n' "$@" > '${argsFile}'\nsleep 1\nexit 0\n`, { mode: 0o755 });
  const tmp = path.join(home.cache, 'Orvelle', 'tmp');
  return { home, windir, argsFile, tmp, env: { WINDIR: windir } };
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const updateFile = (world, digest) => path.join(world.tmp, `velmaro-update-${digest}.msi`);


// The program the helper relaunched answers on the first one's control
// socket: it is closed through it, and the test waits until it has ended.
async function closeRelaunched(app) {
  const relaunched = new Instance({ stderr: { on() {} }, stdout: { on() {} }, on() {} }, app.socketPath);
  await relaunched.waitForShell();
  await relaunched.request({ op: 'close' }).catch(() => {});
  relaunched.socket?.destroy();
  await waitUntil(() => processesWithEnvironment(`ORVELLE_TEST_CONTROL=${app.socketPath}`).length === 0,
    'the relaunched program to end', 10000);
}

test('an assigned package is downloaded, resumed, verified, installed and reported', async () => {
  const pkg = makePackage(3 * RANGE + 1000);
  const digest = sha256(pkg);
  const server = new UpdateServer({ pkg, sha256: digest, cuts: 2 });
  await server.listen();
  const world = makeWorld();
  const app = await Instance.start(world.home, { env: world.env });
  try {
    // The program asks itself to exit once the helper runs, so the call may
    // never be answered.
    const call = JSON.stringify(JSON.stringify({ cmd: 'install_assigned_update', args: { clientId: 'client-e2e' } }));
    app.eval(`return await window.webkit.messageHandlers.orvelle.postMessage(${call})`, 'shell', 1000)
      .catch(() => {});
    const exited = await app.exited;
    assert.deepEqual(exited, { code: 0, signal: null }, app.stderr);

    const completed = await server.reportWhere((r) => r.phase === 'completed');
    assert.deepEqual(completed, {
      clientId: 'client-e2e', message: 'Update completed and the requested version relaunched',
      phase: 'completed', progress: 100, version: '1.0.3',
    });

    // Two cuts: each range is asked again from where its answer broke off.
    const half = RANGE >> 1;
    assert.deepEqual(server.ranges.slice(0, 3), [[0, RANGE - 1], [half, half + RANGE - 1], [half + (RANGE >> 1), half + (RANGE >> 1) + RANGE - 1]]);

    // Each process sends its reports one by one, in the order it made them.
    const fromApp = server.reports.filter((r) => r.phase === 'downloading' || r.progress === 85);
    const fromHelpers = server.reports.filter((r) => !fromApp.includes(r));
    fromApp.forEach((r, i) => assert.ok(i === 0 || r.progress >= fromApp[i - 1].progress,
      `reports out of order: ${JSON.stringify(fromApp.map((a) => a.progress))}`));
    for (const r of server.reports) assert.equal(r.clientId, 'client-e2e');
    for (const r of server.reports) assert.equal(r.version, '1.0.3');
    const messages = fromApp.map((r) => `${r.phase} ${r.progress} ${r.message}`);
    assert.ok(messages.includes('downloading 0 Downloading update'), messages.join('\n'));
    assert.ok(messages.includes(`downloading 80 Downloading update\u2026 80%`), messages.join('\n'));
    assert.ok(messages.includes(`downloading 13 Connection interrupted; continuing from byte ${half}.`), messages.join('\n'));
    assert.ok(messages.some((m) => m.endsWith(`continuing from byte ${half + (RANGE >> 1)}.`)), messages.join('\n'));
    for (const m of messages) {
      assert.match(m, /^(downloading \d+ (Downloading update(\u2026 \d+%)?|Connection interrupted; continuing from byte \d+\.)|installing 85 Download verified; starting installer)$/);
    }
    assert.deepEqual(fromHelpers.map((r) => [r.phase, r.progress, r.message]), [
      ['installing', 86, 'Windows Installer is applying the update'],
      ['installing', 87, 'Windows Installer is applying the update'],
      ['relaunching', 98, 'Windows Installer completed the update; restarting application'],
      ['completed', 100, 'Update completed and the requested version relaunched'],
    ]);

    const installerArgs = fs.readFileSync(world.argsFile, 'utf8').trimEnd().split('\n');
    const logName = (n) => /^velmaro-msi-update-\d+-1-0-3\.log$/.test(n);
    assert.deepEqual(installerArgs.slice(0, 6), ['/i', updateFile(world, digest), '/passive', '/norestart', 'VELMARO_UPDATER=1', '/L*V']);
    assert.equal(path.dirname(installerArgs[6]), world.tmp);
    assert.ok(logName(path.basename(installerArgs[6])), installerArgs[6]);

    // The package is gone once installed.
    await waitUntil(() => !fs.existsSync(updateFile(world, digest)), 'the package to be deleted');
    assert.equal((fs.statSync(world.tmp).mode & 0o777), 0o700);

    // The relaunched program runs on with its window (the same private home,
    // so the same control socket): close it, and make sure it has gone.
    const relaunched = new Instance({ stderr: { on() {} }, stdout: { on() {} }, on() {} }, app.socketPath);
    await relaunched.waitForShell();
    // The relaunched program removes the helper copy, which has ended, once
    // a minute has passed since its staging: until then it might be a copy
    // that another instance is about to start.
    const isHelper = (n) => /^velmaro-helper-\d+-\d+00\.exe$/.test(n);
    await waitUntil(() => !fs.readdirSync(world.tmp).some(isHelper), 'the stale helper copy to be removed',
      60000 + 45000);
    const pids = processesWithEnvironment(`ORVELLE_TEST_CONTROL=${app.socketPath}`);
    assert.equal(pids.length, 1);
    await relaunched.request({ op: 'close' }).catch(() => {});
    relaunched.socket?.destroy();
    await waitUntil(() => processesWithEnvironment(`ORVELLE_TEST_CONTROL=${app.socketPath}`).length === 0,
      'the relaunched program to end', 10000).catch((error) => {
      for (const pid of pids) process.kill(pid, 'SIGKILL');
      throw error;
    });
  } finally {
    await app.stop();
    await server.close();
  }
});

// The program's processes (not the engine's helpers) that carry a variable
// only this test sets.
function processesWithEnvironment(entry, executable = ORVELLE) {
  const program = fs.realpathSync(executable);
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      if (fs.readlinkSync(`/proc/${name}/exe`) !== program) continue;
      const environment = fs.readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
      const state = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      if (environment.includes(entry) && !/\) Z /.test(state)) found.push(Number(name));
    } catch { /* ended meanwhile */ }
  }
  return found;
}

test('the "installing" report reaches a slow server before the program exits, ahead of stale download reports', async () => {
  // The server takes its time over every report of the application, the
  // download's longest; the helpers' it answers at once. One that holds the
  // announcement past its 10 s limit does not keep the program from exiting.
  const cases = [
    { name: 'answered in 1.5 s', announcementMs: 1500, answeredFirst: true },
    { name: 'held for 15 s', announcementMs: 15000, answeredFirst: false },
  ];
  for (const { name, announcementMs, answeredFirst } of cases) {
    const pkg = makePackage(1000);
    const server = new UpdateServer({
      pkg, sha256: sha256(pkg),
      statusDelayMs: (r) => (r.phase === 'downloading' ? 4000 : r.progress === 85 ? announcementMs : 0),
    });
    await server.listen();
    const world = makeWorld();
    const app = await Instance.start(world.home, { env: world.env });
    try {
      let exitedAt = null;
      const exited = app.exited.then((ended) => { exitedAt = Date.now(); return ended; });
      const answeredAt = server.reportWhere((r) => r.phase === 'installing' && r.progress === 85, 60000)
        .then(() => Date.now(), () => null);
      const call = JSON.stringify(JSON.stringify({ cmd: 'install_assigned_update', args: { clientId: 'client-e2e' } }));
      app.eval(`return await window.webkit.messageHandlers.orvelle.postMessage(${call})`, 'shell', 1000)
        .catch(() => {});
      assert.deepEqual(await exited, { code: 0, signal: null }, `${name}: ${app.stderr}`);
      await server.reportWhere((r) => r.phase === 'completed');
      // The server had the announcement; answered in time, it came before
      // the helper's first word and before the program exited.
      const answered = await answeredAt;
      assert.ok(answered !== null, `${name}: the server never had the "installing" report`);
      assert.equal(answered <= exitedAt, answeredFirst,
        `${name}: the program exited at ${exitedAt}, the server answered the "installing" report at ${answered}`);
      if (answeredFirst) {
        const phases = server.reports.filter((r) => r.phase !== 'downloading').map((r) => `${r.phase} ${r.progress}`);
        assert.deepEqual(phases.slice(0, 2), ['installing 85', 'installing 86'], `${name}: ${phases.join('\n')}`);
      }

      await closeRelaunched(app);
    } finally {
      await app.stop();
      await server.close();
    }
  }
});

test('a package whose digest differs is deleted and nothing is installed', async () => {
  const pkg = makePackage(RANGE + 10);
  const wrong = sha256(Buffer.from('something else'));
  const server = new UpdateServer({ pkg, sha256: wrong });
  await server.listen();
  const world = makeWorld();
  const app = await Instance.start(world.home, { env: world.env });
  try {
    const answer = await app.invoke('install_assigned_update', { clientId: 'client-e2e' });
    assert.deepEqual(answer, { ok: false, value: 'The downloaded update failed its SHA-256 integrity check.' });
    assert.equal(fs.existsSync(updateFile(world, wrong)), false);
    assert.equal(fs.existsSync(world.argsFile), false);
    assert.deepEqual(fs.readdirSync(world.tmp), []);
    assert.equal(app.child.exitCode, null);
  } finally {
    await app.stop();
    await server.close();
  }
});

test('a full disk fails the download with the system text and keeps only whole chunks', async () => {
  const pkg = makePackage(2 * RANGE);
  const digest = sha256(pkg);
  const server = new UpdateServer({ pkg, sha256: digest });
  await server.listen();
  const world = makeWorld();
  fs.mkdirSync(world.tmp, { recursive: true, mode: 0o700 });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=300k,mode=0700', 'tmpfs', world.tmp]);
  const app = await Instance.start(world.home, { env: world.env });
  try {
    const answer = await app.invoke('install_assigned_update', { clientId: 'client-e2e' });
    assert.equal(answer.ok, false);
    const match = /^Could not save update bytes at (\d+): No space left on device \(os error 28\)$/.exec(answer.value);
    assert.ok(match, answer.value);
    // What stays is exactly the bytes written before the failing chunk, so a
    // later run resumes correctly instead of taking a torn file as progress.
    const kept = fs.readFileSync(updateFile(world, digest));
    assert.equal(kept.length, Number(match[1]));
    assert.ok(kept.equals(pkg.subarray(0, kept.length)));
    assert.equal(fs.existsSync(world.argsFile), false);
  } finally {
    await app.stop();
    execFileSync('umount', [world.tmp]);
    await server.close();
  }
});

test('an assigned program replaces the installed one once it has exited, and is relaunched', async () => {
  const world = makeWorld();
  // The installed program is a copy, so the test may replace it.
  const installed = path.join(world.home.root, 'app', 'orvelle');
  fs.mkdirSync(path.dirname(installed));
  fs.copyFileSync(ORVELLE, installed);
  fs.chmodSync(installed, 0o755);
  const marker = Buffer.from('\n-- the updated program --\n');
  const pkg = Buffer.concat([fs.readFileSync(ORVELLE), marker]);
  const digest = sha256(pkg);
  const server = new UpdateServer({ pkg, sha256: digest, format: 'exe' });
  await server.listen();
  const env = homeEnv(world.home, world.env);
  const app = new Instance(spawn(installed, [], { env, stdio: ['ignore', 'pipe', 'pipe'] }), env.ORVELLE_TEST_CONTROL);
  try {
    await app.waitForShell();
    const call = JSON.stringify(JSON.stringify({ cmd: 'install_assigned_update', args: { clientId: 'client-e2e' } }));
    app.eval(`return await window.webkit.messageHandlers.orvelle.postMessage(${call})`, 'shell', 1000)
      .catch(() => {});
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr);

    await server.reportWhere((r) => r.phase === 'completed');
    const fromHelpers = server.reports.filter((r) => r.phase !== 'downloading' && r.progress !== 85);
    assert.deepEqual(fromHelpers.map((r) => [r.phase, r.progress, r.message]), [
      ['relaunching', 98, 'Restarting updated application'],
      ['completed', 100, 'Update completed and the requested version relaunched'],
    ]);
    const now = fs.readFileSync(installed);
    assert.ok(now.subarray(now.length - marker.length).equals(marker), 'the installed program was replaced');
    assert.equal(fs.statSync(installed).mode & 0o777, 0o755);
    assert.equal(fs.existsSync(path.join(world.tmp, `velmaro-update-${digest}.exe`)), false);
    assert.deepEqual(fs.readdirSync(path.dirname(installed)), ['orvelle']);

    const relaunched = new Instance({ stderr: { on() {} }, stdout: { on() {} }, on() {} }, app.socketPath);
    await relaunched.waitForShell();
    await relaunched.request({ op: 'close' }).catch(() => {});
    relaunched.socket?.destroy();
    await waitUntil(() => processesWithEnvironment(`ORVELLE_TEST_CONTROL=${app.socketPath}`, installed).length === 0,
      'the relaunched program to end', 10000);
  } finally {
    await app.stop();
    await server.close();
  }
});

test('a helper copy that cannot start is removed and the failure is reported', async () => {
  const pkg = makePackage(1000);
  const digest = sha256(pkg);
  const server = new UpdateServer({ pkg, sha256: digest });
  await server.listen();
  const world = makeWorld();
  fs.mkdirSync(world.tmp, { recursive: true, mode: 0o700 });
  // Nothing in a noexec folder can be started.
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64m,mode=0700,noexec', 'tmpfs', world.tmp]);
  const app = await Instance.start(world.home, { env: world.env });
  try {
    const message = 'The update process could not be started (code 13: Permission denied)';
    const answer = await app.invoke('install_assigned_update', { clientId: 'client-e2e' });
    assert.deepEqual(answer, { ok: false, value: message });
    const failed = await server.reportWhere((r) => r.phase === 'failed');
    assert.deepEqual(failed, { clientId: 'client-e2e', message, phase: 'failed', progress: 85, version: '1.0.3' });
    assert.deepEqual(fs.readdirSync(world.tmp), [`velmaro-update-${digest}.msi`]);
    assert.equal(fs.existsSync(world.argsFile), false);
    assert.equal(app.child.exitCode, null);
  } finally {
    await app.stop();
    execFileSync('umount', [world.tmp]);
    await server.close();
  }
});

// Closes the window as the user would and gives the program a bounded time
// to end: the bound is what is tested.
async function closeWithin(app, ms) {
  await app.request({ op: 'close' }).catch(() => {});
  const ended = await Promise.race([app.exited, sleep(ms).then(() => null)]);
  assert.ok(ended, `the program did not end within ${ms} ms of closing its window`);
  assert.deepEqual(ended, { code: 0, signal: null });
}

test('a FIFO at the update file or at client-id.txt is refused at once and the program still closes', async () => {
  const pkg = makePackage(1000);
  const digest = sha256(pkg);
  const server = new UpdateServer({ pkg, sha256: digest });
  await server.listen();
  const world = makeWorld();
  fs.mkdirSync(world.tmp, { recursive: true, mode: 0o700 });
  execFileSync('mkfifo', ['-m', '600', updateFile(world, digest)]);
  const identity = path.join(world.home.data, 'Orvelle', 'client-id.txt');
  fs.mkdirSync(path.dirname(identity), { recursive: true });
  execFileSync('mkfifo', ['-m', '600', identity]);
  const app = await Instance.start(world.home, { env: world.env });
  try {
    const install = await app.invoke('install_assigned_update', { clientId: 'client-e2e' });
    assert.deepEqual(install, { ok: false, value: `${updateFile(world, digest)} is not a regular file.` });
    assert.deepEqual(server.ranges, []);
    // A heartbeat reads the saved identity first: refused, not blocked.
    const beat = await app.invoke('report_update_client', { clientId: 'client-e2e', appSessionId: 's' });
    assert.equal(beat.ok, true, JSON.stringify(beat));
    // Saving put a file of the user's own in the FIFO's place.
    assert.equal(fs.lstatSync(identity).isFile(), true);
    assert.equal(fs.statSync(updateFile(world, digest)).isFIFO(), true);
    assert.equal(fs.existsSync(world.argsFile), false);
    await closeWithin(app, 15000);
  } finally {
    await app.stop();
    await server.close();
  }
  // The uninstall report reads the identity without the page.
  fs.rmSync(identity);
  execFileSync('mkfifo', ['-m', '600', identity]);
  const report = spawn(ORVELLE, ['--report-uninstall'], { env: homeEnv(world.home), stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  report.stderr.on('data', (d) => { stderr += d; });
  const ended = await Promise.race([new Promise((resolve) => report.on('exit', resolve)), sleep(15000).then(() => null)]);
  if (ended === null) report.kill('SIGKILL');
  assert.equal(ended, 0, 'the uninstall report did not end');
  assert.equal(stderr, `Could not load client identity for uninstall report: ${identity} is not a regular file.\n`);
});

// A private tmpfs with a folder that another user (nobody) owns and can
// change, holding the cache folder: what the program checks there could be
// swapped by that user before the helper installs it.
function folderOfAnotherUser(world) {
  const shared = path.join(world.home.root, 'shared');
  fs.mkdirSync(shared);
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64m,mode=0755', 'tmpfs', shared]);
  const cache = path.join(shared, 'cache');
  fs.mkdirSync(path.join(cache, 'Orvelle', 'tmp'), { recursive: true, mode: 0o700 });
  execFileSync('chown', ['nobody', shared]);
  return { shared, cache, tmp: path.join(cache, 'Orvelle', 'tmp') };
}

// Runs a helper mode to its end, with a bound on the time.
async function runHelper(args, env, limit = 30000) {
  const child = spawn(ORVELLE, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const ended = await Promise.race([new Promise((resolve) => child.on('exit', resolve)), sleep(limit).then(() => null)]);
  if (ended === null) child.kill('SIGKILL');
  assert.equal(ended, 0, `${args[0]} did not end with 0 within ${limit} ms`);
}

// A stand-in for the installed program that the helpers relaunch: it
// records its arguments, written whole under another name and renamed, so
// that the test never reads half of them.
function makeRelaunchRecorder(world) {
  const installed = path.join(world.home.root, 'app', 'orvelle');
  fs.mkdirSync(path.dirname(installed), { recursive: true });
  const relaunchedArgs = path.join(world.home.root, 'relaunched');
  fs.writeFileSync(installed,
    `#!/bin/sh\nprintf '%s\\n' "$@" > '${relaunchedArgs}.part' && mv '${relaunchedArgs}.part' '${relaunchedArgs}'\n`,
    { mode: 0o755 });
  return {
    installed,
    // The helper starts the program without waiting for it, so the program
    // may not have run yet when the helper ends.
    async relaunchedWith() {
      const args = await waitUntil(() => fs.existsSync(relaunchedArgs) && fs.readFileSync(relaunchedArgs, 'utf8'),
        'the relaunched program to write its arguments');
      fs.rmSync(relaunchedArgs);
      return args.split('\n').slice(0, 4);
    },
  };
}

test('a wrong file at the staged name fails the replacement at once', async () => {
  const server = new UpdateServer({ pkg: makePackage(1000), sha256: sha256(Buffer.from('unused')) });
  await server.listen();
  const world = makeWorld();
  fs.mkdirSync(world.tmp, { recursive: true, mode: 0o700 });
  const recorder = makeRelaunchRecorder(world);
  const original = fs.readFileSync(recorder.installed);
  const staged = path.join(world.tmp, 'velmaro-update-0.exe');
  const elsewhere = path.join(world.home.root, 'elsewhere');
  const cases = [
    ['a FIFO', () => execFileSync('mkfifo', ['-m', '600', staged]), `${staged} is not a regular file.`],
    ['a second name', () => { fs.writeFileSync(elsewhere, 'x'); fs.linkSync(elsewhere, staged); },
      `${staged} has other names (hard links) besides this one.`],
    ['a link', () => { fs.writeFileSync(elsewhere, 'x'); fs.symlinkSync(elsewhere, staged); },
      `${staged}: Too many levels of symbolic links (os error 40)`],
    ['a folder', () => fs.mkdirSync(staged), `${staged} is not a regular file.`],
    ['another user\'s file', () => { fs.writeFileSync(staged, 'x'); execFileSync('chown', ['nobody', staged]); },
      `${staged} belongs to another user.`],
    ['nothing', () => {}, `${staged}: No such file or directory (os error 2)`],
  ];
  try {
    for (const [name, make, reason] of cases) {
      fs.rmSync(staged, { recursive: true, force: true });
      fs.rmSync(elsewhere, { force: true });
      make();
      server.reports.length = 0;
      // Retrying such a file took a minute; the bound is what is tested.
      await runHelper(['--finish-update', staged, recorder.installed, ORIGIN, 'client-e2e', '1.0.3'],
        homeEnv(world.home, world.env), budget(10000));
      assert.deepEqual(server.reports, [{
        clientId: 'client-e2e', message: `Could not replace the application executable: ${reason}`,
        phase: 'failed', progress: 85, version: '1.0.3',
      }], name);
      assert.deepEqual(await recorder.relaunchedWith(), ['--report-update-failed', ORIGIN, 'client-e2e', '1.0.3'], name);
      assert.ok(fs.readFileSync(recorder.installed).equals(original), `${name}: the program was replaced`);
    }
  } finally {
    await server.close();
  }
});

// Adds groups to the group database until the undo it gives is called: a
// copy with the entries, kept in `folder`, is mounted over the system's in
// this test's private mount namespace.
function withGroups(folder, ...entries) {
  const file = path.join(folder, 'group');
  fs.writeFileSync(file, `${fs.readFileSync('/etc/group', 'utf8').trimEnd()}\n${entries.join('\n')}\n`);
  execFileSync('mount', ['--bind', file, '/etc/group']);
  return () => execFileSync('umount', ['/etc/group']);
}

test('a home at 0775 and a cache at 2775 that only the user\'s own group can write still update', async () => {
  const pkg = makePackage(1000);
  const digest = sha256(pkg);
  const server = new UpdateServer({ pkg, sha256: digest });
  await server.listen();
  // The user's private group holds the user alone; the shared one holds
  // another user as well.
  const OWN = 4242;
  const SHARED = 4243;
  const world = makeWorld();
  const restoreGroups = withGroups(world.home.root, `orvelle-own:x:${OWN}:root`,
    `orvelle-shared:x:${SHARED}:root,nobody`);
  // The layout that umask 002 gives.
  fs.chownSync(world.home.root, 0, OWN);
  fs.chmodSync(world.home.root, 0o775);
  fs.chownSync(world.home.cache, 0, SHARED);
  fs.chmodSync(world.home.cache, 0o2775);
  const app = await Instance.start(world.home, { env: world.env });
  try {
    const refused = await app.invoke('install_assigned_update', { clientId: 'client-e2e' });
    assert.deepEqual(refused, {
      ok: false,
      value: `The folder for temporary files ${world.tmp} is not safe: The folder ${world.home.cache} can be changed by other users.`,
    });
    assert.deepEqual(server.ranges, []);

    fs.chownSync(world.home.cache, 0, OWN);
    fs.chmodSync(world.home.cache, 0o2775);
    const call = JSON.stringify(JSON.stringify({ cmd: 'install_assigned_update', args: { clientId: 'client-e2e' } }));
    app.eval(`return await window.webkit.messageHandlers.orvelle.postMessage(${call})`, 'shell', 1000)
      .catch(() => {});
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr);
    // The helper installs from the same folders, and the program it
    // relaunches reports the update.
    const completed = await server.reportWhere((r) => r.phase === 'completed');
    assert.equal(completed.version, '1.0.3');
    assert.ok(server.reports.some((r) => r.phase === 'relaunching' && r.progress === 98), JSON.stringify(server.reports));
    assert.ok(fs.existsSync(world.argsFile), 'the installer did not run');
    assert.equal(fs.statSync(world.home.cache).mode & 0o7777, 0o2775);

    await closeRelaunched(app);
  } finally {
    await app.stop();
    await server.close();
    restoreGroups();
  }
});

test('nothing is downloaded into, or installed from, a folder that another user can change', async () => {
  const pkg = makePackage(1000);
  const digest = sha256(pkg);
  const server = new UpdateServer({ pkg, sha256: digest });
  await server.listen();
  const world = makeWorld();
  const other = folderOfAnotherUser(world);
  const refusal = `The folder ${other.shared} belongs to another user.`;
  const env = { ...world.env, XDG_CACHE_HOME: other.cache };
  const app = await Instance.start(world.home, { env });
  try {
    const install = await app.invoke('install_assigned_update', { clientId: 'client-e2e' });
    assert.deepEqual(install, {
      ok: false,
      value: `The folder for temporary files ${other.tmp} is not safe: ${refusal}`,
    });
    assert.deepEqual(server.ranges, []);
    assert.deepEqual(fs.readdirSync(other.tmp), []);
    await closeWithin(app, 15000);

    // The helpers, started on files in such a folder, install nothing and
    // relaunch the program with the failure.
    const installed = path.join(world.home.root, 'app', 'orvelle');
    fs.mkdirSync(path.dirname(installed));
    const relaunchedArgs = path.join(world.home.root, 'relaunched');
    // Written whole under another name and renamed, so that the test never
    // reads half of it.
    fs.writeFileSync(installed,
      `#!/bin/sh\nprintf '%s\\n' "$@" > '${relaunchedArgs}.part' && mv '${relaunchedArgs}.part' '${relaunchedArgs}'\n`,
      { mode: 0o755 });
    const original = fs.readFileSync(installed);
    const staged = path.join(other.tmp, `velmaro-update-${digest}.exe`);
    fs.copyFileSync(ORVELLE, staged);
    const helperEnv = homeEnv(world.home, env);
    await runHelper(['--finish-update', staged, installed, ORIGIN, 'client-e2e', '1.0.3'], helperEnv);
    assert.deepEqual(await server.reportWhere((r) => r.phase === 'failed'), {
      clientId: 'client-e2e', message: `Could not replace the application executable: ${refusal}`,
      phase: 'failed', progress: 85, version: '1.0.3',
    });
    assert.ok(fs.readFileSync(installed).equals(original), 'the program was replaced');
    assert.ok(fs.existsSync(staged));
    // The helper starts the program without waiting for it, so the program
    // may not have run yet when the helper ends.
    const relaunchedWith = await waitUntil(() => fs.existsSync(relaunchedArgs) && fs.readFileSync(relaunchedArgs, 'utf8'),
      'the relaunched program to write its arguments');
    assert.deepEqual(relaunchedWith.split('\n').slice(0, 4), ['--report-update-failed', ORIGIN, 'client-e2e', '1.0.3']);

    server.reports.length = 0;
    const packageFile = path.join(other.tmp, `velmaro-update-${digest}.msi`);
    fs.writeFileSync(packageFile, pkg);
    await runHelper(['--install-msi', packageFile, installed, ORIGIN, 'client-e2e', '1.0.3'], helperEnv);
    assert.deepEqual(await server.reportWhere((r) => r.phase === 'failed'), {
      clientId: 'client-e2e', message: `Could not start Windows Installer: ${refusal}`,
      phase: 'failed', progress: 85, version: '1.0.3',
    });
    assert.equal(fs.existsSync(world.argsFile), false, 'the installer ran');
    assert.ok(fs.existsSync(packageFile));
  } finally {
    await app.stop();
    execFileSync('umount', [other.shared]);
    await server.close();
  }
});

test('an update that never matches its digest is downloaded once, reported failed last, and not installed again', async () => {
  const pkg = makePackage(8 * RANGE);
  const wrong = sha256(Buffer.from('never this'));
  // Assigned to the shell page's own client, whose update panel installs it
  // on its own. The server takes a second over each progress report and
  // none over the others: a report made after another must still be the
  // later word.
  const server = new UpdateServer({
    pkg, sha256: wrong, version: '1.0.4', assignTo: () => true,
    statusDelayMs: (report) => (report.phase === 'downloading' ? 1000 : 0),
  });
  await server.listen();
  const world = makeWorld();
  const app = await Instance.start(world.home, { env: world.env });
  try {
    const failed = await server.reportWhere((r) => r.phase === 'failed', 90000);
    const message = 'Update install failed: The downloaded update failed its SHA-256 integrity check.';
    assert.deepEqual({ ...failed, clientId: 'page' },
      { clientId: 'page', message, phase: 'failed', progress: 80, version: '1.0.4' });
    // Three more checks of the page see the failure and leave it at that.
    const recorded = Date.now();
    await waitUntil(() => server.heartbeats.filter((h) => h.time > recorded).length >= 3, 'three more checks', 60000);
    assert.equal(server.ranges.filter(([first]) => first === 0).length, 1, 'downloaded once');
    assert.equal(server.lastStatus.get(failed.clientId).phase, 'failed', JSON.stringify(server.reports.map((r) => r.phase)));
    assert.equal(server.reports.at(-1), failed, 'nothing came after "failed"');
    // Each later check shows "Checking update server..." while it runs; the
    // panel's word between checks is the failure.
    const shown = [`Update 1.0.4 failed: ${message} Retry manually when ready.`, 'Resume Update'];
    let row;
    await waitUntil(async () => {
      row = await app.eval("return [document.getElementById('updateStatus').textContent, document.getElementById('checkUpdates').textContent]");
      return row[0] === shown[0] && row[1] === shown[1];
    }, 'the panel to show the failure', { seen: () => row });
  } finally {
    await app.stop();
    await server.close();
  }
});

// A package of 1 GiB lies complete in the folder already, so the install goes
// straight on to verifying it, which takes a second or so; the user closes
// the window meanwhile. The program ends, and nothing is staged, started or
// reported: the package stays for the next start.
test('closing the window while the update is verified hands nothing off', async () => {
  const size = 1 << 30;
  const piece = Buffer.alloc(1 << 20);
  const hash = crypto.createHash('sha256').update(Buffer.concat([COMPOUND_FILE, piece.subarray(COMPOUND_FILE.length)]));
  for (let at = piece.length; at < size; at += piece.length) hash.update(piece);
  const digest = hash.digest('hex');
  const server = new UpdateServer({ pkg: COMPOUND_FILE, sha256: digest, size });
  await server.listen();
  const world = makeWorld();
  fs.mkdirSync(world.tmp, { recursive: true, mode: 0o700 });
  const file = updateFile(world, digest);
  fs.writeFileSync(file, COMPOUND_FILE, { mode: 0o600 });
  fs.truncateSync(file, size);
  const app = await Instance.start(world.home, { env: world.env });
  try {
    const call = JSON.stringify(JSON.stringify({ cmd: 'install_assigned_update', args: { clientId: 'client-e2e' } }));
    app.eval(`return await window.webkit.messageHandlers.orvelle.postMessage(${call})`, 'shell', 1000).catch(() => {});
    // The last word before the digest is read: the download is complete.
    await server.reportWhere((r) => r.message === 'Resuming update download\u2026 80%');
    await app.request({ op: 'close' }).catch(() => {});
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr);

    // Whatever the program would stage lies in this folder, and the program has ended.
    assert.deepEqual(fs.readdirSync(world.tmp), [path.basename(file)]);
    assert.equal(fs.statSync(file).size, size);
    assert.deepEqual(server.reports.filter((r) => r.phase !== 'downloading'), []);
    assert.deepEqual(server.ranges, []);
    assert.equal(fs.existsSync(world.argsFile), false);
  } finally {
    await app.stop();
    await server.close();
  }
});

// The last range is on its way when the user closes the window, and the
// shell page is busy, so the exit waits for it. Nothing of the update goes
// on once the exit has begun: no verification, staging, "installing"
// report or helper, whatever the exit then waits for.
test('closing the window as the last range arrives installs nothing, however long the exit waits', async () => {
  const pkg = makePackage(3 * RANGE);
  const lastRange = 2 * RANGE;
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  const server = new UpdateServer({ pkg, sha256: sha256(pkg), hold: (first) => (first === lastRange ? released : null) });
  await server.listen();
  const world = makeWorld();
  const app = await Instance.start(world.home, { env: world.env });
  try {
    const { xid } = await app.request({ op: 'window' });
    const call = JSON.stringify(JSON.stringify({ cmd: 'install_assigned_update', args: { clientId: 'client-e2e' } }));
    app.eval(`return await window.webkit.messageHandlers.orvelle.postMessage(${call})`, 'shell', 1000).catch(() => {});
    await waitUntil(() => server.ranges.some(([first]) => first === lastRange), 'the last range to be asked for');
    // A page busy for longer than the exit's wait for it.
    app.eval('const until = Date.now() + 4000; while (Date.now() < until); return true', 'shell', 10000).catch(() => {});
    await app.request({ op: 'close' }).catch(() => {});
    await waitUntil(() => /Map State: IsUnMapped/.test(execFileSync('xwininfo', ['-id', String(xid)]).toString()),
      'the window to go');
    release();
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr);

    assert.deepEqual(server.reports.filter((r) => r.phase !== 'downloading'), []);
    assert.deepEqual(fs.readdirSync(world.tmp).filter((n) => !n.startsWith('velmaro-update-')), []);
    assert.equal(fs.existsSync(world.argsFile), false);
  } finally {
    release();
    await app.stop();
    await server.close();
  }
});
