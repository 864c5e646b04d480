// Start-up of the shell page with fresh, restored, broken and off-host
// storage, against a fake command bridge.

import assert from "node:assert/strict";
import { test } from "node:test";
import { ORIGIN, makePage, settle, stripTabCount } from "./page_support.mjs";
import { OPENINGS_IN_FLIGHT } from "../../frontend/src/tabs.js";
import { updatePanelExtension } from "../../frontend/src/update_panel.js";
import { fakeBridge, shownViews } from "./fake_bridge.mjs";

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

test("restored tabs keep stored order, titles and get new labels; the last is active, its view made first", async () => {
  const stored = [
    { url: light("a"), label: "chart-old-1", title: "First" },
    { url: "https://elsewhere.example/x_light.html", label: "chart-old-2", title: "Off host" },
    { url: dark("b"), label: "chart-old-3", title: "Second" },
  ];
  const page = makePage({ storage: { tabs: JSON.stringify(stored), prefs: '{"collapsed":false,"scale":"125"}' } });
  await page.start();
  const opened = page.bridge.named("open_chart");
  assert.deepEqual(opened.map((o) => [o.url, o.x]), [[dark("b"), 220], [dark("a"), 220]]);
  assert.deepEqual(page.tabTitles(), ["First", "Second"]);
  assert.ok(page.tabLabels().every((label) => !label.startsWith("chart-old")));
  assert.equal(page.state.activeTabIndex, 1);
  assert.deepEqual(page.bridge.named("set_chart_zoom").map((z) => z.factor), [1.25, 1.25]);
  assert.equal(page.doc.body.classList.contains("expanded"), true);
  assert.deepEqual(page.stored("tabs"), page.state.tabs);
  assert.deepEqual(page.stored("tabs").map((t) => t.url), [dark("a"), dark("b")]);
});

test("while the views are made, the strip shows every restored tab and every store holds them all", async () => {
  const bridge = fakeBridge();
  bridge.hold("open_chart");
  const titles = ["A", "B", "C", "D", "E", "F", "G", "H"];
  const stored = titles.map((title) => ({ url: light(title), title }));
  const page = makePage({ bridge, storage: { tabs: JSON.stringify(stored) } });
  const started = page.start();
  await settle();
  assert.deepEqual(page.stripTitles(), titles);
  assert.equal(page.activeStripTitle(), "H");
  assert.deepEqual(page.stored("tabs").map((t) => t.title), titles);
  const [a, b, c, d, e, f, g, h] = page.state.tabs.map((t) => t.label);
  // The active tab's view first, then the others in stored order, each
  // sent before the one before it has answered, a few at a time.
  assert.equal(OPENINGS_IN_FLIGHT, 4);
  const onTheirWay = () => bridge.held.map((call) => call.args.label);
  assert.deepEqual(onTheirWay(), [h, a, b, c]);
  bridge.held.shift().resolve(null);
  await settle();
  assert.deepEqual(onTheirWay(), [a, b, c, d]);

  // Closed before its view was asked for: no view to close, the rest all
  // stored.
  await page.ops.closeTab(f);
  assert.deepEqual(page.stored("tabs").map((t) => t.title), ["A", "B", "C", "D", "E", "G", "H"]);
  assert.deepEqual(page.stripTitles(), ["A", "B", "C", "D", "E", "G", "H"]);
  assert.deepEqual(bridge.named("close_chart"), []);

  // Closed while its view is on its way: the close stops it, the next
  // opening takes its place, and nothing else moves.
  const closing = page.ops.closeTab(b);
  await settle();
  assert.deepEqual(bridge.named("close_chart"), [{ label: b }]);
  bridge.held.splice(1, 1)[0].reject("chart was closed before it opened");
  await closing;
  await settle();
  assert.deepEqual(onTheirWay(), [a, c, d, e]);
  assert.deepEqual(page.stored("tabs").map((t) => t.title), ["A", "C", "D", "E", "G", "H"]);
  assert.equal(page.activeStripTitle(), "H");

  // Answers in any order.
  bridge.held.splice(2, 1)[0].resolve(null);
  bridge.release("open_chart");
  await started;
  assert.deepEqual(bridge.named("open_chart").map((o) => o.label), [h, a, b, c, d, e, g]);
  assert.deepEqual(page.stored("tabs").map((t) => t.title), ["A", "C", "D", "E", "G", "H"]);
  assert.deepEqual(shownViews(bridge.ran).shown, [h]);
  assert.deepEqual(page.logs, []);
});

