// The sidebar: catalogue clicks, selection, the filter, pins and the pinned
// list, collapsing and the tooltip, in jsdom against a fake command bridge.

import assert from "node:assert/strict";
import { test } from "node:test";
import { settingsExtension } from "../../frontend/src/settings.js";
import { ORIGIN, settle, startedPage } from "./page_support.mjs";

const category = (page, name) => page.doc.querySelector(`#categories .category[data-category="${name.toLowerCase()}"]`);
const shown = (page) =>
  [...page.doc.querySelectorAll("#categories .category")]
    .filter((c) => !c.hidden)
    .map((c) => [c.dataset.category, c.classList.contains("open"), [...c.querySelectorAll(".chart-link")].filter((b) => !b.hidden).length]);
const typeFilter = (page, text) => {
  const box = page.doc.getElementById("filter");
  box.value = text;
  box.dispatchEvent(new page.win.Event("input", { bubbles: true }));
};

test("the filter narrows categories and charts as the fixtures say", async () => {
  const page = await startedPage();
  const cases = [
    ["mvrv", [["pricing models", true, 2], ["profit / loss", true, 4], ["cointime economics", true, 6]]],
    ["ETF", [["btc vs tradfi, etfs & stablecoins", true, 23]]],
    ["pricing", [["pricing models", true, 13], ["cointime economics", true, 1]]],
    ["charts", [["all charts", true, 0], ["pinned charts", true, 0]]],
    ["zzzz", []],
  ];
  for (const [text, expected] of cases) {
    typeFilter(page, text);
    assert.deepEqual(shown(page), expected, text);
  }
  typeFilter(page, "   ");
  assert.equal(shown(page).length, 12, "blanks act as an empty filter");
  assert.ok(shown(page).every(([, open]) => !open));
});

test("clearing the filter restores the open states from before it began", async () => {
  const page = await startedPage();
  page.click(category(page, "Network Stats").querySelector(".category-head"));
  assert.ok(category(page, "Network Stats").classList.contains("open"));
  typeFilter(page, "m");
  typeFilter(page, "mvrv");
  typeFilter(page, "");
  assert.deepEqual(shown(page).filter(([, open]) => open).map(([name]) => name), ["network stats"]);
});

test("a chart click selects it and opens a tab with its label; twice gives two tabs", async () => {
  const page = await startedPage();
  const button = page.doc.querySelector('.chart-link[title="Mayer Multiple"]');
  page.click(button);
  page.click(button);
  await settle();
  const url = `${ORIGIN}/sennarix/pricing/pricing_mayermultiple/pricing_mayermultiple_dark.html`;
  assert.deepEqual(page.bridge.named("open_chart").map((o) => [o.url, o.x, o.y]), [[url, 48, 32], [url, 48, 32]]);
  assert.deepEqual(page.tabTitles().slice(1), ["Mayer Multiple", "Mayer Multiple"]);
  assert.deepEqual([...page.doc.querySelectorAll(".selected")].map((e) => e.title), ["Mayer Multiple"]);
  assert.equal(button.getAttribute("aria-current"), "page");

  page.click(category(page, "All Charts").querySelector(".category-head"));
  await settle();
  assert.equal(page.tabTitles().at(-1), "All Charts");
  assert.equal(button.classList.contains("selected"), false);
  assert.equal(button.hasAttribute("aria-current"), false);
});

