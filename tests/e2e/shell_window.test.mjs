// The main window and the shell page as a person sees them.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { Instance, grabWindow, makeHome, screenshot, startWindowManager, waitForPaint, xdotool } from './harness.mjs';

const TOP_BAR = '#d9532f';
const BODY = '#161920';

// Whether a nearly white pixel lies within 3 px of (x, y).
function whiteNear(shot, x, y) {
  for (let dy = -3; dy <= 3; dy++) {
    for (let dx = -3; dx <= 3; dx++) {
      const [r, g, b] = [1, 3, 5].map((i) => Number.parseInt(shot.at(x + dx, y + dy).slice(i, i + 2), 16));
      if (Math.min(r, g, b) >= 0xe0) return true;
    }
  }
  return false;
}

async function settledViews(instance, width, height) {
  let last;
  return instance.waitFor(async () => {
    const win = await instance.request({ op: 'window' });
    const shell = (await instance.request({ op: 'views' })).find((v) => v.label === 'shell');
    last = { window: [win.width, win.height], shell: [shell.width, shell.height] };
    return win.width === width && win.height === height && shell.width === width && shell.height === height
      ? { win, shell } : null;
  }, `the window and the shell to reach ${width} x ${height}`, { seen: () => last });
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
    const painted = await waitForPaint(win.xid, [[640, 12, TOP_BAR], [640, 400, BODY]], 'the shell page to paint');
    assert.equal(painted.at(1279, 799), BODY);
    screenshot(win.xid, 'shell.png');

    for (const [width, height] of [[1000, 650], [1500, 950], [800, 520]]) {
      await instance.request({ op: 'resize', width, height });
      const { shell: resized } = await settledViews(instance, width, height);
      assert.deepEqual([resized.x, resized.y], [0, 0]);
      // The close button's white glyph at the new right edge: a frame painted
      // at the old size shows the bar's orange there once the window has
      // shrunk, and the window's own background, the page's colour too,
      // where it has grown.
      let shot;
      let glyph;
      await instance.waitFor(async () => {
        glyph = await instance.eval(`const r = document.getElementById('close').getBoundingClientRect();
          return { right: Math.round(r.right), x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }`);
        shot = grabWindow(win.xid);
        return shot.width === width && glyph.right === width && shot.at(width - 1, height - 1) === BODY
          && whiteNear(shot, glyph.x, glyph.y);
      }, `the page to repaint at ${width} x ${height}`, {
        seen: () => `${shot.width} x ${shot.height}, ${shot.at(width - 1, height - 1)} at the corner, close button at ` +
          `${JSON.stringify(glyph)} showing ${shot.at(glyph.x, glyph.y)}`,
      });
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

test('the frameless window resizes when its corner is dragged', async () => {
  // Resizing is the window manager's work: run one, as a desktop would.
  const wm = await startWindowManager();
  try {
    // A second one finds the screen managed: it fails at once, saying why.
    await assert.rejects(startWindowManager(), /before it managed the screen: .*already running/s);
    const instance = await Instance.start(makeHome());
    try {
      const before = await instance.placedWindow();
      const x = before.x + before.width - 2, y = before.y + before.height - 2;
      let last;
      const size = async () => {
        last = await instance.request({ op: 'window' });
        return [last.width, last.height];
      };
      // The press on the corner hands the drag to the window manager, which
      // follows the pointer only once it has taken it: each look moves the
      // pointer again (away by a pixel and back), until the window follows.
      xdotool('mousemove', x, y);
      xdotool('mousedown', 1);
      let moves = 0;
      const dragTo = (toX, toY, what, arrived) => instance.waitFor(async () => {
        if (moves > 0 && arrived(await size())) return true;
        moves++;
        xdotool('mousemove', toX + 1, toY);
        xdotool('mousemove', toX, toY);
        return false;
      }, what, { seen: () => last });
      await dragTo(x - 150, y - 100, 'the window to follow the pointer', ([width]) => width < before.width);
      await dragTo(x - 300, y - 200, 'the window to reach 980 x 600', ([width, height]) => width === 980 && height === 600);
      xdotool('mouseup', 1);
      const { shell } = await settledViews(instance, 980, 600);
      assert.deepEqual([shell.width, shell.height], [980, 600]);
    } finally {
      await instance.stop();
    }
  } finally {
    await wm.stop();
  }
});
