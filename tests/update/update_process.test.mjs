// The update client as a process: helper switches, outcome and uninstall
// reports, and the update commands called from the shell page, all against
// the fake update server on the built-in origin. Runs under isolated.sh, so
// 127.0.0.1:18787 belongs to this run alone.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { ORVELLE, Instance, budget, homeEnv, makeHome } from '../e2e/harness.mjs';
import { startFakeUpdateServer, HEARTBEAT, UPDATE_STATUS, UNINSTALL } from '../support/fake_update_server.mjs';

const ORIGIN = 'http://127.0.0.1:18787';
const HEARTBEAT_LIMIT_MS = 20000;
// The suite closes the server at its end, however long a loaded machine takes.
const server = await startFakeUpdateServer({ port: 18787, lifetimeMs: 3600 * 1000 });
after(() => server.close());

function reset() {
  server.requests.length = 0;
  server.route('POST', UPDATE_STATUS, { status: 204 });
  server.route('POST', UNINSTALL, { status: 204 });
  server.heartbeat({ updateAvailable: false });
}

// Runs the program to its end without blocking this process, whose event
// loop also serves the fake update server.
function runToEnd(args, env, limitMs = 30000) {
  return new Promise((resolve, reject) => {
    const child = spawn(ORVELLE, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), budget(limitMs));
    child.on('error', reject);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr });
    });
  });
}

// A helper process: runs to its end without a display, so any attempt to
// open a window would fail loudly.
function runHelper(home, args, env = {}, limitMs = 30000) {
  return runToEnd(args, homeEnv(home, { DISPLAY: '', WAYLAND_DISPLAY: '', ORVELLE_TEST_CONTROL: '', ...env }), limitMs);
}

function writeIdentity(home, text) {
  const folder = path.join(home.data, 'Orvelle');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'client-id.txt'), text);
}

// One run along the road of an update, to spare starts of the program: the
// relaunched program reports the outcome before its window opens, then the
// shell page's update commands reach the fake server, and the program still
// closes at once while a heartbeat waits for an answer.
test('after an update: outcome report first, then the update commands, then a prompt exit', async () => {
  reset();
  const home = makeHome();
  const instance = await Instance.start(home, { args: ['--report-update-completed', ORIGIN, 'client-7', 'v1.0.3'] });
  let closed = false;
  try {
    // The report was sent before the window: it is in the log by now.
    const reports = server.requestsTo(UPDATE_STATUS).filter((r) => r.json?.clientId === 'client-7');
    assert.equal(reports.length, 1);
    assert.equal(reports[0].text, JSON.stringify({
      clientId: 'client-7', message: 'Update completed and the requested version relaunched',
      phase: 'completed', progress: 100, version: 'v1.0.3' }));
    assert.equal(reports[0].headers['content-type'], 'application/json');
    reset();

    const answer = await instance.invoke('report_update_client', { clientId: 'page-client', appSessionId: 'session-1' });
    assert.deepEqual(answer, { ok: true, value: { appSessionId: 'session-1', updateAvailable: false } });
    // The shell page may send heartbeats of its own: look at this call's.
    const beats = server.requestsTo(HEARTBEAT).filter((r) => r.json?.clientId === 'page-client');
    assert.equal(beats.length, 1);
    assert.deepEqual(Object.keys(beats[0].json), ['clientId', 'desktopName', 'operatingSystem', 'version']);
    assert.equal(beats[0].json.clientId, 'page-client');
    assert.equal(beats[0].json.version, '1.0.3');
    // The shell page sends heartbeats of its own, each storing the page's
    // identity first: the file names this call's client unless one of those
    // came in between, so look right after a call until none did.
    const identityFile = () => fs.readFileSync(path.join(home.data, 'Orvelle', 'client-id.txt'), 'utf8');
    await instance.waitFor(async () => {
      if (identityFile() === 'page-client') return true;
      await instance.invoke('report_update_client', { clientId: 'page-client', appSessionId: 'session-1' });
      return false;
    }, 'the identity file to name the calling client', { seen: identityFile });

    // The page's own status report: progress capped, sent in the background.
    server.heartbeat({ updateAvailable: true, update: { version: '2.0.0' } });
    assert.deepEqual(await instance.invoke('report_update_status',
      { clientId: 'page-client', phase: 'failed', progress: 150, message: 'Install failed' }), { ok: true, value: null });
    const [report] = await server.waitForRequests((r) => r.path === UPDATE_STATUS && r.json?.message === 'Install failed');
    assert.equal(report.text,
      '{"clientId":"page-client","message":"Install failed","phase":"failed","progress":100,"version":"2.0.0"}');

    assert.deepEqual(await instance.invoke('report_update_status',
      { clientId: 'c', phase: 'failed', progress: 256, message: 'm' }), { ok: false,
      value: 'invalid args `progress` for command `report_update_status`: invalid value: integer `256`, expected an integer from 0 to 255' });

    server.heartbeat({ status: 404, contentType: 'text/plain', body: 'not found' });
    assert.deepEqual(await instance.invoke('report_update_client', { clientId: 'page-client', appSessionId: 's' }),
      { ok: false, value: 'Update server returned 404 Not Found: not found' });

    // Closing while a heartbeat waits on a silent server. Waiting for it
    // would hold the exit until the heartbeat's 20 s limit, counted from
    // when it was sent; a prompt exit takes well under the 3 s allowed on a
    // quiet machine, and gets more on a loaded one, still short of that.
    server.heartbeat({ stall: 'head' });
    const before = server.requestsTo(HEARTBEAT).length;
    const sent = Date.now();
    instance.invoke('report_update_client', { clientId: 'c', appSessionId: 's' }).catch(() => null);
    await server.waitForRequests((r) => r.path === HEARTBEAT, { count: before + 1 });
    const closing = Date.now();
    await instance.request({ op: 'close', label: 'main' }).catch(() => null);
    const { code, signal } = await instance.exited;
    closed = true;
    const took = Date.now() - closing;
    assert.equal(signal, null);
    assert.equal(code, 0);
    assert.ok(took < Math.min(budget(3000), HEARTBEAT_LIMIT_MS - (closing - sent)), `the program took ${took} ms to exit`);
  } finally {
    if (!closed) await instance.stop();
  }
});

