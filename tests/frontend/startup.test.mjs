// Start-up of the shell page with fresh, restored, broken and off-host
// storage, against a fake command bridge.

import assert from "node:assert/strict";
import { test } from "node:test";
import { ORIGIN, makePage, settle } from "./page_support.mjs";
import { fakeBridge } from "./fake_bridge.mjs";

const light = (name) => `${ORIGIN}/sennarix/s/${name}/${name}_light.html`;
const dark = (name) => `${ORIGIN}/sennarix/s/${name}/${name}_dark.html`;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

test("a fresh profile: dark, 100 %, collapsed, one default tab, a stored client identity", async () => {
  const page = makePage();
  await page.start();
  const { bridge, state } = page;
  assert.deepEqual(bridge.commands(), [
    "set_window_theme", "open_chart", "set_chart_zoom", "set_chart_visible", "set_chart_bounds",
  ]);
  assert.deepEqual(bridge.named("set_window_theme"), [{ theme: "dark" }]);
  const [open] = bridge.named("open_chart");
  assert.deepEqual(Object.keys(open), ["x", "y", "width", "height", "label", "url", "theme"]);
  assert.deepEqual(open, { x: 48, y: 32, width: 1232, height: 768, label: open.label, url: `${ORIGIN}/`, theme: "dark" });
  assert.match(open.label, /^chart-/);
  assert.equal(open.label.length, 42);
  assert.deepEqual(bridge.named("set_chart_zoom"), [{ label: open.label, factor: 1 }]);
  assert.deepEqual(bridge.named("set_chart_visible"), [{ label: open.label, visible: true }]);
  assert.deepEqual(bridge.named("set_chart_bounds"), [{ label: open.label, x: 48, y: 32, width: 1232, height: 768 }]);
  assert.deepEqual(page.stored("tabs"), [{ url: `${ORIGIN}/`, label: open.label, title: "All Charts" }]);
  assert.deepEqual(page.stripTitles(), ["All Charts"]);
  assert.equal(page.doc.body.classList.contains("expanded"), false);
  assert.equal(page.doc.body.classList.contains("light"), false);
  assert.equal(page.doc.getElementById("brandIcon").getAttribute("src"), "/assets/icon-BUnBlDl9.ico");
  assert.equal(state.chartScale, 100);
  assert.equal(state.themeChoice, "dark");
  assert.equal(page.win.localStorage.getItem("updateClientId"), state.clientId);
  assert.notEqual(state.clientId, state.appSessionId);
  // Every category closed, "All Charts" selected.
  const heads = page.doc.querySelectorAll("#categories .category-head");
  assert.equal(heads.length, 12);
  assert.equal(page.doc.querySelectorAll("#categories .chart-link").length, 126);
  assert.deepEqual([...page.doc.querySelectorAll(".selected")].map((e) => e.dataset.sidebarKey), ["category:all"]);
  assert.equal(page.doc.querySelectorAll(".category.open").length, 0);
  assert.deepEqual(page.logs, []);
});

test("the client identity is kept across loads and rewritten at each", async () => {
  const page = makePage({ storage: { updateClientId: "kept-id" } });
  assert.equal(page.state.clientId, "kept-id");
  page.win.localStorage.removeItem("updateClientId");
  await page.start();
  assert.equal(page.win.localStorage.getItem("updateClientId"), "kept-id");
  assert.match(makePage().state.appSessionId, /^0{8}-0000-4000-8000-\d{12}$/);
  // The real page uses the engine's UUIDs.
  assert.match(globalThis.crypto.randomUUID(), UUID);
});

test("restored tabs open in stored order with their titles and new labels; the last is active", async () => {
  const stored = [
    { url: light("a"), label: "chart-old-1", title: "First" },
    { url: "https://elsewhere.example/x_light.html", label: "chart-old-2", title: "Off host" },
    { url: dark("b"), label: "chart-old-3", title: "Second" },
  ];
  const page = makePage({ storage: { tabs: JSON.stringify(stored), prefs: '{"collapsed":false,"scale":"125"}' } });
  await page.start();
  const opened = page.bridge.named("open_chart");
  assert.deepEqual(opened.map((o) => [o.url, o.x]), [[dark("a"), 220], [dark("b"), 220]]);
  assert.deepEqual(page.tabTitles(), ["First", "Second"]);
  assert.ok(page.tabLabels().every((label) => !label.startsWith("chart-old")));
  assert.equal(page.state.activeTabIndex, 1);
  assert.deepEqual(page.bridge.named("set_chart_zoom").map((z) => z.factor), [1.25, 1.25]);
  assert.equal(page.doc.body.classList.contains("expanded"), true);
  assert.deepEqual(page.stored("tabs").map((t) => t.title), ["First", "Second"]);
});

