// The settings dialog's update row on the real program against the stand-in
// update server on the built-in origin (127.0.0.1:18787, so this suite runs
// in a network namespace of its own) and the HTTPS stand-in of the chart
// site. The dialog is opened with a click, as a person would. Screenshots go
// to ORVELLE_SCREENSHOT_DIR when set.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { budget, clickOn, Instance, makeHome, screenshot, startWindowManager } from './harness.mjs';
import { startSecureChartSite } from './chart_site.mjs';
import { startFakeUpdateServer, HEARTBEAT } from '../support/fake_update_server.mjs';

const TICK_MS = 5000;
// Timers of a busy page under Xvfb fire late now and then; a tick that came
// twice, or not at all, is off by a whole interval.
const TICK_SLACK_MS = 1200;

let site;
let server;
let wm;
before(async () => {
  site = await startSecureChartSite();
  // Closed after the suite, however long a loaded machine takes.
  server = await startFakeUpdateServer({ port: 18787, lifetimeMs: 3600 * 1000 });
  wm = await startWindowManager();
});
after(async () => {
  await wm?.stop();
  await server?.close();
  await site?.close();
});

// What the update row shows, as a person sees it.
const updateRow = (instance) => instance.eval(`const bar = document.getElementById('updateProgress');
  const button = document.getElementById('checkUpdates');
  return { status: document.getElementById('updateStatus').textContent, barShown: !bar.hidden,
    button: button.textContent, enabled: !button.disabled }`);

// Once the dialog has faded in and the row's last change has been painted,
// so that a screenshot shows what the page holds.
const paintedRow = (instance) => instance.waitFor(() => instance.eval(`const faded = ['#modal', '#modal .settings-panel'].some((s) => getComputedStyle(document.querySelector(s)).opacity !== '1');
  if (faded) return false;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return true`), 'the dialog to be painted');

test('the update row after a heartbeat with nothing assigned, and no second heartbeat while a check hangs', async () => {
  server.heartbeat({ updateAvailable: false });
  const home = makeHome();
  const instance = await Instance.start(home, { env: { HOME: home.root } });
  try {
    const { xid } = await instance.placedWindow();
    const clientId = await instance.waitFor(() => instance.eval("return localStorage.getItem('updateClientId')"),
      'the page\'s client identity');
    const fromPage = (r) => r.path === HEARTBEAT && r.method === 'POST' && r.json?.clientId === clientId;

    await clickOn(instance, xid, '#settings');
    await instance.waitFor(() => instance.eval("return document.getElementById('modal').classList.contains('visible')"),
      'the settings dialog');
    const shown = await instance.waitFor(async () => {
      const row = await updateRow(instance);
      return row.status === 'No update has been assigned to this client' ? row : null;
    }, 'the answer in the update row');
    const nothingAssigned = { status: 'No update has been assigned to this client', barShown: false,
      button: 'Check for Updates', enabled: true };
    assert.deepEqual(shown, nothingAssigned);

    // Every heartbeat so far came from the page, under its identity.
    const beats = server.requestsTo(HEARTBEAT);
    assert.ok(beats.length >= 1);
    for (const beat of beats) {
      assert.equal(beat.json?.clientId, clientId);
      assert.deepEqual(Object.keys(beat.json), ['clientId', 'desktopName', 'operatingSystem', 'version']);
      assert.equal(beat.headers['content-type'], 'application/json');
    }
    assert.equal(fs.readFileSync(path.join(home.data, 'Orvelle', 'client-id.txt'), 'utf8'), clientId);

    // The check at start-up and the one 2.5 s after the script ran come
    // before the first tick (or the second of them finds the first running),
    // so the third heartbeat is a tick's.
    await server.waitForRequests(fromPage, { count: 3, timeoutMs: budget(15000) });
    // Until the next tick the row stays as that check left it. The check
    // shows itself in the row until its answer has come, so the row's
    // answer now is the third one's.
    const third = await instance.waitFor(async () => {
      const row = await updateRow(instance);
      return row.status === nothingAssigned.status ? row : null;
    }, 'the third answer');
    assert.deepEqual(third, nothingAssigned);
    await paintedRow(instance);
    screenshot(xid, 'update-row-nothing-assigned.png');

    // From now on the server never answers: the next tick's check hangs, and
    // the ticks while its heartbeat waits start no other one, so heartbeats
    // never pile up against a slow server.
    server.heartbeat({ stall: 'head' });
    const before = server.requests.filter(fromPage).length;
    const hanging = (await server.waitForRequests(fromPage, { count: before + 1, timeoutMs: TICK_MS + TICK_SLACK_MS * 2 }))[before];
    const checking = await instance.waitFor(async () => {
      const row = await updateRow(instance);
      return row.status === 'Checking update server...' ? row : null;
    }, 'the hanging check in the update row');
    assert.deepEqual(checking, { status: 'Checking update server...', barShown: true, button: 'Check for Updates', enabled: false });
    await paintedRow(instance);
    screenshot(xid, 'update-row-checking.png');

    // The heartbeat's 20 s limit ends the check; the next tick checks again.
    const failed = await instance.waitFor(async () => {
      const row = await updateRow(instance);
      return row.status.startsWith('Update check failed') ? row : null;
    }, 'the check to fail at the heartbeat\'s limit');
    assert.deepEqual(failed, { status: 'Update check failed: check the updater configuration', barShown: false,
      button: 'Check for Updates', enabled: true });
    const next = (await server.waitForRequests(fromPage, { count: before + 2, timeoutMs: TICK_MS + TICK_SLACK_MS * 2 }))[before + 1];
    assert.ok(hanging.ended !== undefined && next.time >= hanging.ended,
      `a heartbeat came ${next.time - hanging.time} ms after the hanging one, which ended after ${hanging.ended - hanging.time} ms`);
    assert.ok(hanging.ended - hanging.time >= 19000, 'the hanging heartbeat waited out its limit');
    assert.equal(server.requests.filter((r) => r.path !== HEARTBEAT).length, 0, 'nothing but heartbeats reached the server');
  } finally {
    await instance.stop();
  }
});
