// The settings dialog, export and import, the update row and the chart-page
// clean-up on the real program, used as a person would: clicks and keys
// through xdotool under a window manager, against the HTTPS stand-in of the
// chart site. Screenshots of each state go to ORVELLE_SCREENSHOT_DIR when set.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { charts, chooseFile, clickOn, Instance, makeHome, screenshot, startWindowManager, xdotool } from './harness.mjs';
import { startSecureChartSite } from './chart_site.mjs';

const NEWSLETTER_HOST = process.env.ORVELLE_NEWSLETTER_HOST || 'news.velmaro.example';
const FRAMEWORK = '/framework/framework_00/framework_00';
const ROOT = 'https://localhost/';

// A chart page with what the clean-up script works on: the site's own
// navigation and header, a newsletter sign-up, a drop-down, and a small
// stand-in of a Plotly graph whose legend overlaps its title by 10 px.
const chartPage = (variant) => `<!doctype html>
<html><head><meta charset="utf-8"><title>Framework ${variant}</title>
<style>
html,body{margin:0;height:100%;overflow:hidden;font:14px sans-serif}
body{padding-top:60px;background:${variant === 'light' ? '#ffffff' : '#1b1e26'};color:${variant === 'light' ? '#222' : '#ddd'}}
nav,header{display:block;height:40px;background:#b00020;color:#fff}
#graph{position:relative;width:1000px;height:260px;margin:12px;border:1px solid #888}
.gtitle{position:absolute;left:20px;top:20px;width:300px;height:20px;background:#4a5a8a}
.legend{position:absolute;left:500px;top:30px;width:200px;height:40px;background:#8a5a4a}
</style>
<script>
window.relayouts = [];
window.Plotly = { relayout(graph, update) { window.relayouts.push(update); return Promise.resolve(); } };
window.pageKeys = [];
document.addEventListener('keydown', (e) => window.pageKeys.push(e.key));
window.selectEvents = [];
</script></head>
<body>
<nav>SITE NAVIGATION</nav><header>SITE HEADER</header>
<p><a class="btn btn-warning" href="https://${NEWSLETTER_HOST}/subscribe">Newsletter</a>
<span class="newsletter-promo-banner">Subscribe to our newsletter!</span></p>
<label>Window <select id="window"><option value="7">7 days</option><option value="30" selected>30 days</option>
<option value="90">90 days</option></select></label>
<div class="js-plotly-plot" id="graph"><div class="gtitle">Title</div><div class="legend">Legend</div></div>
<script>
document.getElementById('graph')._fullLayout = { margin: { t: 80 } };
for (const type of ['input', 'change']) {
  document.getElementById('window').addEventListener(type, (e) => window.selectEvents.push([type, e.target.value]));
}
</script>
</body></html>`;

let site;
let wm;
before(async () => {
  site = await startSecureChartSite({
    pages: { [`${FRAMEWORK}_dark.html`]: chartPage('dark'), [`${FRAMEWORK}_light.html`]: chartPage('light') },
  });
  wm = await startWindowManager();
});
after(async () => {
  await wm?.stop();
  await site?.close();
});


const shellHas = (instance, js) => instance.eval(`return ${js}`);
const stored = async (instance, key) => JSON.parse(await instance.eval(`return localStorage.getItem(${JSON.stringify(key)})`));

async function dialogShown(instance) {
  await instance.waitFor(async () => {
    const open = await shellHas(instance, "document.getElementById('modal').classList.contains('visible')");
    const shown = (await charts(instance)).filter((v) => v.visible);
    return open && shown.length === 0;
  }, 'the dialog over hidden chart views');
}

async function dialogClosed(instance) {
  await instance.waitFor(async () => {
    const hidden = await shellHas(instance, "document.getElementById('modal').classList.contains('hidden')");
    return hidden && (await charts(instance)).filter((v) => v.visible).length === 1;
  }, 'the dialog to close and the active chart view to show');
}