test("stored tabs are awaited one by one; the stored list is rewritten once they are all open", async () => {
  const bridge = fakeBridge();
  bridge.hold("open_chart");
  const stored = [{ url: light("a"), title: "A" }, { url: light("b"), title: "B" }];
  const page = makePage({ bridge, storage: { tabs: JSON.stringify(stored) } });
  const started = page.start();
  await settle();
  assert.equal(bridge.held.length, 1, "the second waits for the first");
  bridge.held.shift().resolve(null);
  await settle();
  // A restart now still finds every tab of the last session.
  assert.deepEqual(page.stored("tabs").map((t) => t.title), ["A", "B"]);
  assert.equal(page.stored("tabs")[0].label, undefined);
  assert.equal(bridge.held.length, 1);
  bridge.held.shift().resolve(null);
  await started;
  assert.deepEqual(page.stored("tabs").map((t) => t.title), ["A", "B"]);
  assert.deepEqual(page.stored("tabs").map((t) => t.label), page.tabLabels());
});

// Replays the visibility commands: which views are shown after each.
function shownViews(calls) {
  const shown = new Set();
  let most = 0;
  for (const { cmd, args } of calls) {
    if (cmd === "open_chart") shown.add(args.label);
    if (cmd === "set_chart_visible") (args.visible ? shown.add(args.label) : shown.delete(args.label));
    if (cmd === "close_chart") shown.delete(args.label);
    most = Math.max(most, shown.size);
  }
  return { shown: [...shown], most };
}

test("restoring many tabs costs a few commands per tab, and only the last view ends up shown", async () => {
  for (const count of [1, 2, 20, 40]) {
    const stored = Array.from({ length: count }, (_, i) => ({ url: light(`t${i}`), title: `T${i}` }));
    const page = makePage({ storage: { tabs: JSON.stringify(stored) } });
    // Each drawing of the strip begins by emptying it.
    const renders = [];
    const strip = page.doc.getElementById("tabs");
    const empty = strip.replaceChildren.bind(strip);
    strip.replaceChildren = (...nodes) => { renders.push(page.state.tabs.length); empty(...nodes); };
    await page.start();
    const { calls } = page.bridge;
    const labels = page.tabLabels();
    assert.equal(labels.length, count);
    assert.deepEqual(page.bridge.named("open_chart").map((o) => o.label), labels, `${count}: in stored order`);
    assert.deepEqual(page.bridge.named("set_chart_zoom").map((z) => z.label), labels, `${count}: each view zoomed`);
    assert.ok(page.bridge.named("set_chart_visible").length <= 2 * count, `${count}: ${page.bridge.named("set_chart_visible").length} visibility calls`);
    assert.deepEqual(renders, [count], `${count}: the strip is drawn once, with every tab`);
    const { shown, most } = shownViews(calls);
    assert.deepEqual(shown, [labels.at(-1)], `${count}: the last tab is the one shown`);
    assert.ok(most <= 2, `${count}: ${most} views shown at once`);
    assert.equal(page.state.activeTabIndex, count - 1);
    assert.deepEqual(page.stripTitles(), stored.map((t) => t.title));
    assert.deepEqual(page.logs, []);
  }
});

test("start-up opens at most 100 stored tabs and says how many it left out", async () => {
  // [stored entries, of which off the chart host at the front, tabs opened]
  const cases = [[100, 0, 100], [101, 0, 100], [10000, 0, 100], [150, 60, 40]];
  for (const [count, offHost, opened] of cases) {
    const stored = Array.from({ length: count }, (_, i) =>
      ({ url: i < offHost ? `https://elsewhere.example/${i}.html` : light(`t${i}`), title: `T${i}` }));
    const page = makePage({ storage: { tabs: JSON.stringify(stored) } });
    await page.start();
    const name = `${count} stored`;
    assert.equal(page.bridge.named("open_chart").length, opened, name);
    assert.deepEqual(page.tabTitles(), stored.slice(offHost, 100).map((t) => t.title), name);
    assert.equal(page.stored("tabs").length, opened, name);
    const expected = count > 100 ? [["error", `Only the first 100 tabs are opened; ${count - 100} more were left out.`]] : [];
    assert.deepEqual(page.logs, expected, name);
  }
});

