// The main window and the shell page as a person sees them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';

import { Instance, grabWindow, makeHome, saveScreenshot, sleep } from './harness.mjs';

const TOP_BAR = '#d9532f';
const BODY = '#161920';

async function settledViews(instance, width, height) {
  return instance.waitFor(async () => {
    const win = await instance.request({ op: 'window' });
    if (win.width !== width || win.height !== height) return null;
    const views = await instance.request({ op: 'views' });
    const shell = views.find((v) => v.label === 'shell');
    return shell.width === width && shell.height === height ? { win, shell } : null;
  }, `the window and the shell to reach ${width} x ${height}`);
}

test('the frameless window shows the painted shell page and keeps it covering the window', async () => {
  const home = makeHome();
  const instance = await Instance.start(home);
  try {
    const win = await instance.request({ op: 'window' });
    assert.equal(win.width, 1280);
    assert.equal(win.height, 800);
    assert.equal(win.decorated, false);
    assert.equal(win.title, 'Orvelle');

    const { shell } = await settledViews(instance, 1280, 800);
    assert.deepEqual([shell.x, shell.y], [0, 0]);

    // Read the pixels: the orange top bar over the dark page.
    const painted = await instance.waitFor(() => {
      const shot = grabWindow(win.xid);
      return shot.at(640, 12) === TOP_BAR && shot.at(640, 400) === BODY ? shot : null;
    }, 'the shell page to paint');
    assert.equal(painted.at(1279, 799), BODY);
    if (process.env.ORVELLE_SCREENSHOT_DIR) {
      saveScreenshot(win.xid, path.join(process.env.ORVELLE_SCREENSHOT_DIR, 'shell.png'));
    }

    for (const [width, height] of [[1000, 650], [1500, 950], [800, 520]]) {
      await instance.request({ op: 'resize', width, height });
      const { shell: resized } = await settledViews(instance, width, height);
      assert.deepEqual([resized.x, resized.y], [0, 0]);
      await instance.waitFor(() => {
        const shot = grabWindow(win.xid);
        return shot.width === width && shot.at(width - 1, height - 1) === BODY && shot.at(width - 40, 12) !== BODY;
      }, `the page to repaint at ${width} x ${height}`);
    }

    // The window cannot be made smaller than its minimum size: from a size
    // above it, a request for less ends at the minimum, not below.
    await instance.request({ op: 'resize', width: 1000, height: 650 });
    await settledViews(instance, 1000, 650);
    await instance.request({ op: 'resize', width: 300, height: 200 });
    const smallest = await instance.waitFor(async () => {
      const now = await instance.request({ op: 'window' });
      return now.width !== 1000 || now.height !== 650 ? now : null;
    }, 'the window to take the smaller size request');
    assert.ok(smallest.width >= 800 && smallest.height >= 520, JSON.stringify(smallest));
  } finally {
    await instance.stop();
  }
});

test('the shell page keeps its local storage across a restart', async () => {
  const home = makeHome();
  const first = await Instance.start(home);
  await first.eval("localStorage.setItem('survives', 'yes'); return true");
  await first.request({ op: 'close', label: 'main' });
  assert.equal((await first.exited).code, 0);

  const second = await Instance.start(home);
  try {
    assert.equal(await second.eval("return localStorage.getItem('survives')"), 'yes');
  } finally {
    await second.stop();
  }
});

// A window manager announces itself on the root window once it manages it.
async function windowManagerRunning() {
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      if (/window id #/.test(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { stdio: 'pipe' }).toString())) return;
    } catch { /* no answer yet */ }
    if (Date.now() > deadline) throw new Error('the window manager never started');
    await sleep(50);
  }
}

test('the frameless window resizes when its corner is dragged', async () => {
  // Resizing is the window manager's work: run one, as a desktop would.
  const wm = spawn('openbox', [], { stdio: 'ignore' });
  const home = makeHome();
  try {
    await windowManagerRunning();
    const instance = await Instance.start(home);
    try {
      const before = await instance.waitFor(async () => {
        const win = await instance.request({ op: 'window' });
        return win.width === 1280 ? win : null;
      }, 'the window to be placed');
      const x = before.x + before.width - 2, y = before.y + before.height - 2;
      const xdotool = (...args) => execFileSync('xdotool', args.map(String));
      xdotool('mousemove', x, y);
      await sleep(150);
      xdotool('mousedown', 1);
      await sleep(150);
      xdotool('mousemove', x - 150, y - 100);
      await sleep(150);
      xdotool('mousemove', x - 300, y - 200);
      await sleep(150);
      xdotool('mouseup', 1);
      const { shell } = await settledViews(instance, 980, 600);
      assert.deepEqual([shell.width, shell.height], [980, 600]);
    } finally {
      await instance.stop();
    }
  } finally {
    wm.kill();
  }
});