test('outcome reports by version, while another instance runs: report, then exit 0 without a window', async () => {
  const home = makeHome();
  const first = await Instance.start(home);
  try {
    for (const [version, phase] of [['1.0.3', 'completed'], ['vv1.0.3', 'completed'], ['V1.0.3', 'failed'],
                                    ['1.0.3 ', 'failed']]) {
      reset();
      const run = await runToEnd(['--report-update-completed', `${ORIGIN}/`, 'c', version],
        homeEnv(home, { ORVELLE_TEST_CONTROL: '' }));
      assert.equal(run.status, 0);
      const reports = server.requestsTo(UPDATE_STATUS).filter((r) => r.json?.clientId === 'c');
      assert.equal(reports.length, 1, version);
      assert.equal(reports[0].json.phase, phase, version);
      assert.equal(reports[0].json.version, version);
      if (phase === 'failed') {
        assert.equal(reports[0].json.message,
          `Installer returned success, but relaunched version 1.0.3 does not match requested version ${version}`);
      }
    }
  } finally {
    await first.stop();
  }
});

// Mode selection is tested as a table; these show one start of each kind.
test('--report-update-failed starts the program without a report', async () => {
  for (const args of [['--report-update-failed', ORIGIN, 'c', '1.0.3']]) {
    reset();
    const instance = await Instance.start(makeHome(), { args });
    try {
      assert.equal(await instance.eval('return document.title'), 'Orvelle');
      assert.equal(server.requestsTo(UPDATE_STATUS).filter((r) => r.json?.clientId === 'c').length, 0, args.join(' '));
    } finally {
      await instance.stop();
    }
  }
});

test('a switch in other letters starts the program', async () => {
  for (const args of [['--Report-Uninstall', 'a', 'b', 'c', 'd', 'e']]) {
    reset();
    const instance = await Instance.start(makeHome(), { args });
    try {
      assert.equal(await instance.eval('return document.title'), 'Orvelle', JSON.stringify(args));
      assert.equal(server.requests.filter((r) => r.path !== HEARTBEAT).length, 0);
    } finally {
      await instance.stop();
    }
  }
});

test('--report-uninstall posts the saved identity to the built-in origin and exits 0', async () => {
  reset();
  const home = makeHome();
  writeIdentity(home, ' 0f8fad5b-d9cb-469f-a165-70867728950e\n');
  const run = await runHelper(home, ['--report-uninstall', 'ignored', 'arguments']);
  assert.equal(run.status, 0);
  assert.equal(run.stderr, '');
  const reports = server.requestsTo(UNINSTALL);
  assert.equal(reports.length, 1);
  assert.equal(reports[0].text, '{"clientId":"0f8fad5b-d9cb-469f-a165-70867728950e"}');
  assert.equal(reports[0].headers['content-type'], 'application/json');
});

