// The markup is a contract with the page's script (which finds elements by
// these ids and classes) and with the native side (which embeds it under a
// fixed name). The tables describe every element, in document order.

import assert from "node:assert/strict";
import { test } from "node:test";
import { loadShellPage } from "./support.mjs";

// One row per element: depth below the parent, tag, all attributes and, for
// elements without element children, their text.
function outline(parent, depth = 0, rows = []) {
  for (const element of parent.children) {
    const attributes = Object.fromEntries([...element.attributes].map((a) => [a.name, a.value]));
    const row = [depth, element.localName, attributes];
    const text = element.textContent.trim();
    if (element.children.length === 0 && text) row.push(text);
    rows.push(row);
    outline(element, depth + 1, rows);
  }
  return rows;
}

const HEAD = [
  [0, "meta", { charset: "UTF-8" }],
  [0, "meta", { name: "viewport", content: "width=device-width, initial-scale=1.0" }],
  [0, "title", {}, "Orvelle"],
  [0, "script", { type: "module", crossorigin: "", src: "/assets/index-9RO2EOPZ.js" }],
  [0, "link", { rel: "stylesheet", crossorigin: "", href: "/assets/index-BfU90CvA.css" }],
];

const TOP_BAR = [
  [0, "header", { id: "topbar", class: "topbar", "data-drag-region": "" }],
  [1, "div", { class: "brand", "data-drag-region": "", "aria-label": "Orvelle" }],
  [2, "img", { id: "brandIcon", class: "brand-icon", alt: "Orvelle" }],
  [2, "svg", { class: "brand-wordmark", viewBox: "0 0 136 16", role: "img", "aria-label": "velmaro" }],
  [3, "text", { x: "0", y: "12.5", fill: "#fff", "font-family": "Segoe UI,Arial,sans-serif", "font-size": "14", "font-weight": "700", "letter-spacing": "-.25" }, "velmaro"],
  [3, "path", { d: "M1 15H11", stroke: "#D9532F", "stroke-width": "1.4", fill: "none" }],
  [1, "div", { class: "nav", "aria-label": "Chart navigation" }],
  [2, "button", { id: "back", title: "Back", "aria-label": "Back" }, "←"],
  [2, "button", { id: "forward", title: "Forward", "aria-label": "Forward" }, "→"],
  [2, "button", { id: "reload", title: "Reload", "aria-label": "Reload" }, "↻"],
  [1, "div", { id: "tabs", class: "tabs", role: "tablist", "aria-label": "Open charts" }],
  [1, "button", { id: "addTab", class: "add", title: "New tab", "aria-label": "New tab" }, "+"],
  [1, "div", { class: "spacer", "data-drag-region": "" }],
  [1, "button", { id: "pin", title: "Bookmark", "aria-label": "Bookmark" }, "★"],
  [1, "button", { id: "fullscreen", title: "Full screen", "aria-label": "Full screen" }, "⛶"],
  [1, "div", { class: "window-controls" }],
  [2, "button", { id: "minimize", title: "Minimize", "aria-label": "Minimize" }, "—"],
  [2, "button", { id: "maximize", title: "Maximize", "aria-label": "Maximize" }, "□"],
  [2, "button", { id: "close", title: "Close", "aria-label": "Close" }, "×"],
];

const SIDEBAR = [
  [0, "aside", { id: "sidebar", "aria-label": "Chart sidebar" }],
  [1, "div", { class: "side-scroll" }],
  [2, "button", { id: "collapse", class: "side-item", "data-tooltip": "Toggle sidebar", "aria-label": "Toggle sidebar" }],
  [3, "span", { class: "icon" }, "☰"],
  [3, "span", { class: "label" }, "Menu"],
  [2, "input", { id: "filter", placeholder: "Filter charts…", "aria-label": "Filter charts" }],
  [2, "div", { id: "categories" }],
  [1, "button", { id: "settings", class: "side-item settings", "data-tooltip": "Settings", "aria-label": "Settings" }],
  [2, "span", { class: "icon" }, "⚙"],
  [2, "span", { class: "label" }, "Settings"],
];

const VIEWPORT = [[0, "main", { id: "viewport", "aria-label": "Selected chart" }]];

const checkboxRow = (id, text, checked) => [
  [3, "div", { class: "setting-row" }],
  [4, "label", { for: id }, text],
  [4, "input", { id, type: "checkbox", ...(checked ? { checked: "" } : {}) }],
];

