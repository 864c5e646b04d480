// A chart whose site cannot be reached, on the real program under a window
// manager and with real clicks: the program's own page for a failed load,
// readable in both themes, and Reload, Back and Forward acting on the address
// that failed. Screenshots go to ORVELLE_SCREENSHOT_DIR when set.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';

import {
  Instance, charts, clickOn, makeHome, profileWith, screenshot, startWindowManager, viewShows, waitForPaint,
} from './harness.mjs';
import { START_PAGE_COLOUR, startSecureChartSite, startSecureServer } from './chart_site.mjs';

const ROOT = 'https://localhost/';
const CHART = '/sennarix/supply/supply/supply_dark.html';
const FAILED_TITLE = 'Could not load this chart';
const UNTRUSTED = 'The site\'s certificate is not trusted, so there is no telling whether this is the real site.';
const REFUSED_ADDRESS = 'The web engine refused to load this address.';
const HINTS = {
  refusedAddress: 'Check the address, then press Reload (\u21bb) in the top bar to try again.',
  refusedConnection: 'The site is not taking connections at the moment. Press Reload (\u21bb) in the top bar to try again in a while.',
  unknownHost: 'Check that the address is spelt right and that you are connected to the network, then press Reload (\u21bb) in the top bar to try again.',
  certificate: 'Check the date and time of this computer and the network you are on, then press Reload (\u21bb) in the top bar to try again.',
};

let wm;
before(async () => { wm = await startWindowManager(); });
after(() => wm.stop());



async function mainWindow(instance) {
  return instance.waitFor(async () => {
    const w = await instance.request({ op: 'window' });
    return w.xid && w.width === 1280 ? w : null;
  }, 'the window to be placed');
}