test("broken storage never stops start-up, which ends with at least one tab", async () => {
  const cases = [
    { prefs: "{not json", tabs: "{not json", pins: "[", closedTabs: "?" },
    { prefs: '"text"', tabs: '{"url":"x"}', pins: '{"a":1}', closedTabs: "7" },
    { prefs: "[]", tabs: '[null, 3, "https://charts.velmaro.example/a_light.html", {"title":"no url"}, {"url":5}]', pins: "null", closedTabs: '[null,{"url":1}]' },
    { prefs: '{"theme":"sepia","scale":0}', tabs: '[{"url":"javascript:alert(1)"},{"url":"ftp://charts.velmaro.example/a"}]' },
    { prefs: '{"theme":"system","scale":"big"}', tabs: '[{"url":"https://"}, {"url":"https://charts.velmaro.example/ok_dark.html","title":"Kept"}]' },
  ];
  for (const storage of cases) {
    const page = makePage({ storage, dark: true });
    await page.start();
    const name = JSON.stringify(storage);
    assert.ok(page.state.tabs.length >= 1, name);
    assert.deepEqual(page.bridge.named("set_window_theme"), [{ theme: "dark" }], name);
    assert.ok(page.bridge.named("set_chart_zoom").every((z) => z.factor === 1), name);
    assert.deepEqual(page.state.pins, [], name);
    assert.deepEqual(page.state.closedTabs, [], name);
    assert.ok(page.bridge.named("open_chart").every((o) => o.url.startsWith(`${ORIGIN}/`)), name);
  }
});

test("a stored scale the engine would refuse reads as 100: the tabs stay and New tab still opens one", async () => {
  for (const scale of [1e308, 1e-300, "1e308"]) {
    const bridge = fakeBridge();
    // The program refuses zoom factors outside what the engine supports.
    bridge.answer("set_chart_zoom", ({ factor }) => {
      if (!(factor >= 0.01 && factor <= 100)) throw "zoom factor outside the range the web engine supports";
      return null;
    });
    const page = makePage({ bridge, storage: { prefs: JSON.stringify({ scale }), tabs: JSON.stringify([{ url: light("a"), title: "A" }]) } });
    await page.start();
    assert.equal(page.state.chartScale, 100, String(scale));
    assert.deepEqual(page.tabTitles(), ["A"], String(scale));
    page.click(page.doc.getElementById("addTab"));
    await settle();
    assert.deepEqual(page.tabTitles(), ["A", "All Charts"], String(scale));
    assert.deepEqual(page.logs, [], String(scale));
  }
});

test("a stored tab with an unparsable address is skipped with a message", async () => {
  const page = makePage({ storage: { tabs: '[{"url":"https://","title":"Broken"}]' } });
  await page.start();
  assert.deepEqual(page.tabTitles(), ["All Charts"]);
  assert.equal(page.logs.length, 1);
  assert.equal(page.logs[0][1], "Could not open chart:");
});

test("restore off: the stored tabs are not opened and the default tab replaces them", async () => {
  const page = makePage({ storage: { prefs: '{"restore":false}', tabs: JSON.stringify([{ url: light("a"), title: "A" }]) } });
  await page.start();
  assert.deepEqual(page.bridge.named("open_chart").map((o) => o.url), [`${ORIGIN}/`]);
  assert.deepEqual(page.stored("tabs").map((t) => t.title), ["All Charts"]);
});

test("off-host tabs are skipped and, when all are, the default tab opens", async () => {
  const tabs = [{ url: "https://elsewhere.example/a.html", title: "A" }, { url: "http://charts.velmaro.example.evil/b.html" }];
  const page = makePage({ storage: { tabs: JSON.stringify(tabs) } });
  await page.start();
  assert.deepEqual(page.bridge.named("open_chart").map((o) => o.url), [`${ORIGIN}/`]);
});

