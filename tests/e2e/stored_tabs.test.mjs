// What a user keeps, on the real program: stored tabs across restarts (many
// of them, some unusable, closed while they are being restored), and an
// import that either takes the whole file or changes nothing and says so in
// the dialog. Driven as a person would, through xdotool under a window
// manager, against the HTTPS stand-in of the chart site. Screenshots go to
// ORVELLE_SCREENSHOT_DIR when set.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import {
  charts, chooseFile, clickForKeys, clickOn, FAILED_LOAD_TITLE, Instance, networkProcessConnectedTo, pageLoaded, profileWith,
  recordsOnDisk, screenshot, startWindowManager, viewShows, xdotool,
} from './harness.mjs';
import { startSecureChartSite } from './chart_site.mjs';

const CHART = 'https://localhost/sennarix/pricing/pricing_mayermultiple/pricing_mayermultiple_dark.html';
const chartTab = (i) => ({ url: `${CHART}?tab=${i}`, title: `Tab ${i}` });
// A chart page that tells the stand-in when it first draws a frame (which
// a hidden page never does) and the size it was laid out at.
const WATCHED = '/sennarix/supply/watched/watched_dark.html';
const watchedPage = `<!doctype html><html><head><meta charset="utf-8"><title>Watched</title><script>
const tab = new URLSearchParams(location.search).get('tab');
requestAnimationFrame(() => fetch('/drawn/' + tab, { cache: 'no-store' }));
addEventListener('load', () => fetch('/laid-out/' + tab + '/' + innerWidth + 'x' + innerHeight, { cache: 'no-store' }));
</script></head><body>Watched</body></html>`;
// A chart page the stand-in answers only when the test says, while it holds.
const HELD = '/sennarix/supply/held/held_dark.html';
const heldPage = '<!doctype html><html><head><meta charset="utf-8"><title>Held</title></head><body>Held</body></html>';
const offHostTab = (i) => ({ url: `https://elsewhere.example/sennarix/x/x_dark.html?tab=${i}`, title: `Elsewhere ${i}` });

let site;
let wm;
before(async () => {
  site = await startSecureChartSite({ pages: { [WATCHED]: watchedPage, [HELD]: heldPage }, held: [HELD] });
  wm = await startWindowManager();
});
after(async () => {
  await wm?.stop();
  await site?.close();
});

const stored = async (instance, key) => JSON.parse(await instance.eval(`return localStorage.getItem(${JSON.stringify(key)})`));
const storedTitles = async (instance) => ((await stored(instance, 'tabs')) ?? []).map((t) => t.title);

// The strip as the user sees it: every tab's title, the active one's label.
const strip = (instance) => instance.eval(`const tabs = [...document.querySelectorAll('#tabs .tab-item')];
  return { titles: tabs.map((e) => e.querySelector('.tab-label').textContent),
           active: document.querySelector('#tabs .tab-item.active')?.dataset.tabLabel ?? null }`);

async function startInstance(home) {
  const instance = await Instance.start(home);
  try {
    const { xid } = await instance.placedWindow();
    return { instance, xid };
  } catch (error) {
    await instance.stop();
    throw error;
  }
}


// Waits until start-up has ended with these tabs in the strip and in
// storage, and this many chart views; hands back the strip.
async function restored(instance, titles, views) {
  let last;
  await instance.waitFor(async () => {
    last = { strip: await strip(instance), stored: await storedTitles(instance), views: (await charts(instance)).length };
    return last.views === views && same(last.strip.titles, titles) && same(last.stored, titles);
  }, `${titles.length} tabs and ${views} chart views`, {
    seen: () => ({ strip: last?.strip.titles.length, stored: last?.stored.length, views: last?.views }),
  });
  return last.strip;
}
const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

// Closes the window through its own close button, as a person would.
async function closeByButton(instance, xid) {
  await clickOn(instance, xid, '#close');
  assert.equal((await instance.exited).code, 0);
}

