// Tabs and their chart views: opening, failures, closing, the closed-tab
// list, re-theming and layout, against a fake command bridge.

import assert from "node:assert/strict";
import { test } from "node:test";
import { ORIGIN, lightPage, pageWithTabs, recordsSent, settle } from "./page_support.mjs";
import { fakeBridge, nativeHandlers, shownViews } from "./fake_bridge.mjs";

const light = lightPage;
const dark = (name) => `${ORIGIN}/sennarix/s/${name}/${name}_dark.html`;

const labelOf = (page, title) => page.state.tabs.find((t) => t.title === title).label;

test("openTab appends an active tab, opens, zooms, stores and shows it", async () => {
  const page = await pageWithTabs(["A"], 0, { storage: { prefs: '{"theme":"light","scale":80}' } });
  await page.ops.openTab("sennarix/pricing/pricing_mayermultiple/pricing_mayermultiple_light.html");
  const tab = page.state.tabs[1];
  assert.equal(tab.title, "pricing mayermultiple light");
  assert.equal(tab.url, `${ORIGIN}/sennarix/pricing/pricing_mayermultiple/pricing_mayermultiple_light.html`);
  assert.equal(page.state.activeTabIndex, 1);
  assert.deepEqual(page.bridge.commands(), ["open_chart", "set_chart_zoom", "set_chart_visible", "set_chart_visible"]);
  assert.deepEqual(page.bridge.named("set_chart_zoom"), [{ label: tab.label, factor: 0.8 }]);
  assert.deepEqual(page.bridge.named("set_chart_visible").map((v) => v.visible), [false, true]);
  assert.equal(page.activeStripTitle(), "pricing mayermultiple light");
});

test("openTab refuses other hosts and schemes without a command or a message", async () => {
  const page = await pageWithTabs(["A"]);
  for (const url of ["https://elsewhere.example/a_light.html", "ftp://charts.velmaro.example/a", "javascript:alert(1)"]) {
    await page.ops.openTab(url, "x");
  }
  assert.deepEqual(page.bridge.calls, []);
  assert.deepEqual(page.logs, []);
  await assert.rejects(page.ops.openTab("https://"), TypeError);
  assert.deepEqual(page.tabTitles(), ["A"]);
});

test("the same chart opened twice gets two labels", async () => {
  const page = await pageWithTabs([]);
  await page.ops.openTab(light("x"), "X");
  await page.ops.openTab(light("x"), "X");
  const labels = page.bridge.named("open_chart").map((o) => o.label);
  assert.equal(new Set(labels).size, 2);
});

test("a failed opening drops its tab; when the view was made, it is closed again", async () => {
  // [failing command, whether close_chart follows]
  for (const [failing, closes] of [["open_chart", false], ["set_chart_zoom", true]]) {
    const bridge = fakeBridge();
    const page = await pageWithTabs(["A", "B"], 0, { bridge });
    bridge.reject(failing, "zoom factor 0 is outside the range the web engine supports");
    await page.ops.openTab(light("c"), "C");
    const label = bridge.named("open_chart")[0].label;
    assert.deepEqual(page.tabTitles(), ["A", "B"], failing);
    assert.equal(page.state.activeTabIndex, 1, `${failing}: the last tab becomes active`);
    assert.deepEqual(bridge.named("close_chart"), closes ? [{ label }] : [], failing);
    assert.deepEqual(page.stored("tabs").map((t) => t.title), ["A", "B"], failing);
    assert.deepEqual(page.state.closedTabs, [], `${failing}: not a closed tab`);
    assert.deepEqual(page.logs.filter((l) => l[0] === "error"),
      [["error", "Could not open chart:", "zoom factor 0 is outside the range the web engine supports"]], failing);
  }
});

test("closing moves the active index as the strip shows", async () => {
  // [tabs, active, close, remaining, active title]
  const cases = [
    ["ABC", "B", "A", "BC", "B"],
    ["ABC", "B", "B", "AC", "C"],
    ["ABC", "C", "C", "AB", "B"],
    ["ABC", "A", "C", "AB", "A"],
  ];
  for (const [tabs, active, close, remaining, expected] of cases) {
    const titles = [...tabs];
    const page = await pageWithTabs(titles, titles.indexOf(active));
    const label = labelOf(page, close);
    await page.ops.closeTab(label);
    const name = `${tabs} active ${active} close ${close}`;
    assert.deepEqual(page.tabTitles().join(""), remaining, name);
    assert.equal(page.state.tabs[page.state.activeTabIndex].title, expected, name);
    assert.deepEqual(page.bridge.named("close_chart"), [{ label }], name);
    assert.equal(page.activeStripTitle(), expected, name);
    assert.deepEqual(page.state.closedTabs, [{ url: dark(close), title: close }], name);
  }
});