test("a stored tab whose chart view fails is dropped and no longer stored", async () => {
  const bridge = fakeBridge();
  bridge.answer("open_chart", (args) => {
    if (args.url.includes("bad")) throw "main window missing";
    return null;
  });
  const page = makePage({ bridge, storage: { tabs: JSON.stringify([{ url: light("bad"), title: "Bad" }, { url: light("good"), title: "Good" }]) } });
  await page.start();
  assert.deepEqual(page.stored("tabs").map((t) => t.title), ["Good"]);
  assert.deepEqual(page.logs.filter((l) => l[0] === "error"), [["error", "Could not open chart:", "main window missing"]]);
});

test("the theme: system follows the colour scheme, and a later change re-themes window and tabs", async () => {
  const page = makePage({ dark: false, storage: { prefs: '{"theme":"system"}', tabs: JSON.stringify([{ url: light("a"), title: "A" }]) } });
  await page.start();
  assert.deepEqual(page.bridge.named("set_window_theme"), [{ theme: "light" }]);
  assert.equal(page.doc.body.classList.contains("light"), true);
  assert.equal(page.doc.querySelector('#theme [data-value="system"]').classList.contains("active"), true);
  assert.equal(page.bridge.named("open_chart")[0].url, light("a"));
  page.bridge.clear();
  page.scheme.matches = true;
  for (const listener of page.scheme.listeners) listener();
  await settle();
  assert.equal(page.doc.body.classList.contains("light"), false);
  assert.deepEqual(page.bridge.commands(), ["set_window_theme", "navigate_chart", "set_chart_visible"]);
  assert.deepEqual(page.bridge.named("navigate_chart"), [{ label: page.state.tabs[0].label, url: dark("a") }]);
});

test("a colour-scheme change with a fixed theme changes nothing", async () => {
  const page = makePage({ storage: { prefs: '{"theme":"light"}' } });
  await page.start();
  page.bridge.clear();
  for (const listener of page.scheme.listeners) listener();
  await settle();
  assert.deepEqual(page.bridge.calls, []);
});

test("the stored always-on-top choice is applied after the window theme; a failure is only logged", async () => {
  const bridge = fakeBridge();
  bridge.reject("set_always_on_top", "main window missing");
  const page = makePage({ bridge, storage: { prefs: '{"ontop":true}' } });
  await page.start();
  assert.deepEqual(bridge.commands().slice(0, 3), ["set_window_theme", "set_always_on_top", "open_chart"]);
  assert.deepEqual(bridge.named("set_always_on_top"), [{ enabled: true }]);
  assert.deepEqual(page.logs, [["debug", "Always on top:", "main window missing"]]);
  for (const prefs of ['{"ontop":"true"}', "{}"]) {
    const other = makePage({ storage: { prefs } });
    await other.start();
    assert.deepEqual(other.bridge.named("set_always_on_top"), [], prefs);
  }
});

test("a failed window theme is ignored", async () => {
  const bridge = fakeBridge();
  bridge.reject("set_window_theme", "main window missing");
  const page = makePage({ bridge });
  await page.start();
  assert.equal(page.state.tabs.length, 1);
  assert.deepEqual(page.logs, []);
});

test("extensions join the load order at their places, and after start-up", async () => {
  const page = makePage();
  const seen = [];
  const hook = (name) => (ctx) => seen.push([name, ctx.state.tabs.length, page.bridge.calls.length]);
  await page.start([{
    listen: hook("listen"), installSettings: hook("installSettings"), startTimers: hook("startTimers"),
    installDialog: hook("installDialog"), afterStartup: hook("afterStartup"),
  }]);
  assert.deepEqual(seen.map((s) => s[0]), ["listen", "installSettings", "startTimers", "installDialog", "afterStartup"]);
  assert.deepEqual(seen[3].slice(1), [0, 0], "before any command of start-up");
  assert.equal(seen[4][1], 1, "after the tabs are restored");
});

test("the built page runs its start-up without the native bridge and logs, never throws", async () => {
  const { loadShellPage } = await import("./support.mjs");
  const dom = loadShellPage({ runScript: true });
  await settle();
  assert.equal(dom.window.document.querySelectorAll("#categories .chart-link").length, 126);
  const first = dom.window.document.querySelector("#categories .chart-link");
  assert.match(first.dataset.sidebarKey, /^chart:https:\/\/[^/]+\/framework\/framework_00\/framework_00_dark\.html$/);
});
