// The tab strip, its context menu, drag reorder, full screen, the keyboard
// shortcuts and the window controls, in jsdom against a fake command bridge.

import assert from "node:assert/strict";
import { test } from "node:test";
import { settingsExtension } from "../../frontend/src/settings.js";
import { lightPage, makePage, pageWithTabs, settle } from "./page_support.mjs";
import { fakeBridge, shownViews } from "./fake_bridge.mjs";

const light = lightPage;

const tabElement = (page, title) =>
  [...page.doc.querySelectorAll("#tabs .tab-item")].find((e) => e.querySelector(".tab-label").textContent === title);

test("tab elements carry the title as text and attributes only, never as markup", async () => {
  const hostile = '<img src=x onerror="window.__ran=1">';
  const page = await pageWithTabs(["A"]);
  await page.ops.openTab(light("b"), hostile);
  await settle();
  const element = tabElement(page, hostile);
  assert.ok(element, "the title shows as text");
  assert.equal(page.doc.querySelector("#tabs img"), null);
  assert.equal(element.title, hostile);
  assert.equal(element.className, "tab tab-item active");
  assert.equal(element.dataset.tabLabel, page.state.tabs[1].label);
  const close = element.querySelector("button.tab-close");
  assert.equal(close.type, "button");
  assert.equal(close.textContent, "×");
  assert.equal(close.getAttribute("aria-label"), `Close ${hostile}`);
  assert.equal(page.win.__ran, undefined);
});

test("a title of megabytes, whether opened, restored or reopened, is rendered and stored bounded", async () => {
  const long = "M".repeat(2 * 1024 * 1024);
  const bounded = `${"M".repeat(199)}…`;
  const restoring = makePage({ storage: { tabs: JSON.stringify([{ url: light("a"), title: long }]), closedTabs: JSON.stringify([{ url: light("c"), title: long }]) } });
  await restoring.start();
  await settle();
  const page = restoring;
  await page.ops.openTab(light("b"), long);
  page.ops.reopenClosedTab();
  await settle();
  assert.deepEqual(page.tabTitles(), [bounded, bounded, bounded]);
  assert.ok(page.doc.getElementById("tabs").outerHTML.length < 5000);
  for (const element of page.doc.querySelectorAll("#tabs .tab-item")) {
    assert.equal(element.title, bounded);
    assert.equal(element.querySelector(".tab-close").getAttribute("aria-label"), `Close ${bounded}`);
  }
  assert.ok(page.win.localStorage.getItem("tabs").length < 2000);
});

test("a click selects the tab at its place at click time; the close button closes without selecting", async () => {
  const page = await pageWithTabs(["A", "B", "C"], 2);
  const elementOfC = tabElement(page, "C");
  // The list changes after the strip was built: C is now at position 1.
  page.state.tabs.splice(0, 1);
  page.state.activeTabIndex = 0;
  page.click(elementOfC);
  await settle();
  assert.equal(page.state.tabs[page.state.activeTabIndex].title, "C");
  assert.equal(page.activeStripTitle(), "C");

  page.bridge.clear();
  page.click(tabElement(page, "B").querySelector(".tab-close"));
  await settle();
  assert.deepEqual(page.tabTitles(), ["C"]);
  assert.deepEqual(page.bridge.named("close_chart").length, 1);
});