test("closing the only tab stores it as closed and opens the default tab", async () => {
  const page = await pageWithTabs(["A"]);
  await page.ops.closeTab(page.state.tabs[0].label);
  assert.deepEqual(page.tabTitles(), ["All Charts"]);
  assert.deepEqual(page.stored("closedTabs"), [{ url: dark("A"), title: "A" }]);
  await page.ops.closeTab("chart-unknown");
  assert.deepEqual(page.tabTitles(), ["All Charts"]);
});

test("a tab's close is one change, made before its view is closed: an end meanwhile never keeps it open and closed", async () => {
  // [tabs, active, close]
  const cases = [["ABC", "B", "B"], ["ABC", "C", "A"], ["A", "A", "A"]];
  for (const [tabs, active, close] of cases) {
    const bridge = fakeBridge({ ...nativeHandlers(), store_records: () => null });
    const titles = [...tabs];
    const page = await pageWithTabs(titles, titles.indexOf(active), { bridge, records: {} });
    const name = `${tabs} active ${active} close ${close}`;
    const changes = bridge.named("store_records").length;
    bridge.hold("close_chart");
    const closing = page.ops.closeTab(labelOf(page, close));
    await settle();
    assert.equal(bridge.held.length, 1, name);
    // What the program holds while the view's close is on its way.
    const held = recordsSent(bridge);
    assert.deepEqual(JSON.parse(held.tabs).map((t) => t.title), titles.filter((t) => t !== close), name);
    assert.equal(JSON.parse(held.closedTabs)[0].title, close, name);
    assert.deepEqual(bridge.named("store_records").slice(changes).map((m) => m.entries.map(([key]) => key)),
      [["tabs", "closedTabs"]], name);
    bridge.release("close_chart");
    await closing;
    const after = recordsSent(bridge);
    assert.deepEqual(JSON.parse(after.tabs).map((t) => t.title), page.tabTitles(), name);
    assert.equal(JSON.parse(after.closedTabs)[0].title, close, name);
    assert.deepEqual(page.logs, [], name);
  }
});

test("closing every tab in a quick burst opens exactly one default tab", async () => {
  for (const slowClose of [false, true]) {
    const page = await pageWithTabs(["A", "B", "C"]);
    if (slowClose) page.bridge.hold("close_chart");
    const closing = page.tabLabels().map((label) => page.ops.closeTab(label));
    if (slowClose) {
      await settle();
      page.bridge.release("close_chart");
    }
    await Promise.all(closing);
    await settle();
    assert.deepEqual(page.tabTitles(), ["All Charts"], `slow close: ${slowClose}`);
    assert.equal(page.bridge.named("open_chart").length, 1, `slow close: ${slowClose}`);
    // A later close of the last tab opens the default tab again.
    await page.ops.closeTab(page.state.tabs[0].label);
    assert.deepEqual(page.tabTitles(), ["All Charts"]);
    assert.equal(page.bridge.named("open_chart").length, 2);
  }
});

test("the default tab closed while it is still opening is followed by another", async () => {
  const page = await pageWithTabs(["A"]);
  page.bridge.hold("open_chart");
  const closing = page.ops.closeTab(page.state.tabs[0].label);
  await settle();
  assert.deepEqual(page.tabTitles(), ["All Charts"]);
  const again = page.ops.closeTab(page.state.tabs[0].label);
  await settle();
  page.bridge.release("open_chart");
  await Promise.all([closing, again]);
  await settle();
  assert.deepEqual(page.tabTitles(), ["All Charts"]);
  assert.equal(page.bridge.named("open_chart").length, 2);
});

