// What the user keeps survives every way the program ends: a close at once
// after a large change, a restart while the last run's engine helpers are
// stopped, a signal to end, a full or read-only data folder, a records file
// that cannot be read, and a profile of an earlier build carried over from
// the engine's local storage. Each case on the real program.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import {
  DATA_FOLDER,
  Instance,
  budget,
  helpersOf,
  makeHome,
  notices,
  pageLoaded,
  profileWith,
  recordsOnDisk,
  recordsPath,
  startedWithDefaultTab,
  storeRecords,
  timedEnd,
  waitFor,
} from './harness.mjs';

const CHART = 'https://localhost/sennarix/pricing/pricing_mayermultiple/pricing_mayermultiple_dark.html';
const tabs = (count, from = 0) =>
  Array.from({ length: count }, (_, i) => ({ url: `${CHART}?tab=${from + i}`, label: `chart-${from + i}`, title: `Tab ${from + i} – ünï` }));

// What the program put into the page at its start: the records it read.
const recordsGiven = (instance) =>
  instance.eval("return JSON.parse(document.getElementById('stored-records').textContent).records");

test('a large change sent just before the window closes is on the disk when the program has ended', async () => {
  for (let round = 0; round < 3; round += 1) {
    const home = makeHome();
    const instance = await startedWithDefaultTab(home);
    try {
      const many = tabs(10000);
      await storeRecords(instance, [['tabs', JSON.stringify(many)], ['pins', JSON.stringify([{ title: 'P', url: CHART }])]]);
      const ended = await timedEnd(instance, () => instance.request({ op: 'close', label: 'main' }));
      assert.equal(ended.code, 0, instance.stderr);
      const disk = recordsOnDisk(home);
      assert.equal(disk.tabs.length, 10000, `round ${round}`);
      assert.deepEqual(disk.tabs.at(-1), many.at(-1));
      assert.equal(disk.pins.length, 1);
    } finally {
      await instance.stop();
    }
  }
});

test('the shell page loaded at "/" or at another spelling of its path gets the records all the same', async () => {
  const home = await profileWith({ tabs: tabs(3), pins: [{ title: 'P', url: CHART }] });
  const instance = await Instance.start(home);
  try {
    for (const spelling of ['/', '/index', '/index.html']) {
      await instance.eval(`location.assign('orvelle://localhost${spelling}'); return true`);
      await pageLoaded(instance, 'shell', spelling);
      const given = await recordsGiven(instance);
      assert.deepEqual(JSON.parse(given?.pins ?? 'null'), [{ title: 'P', url: CHART }], spelling);
    }
  } finally {
    await instance.stop();
  }
});

test('a signal to end (SIGTERM, SIGINT, SIGHUP) right after a change ends the program cleanly with the change saved', async () => {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    const home = makeHome();
    const instance = await startedWithDefaultTab(home);
    try {
      await storeRecords(instance, [['closedTabs', JSON.stringify([{ url: CHART, title: signal }])]]);
      const ended = await timedEnd(instance, async () => instance.child.kill(signal));
      assert.deepEqual([ended.code, ended.signal], [0, null], `${signal}: ${instance.stderr}`);
      assert.equal(recordsOnDisk(home).closedTabs[0].title, signal);
    } finally {
      await instance.stop();
    }
  }
});