// WCAG's contrast ratio of two CSS rgb() colours.
function contrast(a, b) {
  const luminance = (css) => {
    const [r, g, b] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// Waits for the failed-load page for `address` in the view and reads it.
async function failedPage(instance, label, address) {
  const page = await instance.waitFor(async () => {
    try {
      return await instance.eval(`if (document.title !== ${JSON.stringify(FAILED_TITLE)} || document.readyState !== 'complete'
          || document.querySelector('.address')?.textContent !== ${JSON.stringify(address)}) return null;
        const style = getComputedStyle(document.body);
        const box = document.querySelector('.address')?.getBoundingClientRect();
        return { text: document.body.innerText, address: document.querySelector('.address')?.textContent,
                 reason: document.querySelector('.reason')?.textContent, hint: document.querySelector('.hint')?.textContent,
                 colour: style.color, background: style.backgroundColor,
                 box: box && { x: Math.round(box.left) + 3, y: Math.round(box.top) + 3 } }`,
      label, 2000);
    } catch { return null; }
  }, `the failed-load page for ${address} in ${label}`, {
    // What the view shows and what the program logged: a timeout here has
    // been seen once under load, with nothing else to go by.
    seen: async () => ({ view: await instance.view(label), shows: await viewShows(instance, label), log: instance.stderr.slice(-3000) }),
  });
  assert.ok(page.reason.length > 0, 'it gives the engine\'s reason');
  assert.match(page.text, /Reload/, 'it says how to try again');
  assert.ok(contrast(page.colour, page.background) >= 7, `${page.colour} on ${page.background} is hard to read`);
  assert.equal((await instance.view(label)).url, address, 'the view stands at the failed address');
  return page;
}

// Waits until the program's log names the view's failed load of `address`
// and hands back that line: a failed-load page nobody can trace is no help.
async function loggedFailure(instance, label, address) {
  let line;
  await instance.waitFor(() => {
    line = instance.stderr.split('\n').find((l) => l.includes(address) && l.includes(`view ${label}`)
      && /failed|in place of/.test(l));
    return Boolean(line);
  }, `the log to name the failed load of ${address} in ${label}`, { seen: () => instance.stderr.slice(-2000) });
  return line;
}

// Waits until the failed-load page has painted on `background` in the view:
// the view's corner shows it, and so does the address box drawn over it. A
// view that has painted nothing yet shows its own background, which is the
// same colour, but no box.
async function failedPagePainted(instance, xid, label, page, background, what) {
  const view = await instance.view(label);
  return waitForPaint(xid, [
    [view.x + 4, view.y + view.height - 4, background],
    [view.x + page.box.x, view.y + page.box.y, (colour) => colour !== background],
  ], what);
}

function pageShown(instance, label, pathname, title) {
  return instance.waitFor(async () => {
    try {
      return await instance.eval(`return location.pathname === ${JSON.stringify(pathname)} && document.title === ${JSON.stringify(title)}
        && document.readyState === 'complete'`, label, 2000);
    } catch { return false; }
  }, `${label} to show ${pathname}`);
}

// The engine records a step in the view's history a moment after a page
// shows and drops a step asked for while it is still loading.
async function settled(instance, label, entry) {
  await instance.waitFor(async () => {
    const view = await instance.view(label);
    return !view.loading && view[entry];
  }, `${label} to settle with a ${entry} entry`);
}

async function dialog(instance, open) {
  await instance.waitFor(async () => {
    const shown = await instance.eval("return document.getElementById('modal').classList.contains('visible')");
    const visible = (await charts(instance)).filter((v) => v.visible).length;
    return open ? shown && visible === 0 : !shown && visible === 1;
  }, open ? 'the settings dialog' : 'the settings dialog to close');
}

test('a chart whose site is down shows a readable page in both themes, and one Reload shows it once the site is back', async () => {
  const instance = await Instance.start(makeHome());
  let site = null;
  try {
    const { xid } = await mainWindow(instance);
    const tab = await instance.waitFor(async () => (await charts(instance)).find((v) => v.url === ROOT && v.visible),
      'the default tab');
    const dark = await failedPage(instance, tab.label, ROOT);
    const view = await instance.view(tab.label);
    await failedPagePainted(instance, xid, tab.label, dark, '#161920', 'the failed-load page on the dark view\'s own background');
    screenshot(xid, 'failed-load-dark.png');

    // The site comes back; one press of Reload shows its page.
    site = await startSecureChartSite();
    await clickOn(instance, xid, '#reload');
    await pageShown(instance, tab.label, '/', 'All Charts');
    assert.equal(site.fetched('/').length, 1);
    // Loaded is not yet painted: the pixels are waited for.
    await waitForPaint(xid, [[view.x + 4, view.y + view.height - 4, START_PAGE_COLOUR]], 'the chart page to paint');

    // The light theme, from the settings dialog; a new tab while the site is down again.
    await site.close();
    site = null;
    await clickOn(instance, xid, '#settings');
    await dialog(instance, true);
    await clickOn(instance, xid, '#theme [data-value="light"]');
    await clickOn(instance, xid, '#save');
    await dialog(instance, false);
    await clickOn(instance, xid, '#addTab');
    const fresh = await instance.waitFor(async () => (await charts(instance)).find((v) => v.label !== tab.label && v.visible),
      'the new tab');
    const light = await failedPage(instance, fresh.label, ROOT);
    await failedPagePainted(instance, xid, fresh.label, light, '#ffffff', 'the failed-load page on the light view\'s own background');
    screenshot(xid, 'failed-load-light.png');
  } finally {
    await site?.close();
    await instance.stop();
  }
});

// Saves a theme from the settings dialog, as the user does.
async function saveTheme(instance, xid, theme) {
  await clickOn(instance, xid, '#settings');
  await dialog(instance, true);
  await clickOn(instance, xid, `#theme [data-value="${theme}"]`);
  await clickOn(instance, xid, '#save');
  await dialog(instance, false);
}

// The failed-load page for `address` in the view, once it lies on `colour`.
async function failedPageOn(instance, label, address, colour) {
  const rgb = `rgb(${[1, 3, 5].map((i) => Number.parseInt(colour.slice(i, i + 2), 16)).join(', ')})`;
  await instance.waitFor(async () => {
    try {
      return await instance.eval(`return document.title === ${JSON.stringify(FAILED_TITLE)}
        && getComputedStyle(document.body).backgroundColor === ${JSON.stringify(rgb)}`, label, 2000);
    } catch { return false; }
  }, `the failed-load page in ${label} on ${colour}`);
  return failedPage(instance, label, address);
}

test('a failed-load page shown before a theme change follows it in place, and so does the next one', async () => {
  const instance = await Instance.start(makeHome());
  try {
    const { xid } = await mainWindow(instance);
    const tab = await instance.waitFor(async () => (await charts(instance)).find((v) => v.url === ROOT && v.visible),
      'the default tab');
    const dark = await failedPageOn(instance, tab.label, ROOT, '#161920');
    await failedPagePainted(instance, xid, tab.label, dark, '#161920', 'the failed-load page in the dark theme');
    const before = await instance.view(tab.label);

    await saveTheme(instance, xid, 'light');
    const light = await failedPageOn(instance, tab.label, ROOT, '#ffffff');
    await failedPagePainted(instance, xid, tab.label, light, '#ffffff', 'the same page, light after the change');
    screenshot(xid, 'failed-load-recoloured-light.png');
    const after = await instance.view(tab.label);
    assert.deepEqual([after.url, after.can_go_back, after.can_go_forward], [before.url, before.can_go_back, before.can_go_forward],
      'the view\'s history is as it was');

    // Loaded again while the site is still down: the new page is light too.
    await instance.eval('window.shownBefore = true; return true', tab.label);
    await clickOn(instance, xid, '#reload');
    await instance.waitFor(async () => {
      try {
        return await instance.eval('return window.shownBefore === undefined', tab.label, 2000);
      } catch { return false; }
    }, 'the page to be loaded again');
    const again = await failedPageOn(instance, tab.label, ROOT, '#ffffff');
    await failedPagePainted(instance, xid, tab.label, again, '#ffffff', 'the page loaded again, light');

    await saveTheme(instance, xid, 'dark');
    const darkAgain = await failedPageOn(instance, tab.label, ROOT, '#161920');
    await failedPagePainted(instance, xid, tab.label, darkAgain, '#161920', 'the page, dark again');
    screenshot(xid, 'failed-load-recoloured-dark.png');
  } finally {
    await instance.stop();
  }
});

test('Back and Forward from the failed-load page step through the view\'s history', async () => {
  let site = await startSecureChartSite();
  const instance = await Instance.start(makeHome());
  try {
    const { xid } = await mainWindow(instance);
    const tab = await instance.waitFor(async () => (await charts(instance)).find((v) => v.url === ROOT && v.visible),
      'the default tab');
    await pageShown(instance, tab.label, '/', 'All Charts');

    await site.close();
    site = null;
    assert.deepEqual(await instance.invoke('navigate_chart', { label: tab.label, url: `https://localhost${CHART}` }),
      { ok: true, value: null });
    await failedPage(instance, tab.label, `https://localhost${CHART}`);

    site = await startSecureChartSite();
    await settled(instance, tab.label, 'can_go_back');
    await clickOn(instance, xid, '#back');
    await pageShown(instance, tab.label, '/', 'All Charts');
    await settled(instance, tab.label, 'can_go_forward');
    await clickOn(instance, xid, '#forward');
    await pageShown(instance, tab.label, CHART, CHART);
    assert.equal(site.fetched(CHART).length, 1);
  } finally {
    await site?.close();
    await instance.stop();
  }
});

// Opens a tab the way the shell page does, without waiting for its page.
async function openTab(instance, url) {
  const label = `chart-${randomUUID()}`;
  assert.deepEqual(await instance.invoke('open_chart', { label, url, theme: 'dark', x: 48, y: 32, width: 1232, height: 768 }),
    { ok: true, value: null });
  return label;
}

test('a new tab whose address the engine will not load, a refused connection and a name that does not resolve each say so', async () => {
  const instance = await Instance.start(makeHome());
  try {
    const { xid } = await mainWindow(instance);
    // Port 1 is one the engine never connects to: it would leave the view
    // blank, without a failure.
    const refused = await openTab(instance, 'https://localhost:1/x');
    const blocked = await failedPage(instance, refused, 'https://localhost:1/x');
    assert.equal(blocked.reason, REFUSED_ADDRESS);
    assert.equal(blocked.hint, HINTS.refusedAddress);
    assert.match(await loggedFailure(instance, refused, 'https://localhost:1/x'), /blank document in place of/);
    const view = await instance.view(refused);
    await waitForPaint(xid, [[view.x + 4, view.y + view.height - 4, '#161920']], 'the failed-load page of the refused address');
    screenshot(xid, 'failed-load-refused-address.png');

    // Nothing listens on port 2.
    const down = await openTab(instance, 'https://localhost:2/x');
    const closed = await failedPage(instance, down, 'https://localhost:2/x');
    assert.match(closed.reason, /Connection refused/);
    assert.equal(closed.hint, HINTS.refusedConnection);
    assert.match(await loggedFailure(instance, down, 'https://localhost:2/x'), /failed: .*Connection refused/);

    // A page sends its view to a host whose name does not resolve.
    await instance.eval("location.href = 'https://nowhere.invalid/chart.html'; return true", down);
    const unknown = await failedPage(instance, down, 'https://nowhere.invalid/chart.html');
    assert.match(unknown.reason, /nowhere\.invalid/);
    assert.equal(unknown.hint, HINTS.unknownHost);
    assert.match(await loggedFailure(instance, down, 'https://nowhere.invalid/chart.html'), /failed: .*nowhere\.invalid/);
  } finally {
    await instance.stop();
  }
});

// On a busy machine the engine now and then lost the certificate's reason
// and said the load was cancelled: a few starts, each with its first load.
test('a site whose certificate is not trusted is named so, not as a cancelled load', async () => {
  const site = await startSecureServer((req, res) => res.writeHead(200, { 'content-type': 'text/html' }).end('<p>must never show'),
    { certificate: 'untrusted' });
  try {
    for (let start = 0; start < 3; start++) await untrustedSiteNamed(start);
  } finally {
    await site.close();
  }
});

async function untrustedSiteNamed(start) {
  const instance = await Instance.start(makeHome());
  try {
    const { xid } = await mainWindow(instance);
    const tab = await instance.waitFor(async () => (await charts(instance)).find((v) => v.url === ROOT && v.visible),
      'the default tab');
    const page = await failedPage(instance, tab.label, ROOT);
    assert.equal(page.reason, UNTRUSTED);
    assert.equal(page.hint, HINTS.certificate);
    assert.match(await loggedFailure(instance, tab.label, ROOT), /failed: the site's certificate is not trusted/);
    const view = await instance.view(tab.label);
    await waitForPaint(xid, [[view.x + 4, view.y + view.height - 4, '#161920']], 'the failed-load page of the untrusted site');
    if (start === 0) screenshot(xid, 'failed-load-untrusted.png');
  } finally {
    await instance.stop();
  }
}

// A home with the sidebar open and these charts pinned, and the theme.
async function pinnedHome(urls, theme) {
  return profileWith({ prefs: { collapsed: false, theme }, pins: urls.map((url, i) => ({ title: `Pinned ${i}`, url })) });
}

// Opens a pinned chart with a click on its entry, as the user does; hands
// back the new tab's view.
async function openPinned(instance, xid, url) {
  const entry = `[data-sidebar-key=${JSON.stringify(`chart:${url}`)}]`;
  // The start's own tab gets its view a while after the window shows; on a
  // loaded machine that view, counted as new, was taken for the click's.
  const tabs = () => instance.eval("return document.querySelectorAll('#tabs .tab-item').length");
  const before = new Set(await instance.waitFor(async () => {
    const views = await charts(instance);
    const count = await tabs();
    return count > 0 && views.length === count ? views.map((v) => v.label) : null;
  }, 'a view for each tab of the start'));
  if (!await instance.eval(`return !!document.querySelector(${JSON.stringify(entry)})`)) {
    await clickOn(instance, xid, '[data-sidebar-key="category:pinned"]');
  }
  await clickOn(instance, xid, entry);
  return instance.waitFor(async () => (await charts(instance)).find((v) => !before.has(v.label) && v.visible),
    `the tab of ${url}`);
}

test('one click on Reload from a chart\'s failed-load page asks the site once and shows the chart, with no new step in its history', async () => {
  const address = `https://localhost${CHART}`;
  const instance = await Instance.start(await pinnedHome([address], 'dark'));
  let site = null;
  try {
    const { xid } = await mainWindow(instance);
    const tab = await openPinned(instance, xid, address);
    await failedPage(instance, tab.label, address);
    await settled(instance, tab.label, 'url');
    const before = await instance.view(tab.label);

    site = await startSecureChartSite();
    await clickOn(instance, xid, '#reload');
    await pageShown(instance, tab.label, CHART, CHART);
    assert.equal(site.fetched(CHART).length, 1);
    const after = await instance.view(tab.label);
    assert.deepEqual([after.url, after.can_go_back, after.can_go_forward], [before.url, before.can_go_back, before.can_go_forward]);
  } finally {
    await site?.close();
    await instance.stop();
  }
});

// The colour of the failed-load page's body, as the page computes it.
const bodyColour = (instance, label) => instance.eval('return getComputedStyle(document.body).backgroundColor', label);

test('a catalogue chart\'s failed-load page follows the theme both ways, at its new variant or at its old one', async () => {
  const LIGHT_CHART = CHART.replace('_dark.html', '_light.html');
  const light = `https://localhost${LIGHT_CHART}`;
  const dark = `https://localhost${CHART}`;
  const instance = await Instance.start(await pinnedHome([light], 'light'));
  try {
    const { xid } = await mainWindow(instance);
    const tab = await openPinned(instance, xid, light);
    const first = await failedPageOn(instance, tab.label, light, '#ffffff');
    await failedPagePainted(instance, xid, tab.label, first, '#ffffff', 'the light variant\'s failed-load page, light');
    screenshot(xid, 'failed-chart-light.png');

    // Dark: the tab moves to the dark variant, which fails too.
    await saveTheme(instance, xid, 'dark');
    const moved = await failedPageOn(instance, tab.label, dark, '#161920');
    await failedPagePainted(instance, xid, tab.label, moved, '#161920', 'the dark variant\'s failed-load page, dark');
    screenshot(xid, 'failed-chart-dark.png');

    // Light again: the site cannot say whether the light variant exists, so
    // the tab stays at the dark one, whose page turns light in place.
    await saveTheme(instance, xid, 'light');
    const stayed = await failedPageOn(instance, tab.label, dark, '#ffffff');
    await failedPagePainted(instance, xid, tab.label, stayed, '#ffffff', 'the dark variant\'s failed-load page, light');
    screenshot(xid, 'failed-chart-light-again.png');
    assert.equal(await bodyColour(instance, tab.label), 'rgb(255, 255, 255)');
  } finally {
    await instance.stop();
  }
});