test('--report-uninstall writes why it could not report, and still exits 0', async () => {
  reset();
  const bare = makeHome();
  const missing = await runHelper(bare, ['--report-uninstall']);
  assert.equal(missing.status, 0);
  assert.equal(missing.stderr, 'Could not load client identity for uninstall report: ' +
    `${path.join(bare.data, 'Orvelle')}: No such file or directory (os error 2)\n`);

  const invalid = makeHome();
  writeIdentity(invalid, 'not valid!');
  assert.equal((await runHelper(invalid, ['--report-uninstall'])).stderr,
    'Could not load client identity for uninstall report: Saved client identity is invalid\n');
  assert.equal(server.requestsTo(UNINSTALL).length, 0);

  server.route('POST', UNINSTALL, { status: 500 });
  const home = makeHome();
  writeIdentity(home, 'abc');
  const refused = await runHelper(home, ['--report-uninstall']);
  assert.equal(refused.status, 0);
  assert.equal(refused.stderr,
    `Could not report app uninstall: HTTP status server error (500 Internal Server Error) for url (${ORIGIN}${UNINSTALL})\n`);
});

test('installer switches with too few arguments do nothing and exit 0', async () => {
  reset();
  for (const args of [['--install-msi', 'a', 'b', 'c', 'd'], ['--finish-update', 'a']]) {
    const run = await runHelper(makeHome(), args);
    assert.equal(run.status, 0);
    assert.equal(run.stdout + run.stderr, '', args.join(' '));
  }
  assert.equal(server.requests.length, 0);
});

// A server that sends every post back to itself, waiting a while before each
// answer, offers a post as many hops as the client takes. However many that
// is, each post ends within its own limit: the helper's reports and the
// relaunched program's outcome report within 30 s, a heartbeat within 20 s,
// the running program's status report within 10 s, the uninstall report
// within 3 s. Seen from the server: from a post's first request to the end
// of its last.
test('posts that a server redirects to itself end within their limits', async (t) => {
  reset();
  const loop = (path, delayMs) => ({ status: 307, headers: { Location: path }, delayMs });
  server.route('POST', UPDATE_STATUS, loop(UPDATE_STATUS, 4000));
  server.route('POST', UNINSTALL, loop(UNINSTALL, 1000));
  // The heartbeat of one client goes round; the page's status report learns
  // its version from another's; the shell page's own are told nothing is
  // assigned.
  const assigned = { updateAvailable: true, update: { version: '2.0.0' } };
  server.heartbeat((r) => {
    if (r.json?.clientId === 'beat-loop') return loop(HEARTBEAT, 4000);
    return { status: 200, body: r.json?.clientId === 'page' ? assigned : { updateAvailable: false }, contentType: 'application/json' };
  });
  const posts = (path, clientId) => server.requests.filter((r) => r.path === path && r.json?.clientId === clientId);
  const LIMITS = [
    ['the helper\'s report', UPDATE_STATUS, 'helper', 30000],
    ['the outcome report', UPDATE_STATUS, 'relaunched', 30000],
    ['the uninstall report', UNINSTALL, 'leaving', 3000],
    ['a heartbeat', HEARTBEAT, 'beat-loop', 20000],
    ['a status report', UPDATE_STATUS, 'page', 10000],
  ];

  // The helper reports that it cannot install, then relaunches (a program
  // that ends at once); the relaunched program reports before its window
  // opens; an uninstall is reported meanwhile.
  // Bounded well beyond the report's 30 s, so that a helper that takes longer
  // shows in the measure below rather than being cut short.
  const helper = runHelper(makeHome(), ['--install-msi', '/nonexistent/velmaro-update.msi', '/bin/true', ORIGIN, 'helper', '2.0.0'],
    {}, 120000);
  const leaving = makeHome();
  writeIdentity(leaving, 'leaving');
  const uninstall = runHelper(leaving, ['--report-uninstall']);
  const instance = await Instance.start(makeHome(), { args: ['--report-update-completed', ORIGIN, 'relaunched', '1.0.3'] });
  try {
    assert.equal((await helper).status, 0);
    assert.equal((await uninstall).status, 0);
    const [beat, status] = await Promise.all([
      instance.invoke('report_update_client', { clientId: 'beat-loop', appSessionId: 's' }),
      instance.invoke('report_update_status', { clientId: 'page', phase: 'failed', progress: 10, message: 'm' }),
    ]);
    assert.equal(beat.ok, false);
    assert.deepEqual(status, { ok: true, value: null });

    for (const [what, path, clientId, limit] of LIMITS) {
      // Over once its last request has ended and no next one came in time.
      const hops = await instance.waitFor(() => {
        const sent = posts(path, clientId);
        const last = sent.at(-1);
        return last?.ended !== undefined && Date.now() - last.ended > 5000 && sent;
      }, `${what} to end`, 90000);
      const took = hops.at(-1).ended - hops[0].time;
      t.diagnostic(`${what}: ${hops.length} requests, ${(took / 1000).toFixed(1)} s (limit ${limit / 1000} s)`);
      assert.ok(took <= limit + 1000, `${what} took ${took} ms over ${hops.length} requests; its limit is ${limit} ms`);
      assert.ok(took >= limit - 1000, `${what} ended after ${took} ms, before its limit of ${limit} ms`);
    }
  } finally {
    await instance.stop();
    reset();
  }
});