test("Ctrl+W pressed faster than the tabs close leaves exactly one default tab", async () => {
  const page = await pageWithTabs(["A", "B", "C", "D"]);
  for (let i = 0; i < 6; i++) page.key({ key: "w", ctrlKey: true });
  await settle();
  assert.deepEqual(page.tabTitles(), ["All Charts"]);
  assert.equal(page.bridge.named("open_chart").length, 1);
});

test("the closed-tab list keeps the newest 10; reopening takes the newest first, at the end of the strip", async () => {
  const titles = Array.from({ length: 12 }, (_, i) => `T${i}`);
  const page = await pageWithTabs(titles);
  for (const title of titles.slice(0, 11)) await page.ops.closeTab(labelOf(page, title));
  assert.equal(page.stored("closedTabs").length, 10);
  assert.deepEqual(page.state.closedTabs.map((t) => t.title), ["T10", "T9", "T8", "T7", "T6", "T5", "T4", "T3", "T2", "T1"]);
  page.ops.reopenClosedTab();
  page.ops.reopenClosedTab();
  await settle();
  assert.deepEqual(page.tabTitles(), ["T11", "T10", "T9"]);
  assert.equal(page.stored("closedTabs").length, 8);
  assert.equal(page.state.activeTabIndex, 2);
});

test("reopening with an empty list does nothing; a refused reopening still leaves the list", async () => {
  const page = await pageWithTabs(["A"]);
  page.ops.reopenClosedTab();
  await settle();
  assert.deepEqual(page.bridge.calls, []);
  page.state.closedTabs.push({ url: "https://elsewhere.example/x.html", title: "X" }, { url: "https://", title: "Y" });
  page.ops.reopenClosedTab();
  page.ops.reopenClosedTab();
  await settle();
  assert.deepEqual(page.state.closedTabs, []);
  assert.deepEqual(page.tabTitles(), ["A"]);
  assert.equal(page.logs.length, 1, "the unparsable one is logged");
});

test("close other tabs closes the others one at a time, in strip order", async () => {
  const bridge = fakeBridge();
  const page = await pageWithTabs(["A", "B", "C", "D"], 3, { bridge });
  bridge.hold("close_chart");
  const others = ["A", "C", "D"].map((title) => labelOf(page, title));
  const done = page.ops.closeOtherTabs(labelOf(page, "B"));
  await settle();
  assert.equal(bridge.held.length, 1);
  while (bridge.held.length) {
    bridge.held.shift().reject("chart missing");
    await settle();
  }
  await done;
  assert.deepEqual(bridge.named("close_chart").map((c) => c.label), others);
  assert.deepEqual(page.tabTitles(), ["B"]);
  assert.equal(page.state.activeTabIndex, 0);
  assert.deepEqual(page.stored("closedTabs").map((t) => t.title), ["D", "C", "A"]);
});

test("close other tabs on the only tab closes nothing and stores the list again", async () => {
  const page = await pageWithTabs(["A"]);
  await page.ops.closeOtherTabs(page.state.tabs[0].label);
  assert.deepEqual(page.bridge.named("close_chart"), []);
  assert.deepEqual(page.stored("closedTabs"), []);
});

test("applyTheme: window first, then per tab sync, probe and navigate; no view changes visibility", async () => {
  const bridge = fakeBridge();
  const page = await pageWithTabs(["A", "B"], 0, { bridge, storage: { prefs: '{"theme":"light"}' } });
  await page.ops.openTab(`${ORIGIN}/`, "Root");
  await page.ops.openTab(`${ORIGIN}/plain/page.html`, "Plain");
  const [a, b, root] = page.state.tabs;
  page.state.themeChoice = "dark";
  bridge.clear();
  await page.ops.applyTheme();
  assert.deepEqual(bridge.commands(), ["set_window_theme", "sync_chart_theme", "navigate_chart", "navigate_chart"]);
  assert.deepEqual(bridge.named("sync_chart_theme"), [{ label: root.label, theme: "dark" }]);
  assert.deepEqual(bridge.named("navigate_chart"), [{ label: a.label, url: dark("A") }, { label: b.label, url: dark("B") }]);
  assert.deepEqual(page.stored("tabs").map((t) => t.url).slice(0, 2), [dark("A"), dark("B")]);

  // Back to light: only the pages whose light variant exists move.
  page.state.themeChoice = "light";
  bridge.clear();
  bridge.answer("chart_variant_exists", ({ url }) => url === light("A"));
  bridge.reject("navigate_chart", "chart missing");
  bridge.reject("set_window_theme", "main window missing");
  await page.ops.applyTheme();
  assert.deepEqual(bridge.named("chart_variant_exists"), [{ url: light("A") }, { url: light("B") }]);
  assert.deepEqual(bridge.named("navigate_chart"), [{ label: a.label, url: light("A") }]);
  assert.deepEqual(page.state.tabs.map((t) => t.url).slice(0, 2), [light("A"), dark("B")], "a failed navigation keeps the new url");
  assert.deepEqual(page.logs, [["debug", "Window theme update:", "main window missing"]]);
});