test("the star pins and unpins the active tab's chart; the pinned list shows pins as text", async () => {
  const page = await startedPage();
  const hostile = "<b>bold</b>";
  await page.ops.openTab(`${ORIGIN}/sennarix/a/b/b_light.html`, hostile);
  const star = page.doc.getElementById("pin");
  page.click(category(page, "Pricing Models").querySelector(".category-head"));
  page.click(star);
  const url = `${ORIGIN}/sennarix/a/b/b_dark.html`;
  assert.deepEqual(page.state.pins, [{ title: hostile, url }]);
  assert.deepEqual(page.stored("pins"), [{ title: hostile, url }]);
  assert.equal(category(page, "Pricing Models").classList.contains("open"), false, "the rebuild closes it");

  const pinned = category(page, "Pinned Charts");
  page.click(pinned.querySelector(".category-head"));
  const link = pinned.querySelector(".pinned-item .chart-link");
  assert.equal(link.textContent, hostile);
  assert.equal(link.title, url);
  assert.equal(pinned.querySelector("b"), null);
  assert.equal(pinned.querySelector(".remove-pin").title, "Remove pinned chart");
  page.click(pinned.querySelector(".category-head"));
  assert.equal(pinned.querySelector(".children"), null);

  page.click(star);
  assert.deepEqual(page.stored("pins"), []);
  page.click(category(page, "Pinned Charts").querySelector(".category-head"));
  assert.equal(category(page, "Pinned Charts").querySelector(".empty-pins").textContent, "No pinned charts yet");
});

test("removing a pin drops every pin with its url, stores the list and re-applies the filter", async () => {
  const a = `${ORIGIN}/a_dark.html`, b = `${ORIGIN}/b_dark.html`;
  const page = await startedPage({ storage: { pins: JSON.stringify([{ title: "A", url: a }, { title: "B", url: b }, { title: "A again", url: a }]) } });
  page.click(category(page, "Pinned Charts").querySelector(".category-head"));
  typeFilter(page, "mvrv");
  page.click(category(page, "Pinned Charts").querySelector(".remove-pin"));
  assert.deepEqual(page.stored("pins"), [{ title: "B", url: b }]);
  assert.equal(category(page, "Pinned Charts").querySelector(".children"), null);
  assert.deepEqual(shown(page).map(([name]) => name), ["pricing models", "profit / loss", "cointime economics"]);

  page.click(category(page, "Pinned Charts").querySelector(".category-head"));
  page.click(category(page, "Pinned Charts").querySelector(".chart-link"));
  await settle();
  assert.equal(page.bridge.named("open_chart").at(-1).url, b);
});

test("a pin off the chart host opens nothing", async () => {
  const page = await startedPage({ storage: { pins: JSON.stringify(["https://elsewhere.example/x_dark.html"]) } });
  page.click(category(page, "Pinned Charts").querySelector(".category-head"));
  page.click(category(page, "Pinned Charts").querySelector(".chart-link"));
  await settle();
  assert.deepEqual(page.bridge.calls, []);
  assert.deepEqual(page.logs, []);
});

test("the Menu item flips the sidebar between 48 and 220 px and relays the chart views out", async () => {
  const page = await startedPage();
  page.click(page.doc.getElementById("collapse"));
  await settle();
  assert.ok(page.doc.body.classList.contains("expanded"));
  page.click(page.doc.getElementById("collapse"));
  await settle();
  assert.equal(page.doc.body.classList.contains("expanded"), false);
  assert.deepEqual(page.bridge.named("set_chart_bounds").map((b) => b.x), [220, 48]);
  assert.deepEqual(page.win.localStorage.getItem("prefs"), null, "nothing stored");
  assert.equal(page.doc.querySelector("#collapse.selected"), null);
});

test("the filter box gives the shell the keyboard focus", async () => {
  const page = await startedPage();
  page.pointer("pointerdown", page.doc.getElementById("filter"));
  await settle();
  assert.deepEqual(page.bridge.calls, [{ cmd: "focus_shell", args: {} }]);
});

test("the tooltip names the hovered item while the sidebar is collapsed", async () => {
  const page = await startedPage();
  const tooltip = page.doc.querySelector(".sidebar-tooltip");
  assert.equal(tooltip.getAttribute("role"), "tooltip");
  const head = category(page, "Mining Metrics").querySelector(".category-head");
  head.getBoundingClientRect = () => ({ left: 0, right: 48, top: 300, height: 38, bottom: 338, width: 48 });
  const over = (target, related) => target.dispatchEvent(new page.win.MouseEvent("pointerover", { bubbles: true, relatedTarget: related }));
  const out = (target, related) => target.dispatchEvent(new page.win.MouseEvent("pointerout", { bubbles: true, relatedTarget: related }));
  over(head.querySelector(".icon"));
  assert.equal(tooltip.textContent, "Mining Metrics");
  assert.deepEqual([tooltip.style.left, tooltip.style.top], ["56px", "319px"]);
  assert.ok(tooltip.classList.contains("visible"));
  out(head.querySelector(".icon"), head.querySelector(".label"));
  assert.ok(tooltip.classList.contains("visible"), "moving within the item keeps it");
  out(head, page.doc.getElementById("filter"));
  assert.equal(tooltip.classList.contains("visible"), false);

  page.doc.body.classList.add("expanded");
  over(head);
  assert.equal(tooltip.classList.contains("visible"), false, "expanded: no tooltip");
});