test('settings, light theme, export and import through the file chooser, the cleaned-up chart page, leaving full screen', async () => {
  const home = makeHome();
  const downloads = path.join(home.root, 'Downloads');
  fs.mkdirSync(downloads);
  fs.writeFileSync(path.join(downloads, 'velmaro-config.json'), 'an older file the export must not replace');
  const instance = await Instance.start(home, { env: { HOME: home.root } });
  try {
    const win = await instance.placedWindow();
    const { xid } = win;
    await instance.waitFor(async () => (await charts(instance)).some((v) => v.url === ROOT), 'the default tab');

    // Open the framework chart from the catalogue.
    await clickOn(instance, xid, '#collapse');
    await instance.waitFor(() => shellHas(instance, "document.getElementById('sidebar').getBoundingClientRect().width === 220"),
      'the sidebar to expand');
    await clickOn(instance, xid, '[data-sidebar-key="category:framework"]');
    await clickOn(instance, xid, '.category[data-category="velmaro framework"] .chart-link');
    const demo = await instance.waitFor(async () => (await charts(instance)).find((v) => v.url === site.url(`${FRAMEWORK}_dark.html`) && v.visible),
      'the framework chart');

    // The clean-up has run on the chart page.
    const cleaned = await instance.waitFor(async () => {
      const state = await instance.eval(`if (document.readyState !== 'complete') return null;
        if (!document.querySelector('#graph')) return null;
        const hidden = (s) => getComputedStyle(document.querySelector(s)).display === 'none';
        return { nav: hidden('nav'), header: hidden('header'), newsletter: hidden('a.btn-warning'),
          promo: hidden('.newsletter-promo-banner'), trigger: document.querySelector('.orv-select-trigger')?.textContent,
          relayouts: window.relayouts, hook: typeof window.__orvSetNativeFullscreen,
          bodyPadding: getComputedStyle(document.body).paddingTop }`, demo.label);
      return state && state.relayouts.length > 0 && state.trigger ? state : null;
    }, 'the clean-up in the chart page');
    assert.deepEqual(cleaned, {
      nav: true, header: true, newsletter: true, promo: true, trigger: '30 days',
      relayouts: [{ 'margin.t': 108, 'legend.y': 1.12 }], hook: 'function', bodyPadding: '0px',
    });

    // The custom list opens under its trigger and chooses for the page.
    await clickOn(instance, xid, '.orv-select-trigger', { view: demo.label });
    await instance.waitFor(() => instance.eval("return !document.querySelector('.orv-select-menu').hidden", demo.label), 'the list to open');
    screenshot(xid, 'chart-page-cleanup.png');
    // A click reaches the page a moment after xdotool has sent it.
    await clickOn(instance, xid, '.orv-select-menu .orv-select-option:nth-child(3)', { view: demo.label });
    const chosen = () => instance.eval("return [window.selectEvents, document.getElementById('window').value, document.querySelector('.orv-select-trigger').textContent]", demo.label);
    await instance.waitFor(async () => (await chosen())[0].length >= 2, 'the chosen option', { seen: chosen });
    assert.deepEqual(await chosen(), [[['input', '90'], ['change', '90']], '90', '90 days']);

    // The dialog, from the sidebar's Settings item.
    await clickOn(instance, xid, '#settings');
    await dialogShown(instance);
    const update = await instance.waitFor(async () => {
      const text = await shellHas(instance, "document.getElementById('updateStatus').textContent");
      return text !== 'Not checked yet' && text !== 'Checking update server...' ? text : null;
    }, 'the first update check');
    assert.match(update, /^(Update check failed: check the updater configuration|No update has been assigned to this client)$/);
    screenshot(xid, 'settings-dialog.png');

    // Light, previewed and saved.
    await clickOn(instance, xid, '#theme [data-value="light"]');
    await instance.waitFor(() => shellHas(instance, "document.body.classList.contains('light')"), 'the light preview');
    await clickOn(instance, xid, '#save');
    await dialogClosed(instance);
    assert.equal((await stored(instance, 'prefs')).theme, 'light');
    const lightUrl = site.url(`${FRAMEWORK}_light.html`);
    await instance.waitFor(async () => (await charts(instance)).some((v) => v.url === lightUrl && v.visible), 'the chart on its light variant');
    const rootView = (await charts(instance)).find((v) => v.url === ROOT);
    // The theme reaches the start page by a script the program sends it, which
    // runs a moment after the command has answered.
    const themeCalls = await instance.waitFor(async () => {
      const calls = await instance.eval('return window.themeCalls', rootView.label);
      return calls.length > 0 ? calls : null;
    }, 'the start page to be told the theme');
    assert.deepEqual(themeCalls, ['light']);
    await instance.waitFor(() => instance.eval('return window.relayouts.length > 0', demo.label), 'the light page cleaned up');
    screenshot(xid, 'light-theme.png');

    // Full screen from the top bar; Escape in the chart page leaves it.
    const chart = (await charts(instance)).find((v) => v.visible);
    assert.equal(chart.url, lightUrl);
    await clickOn(instance, xid, '#fullscreen');
    await instance.waitFor(async () => (await instance.request({ op: 'window' })).fullscreen
      && (await instance.eval('return document.documentElement.dataset.orvNativeFullscreen', chart.label)) === 'true', 'full screen');
    await instance.waitFor(async () => {
      const v = (await charts(instance)).find((c) => c.label === chart.label);
      return v.x === 0 && v.y === 0;
    }, 'the chart view to cover the window');

    // A page that loads while the window is in full screen learns of it once
    // loaded, so its exit button and Escape still work.
    await instance.eval('window.beforeReload = true; return true', chart.label);
    const reload = await instance.invoke('chart_action', { label: chart.label, action: 'reload' });
    assert.equal(reload.ok, true, reload.value);
    await instance.waitFor(async () => {
      try {
        return await instance.eval(`return !window.beforeReload && document.readyState === 'complete'
          && document.documentElement.dataset.orvNativeFullscreen === 'true'`, chart.label, 2000);
      } catch { return false; }
    }, 'the reloaded page to know it is in full screen');

    xdotool('mousemove', '--window', xid, 640, 400);
    xdotool('click', 1);
    xdotool('mousemove', '--window', xid, 700, 20);
    await instance.waitFor(() => instance.eval("return document.getElementById('__orv_exit_fullscreen')?.dataset.visible === 'true'", chart.label),
      'the exit button near the top');
    screenshot(xid, 'fullscreen-exit-button.png');
    xdotool('key', 'Escape');
    await instance.waitFor(async () => !(await instance.request({ op: 'window' })).fullscreen
      && !(await shellHas(instance, "document.body.classList.contains('fullscreen')")), 'full screen to end');
    // The program tells the chart page by a script of its own, a moment later.
    await instance.waitFor(async () => (await instance.eval('return document.documentElement.dataset.orvNativeFullscreen', chart.label)) === 'false',
      'the chart page to learn that full screen has ended');
    assert.deepEqual(await instance.eval('return window.pageKeys', chart.label), [], 'the page never saw the Escape');
    const edge = (await shellHas(instance, "document.body.classList.contains('expanded')")) ? 220 : 48;
    await instance.waitFor(async () => {
      const v = (await charts(instance)).find((c) => c.label === chart.label);
      return v.x === edge && v.y === 32;
    }, 'the chart view back beside the sidebar');

    // Export: saved beside the older file, which stays as it was.
    await clickOn(instance, xid, '#settings');
    await dialogShown(instance);
    await clickOn(instance, xid, '#export');
    const exported = path.join(downloads, 'velmaro-config (1).json');
    await instance.waitFor(() => fs.existsSync(exported) && fs.statSync(exported).size > 0, 'the exported file');
    const file = JSON.parse(await instance.waitFor(() => {
      const text = fs.readFileSync(exported, 'utf8');
      try {
        JSON.parse(text);
        return text;
      } catch {
        return null;
      }
    }, 'the whole exported file'));
    assert.equal(fs.readFileSync(path.join(downloads, 'velmaro-config.json'), 'utf8'), 'an older file the export must not replace');
    assert.equal(file.preferences.theme, 'light');
    assert.deepEqual(file.tabs.map((t) => t.url), [ROOT, lightUrl]);

    // Back to the defaults, then the file imported through the file chooser.
    await clickOn(instance, xid, '#defaults');
    await clickOn(instance, xid, '#save');
    await dialogClosed(instance);
    assert.equal((await stored(instance, 'prefs')).theme, 'dark');
    assert.equal(await shellHas(instance, "document.body.classList.contains('light')"), false);
    const labelsBefore = (await charts(instance)).map((v) => v.label);

    await clickOn(instance, xid, '#settings');
    await dialogShown(instance);
    await clickOn(instance, xid, '#import');
    await chooseFile(instance, exported, { shot: 'file-chooser.png' });
    await instance.waitFor(async () => (await stored(instance, 'prefs'))?.theme === 'light', 'the imported preferences');
    // Each new view names its address once its load has committed.
    const imported = await instance.waitFor(async () => {
      const list = await charts(instance);
      return list.length === 2 && list.every((v) => !labelsBefore.includes(v.label) && v.url !== '') ? list : null;
    }, 'the imported tabs in new chart views');
    assert.deepEqual(imported.map((v) => v.url).sort(), [ROOT, lightUrl].sort());
    assert.equal(await shellHas(instance, "document.body.classList.contains('light')"), true);
    // The import clears its input when it has ended.
    await instance.waitFor(async () => (await shellHas(instance, "document.getElementById('fileImport').value")) === '',
      'the import to end');
    await clickOn(instance, xid, '#cancel');
    await dialogClosed(instance);
    // A view names its address only once its load has committed: wait for
    // it, and for no other view to show meanwhile.
    let shownViews;
    await instance.waitFor(async () => {
      shownViews = (await charts(instance)).filter((v) => v.visible).map((v) => v.url);
      return shownViews.length === 1 && shownViews[0] === lightUrl;
    }, 'the file\'s last tab to be active', { seen: () => shownViews });

  } finally {
    await instance.stop();
  }
});