test('a restart while the last run\'s engine helpers are stopped finds the last state; the end waits for no helper', async () => {
  const home = await profileWith({ tabs: tabs(3) });
  const first = await Instance.start(home);
  let stopped = [];
  let second;
  try {
    assert.match((await recordsGiven(first)).tabs, /Tab 2/);
    // Start-up has restored the three tabs and stored them again.
    await first.waitFor(async () => (await first.charts()).length === 3 &&
      JSON.parse(await first.eval("return localStorage.getItem('tabs')")).every((t) => !/^chart-\d+$/.test(t.label)),
    'the restored tabs stored again');
    await storeRecords(first, [['tabs', JSON.stringify(tabs(50, 100))]]);
    await first.invoke('set_window_theme', { theme: 'dark' });
    stopped = helpersOf(first.child.pid);
    assert.ok(stopped.length >= 2, `engine helpers: ${stopped}`);
    for (const pid of stopped) process.kill(pid, 'SIGSTOP');
    const ended = await timedEnd(first, () => first.request({ op: 'close', label: 'main' }));
    assert.equal(ended.code, 0, first.stderr);
    // The end is bounded without waiting on a stopped engine.
    assert.ok(ended.ms < budget(3000) + 2000, `ended after ${ended.ms} ms`);

    second = await Instance.start(home);
    const given = await recordsGiven(second);
    assert.deepEqual(JSON.parse(given.tabs).map((t) => t.title), tabs(50, 100).map((t) => t.title));
  } finally {
    for (const pid of stopped) {
      try { process.kill(pid, 'SIGCONT'); } catch { /* ended */ }
    }
    await second?.stop();
    await first.stop();
  }
});

test('a records file that cannot be read is set aside, never written over, and the user is told where it is', async () => {
  const home = makeHome();
  const file = recordsPath(home);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const broken = '{"version":1,"records":{"tabs":"[{\\"url\\":';
  fs.writeFileSync(file, broken);
  const instance = await Instance.start(home);
  try {
    const shown = await instance.waitFor(async () => (await notices(instance)).find((t) => t.includes('could not be read')),
      'the notice about the unreadable file');
    const aside = shown.match(/kept the old file as (\S+)\.$/)?.[1];
    assert.ok(aside && aside.startsWith(`${file}.unreadable-`), shown);
    assert.equal(fs.readFileSync(aside, 'utf8'), broken);
    // Start-up went on with the defaults and stores them in a new file.
    await instance.waitFor(() => fs.existsSync(file) && recordsOnDisk(home).tabs?.[0]?.title === 'All Charts', 'the default tab stored');
    const ended = await timedEnd(instance, () => instance.request({ op: 'close', label: 'main' }));
    assert.equal(ended.code, 0);
    assert.equal(fs.readFileSync(aside, 'utf8'), broken);
  } finally {
    await instance.stop();
  }
});

test('a profile of an earlier build is carried over from local storage once', async () => {
  const home = makeHome();
  const earlier = await startedWithDefaultTab(home);
  try {
    // What an earlier build left: the records in the engine's local storage only.
    await earlier.eval(`localStorage.setItem('tabs', ${JSON.stringify(JSON.stringify(tabs(2)))});
      localStorage.setItem('pins', ${JSON.stringify(JSON.stringify([{ title: 'Kept pin', url: CHART }]))});
      localStorage.setItem('updateClientId', 'client-of-before'); return true`);
    await timedEnd(earlier, () => earlier.request({ op: 'close', label: 'main' }));
  } finally {
    await earlier.stop();
  }
  fs.rmSync(recordsPath(home));

  const instance = await Instance.start(home);
  try {
    await instance.waitFor(() => fs.existsSync(recordsPath(home)) && recordsOnDisk(home).tabs?.length === 2, 'the carried-over tabs on the disk');
    const disk = recordsOnDisk(home);
    assert.deepEqual(disk.tabs.map((t) => t.title), tabs(2).map((t) => t.title));
    assert.deepEqual(disk.pins, [{ title: 'Kept pin', url: CHART }]);
    assert.equal(disk.updateClientId, 'client-of-before');
  } finally {
    await instance.stop();
  }
});

// Mounts a small tmpfs (or a read-only bind) over the data folder; the suite
// runs in a mount namespace of its own.
function mountOver(folder, how) {
  fs.mkdirSync(folder, { recursive: true });
  if (how === 'tmpfs') execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=4m,mode=0700', 'tmpfs', folder]);
  else execFileSync('mount', ['--bind', folder, folder]);
}