test("the window draws the tooltip above the chart views: told once per change, hidden when the sidebar changes or goes", async () => {
  const page = await startedPage();
  const head = category(page, "Mining Metrics").querySelector(".category-head");
  head.getBoundingClientRect = () => ({ left: 0, right: 48, top: 300, height: 38, bottom: 338, width: 48 });
  const menu = page.doc.getElementById("collapse");
  menu.getBoundingClientRect = () => ({ left: 0, right: 48, top: 40, height: 38, bottom: 78, width: 48 });
  const over = (target) => target.dispatchEvent(new page.win.MouseEvent("pointerover", { bubbles: true }));
  const out = (target, related) => target.dispatchEvent(new page.win.MouseEvent("pointerout", { bubbles: true, relatedTarget: related }));
  const told = () => page.bridge.named("plugin:event|emit").map((args) => {
    assert.equal(args.event, "sidebar-tooltip");
    return args.payload;
  });
  const tooltip = page.doc.querySelector(".sidebar-tooltip");

  over(head.querySelector(".icon"));
  out(head.querySelector(".icon"), head.querySelector(".label"));
  over(head.querySelector(".label"));
  out(head, page.doc.getElementById("filter"));
  out(head, page.doc.getElementById("filter"));
  await settle();
  assert.deepEqual(told(), [{ text: "Mining Metrics", left: 56, top: 319, theme: "dark" }, null]);

  page.bridge.clear();
  page.doc.body.classList.add("light");
  over(menu.querySelector(".icon"));
  assert.ok(tooltip.classList.contains("visible"));
  page.click(menu);
  await settle();
  assert.equal(tooltip.classList.contains("visible"), false, "the sidebar changed under the pointer");
  assert.deepEqual(told(), [{ text: "Toggle sidebar", left: 56, top: 59, theme: "light" }, null]);

  // Full screen hides the sidebar, and the tooltip goes with it.
  page.click(menu);
  await settle();
  page.bridge.clear();
  over(menu.querySelector(".icon"));
  assert.ok(tooltip.classList.contains("visible"));
  page.click(page.doc.getElementById("fullscreen"));
  assert.equal(page.state.fullscreenActive, true);
  assert.equal(tooltip.classList.contains("visible"), false, "full screen took the sidebar away");
  await settle();
  assert.deepEqual(told(), [{ text: "Toggle sidebar", left: 56, top: 59, theme: "light" }, null]);
});

test("the settings dialog, opening, hides the tooltip and the window's, and no item shows one while it is open", async () => {
  const page = await startedPage({ extensions: [settingsExtension] });
  const settings = page.doc.getElementById("settings");
  const menu = page.doc.getElementById("collapse");
  const over = (target) => target.dispatchEvent(new page.win.MouseEvent("pointerover", { bubbles: true }));
  const told = () => page.bridge.named("plugin:event|emit").map((args) => args.payload?.text ?? null);
  const tooltip = page.doc.querySelector(".sidebar-tooltip");

  over(settings.querySelector(".icon"));
  assert.ok(tooltip.classList.contains("visible"));
  page.click(settings);
  assert.equal(tooltip.classList.contains("visible"), false, "the dialog opened under the pointer");
  await settle();
  assert.equal(page.state.settingsOpen, true);
  for (const item of [settings.querySelector(".label"), menu.querySelector(".icon")]) {
    over(item);
    assert.equal(tooltip.classList.contains("visible"), false, `${item.textContent} with the dialog open`);
  }
  await settle();
  assert.deepEqual(told(), ["Settings", null]);
});