const SETTINGS = [
  [0, "div", { id: "modal", class: "overlay hidden", "aria-hidden": "true" }],
  [1, "section", { class: "settings-panel", role: "dialog", "aria-modal": "true", "aria-labelledby": "settingsTitle" }],
  [2, "div", { class: "modal-head" }],
  [3, "h2", { id: "settingsTitle" }, "⚙ Settings"],
  [3, "button", { id: "modalClose", "aria-label": "Close settings" }, "×"],
  [2, "div", { class: "modal-body" }],
  [3, "h3", {}, "Appearance & Theme"],
  [3, "div", { class: "setting-row" }],
  [4, "label", {}, "Theme"],
  [4, "div", { id: "theme", class: "segmented" }],
  [5, "button", { "data-value": "dark" }, "Dark"],
  [5, "button", { "data-value": "light" }, "Light"],
  [5, "button", { "data-value": "system" }, "System"],
  [3, "div", { class: "setting-row" }],
  [4, "label", {}, "Interface & Chart Scale"],
  [4, "div", { class: "scale" }],
  [5, "select", { id: "scaleSelect", "aria-label": "Chart scale" }],
  [6, "option", { value: "80" }, "80%"],
  [6, "option", { value: "90" }, "90%"],
  [6, "option", { value: "100", selected: "" }, "100% (Default)"],
  [6, "option", { value: "110" }, "110%"],
  [6, "option", { value: "125" }, "125%"],
  [6, "option", { value: "150" }, "150%"],
  [5, "input", { id: "scale", type: "range", min: "80", max: "150", value: "100", "aria-label": "Chart scale" }],
  [3, "h3", {}, "General Behavior"],
  ...checkboxRow("collapsed", "Start with Sidebar Collapsed", true),
  ...checkboxRow("restore", "Restore Previous Tabs on Launch", true),
  ...checkboxRow("ontop", "Keep Application Always on Top", false),
  [3, "h3", {}, "Data & Storage"],
  [3, "div", { class: "setting-row" }],
  [4, "label", {}, "App Cache & Storage"],
  [4, "button", { id: "clearCache", class: "action-button" }, "Clear App Cache"],
  [3, "div", { class: "setting-row" }],
  [4, "div", { class: "config-copy" }],
  [5, "label", {}, "Pinned Charts & Configuration"],
  [5, "span", { id: "importStatus", role: "status", "aria-live": "polite", hidden: "" }],
  [4, "div", { class: "config-actions" }],
  [5, "button", { id: "export", class: "action-button" }, "Export Pinned Charts"],
  [5, "button", { id: "import", class: "action-button" }, "Import Configuration"],
  [5, "input", { id: "fileImport", type: "file", accept: "application/json", hidden: "" }],
  [3, "div", { class: "setting-row update-row" }],
  [4, "div", { class: "update-copy" }],
  [5, "label", { for: "checkUpdates" }, "Application Updates"],
  [5, "span", { id: "updateStatus", role: "status", "aria-live": "polite" }, "Not checked yet"],
  [5, "progress", { id: "updateProgress", max: "100", value: "0", hidden: "" }],
  [4, "button", { id: "checkUpdates", class: "action-button" }, "Check for Updates"],
  [2, "footer", {}],
  [3, "button", { id: "defaults", class: "action-button" }, "Reset to Defaults"],
  [3, "div", { class: "spacer" }],
  [3, "button", { id: "cancel", class: "action-button" }, "Cancel"],
  [3, "button", { id: "save", class: "primary" }, "Save & Apply"],
];

test("the head sets the language and loads exactly the module script and the style sheet", () => {
  const { document } = loadShellPage().window;
  assert.equal(document.documentElement.getAttribute("lang"), "en");
  assert.deepEqual(outline(document.head), HEAD);
});

test("the body holds the top bar, sidebar, viewport and settings dialog, element for element", () => {
  const { document } = loadShellPage().window;
  assert.deepEqual(outline(document.body), [...TOP_BAR, ...SIDEBAR, ...VIEWPORT, ...SETTINGS]);
});

test("no two elements share an id", () => {
  const { document } = loadShellPage().window;
  const ids = [...document.querySelectorAll("[id]")].map((element) => element.id);
  assert.deepEqual(ids.filter((id, i) => ids.indexOf(id) !== i), []);
});