test("a restore waits on no answer it does not read: the first view is asked for before the listener's answer, and the strip is drawn right after", async () => {
  const bridge = fakeBridge();
  bridge.hold("open_chart");
  const registering = [];
  let refuse;
  bridge.listen = (event) => {
    registering.push(event);
    return new Promise((_, reject) => { refuse = reject; });
  };
  const titles = ["A", "B", "C"];
  const stored = titles.map((title) => ({ url: dark(title), title }));
  const page = makePage({ bridge, storage: { tabs: JSON.stringify(stored) } });
  const strips = [];
  page.ctx.on("tabs-changed", () => strips.push(bridge.named("open_chart").length));
  const started = page.start([{ listen: updatePanelExtension.listen }]);
  await settle();
  assert.deepEqual(registering, ["update-progress"]);
  assert.deepEqual(bridge.commands().slice(0, 2), ["set_window_theme", "open_chart"]);
  // Drawn once, between the first request and the second.
  assert.deepEqual(strips, [1]);
  assert.deepEqual(page.stripTitles(), titles);
  assert.equal(bridge.named("open_chart").length, 3);
  // A refusal that comes later is only logged.
  refuse("no such event");
  bridge.release("open_chart");
  await started;
  await settle();
  assert.deepEqual(page.logs.filter(([, text]) => text === "Update progress listener:"),
    [["debug", "Update progress listener:", "no such event"]]);
});

test("a tabs-changed listener that throws while a restore draws the strip is logged, and every view is still made", async () => {
  const titles = ["A", "B", "C", "D", "E", "F", "G"];
  const stored = titles.map((title) => ({ url: light(title), title }));
  const page = makePage({ storage: { tabs: JSON.stringify(stored) } });
  const thrown = new Error("the listener failed");
  let heard = 0;
  page.ctx.on("tabs-changed", () => {
    heard += 1;
    if (heard === 1) throw thrown;
  });
  const started = page.start();
  await settle();
  assert.equal(page.bridge.named("open_chart").length, titles.length);
  await started;
  assert.deepEqual(page.stripTitles(), titles);
  assert.deepEqual(page.logs, [["error", "Could not show the tabs:", thrown]]);
});

test("a restored tab chosen while its view is on its way, made hidden, ends shown and the one before hidden", async () => {
  const bridge = fakeBridge();
  bridge.hold("open_chart");
  const stored = ["A", "B", "C"].map((title) => ({ url: light(title), title }));
  const page = makePage({ bridge, storage: { tabs: JSON.stringify(stored) } });
  const started = page.start();
  await settle();
  const [a, b, c] = page.state.tabs.map((t) => t.label);
  assert.deepEqual(bridge.held.map((call) => [call.args.label, call.args.visible]), [[c, true], [a, false], [b, false]]);
  const switching = page.ops.activateTab(0);
  await settle();
  bridge.release("open_chart");
  await Promise.all([started, switching]);
  await settle();
  assert.deepEqual(shownViews(bridge.ran).shown, [a]);
  assert.equal(page.activeStripTitle(), "A");
  assert.deepEqual(page.logs, []);
});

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
    // The active tab's view first, then the others in stored order.
    const order = [labels.at(-1), ...labels.slice(0, -1)];
    assert.deepEqual(page.bridge.named("open_chart").map((o) => o.label), order, `${count}: the active first, then in stored order`);
    assert.deepEqual(page.bridge.named("set_chart_zoom").map((z) => z.label), order, `${count}: each view zoomed`);
    assert.deepEqual(page.bridge.named("set_chart_visible"), [], `${count}: every view made as it stays`);
    assert.ok(renders.length <= 3 && renders.every((n) => n === count), `${count}: the strip drawn ${renders.join(", ")}`);
    const { shown, most } = shownViews(calls);
    assert.deepEqual(shown, [labels.at(-1)], `${count}: the last tab is the one shown`);
    // The others are made hidden: none is ever drawn over the active one.
    assert.equal(most, 1, `${count}: ${most} views shown at once`);
    assert.equal(page.state.activeTabIndex, count - 1);
    assert.deepEqual(page.stripTitles(), stored.map((t) => t.title));
    assert.deepEqual(page.logs, []);
  }
});