test('every usable stored tab is kept across restarts; one beyond the first 100 gets its view when shown', async () => {
  // 150 entries whose first 60 lie off the chart host: all 90 usable ones
  // are kept, and all of them get their views at start.
  const entries = [...Array.from({ length: 60 }, (_, i) => offHostTab(i)), ...Array.from({ length: 90 }, (_, i) => chartTab(60 + i))];
  const usable = entries.slice(60).map((t) => t.title);
  const home = await profileWith({ tabs: entries });
  let { instance, xid } = await startInstance(home);
  try {
    await restored(instance, usable, 90);
    screenshot(xid, 'stored-tabs-90.png');

    // Ctrl+T has no limit: the user opens 15 more, 105 in all.
    await clickForKeys(instance, xid, '#tabs .tab-item.active .tab-label');
    for (let i = 0; i < 15; i++) xdotool('key', '--clearmodifiers', 'ctrl+t');
    const opened = [...usable, ...Array(15).fill('All Charts')];
    await restored(instance, opened, 105);
    await closeByButton(instance, xid);

    // All 105 come back: views for the first 100 and the active last one.
    ({ instance, xid } = await startInstance(home));
    const shown = await restored(instance, opened, 101);
    // The last views made are hidden once the page hears of them.
    await instance.waitFor(async () => {
      const visible = (await charts(instance)).filter((v) => v.visible);
      return visible.length === 1 && visible[0].label === shown.active;
    }, 'the active tab\'s view alone to show');
    const viewless = await instance.eval("return document.querySelector('#tabs .tab-item:nth-child(102)').dataset.tabLabel");
    assert.ok(!(await charts(instance)).some((v) => v.label === viewless), 'the 102nd tab has no view yet');

    // Shown for the first time, it gets its view.
    await instance.eval("document.querySelector('#tabs .tab-item:nth-child(102)').scrollIntoView(); return true");
    await clickOn(instance, xid, '#tabs .tab-item:nth-child(102)');
    await instance.waitFor(async () => {
      const visible = (await charts(instance)).filter((v) => v.visible);
      return visible.length === 1 && visible[0].label === viewless && visible[0].url === 'https://localhost/';
    }, 'the 102nd tab\'s view to show');
    screenshot(xid, 'stored-tabs-shown-late.png');
    await closeByButton(instance, xid);

    ({ instance, xid } = await startInstance(home));
    await restored(instance, opened, 101);
  } finally {
    await instance.stop();
  }
});

test('a restore draws only the active tab; the others load unseen at the size they will show at', async () => {
  const tabs = Array.from({ length: 8 }, (_, i) => ({ url: `https://localhost${WATCHED}?tab=${i}`, title: `Watched ${i}` }));
  const home = await profileWith({ tabs });
  const { instance } = await startInstance(home);
  try {
    const reports = (prefix) => site.requests.filter((r) => r.path.startsWith(prefix)).map((r) => r.path.slice(prefix.length));
    await restored(instance, tabs.map((t) => t.title), 8);
    // The shown page's first frame may come after the last page's load.
    await instance.waitFor(async () => reports('/laid-out/').length === 8 && reports('/drawn/').length > 0,
      'every page to load and the shown one to draw', {
        seen: () => ({ laidOut: reports('/laid-out/'), drawn: reports('/drawn/') }),
      });
    const views = await charts(instance);
    const active = views.filter((v) => v.visible);
    assert.equal(active.length, 1);
    assert.ok(active[0].url.endsWith('?tab=7'), active[0].url);
    // Every page, shown or not, laid out at the active view's size.
    const size = `${active[0].width}x${active[0].height}`;
    assert.deepEqual(reports('/laid-out/').sort(), tabs.map((_, i) => `${i}/${size}`));
    assert.deepEqual(reports('/drawn/'), ['7']);
  } finally {
    await instance.stop();
  }
});

// The engine ends its network process when that process does not answer it
// within a few seconds, as on a machine busy enough, and every load under
// way fails with it. Here it is ended as the engine ends it, while a
// restore's three pages are on their way.
async function loseNetworkProcess(instance) {
  let helper;
  await instance.waitFor(() => (helper = networkProcessConnectedTo(instance.child.pid, 443)), 'the chart pages\' network process');
  process.kill(helper, 'SIGKILL');
}

const heldTabs = (n) => Array.from({ length: n }, (_, i) => ({ url: `https://localhost${HELD}?tab=${i}`, title: `Held ${i}` }));