test("the context menu: items, placement 4 px from the edges, disabled reopen, closing", async () => {
  const page = await pageWithTabs(["A", "B"], 0);
  const menu = page.doc.querySelector(".tab-context-menu");
  assert.equal(menu.getAttribute("role"), "menu");
  assert.ok(menu.classList.contains("hidden"));
  menu.getBoundingClientRect = () => ({ width: 164, height: 170, left: 0, top: 0, right: 164, bottom: 170 });
  const event = new page.win.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 1279, clientY: 799 });
  tabElement(page, "B").dispatchEvent(event);
  assert.equal(event.defaultPrevented, true);
  assert.equal(menu.classList.contains("hidden"), false);
  assert.deepEqual([menu.style.left, menu.style.top], ["1112px", "626px"]);
  const items = [...menu.querySelectorAll("button")];
  assert.deepEqual(items.map((b) => [b.textContent, b.getAttribute("role"), b.type, b.disabled]), [
    ["Duplicate tab", "menuitem", "button", false],
    ["Copy chart link", "menuitem", "button", false],
    ["Close other tabs", "menuitem", "button", false],
    ["Close tab", "menuitem", "button", false],
    ["Reopen closed tab", "menuitem", "button", true],
  ]);
  // Escape closes it; a press inside does not, a press outside does.
  page.key({ key: "Escape" }, page.doc);
  assert.ok(menu.classList.contains("hidden"));
  tabElement(page, "B").dispatchEvent(new page.win.MouseEvent("contextmenu", { bubbles: true, clientX: 10, clientY: 10 }));
  page.pointer("pointerdown", items[0]);
  assert.equal(menu.classList.contains("hidden"), false);
  page.pointer("pointerdown", page.doc.body);
  assert.ok(menu.classList.contains("hidden"));

  // Choosing "Duplicate tab" closes the menu and opens a copy at the end.
  tabElement(page, "B").dispatchEvent(new page.win.MouseEvent("contextmenu", { bubbles: true, clientX: 10, clientY: 10 }));
  page.click(menu.querySelector("button"));
  assert.ok(menu.classList.contains("hidden"));
  await settle();
  assert.deepEqual(page.tabTitles(), ["A", "B", "B"]);
  assert.notEqual(page.state.tabs[1].label, page.state.tabs[2].label);
  assert.equal(page.state.activeTabIndex, 2);

  // Once a tab was closed, reopening is offered.
  await page.ops.closeTab(page.state.tabs[0].label);
  tabElement(page, "B").dispatchEvent(new page.win.MouseEvent("contextmenu", { bubbles: true, clientX: 10, clientY: 10 }));
  assert.equal(menu.querySelectorAll("button")[4].disabled, false);
});