test('a full data folder: the last good file is kept, the user is told once, and the next write after space is freed catches up', async () => {
  const home = makeHome();
  const folder = path.join(home.data, DATA_FOLDER);
  mountOver(folder, 'tmpfs');
  try {
    const instance = await startedWithDefaultTab(home);
    const filler = path.join(folder, 'filler');
    try {
      const before = fs.readFileSync(recordsPath(home), 'utf8');
      // Fill what is left of the folder.
      try { execFileSync('dd', ['if=/dev/zero', `of=${filler}`, 'bs=64k'], { stdio: 'ignore' }); } catch { /* full */ }
      await storeRecords(instance, [['tabs', JSON.stringify(tabs(2000))]]);
      await instance.waitFor(async () => (await notices(instance)).some((t) => t.includes('could not be saved')), 'the notice about the full disk');
      await storeRecords(instance, [['pins', '[]']]);
      assert.equal(fs.readFileSync(recordsPath(home), 'utf8'), before);
      assert.equal((await notices(instance)).filter((t) => t.includes('could not be saved')).length, 1);

      fs.rmSync(filler);
      await storeRecords(instance, [['closedTabs', '[]']]);
      await instance.waitFor(() => (recordsOnDisk(home).tabs ?? []).length === 2000, 'the catch-up write');
      assert.deepEqual(recordsOnDisk(home).pins, []);
      const ended = await timedEnd(instance, () => instance.request({ op: 'close', label: 'main' }));
      assert.equal(ended.code, 0);
    } finally {
      await instance.stop();
    }
  } finally {
    execFileSync('umount', ['-l', folder]);
  }
});

test('a read-only data folder: the records are read, nothing is written, the user is told, and closing still ends at once', async () => {
  const home = await profileWith({ tabs: tabs(4) });
  const folder = path.join(home.data, DATA_FOLDER);
  const before = fs.readFileSync(recordsPath(home), 'utf8');
  mountOver(folder, 'bind');
  execFileSync('mount', ['-o', 'remount,bind,ro', folder]);
  try {
    const instance = await Instance.start(home);
    try {
      assert.deepEqual(JSON.parse((await recordsGiven(instance)).tabs).map((t) => t.title), tabs(4).map((t) => t.title));
      await storeRecords(instance, [['pins', '[]']]);
      await instance.waitFor(async () => (await notices(instance)).some((t) => t.includes('could not be saved')), 'the notice about the read-only folder');
      const ended = await timedEnd(instance, () => instance.request({ op: 'close', label: 'main' }));
      assert.equal(ended.code, 0);
      assert.ok(ended.ms < budget(3000) + 2000, `ended after ${ended.ms} ms`);
      assert.equal(fs.readFileSync(recordsPath(home), 'utf8'), before);
    } finally {
      await instance.stop();
    }

    // An unreadable file in a folder where it cannot be moved aside stays as it is.
    // The engine's helpers may hold files of the folder a moment after the program has ended.
    await waitFor(() => {
      try { execFileSync('umount', [folder], { stdio: 'ignore' }); return true; } catch { return false; }
    }, 'the read-only data folder to be let go');
    fs.writeFileSync(recordsPath(home), 'not the program\'s');
    mountOver(folder, 'bind');
    execFileSync('mount', ['-o', 'remount,bind,ro', folder]);
    const second = await Instance.start(home);
    try {
      const shown = await second.waitFor(async () => (await notices(second)).find((t) => t.includes('could not be moved aside')),
        'the notice that nothing is saved');
      assert.ok(shown.includes(recordsPath(home)), shown);
      await timedEnd(second, () => second.request({ op: 'close', label: 'main' }));
      assert.equal(fs.readFileSync(recordsPath(home), 'utf8'), 'not the program\'s');
    } finally {
      await second.stop();
    }
  } finally {
    try { execFileSync('umount', [folder]); } catch { /* already */ }
  }
});