test("every usable stored tab is kept; views are made for the first 100 of them and the active one", async () => {
  // [stored entries, of which off the chart host at the front, views made]
  const cases = [[100, 0, 100], [101, 0, 101], [10000, 0, 101], [150, 60, 90]];
  const commands = new Map();
  for (const [count, offHost, views] of cases) {
    const stored = Array.from({ length: count }, (_, i) =>
      ({ url: i < offHost ? `https://elsewhere.example/${i}.html` : light(`t${i}`), title: `T${i}` }));
    const page = makePage({ storage: { tabs: JSON.stringify(stored) } });
    await page.start();
    const name = `${count} stored`;
    const kept = stored.slice(offHost).map((t) => t.title);
    const opened = page.bridge.named("open_chart").map((o) => o.label);
    assert.equal(opened.length, views, name);
    assert.deepEqual(new Set(opened), new Set([...page.tabLabels().slice(0, 100), page.tabLabels().at(-1)]), name);
    assert.deepEqual(page.tabTitles(), kept, name);
    assert.deepEqual(page.stored("tabs").map((t) => t.title), kept, name);
    assert.equal(stripTabCount(page.doc), kept.length, name);
    // Beyond 200 tabs, the strip makes only those near its view.
    const made = page.doc.querySelectorAll("#tabs .tab-item").length;
    assert.ok(kept.length > 200 ? made <= 100 : made === kept.length, `${name}: ${made} tabs made in the strip`);
    assert.equal(page.activeStripTitle(), kept.at(-1), name);
    assert.deepEqual(page.logs, [], name);
    commands.set(count, page.bridge.calls.length);
  }
  // Tabs never shown cost no command: 10,000 stored tabs send what 101 do.
  assert.equal(commands.get(10000), commands.get(101));
});

test("a tab beyond the first 100 gets its view when first shown, on the theme's variant of that moment", async () => {
  const stored = Array.from({ length: 120 }, (_, i) => ({ url: dark(`t${i}`), title: `T${i}` }));
  const page = makePage({ storage: { tabs: JSON.stringify(stored) } });
  await page.start();
  const tab = page.state.tabs[110];
  page.bridge.clear();
  // A theme change before it is shown touches only the views there are.
  page.state.themeChoice = "light";
  await page.ops.applyTheme();
  assert.equal(page.bridge.named("navigate_chart").length, 101);
  assert.ok(!page.bridge.named("navigate_chart").some((n) => n.label === tab.label));
  page.bridge.clear();
  await page.ops.activateTab(110);
  assert.deepEqual(page.bridge.named("open_chart").map((o) => [o.label, o.url]), [[tab.label, light("t110")]]);
  assert.deepEqual(shownViews(page.bridge.ran).shown, [tab.label]);
  assert.equal(page.stored("tabs")[110].url, light("t110"));
  // Shown again later, it is not made again.
  await page.ops.activateTab(0);
  await page.ops.activateTab(110);
  assert.equal(page.bridge.named("open_chart").length, 1);
  // Each switch tells only the views that change: the first made its view
  // shown and hid the one before, each later one tells two.
  assert.equal(page.bridge.named("set_chart_visible").length, 1 + 2 * 2);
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

test("a stored tab whose chart view fails stays, and stored, without a view; it is tried again when shown", async () => {
  // [failing command, whether close_chart follows]
  for (const [failing, closes] of [["open_chart", false], ["set_chart_zoom", true]]) {
    const bridge = fakeBridge();
    let refusing = true;
    const answer = bridge.handlers[failing];
    bridge.answer(failing, (args) => {
      if (refusing && args.label === bridge.named("open_chart").find((o) => o.url.includes("bad"))?.label) throw "main window missing";
      return answer(args);
    });
    const stored = [{ url: light("bad"), title: "Bad" }, { url: light("good"), title: "Good" }];
    const page = makePage({ bridge, storage: { tabs: JSON.stringify(stored) } });
    await page.start();
    const [bad] = page.state.tabs;
    assert.deepEqual(page.tabTitles(), ["Bad", "Good"], failing);
    assert.deepEqual(page.stored("tabs").map((t) => t.title), ["Bad", "Good"], failing);
    assert.equal(page.activeStripTitle(), "Good", failing);
    assert.deepEqual(bridge.named("close_chart"), closes ? [{ label: bad.label }] : [], failing);
    assert.deepEqual(page.logs.filter((l) => l[0] === "error"), [["error", "Could not open chart:", "main window missing"]], failing);
    // Nothing goes to a tab without a view.
    bridge.clear();
    await page.ops.layoutChartViews();
    assert.deepEqual(bridge.named("set_chart_bounds").map((b) => b.label), [page.state.tabs[1].label], failing);

    refusing = false;
    await page.ops.activateTab(0);
    assert.deepEqual(bridge.named("open_chart").map((o) => o.label), [bad.label], failing);
    assert.deepEqual(shownViews(bridge.ran).shown, [bad.label], failing);
  }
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
  assert.deepEqual(page.bridge.commands(), ["set_window_theme", "navigate_chart"]);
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