test("while the tab menu is open no tab offers its title as a tooltip; closed, every tab does again", async () => {
  const page = await pageWithTabs(["A", "B"], 0);
  const titles = () => [...page.doc.querySelectorAll("#tabs .tab-item")].map((e) => e.getAttribute("title"));
  assert.deepEqual(titles(), ["A", "B"]);
  tabElement(page, "B").dispatchEvent(new page.win.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
  assert.deepEqual(titles(), [null, null], "at once, before the strip is rebuilt");
  await settle();
  assert.deepEqual(titles(), [null, null], "and in the rebuilt strip");
  page.key({ key: "Escape" }, page.doc);
  await settle();
  assert.deepEqual(titles(), ["A", "B"]);
});

test("Copy chart link writes the url, falling back to the copy command when the clipboard refuses", async () => {
  const page = await pageWithTabs(["A"]);
  const written = [];
  Object.defineProperty(page.win.navigator, "clipboard", {
    value: { writeText: async (text) => { written.push(text); throw new Error("not allowed"); } },
    configurable: true,
  });
  const copied = [];
  page.doc.execCommand = (command) => {
    copied.push([command, page.doc.querySelector("textarea")?.value]);
    return true;
  };
  tabElement(page, "A").dispatchEvent(new page.win.MouseEvent("contextmenu", { bubbles: true, clientX: 10, clientY: 10 }));
  page.click(page.doc.querySelectorAll(".tab-context-menu button")[1]);
  await settle();
  assert.deepEqual(written, [page.state.tabs[0].url]);
  assert.deepEqual(copied, [["copy", page.state.tabs[0].url]]);
  assert.equal(page.doc.querySelector("textarea"), null, "the text area is removed");
});

// The strip's geometry for hit-testing: tabs 100 px wide from x = 200.
function layOutStrip(page) {
  const elements = [...page.doc.querySelectorAll("#tabs .tab-item")];
  elements.forEach((element, index) => {
    element.getBoundingClientRect = () => ({ left: 200 + index * 100, right: 300 + index * 100, top: 5, bottom: 32, width: 100, height: 27 });
    Object.defineProperty(element, "offsetWidth", { value: 100, configurable: true });
  });
  page.doc.elementFromPoint = (x) => {
    const index = Math.floor((x - 200) / 100);
    return elements[index]?.querySelector(".tab-label") ?? page.doc.body;
  };
  return elements;
}

test("dragging a tab 5 px or more reorders on release and swallows the click that follows", async () => {
  const page = await pageWithTabs(["A", "B", "C", "D"], 0);
  let [a] = layOutStrip(page);
  page.pointer("pointerdown", a.querySelector(".tab-label"), { clientX: 250 });
  page.pointer("pointermove", page.win, { clientX: 254, clientY: 60 });
  assert.equal(page.state.tabDrag.moved, false, "4 px sideways is no drag");
  const move = page.pointer("pointermove", page.win, { clientX: 460 });
  assert.equal(move.defaultPrevented, true);
  assert.ok(a.classList.contains("dragging"));
  assert.ok(tabElement(page, "C").classList.contains("drop-after"), "the right half of C");
  page.pointer("pointermove", page.win, { clientX: 410, pointerId: 2 });
  assert.ok(tabElement(page, "C").classList.contains("drop-after"), "another pointer is ignored");
  page.pointer("pointerup", page.win, { clientX: 460 });
  await settle();
  assert.deepEqual(page.tabTitles(), ["B", "C", "A", "D"]);
  assert.equal(page.state.tabs[page.state.activeTabIndex].title, "A", "the active tab stays active");
  assert.deepEqual(page.stored("tabs").map((t) => t.title), ["B", "C", "A", "D"]);
  assert.equal(page.doc.querySelectorAll(".dragging, .drop-before, .drop-after").length, 0);
  assert.deepEqual(page.bridge.named("open_chart"), [], "views are not reopened");

  // The click after the release is swallowed for 250 ms.
  const swallowed = page.click(tabElement(page, "D"));
  assert.equal(swallowed.defaultPrevented, true);
  assert.equal(page.state.tabs[page.state.activeTabIndex].title, "A");
  page.advance(250);
  page.click(tabElement(page, "D"));
  await settle();
  assert.equal(page.state.tabs[page.state.activeTabIndex].title, "D");
});

test("a press moved under 5 px is a click; other buttons, the close button, cancel and blur start or keep no drag", async () => {
  const page = await pageWithTabs(["A", "B"], 1);
  let [a] = layOutStrip(page);
  page.pointer("pointerdown", a, { clientX: 250 });
  page.pointer("pointermove", page.win, { clientX: 254 });
  page.pointer("pointerup", page.win, { clientX: 254 });
  page.click(a);
  await settle();
  assert.equal(page.state.activeTabIndex, 0);
  a = layOutStrip(page)[0];
  for (const init of [{ button: 1 }, { button: 2 }]) {
    page.pointer("pointerdown", a, { clientX: 250, ...init });
    assert.equal(page.state.tabDrag, null);
  }
  page.pointer("pointerdown", a.querySelector(".tab-close"), { clientX: 290 });
  assert.equal(page.state.tabDrag, null);
  for (const type of ["pointercancel", "blur"]) {
    page.pointer("pointerdown", a, { clientX: 250 });
    page.pointer("pointermove", page.win, { clientX: 350 });
    page.win.dispatchEvent(new page.win.Event(type));
    assert.equal(page.state.tabDrag, null, type);
    assert.equal(page.doc.querySelectorAll(".dragging, .drop-before").length, 0, type);
    assert.equal(page.state.tabClickBlockedUntil, 0, type);
  }
  // A drop on the dragged tab itself reorders nothing, and still blocks clicks.
  const [current] = layOutStrip(page);
  page.pointer("pointerdown", current, { clientX: 250 });
  page.pointer("pointermove", page.win, { clientX: 290 });
  page.pointer("pointerup", page.win, { clientX: 290 });
  assert.deepEqual(page.tabTitles(), ["A", "B"]);
  assert.ok(page.state.tabClickBlockedUntil > 0);
});

test("full screen: the flag and class follow; a refused switch puts them back", async () => {
  const bridge = fakeBridge();
  const page = await pageWithTabs(["A"], 0, { bridge });
  page.click(page.doc.getElementById("fullscreen"));
  await settle();
  assert.equal(page.state.fullscreenActive, true);
  assert.ok(page.doc.body.classList.contains("fullscreen"));
  assert.deepEqual(bridge.named("set_window_fullscreen"), [{ enabled: true }]);
  await new Promise((resolve) => page.win.requestAnimationFrame(resolve));
  await settle();
  assert.deepEqual(bridge.named("set_chart_bounds").map((b) => [b.x, b.y, b.width, b.height]), [[0, 0, 1280, 800]]);

  bridge.reject("set_window_fullscreen", "main window missing");
  bridge.clear();
  page.key({ key: "Escape" });
  await settle();
  assert.equal(page.state.fullscreenActive, true, "still in full screen");
  assert.ok(page.doc.body.classList.contains("fullscreen"));
  assert.deepEqual(page.logs, [["error", "Full screen:", "main window missing"]]);
});

test("a resize adopts a full-screen change made outside the page and always relays out", async () => {
  const bridge = fakeBridge();
  const page = await pageWithTabs(["A"], 0, { bridge });
  bridge.answer("plugin:window|is_fullscreen", () => true);
  page.win.dispatchEvent(new page.win.Event("resize"));
  await settle();
  assert.deepEqual(bridge.commands(), ["plugin:window|is_fullscreen", "set_window_fullscreen", "set_chart_bounds"]);
  assert.ok(page.doc.body.classList.contains("fullscreen"));
  bridge.clear();
  bridge.reject("plugin:window|is_fullscreen", "main window missing");
  page.win.dispatchEvent(new page.win.Event("resize"));
  await settle();
  assert.deepEqual(bridge.commands(), ["plugin:window|is_fullscreen", "set_chart_bounds"]);
  assert.equal(page.state.fullscreenActive, true);
});

test("keyboard shortcuts act on the tabs; typed in the filter box only F11 does", async () => {
  const page = await pageWithTabs(["A", "B", "C"], 2);
  assert.equal(page.key({ key: "Tab", ctrlKey: true }).defaultPrevented, true);
  await settle();
  assert.equal(page.state.activeTabIndex, 0);
  page.key({ key: "Tab", ctrlKey: true, shiftKey: true });
  await settle();
  assert.equal(page.state.activeTabIndex, 2);
  page.key({ key: "2", ctrlKey: true });
  await settle();
  assert.equal(page.activeStripTitle(), "B");
  assert.equal(page.key({ key: "9", ctrlKey: true }).defaultPrevented, false);

  page.key({ key: "w", ctrlKey: true });
  await settle();
  assert.deepEqual(page.tabTitles(), ["A", "C"]);
  page.key({ key: "T", ctrlKey: true, shiftKey: true });
  await settle();
  assert.deepEqual(page.tabTitles(), ["A", "C", "B"]);
  page.key({ key: "t", ctrlKey: true });
  await settle();
  assert.deepEqual(page.tabTitles(), ["A", "C", "B", "All Charts"]);

  const filter = page.doc.getElementById("filter");
  page.bridge.clear();
  assert.equal(page.key({ key: "t", ctrlKey: true }, filter).defaultPrevented, false);
  page.key({ key: "F11" }, filter);
  await settle();
  assert.deepEqual(page.bridge.commands().slice(0, 1), ["set_window_fullscreen"]);
  assert.equal(page.tabTitles().length, 4);
});

test("Ctrl+Shift+Tab as the engine reports it, without a key value, selects the previous tab", async () => {
  const page = await pageWithTabs(["A", "B", "C"], 0);
  const event = page.key({ key: "Unidentified", code: "Tab", ctrlKey: true, shiftKey: true });
  assert.equal(event.defaultPrevented, true);
  await settle();
  assert.equal(page.activeStripTitle(), "C");
  page.key({ key: "Unidentified", code: "KeyW", ctrlKey: true });
  await settle();
  assert.deepEqual(page.tabTitles(), ["A", "B"]);
});

test("Escape with the settings dialog open closes it and leaves full screen alone", async () => {
  const page = await pageWithTabs(["A"], 0, { extensions: [settingsExtension] });
  const modal = page.doc.getElementById("modal");
  modal.classList.replace("hidden", "visible");
  modal.setAttribute("aria-hidden", "false");
  page.state.settingsOpen = true;
  page.state.fullscreenActive = true;
  page.key({ key: "Escape" });
  // The dialog's fade-out has begun.
  assert.equal(modal.getAttribute("aria-hidden"), "true");
  assert.equal(modal.classList.contains("visible"), false);
  await settle();
  assert.equal(page.state.fullscreenActive, true);
  assert.deepEqual(page.bridge.named("set_window_fullscreen"), []);
});

test("Back, Forward and Reload act on the active tab; New tab opens the default tab", async () => {
  const bridge = fakeBridge();
  const page = await pageWithTabs(["A", "B"], 0, { bridge });
  bridge.reject("chart_action", "chart missing");
  for (const id of ["back", "forward", "reload"]) page.click(page.doc.getElementById(id));
  await settle();
  const label = page.state.tabs[0].label;
  assert.deepEqual(bridge.named("chart_action"), [{ label, action: "back" }, { label, action: "forward" }, { label, action: "reload" }]);
  assert.deepEqual(page.logs, []);
  page.click(page.doc.getElementById("addTab"));
  await settle();
  assert.equal(page.tabTitles().at(-1), "All Charts");
});

test("the top bar drags and double-click maximises, outside buttons, tabs and inputs; the window buttons", async () => {
  const bridge = fakeBridge();
  const page = await pageWithTabs(["A"], 0, { bridge });
  bridge.reject("plugin:window|start_dragging", "no pointer device to drag the window with");
  const spacer = page.doc.querySelector(".topbar .spacer");
  const dragFrom = (target, init = {}) => {
    page.pointer("pointerdown", target, { clientX: 700, clientY: 10, ...init });
    page.pointer("pointermove", page.win, { clientX: 702, clientY: 11, buttons: 1 });
    page.pointer("pointermove", page.win, { clientX: 703, clientY: 12, buttons: 1 });
    page.pointer("pointermove", page.win, { clientX: 710, clientY: 12, buttons: 1 });
    page.pointer("pointerup", page.win, { clientX: 710, clientY: 12 });
  };
  dragFrom(spacer);
  assert.deepEqual(bridge.commands(), ["plugin:window|start_dragging"], "once, at 3 px");
  dragFrom(page.doc.querySelector(".brand"));
  dragFrom(spacer, { button: 2 });
  dragFrom(page.doc.getElementById("back"));
  dragFrom(tabElement(page, "A").querySelector(".tab-label"));
  // A press released without moving (a click, a double click) drags nothing.
  page.pointer("pointerdown", spacer, { clientX: 700, clientY: 10 });
  page.pointer("pointerup", page.win, { clientX: 700, clientY: 10 });
  page.pointer("pointermove", page.win, { clientX: 720, clientY: 10, buttons: 0 });
  await settle();
  assert.deepEqual(bridge.commands(), ["plugin:window|start_dragging", "plugin:window|start_dragging"]);
  assert.deepEqual(page.logs[0], ["debug", "Window drag:", "no pointer device to drag the window with"]);

  bridge.clear();
  spacer.dispatchEvent(new page.win.MouseEvent("dblclick", { bubbles: true }));
  page.doc.getElementById("pin").dispatchEvent(new page.win.MouseEvent("dblclick", { bubbles: true }));
  await settle();
  assert.deepEqual(bridge.commands(), ["plugin:window|toggle_maximize"]);

  bridge.clear();
  bridge.reject("plugin:window|close", "main window missing");
  for (const id of ["minimize", "maximize", "close"]) page.click(page.doc.getElementById(id));
  await settle();
  assert.deepEqual(bridge.commands(), ["plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close"]);
});

test("the chart view steps aside while the tab menu is open over it, and comes back when it closes", async () => {
  const page = await pageWithTabs(["A", "B"], 1);
  tabElement(page, "A").dispatchEvent(new page.win.MouseEvent("contextmenu", { bubbles: true, clientX: 10, clientY: 10 }));
  await settle();
  const b = page.state.tabs[1].label;
  assert.deepEqual(page.bridge.named("set_chart_visible"), [{ label: b, visible: false }]);
  assert.deepEqual(shownViews(page.bridge.ran).shown, []);
  page.bridge.clear();
  page.key({ key: "Escape" }, page.doc);
  await settle();
  assert.deepEqual(page.bridge.named("set_chart_visible"), [{ label: b, visible: true }]);
  assert.deepEqual(shownViews(page.bridge.ran).shown, [b]);
  page.bridge.clear();
  page.key({ key: "Escape" }, page.doc);
  await settle();
  assert.deepEqual(page.bridge.calls, [], "closing a closed menu sends nothing");
});

test("the keyboard focus on a tab's × stays on the same tab's × when the strip is rebuilt, plain or windowed", async () => {
  // [tabs, the tab whose × has the focus]
  for (const [count, index] of [[3, 1], [250, 240]]) {
    const titles = Array.from({ length: count }, (_, i) => `T${i}`);
    const page = await pageWithTabs(titles, index);
    const close = () => tabElement(page, `T${index}`).querySelector(".tab-close");
    close().focus();
    const before = close();
    // A selection's round trips end in a rebuild, after the Tab key that
    // followed the click may already have moved the focus.
    await page.ops.syncChartVisibility();
    assert.notEqual(close(), before, "the strip was rebuilt");
    assert.equal(page.doc.activeElement, close(), JSON.stringify([count, index]));
  }
});