test("layout and zoom go to every tab at once; failures are logged at debug level and stop nothing", async () => {
  const bridge = fakeBridge();
  const page = await pageWithTabs(["A", "B"], 0, { bridge });
  bridge.answer("set_chart_bounds", ({ label }) => {
    if (label === labelOf(page, "A")) throw "chart missing";
    return null;
  });
  page.ctx.state.sidebarExpanded = true;
  await page.ops.layoutChartViews();
  assert.deepEqual(bridge.named("set_chart_bounds").map((b) => [b.x, b.y, b.width, b.height]), [[220, 32, 1060, 768], [220, 32, 1060, 768]]);
  page.state.chartScale = 150;
  await page.ops.applyChartZoom();
  assert.deepEqual(bridge.named("set_chart_zoom").map((z) => z.factor), [1.5, 1.5]);
  assert.deepEqual(page.logs, [["debug", "Chart bounds update:", "chart missing"]]);
});

test("while the settings dialog is open every chart view is hidden", async () => {
  const page = await pageWithTabs(["A", "B"]);
  page.state.settingsOpen = true;
  await page.ops.syncChartVisibility();
  assert.deepEqual(page.bridge.named("set_chart_visible"), [{ label: page.state.tabs[1].label, visible: false }]);
  assert.deepEqual(shownViews(page.bridge.ran).shown, []);
});

test("Ctrl+Tab through 20 tabs tells only the two views that change, and one view shows after each", async () => {
  const titles = Array.from({ length: 20 }, (_, i) => `T${i}`);
  const page = await pageWithTabs(titles, 0);
  const labels = page.state.tabs.map((t) => t.label);
  for (let step = 1; step <= 25; step += 1) {
    page.bridge.clear();
    page.key({ key: "Tab", ctrlKey: true });
    await settle();
    const active = step % 20;
    assert.deepEqual(page.bridge.named("set_chart_visible").sort((x, y) => Number(x.visible) - Number(y.visible)), [
      { label: labels[(active + 19) % 20], visible: false },
      { label: labels[active], visible: true },
    ], `step ${step}`);
    assert.deepEqual(shownViews(page.bridge.ran).shown, [labels[active]], `step ${step}`);
  }
  // Showing the tab already shown tells nobody.
  page.bridge.clear();
  await page.ops.activateTab(page.state.activeTabIndex);
  assert.deepEqual(page.bridge.named("set_chart_visible"), []);
});

test("a view is told again whenever the page cannot know what it shows", async () => {
  // Each case leaves tab X with a view that may show whatever the page last
  // told it; selecting B must leave B's view the only one shown.
  const cases = {
    // Its call failed: the view may not exist yet, or may not have changed.
    "a failed call": async (page, bridge) => {
      const x = labelOf(page, "X");
      bridge.answer("set_chart_visible", ({ label }) => {
        if (label === x) throw "chart missing";
        return null;
      });
      await page.ops.activateTab(0);
      bridge.answer("set_chart_visible", () => null);
    },
    // Told while its view was still on its way, which then came up shown.
    "a view made after a call": async (page, bridge) => {
      const release = bridge.hold("open_chart");
      const opening = page.ops.openTab(light("y"), "X");
      await settle();
      await page.ops.activateTab(0);
      release();
      await opening;
    },
  };
  for (const [name, bringAbout] of Object.entries(cases)) {
    const bridge = fakeBridge();
    const page = await pageWithTabs(["A", "B", "X"], 2, { bridge });
    await bringAbout(page, bridge);
    await page.ops.activateTab(1);
    assert.deepEqual(shownViews(bridge.ran).shown, [labelOf(page, "B")], name);
  }
});