test('a restore whose pages the engine loses with its network process loads each: the shown one at once, the others when shown', async () => {
  const home = await profileWith({ tabs: heldTabs(3) });
  site.holding = true;
  const { instance, xid } = await startInstance(home);
  try {
    await instance.waitFor(() => site.held.length === 3, 'every restored page to be asked for');
    await loseNetworkProcess(instance);
    site.holding = false;
    for (const answer of site.held.splice(0)) answer();

    const views = await charts(instance);
    const shown = views.find((v) => v.visible);
    await pageLoaded(instance, shown.label, HELD);
    // Each other tab, chosen in the strip, shows its page.
    for (const view of views.filter((v) => !v.visible)) {
      await clickOn(instance, xid, `#tabs .tab-item[data-tab-label="${view.label}"]`);
      await pageLoaded(instance, view.label, HELD);
    }
    for (const view of views) assert.ok((await viewShows(instance, view.label)).title === 'Held', view.label);
    assert.match(instance.stderr, /lost with the web engine's network process; loading it again/);
    assert.match(instance.stderr, /lost with the web engine's network process; it loads when shown/);
  } finally {
    site.holding = false;
    await instance.stop();
  }
});

test('a page lost with the network process four times in a row says so, and Reload shows it', async () => {
  const home = await profileWith({ tabs: heldTabs(1) });
  site.holding = true;
  const { instance, xid } = await startInstance(home);
  try {
    // The first loss and three more, each of the load made again.
    for (let loss = 1; loss <= 4; loss++) {
      await instance.waitFor(() => site.held.length === 1, `the page to be asked for (loss ${loss})`);
      await loseNetworkProcess(instance);
      site.held.splice(0).forEach((answer) => answer());
    }
    const [view] = await charts(instance);
    let page;
    await instance.waitFor(async () => (page = await viewShows(instance, view.label)).failedLoad, 'the failed-load page',
      { seen: () => page });
    assert.match(page.failedLoad, /network process ended while this page was loading/);
    assert.equal(await instance.eval('return document.title', view.label), FAILED_LOAD_TITLE);

    // One press of Reload asks the site again, for the page's own address.
    site.holding = false;
    await clickOn(instance, xid, '#reload');
    await pageLoaded(instance, view.label, HELD);
  } finally {
    site.holding = false;
    await instance.stop();
  }
});

test('Ctrl+W while 100 tabs are restored, then the close button: the other 99 stay stored', async () => {
  const entries = Array.from({ length: 100 }, (_, i) => chartTab(i + 1));
  const titles = entries.map((t) => t.title);
  const home = await profileWith({ tabs: entries });
  let { instance, xid } = await startInstance(home);
  try {
    // Once the first views exist, the strip shows every tab being restored.
    let during;
    await instance.waitFor(async () => {
      during = { views: (await charts(instance)).length, strip: (await strip(instance)).titles.length };
      return during.views > 0;
    }, 'the restore to begin');
    screenshot(xid, 'restore-under-way.png');

    // The keyboard focus to the page, by a click on the sidebar's empty
    // part, then Ctrl+W: the active tab, the last, is closed.
    xdotool('mousemove', '--window', xid, 24, 680);
    xdotool('click', 1);
    xdotool('key', '--clearmodifiers', 'ctrl+w');
    let seen;
    await instance.waitFor(async () => {
      seen = { stored: await storedTitles(instance), strip: (await strip(instance)).titles };
      return same(seen.stored, titles.slice(0, 99)) && same(seen.strip, titles.slice(0, 99));
    }, 'the stored list and the strip without the last tab',
    { seen: () => ({ stored: `${seen.stored.length}: ${seen.stored.slice(-2)}`, strip: `${seen.strip.length}: ${seen.strip.slice(-2)}` }) });
    const views = (await charts(instance)).length;
    assert.ok(views < 99, `the restore is still under way (${views} chart views)`);
    await closeByButton(instance, xid);
    assert.ok(during.strip === 100 && during.views < 100, `the strip during the restore: ${JSON.stringify(during)}`);

    ({ instance, xid } = await startInstance(home));
    await restored(instance, titles.slice(0, 99), 99);
    assert.deepEqual((await stored(instance, 'closedTabs')).map((t) => t.title), ['Tab 100']);
  } finally {
    await instance.stop();
  }
});

test('a window closed while a tab closed by its button is on its way keeps the tab closed, never both open and closed', async () => {
  const entries = [1, 2, 3].map(chartTab);
  const titles = entries.map((t) => t.title);
  // The active tab, and one beside it.
  for (const closed of ['Tab 3', 'Tab 1']) {
    const home = await profileWith({ tabs: entries });
    let { instance, xid } = await startInstance(home);
    try {
      await restored(instance, titles, 3);
      // The view's close goes out, but its answer stays on its way: the
      // window is closed in between. The page's calls and their answers
      // travel as events on the window; the answer to close_chart is kept
      // from the page.
      await instance.eval(`const closing = new Set();
        window.__held = 0;
        addEventListener('orvelle-bridge:call', (event) => {
          const [id, name, ...text] = event.detail.split(' ');
          if (name === 'orvelle' && JSON.parse(text.join(' ')).cmd === 'close_chart') closing.add(Number(id));
        }, true);
        addEventListener('orvelle-bridge:answer', (event) => {
          if (!closing.has(JSON.parse(event.detail)[0])) return;
          event.stopImmediatePropagation();
          window.__held += 1;
        }, true);
        return true`);
      await clickOn(instance, xid, `#tabs .tab-item[title="${closed}"] .tab-close`);
      await instance.waitFor(() => instance.eval('return window.__held === 1'), "the view's close to be answered");
      await instance.request({ op: 'close', label: 'main' });
      assert.equal((await instance.exited).code, 0, instance.stderr);
      const disk = recordsOnDisk(home);
      const rest = titles.filter((t) => t !== closed);
      assert.deepEqual([disk.tabs.map((t) => t.title), disk.closedTabs.map((t) => t.title)], [rest, [closed]], closed);

      ({ instance, xid } = await startInstance(home));
      await restored(instance, rest, 2);
      assert.deepEqual((await stored(instance, 'closedTabs')).map((t) => t.title), [closed]);
    } finally {
      await instance.stop();
    }
  }
});

test('an import that is broken, empty or of another kind changes nothing and says so in the dialog', async () => {
  const pins = [{ title: 'Kept pin', url: `${CHART}?pin=1` }];
  const home = await profileWith({ pins, prefs: { theme: 'dark' } });
  const files = path.join(home.root, 'files');
  fs.mkdirSync(files);
  const file = (name, text) => {
    fs.writeFileSync(path.join(files, name), text);
    return path.join(files, name);
  };
  const { instance, xid } = await startInstance(home);
  try {
    await restored(instance, ['All Charts'], 1);
    const before = { prefs: await stored(instance, 'prefs'), pins: await stored(instance, 'pins'), tabs: await stored(instance, 'tabs') };
    const labels = (await charts(instance)).map((v) => v.label);
    const unchanged = async (name) => {
      assert.deepEqual({ prefs: await stored(instance, 'prefs'), pins: await stored(instance, 'pins'), tabs: await stored(instance, 'tabs') },
        before, name);
      assert.deepEqual((await charts(instance)).map((v) => v.label), labels, name);
      assert.equal(await instance.eval("return document.body.classList.contains('light')"), false, name);
    };
    const status = () => instance.eval("const s = document.getElementById('importStatus'); return s.hidden ? '' : s.textContent");
    const importing = async (path, expected) => {
      await clickOn(instance, xid, '#import');
      await chooseFile(instance, path);
      await instance.waitFor(async () => (await status()) === expected, `the dialog to say "${expected}"`, { seen: status });
    };

    await clickOn(instance, xid, '#settings');
    await instance.waitFor(() => instance.eval("return document.getElementById('modal').classList.contains('visible')"), 'the dialog');

    await importing(file('empty.json', ''), 'Import failed: the file is empty. Nothing was changed.');
    await unchanged('an empty file');
    screenshot(xid, 'import-empty-file.png');
    await importing(file('broken.json', '{"pins": [{"title": "New"'), 'Import failed: the file is not JSON. Nothing was changed.');
    await unchanged('a broken file');

    // Any other JSON file chosen by mistake holds none of the records: it
    // would otherwise empty the pins.
    await importing(file('package.json', JSON.stringify({ name: 'x', version: '1.0.0', dependencies: {} })),
      'Import failed: the file holds no configuration. Nothing was changed.');
    await unchanged('a package.json');
    const bigPins = Array.from({ length: 400 }, (_, i) => ({ title: `Pin ${i}`, url: `${CHART}?pin=${i}&${'p'.repeat(100)}` }));

    // A good file takes the message away and replaces everything.
    await importing(file('good.json', JSON.stringify({ preferences: { theme: 'light' }, pins: bigPins, tabs: [chartTab(7)] })), '');
    await instance.waitFor(async () => (await stored(instance, 'prefs'))?.theme === 'light'
      && (await stored(instance, 'pins'))?.length === 400 && (await storedTitles(instance))[0] === 'Tab 7', 'the imported configuration');
  } finally {
    await instance.stop();
  }
});

test('10,000 stored tabs: all kept and in the strip, which makes only those near its view, each in its place', async () => {
  const entries = Array.from({ length: 10000 }, (_, i) => chartTab(i + 1));
  const home = await profileWith({ tabs: entries });
  const { instance, xid } = await startInstance(home);
  try {
    const storedCount = () => instance.eval("return JSON.parse(localStorage.getItem('tabs') || '[]').length");
    // Start-up stores the list only once the restored views are made, so
    // this count is the profile's: it tells a profile that never held the
    // tabs from a start-up that lost them.
    const storedAtStart = await storedCount();
    await instance.waitFor(async () => (await charts(instance)).length === 101 && (await storedCount()) === 10000,
      '101 chart views and 10,000 stored tabs', { timeout: 120000, seen: async () => ({ views: (await charts(instance)).length,
        stored: await storedCount(), storedAtStart, output: instance.stderr.slice(-4000) }) });
    // The strip: as wide as 10,000 tabs, a few of them made, each where its
    // index puts it, the active last one in sight.
    const geometry = () => instance.eval(`const strip = document.getElementById('tabs');
      const view = strip.getBoundingClientRect();
      const tabs = [...strip.querySelectorAll('.tab-item')].map((e) => {
        const r = e.getBoundingClientRect();
        return { title: e.querySelector('.tab-label').textContent, left: r.left - view.left + strip.scrollLeft, width: r.width,
                 inSight: r.left >= view.left - 0.5 && r.right <= view.right + 0.5, active: e.classList.contains('active') };
      });
      return { scrollWidth: strip.scrollWidth, scrollLeft: strip.scrollLeft, width: strip.clientWidth, tabs }`);
    const placed = (g) => g.tabs.every((t) => t.left === (Number(t.title.slice(4)) - 1) * 61 && t.width === 58);
    let g = await geometry();
    assert.equal(g.scrollWidth, 10000 * 61 - 3);
    assert.ok(g.tabs.length < 100, `${g.tabs.length} tabs made`);
    assert.ok(placed(g), JSON.stringify(g.tabs.slice(0, 3)));
    assert.deepEqual(g.tabs.filter((t) => t.active).map((t) => [t.title, t.inSight]), [['Tab 10000', true]]);
    screenshot(xid, 'strip-10000-end.png');

    // The wheel scrolls back along the strip; the tabs it brings into sight
    // are made in their places.
    const strip = await instance.eval("const r = document.getElementById('tabs').getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }");
    // What the page received, for a failure to tell a wheel lost on its way
    // from one undone by the page.
    await instance.eval("window.__wheels = 0; document.addEventListener('wheel', () => { window.__wheels += 1; }, { capture: true }); return true");
    xdotool('mousemove', '--window', xid, strip.x, strip.y);
    const start = g.scrollLeft;
    for (let turn = 0; turn < 40; turn++) xdotool('click', 4);
    await instance.waitFor(async () => (g = await geometry()).scrollLeft < start - 1500, 'the wheel to scroll the strip back',
      { seen: async () => ({ start, scrollLeft: g.scrollLeft, width: g.width, xid, pointer: xdotool('getmouselocation').trim(), strip,
        wheels: await instance.eval('return window.__wheels'), views: (await charts(instance)).map((v) => [v.visible, v.x, v.y, v.width, v.height]).filter((v) => v[0]) }) });
    // Made tabs cover the whole view, from its left edge to its right.
    const covered = (at) => at.tabs.length > 0 && at.tabs[0].left <= at.scrollLeft && at.tabs.at(-1).left + 58 >= at.scrollLeft + at.width;
    await instance.waitFor(async () => covered(g = await geometry()), 'the tabs in sight to be made',
      { seen: () => ({ ...g, tabs: [g.tabs[0], g.tabs.at(-1)] }) });
    assert.ok(placed(g));

    // Far along the strip, a tab shown for the first time gets its view.
    await instance.eval("document.getElementById('tabs').scrollLeft = 4999 * 61; return true");
    const target = '#tabs .tab-item[title="Tab 5001"]';
    await clickOn(instance, xid, target);
    const label = await instance.eval(`return document.querySelector('${target}').dataset.tabLabel`);
    await instance.waitFor(async () => {
      const visible = (await charts(instance)).filter((v) => v.visible);
      return visible.length === 1 && visible[0].label === label && visible[0].url === chartTab(5001).url;
    }, 'the view of tab 5001 to show');
    g = await geometry();
    assert.ok(placed(g) && covered(g));
    assert.deepEqual(g.tabs.filter((t) => t.active).map((t) => [t.title, t.inSight]), [['Tab 5001', true]]);
    await pageLoaded(instance, label, new URL(CHART).pathname);
    screenshot(xid, 'strip-10000-middle.png');
    assert.equal(await storedCount(), 10000);
  } finally {
    await instance.stop();
  }
});
