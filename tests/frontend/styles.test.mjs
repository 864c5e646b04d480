// The built style sheet, read through jsdom's CSS object model. The first
// table checks the rules as written; the second resolves which rule wins for
// an element in a given state, because most faults in a sheet like this are
// one selector quietly beating another.

import assert from "node:assert/strict";
import { test } from "node:test";
import { STRIP_GAP_PX, TAB_WIDTH_PX } from "../../frontend/src/tab_strip_scroll.js";
import { loadShellPage, readDist } from "./support.mjs";

const EASE = "cubic-bezier(.2,0,0,1)";

function shellPageWithStyles() {
  const { window } = loadShellPage();
  const style = window.document.createElement("style");
  style.textContent = readDist("assets/index-BfU90CvA.css", "utf8");
  window.document.head.append(style);
  return window;
}

// Every declaration of the sheet, one entry per selector of a selector list.
function declarations(sheet) {
  const entries = [];
  [...sheet.cssRules].forEach((rule, order) => {
    if (!rule.selectorText) return;
    for (const selector of rule.selectorText.split(",").map((s) => s.trim())) {
      for (let i = 0; i < rule.style.length; i++) {
        const property = rule.style[i];
        entries.push({
          selector,
          order,
          property,
          value: rule.style.getPropertyValue(property),
          important: rule.style.getPropertyPriority(property) === "important",
        });
      }
    }
  });
  return entries;
}

// [ids, classes + attributes + pseudo-classes, types]; :not() counts as its
// argument. Enough for the selectors this sheet uses.
function specificity(selector) {
  let rest = selector.replace(/:not\(([^)]*)\)/g, " $1").replace(/::[\w-]+/g, "");
  const count = (pattern) => {
    const found = rest.match(pattern) ?? [];
    rest = rest.replace(pattern, " ");
    return found.length;
  };
  const ids = count(/#[\w-]+/g);
  const classes = count(/\.[\w-]+|\[[^\]]*\]|:[\w-]+/g);
  const types = rest.split(/[\s>+~]+/).filter((part) => /^[a-z]/i.test(part)).length;
  return [ids, classes, types];
}

function compare(a, b) {
  if (a.important !== b.important) return a.important ? 1 : -1;
  for (let i = 0; i < 3; i++) if (a.specificity[i] !== b.specificity[i]) return a.specificity[i] - b.specificity[i];
  return a.order - b.order;
}

// The value that wins for the element's own declarations, with var()
// resolved through the element's ancestors.
function cascaded(window, element, property) {
  const winner = declarations(window.document.styleSheets[window.document.styleSheets.length - 1])
    .filter((d) => d.property === property && !d.selector.includes("::") && element.matches(d.selector))
    .map((d) => ({ ...d, specificity: specificity(d.selector) }))
    .sort(compare)
    .at(-1)?.value;
  return winner?.replace(/var\((--[\w-]+)\)/g, (_, name) => inheritedCustomProperty(window, element, name));
}

function inheritedCustomProperty(window, element, name) {
  for (let at = element; at; at = at.parentElement) {
    const value = cascaded(window, at, name);
    if (value !== undefined) return value;
  }
  return undefined;
}

const RULES = [
  [":root", { font: '12px/1.4 "Segoe UI",sans-serif', color: "#e8e9ec", background: "#161920", "--orange": "#d9532f", "--charcoal": "#0d0f13", "--panel": "#1c2029", "--line": "#2d3340" }],
  ["body", { margin: "0", overflow: "hidden", background: "#161920" }],
  [".topbar", { position: "absolute", top: "0", width: "100%", height: "32px", background: "var(--orange)", color: "#fff", "z-index": "4", "-webkit-app-region": "drag" }],
  [".topbar button", { height: "28px", "min-width": "30px", "font-size": "16px", "-webkit-app-region": "no-drag" }],
  [".topbar button:hover", { background: "#0002" }],
  [".topbar #close:hover", { background: "#c42b25" }],
  [".brand", { height: "32px", width: "48px", background: "var(--charcoal)", transition: `width .18s ${EASE}` }],
  [".tabs", { height: "32px", "align-items": "flex-end", gap: "3px", "overflow-x": "auto", "scrollbar-width": "none" }],
  [".tab", { height: "27px", "min-width": "58px", "max-width": "210px", flex: "1 1 0", padding: "0 8px 0 10px", background: "#0002" }],
  [".tab:not(.active):hover", { background: "#0004" }],
  [".tab.dragging", { opacity: ".45", cursor: "grabbing" }],
  [".tab.drop-before", { "box-shadow": "inset 2px 0 #fff" }],
  [".tab.drop-after", { "box-shadow": "inset -2px 0 #fff" }],
  [".side-item", { transition: `background-color .18s ${EASE},color .18s ${EASE},border-color .15s ease,transform .12s ease` }],
  ["#sidebar", { position: "absolute", top: "32px", bottom: "0", width: "48px", background: "var(--charcoal)", "z-index": "5", transition: `width .18s ${EASE}` }],
  [".side-item:not(.selected):hover", { background: "#1c2029", color: "#fff" }],
  ["#filter:focus", { "border-color": "#d9532f", "box-shadow": "0 0 0 2px #d9532f33" }],
  ["#viewport", { top: "32px", right: "0", bottom: "0", left: "48px", background: "#161920", "z-index": "1", transition: `left .18s ${EASE}` }],
  [".overlay", { top: "32px", left: "48px", "z-index": "8", background: "#080a0db8", opacity: "0", "pointer-events": "none" }],
  [".overlay.visible", { opacity: "1", "pointer-events": "auto" }],
  [".settings-panel", { width: "min(476px,94vw)", "max-height": "calc(100vh - 64px)", "border-radius": "9px", transform: "scale(.98)" }],
  [".overlay.visible .settings-panel", { opacity: "1", transform: "scale(1)" }],
  [".setting-row input[type=checkbox]:checked::after", { transform: "translateX(13px)" }],
  [".settings-panel .action-button:hover:not(:disabled)", { background: "#323947", "border-color": "#f59e0b" }],
  [".settings-panel .action-button:disabled", { cursor: "wait", opacity: ".7" }],
  [".sidebar-tooltip", { position: "fixed", "z-index": "30", opacity: "0", transform: "translate(-3px,-50%)" }],
  [".sidebar-tooltip.visible", { opacity: "1", transform: "translate(0,-50%)" }],
  [".tab-context-menu", { position: "fixed", "z-index": "50", "min-width": "164px" }],
  ["body.fullscreen #viewport", { inset: "0" }],
  ["body.light .side-item:not(.selected):hover", { background: "#d9dee7", color: "#14171c" }],
  ["body.light .settings-panel .action-button:hover:not(:disabled)", { background: "#fff", "border-color": "#d97706" }],
  ["body.light .tab-context-menu button:hover:not(:disabled)", { background: "#e2e7ef" }],
  [".side-scroll::-webkit-scrollbar-thumb", { background: "#2a2f3a" }],
  [".children::-webkit-scrollbar-thumb:hover", { background: "#3e4554" }],
  ["body.light .side-scroll::-webkit-scrollbar-thumb", { background: "#cbd5e1" }],
  ["body.light .children::-webkit-scrollbar-thumb:hover", { background: "#94a3b8" }],
];

test("a windowed strip places its tabs by the sheet's tab width and gap", () => {
  const window = shellPageWithStyles();
  const all = declarations(window.document.styleSheets[window.document.styleSheets.length - 1]);
  const value = (selector, property) => all.find((d) => d.selector === selector && d.property === property)?.value;
  assert.equal(value(".tab", "min-width"), `${TAB_WIDTH_PX}px`);
  assert.equal(value(".tabs", "gap"), `${STRIP_GAP_PX}px`);
  assert.equal(value(".tabs.windowed>.tab", "flex"), `0 0 ${TAB_WIDTH_PX}px`);
  assert.equal(value(".tab-spacer", "flex"), "0 0 auto");
});

test("the sheet declares the page's geometry, colours and hover looks", () => {
  const window = shellPageWithStyles();
  const all = declarations(window.document.styleSheets[window.document.styleSheets.length - 1]);
  for (const [selector, expected] of RULES) {
    const declared = Object.fromEntries(all.filter((d) => d.selector === selector).map((d) => [d.property, d.value]));
    for (const [property, value] of Object.entries(expected)) assert.equal(declared[property], value, `${selector} { ${property} }`);
  }
});

// Elements the script creates later, so their states can be styled now.
function addScriptElements(document) {
  document.getElementById("tabs").innerHTML =
    '<div class="tab tab-item active"><span class="tab-label">A</span><button class="tab-close">×</button></div>';
  document.getElementById("categories").innerHTML =
    '<div class="category open"><button class="side-item category-head selected"><span class="icon">₿</span><span class="label">Cat</span></button>' +
    '<div class="children"><button class="chart-link">Shown</button><button class="chart-link" hidden>Filtered</button></div></div>';
}

// [body classes, setup, selector, property, expected]
const CASCADE = [
  ["", null, "#modal", "display", "none"],
  ["", (d) => d.getElementById("modal").classList.remove("hidden"), "#modal", "display", "grid"],
  ["", null, "#updateProgress", "display", "none"],
  ["", (d) => d.getElementById("updateProgress").removeAttribute("hidden"), "#updateProgress", "display", "block"],
  ["expanded", null, ".chart-link[hidden]", "display", "none"],
  ["", null, ".category.open .children", "display", "none"],
  ["expanded", null, ".category.open .children", "display", "block"],
  ["expanded", (d) => d.querySelector(".category").classList.remove("open"), ".children", "display", "none"],
  ["", null, "#collapse .label", "display", "none"],
  ["expanded", null, "#collapse .label", "display", "block"],
  ["", null, "#filter", "display", "none"],
  ["expanded", null, "#filter", "display", "block"],
  ["", null, ".brand-icon", "display", "block"],
  ["expanded", null, ".brand-icon", "display", "none"],
  ["expanded", null, ".brand-wordmark", "display", "block"],
  ["expanded", null, ".brand", "width", "220px"],
  ["expanded", null, "#sidebar", "width", "220px"],
  ["expanded", null, "#viewport", "left", "220px"],
  ["expanded", null, "#modal", "left", "220px"],
  ["fullscreen", null, "#topbar", "display", "none"],
  ["fullscreen", null, "#sidebar", "display", "none"],
  ["fullscreen", null, "#modal", "top", "32px"],
  ["", null, "#close", "min-width", "32px"],
  ["", null, "#close", "border-radius", "0"],
  ["", null, "#pin", "color", "#ffd15b"],
  ["", null, "#pin", "background", "transparent"],
  ["", (d) => d.querySelector(".category").append(Object.assign(d.createElement("button"), { className: "remove-pin" })), ".remove-pin", "color", "#9ca2ad"],
  ["light", (d) => d.querySelector(".category").append(Object.assign(d.createElement("button"), { className: "remove-pin" })), ".remove-pin", "color", "#5f6673"],
  ["light", null, "#modalClose", "color", "#5f6673"],
  ["", (d) => { d.getElementById("collapsed").checked = true; }, "#collapsed", "background", "#f59e0b"],
  ["", null, "#save", "color", "#eee"],
  ["", null, ".tab-close", "height", "20px"],
  ["", null, ".tab-close", "font-size", "15px"],
  ["", null, ".category-head", "height", "38px"],
  ["", null, ".tab.active", "background", "#161920"],
  ["light", null, ".tab.active", "background", "#161920"],
  ["light", null, "#topbar", "background", "#d9532f"],
  ["light", null, ".brand", "background", "#0d0f13"],
  ["light", null, "body", "background", "#f3f4f6"],
  ["light", null, "#viewport", "background", "#f3f4f6"],
  ["light", null, "#sidebar", "background", "#e6eaf0"],
  ["light", null, "#filter", "background", "#fff"],
  ["", null, ".category-head.selected", "background", "#b9e3ff"],
  ["light", null, ".category-head.selected", "color", "#102b3d"],
  ["light", null, ".chart-link", "color", "#4a5260"],
  ["", null, ".settings-panel", "background", "#1c2029"],
  ["light", null, ".settings-panel", "background", "#f6f7f9"],
  ["light", null, ".modal-head", "border-bottom", "1px solid #d5d9e1"],
  ["", null, "#clearCache", "background", "#262b36"],
  ["light", null, "#clearCache", "background", "#eef0f4"],
  ["", null, "#save", "background", "#d9532f"],
  ["light", null, "#save", "background", "#e8ebf0"],
  ["light", null, "#save", "font-weight", "bold"],
  ["", (d) => d.querySelector("#theme button").classList.add("active"), "#theme button.active", "background", "#302719"],
  ["light", (d) => d.querySelector("#theme button").classList.add("active"), "#theme button.active", "background", "#e8ebf0"],
  ["light", (d) => d.querySelector("#theme button").classList.add("active"), "#theme button.active", "border-radius", "5px"],
  ["light", (d) => d.querySelector("#theme button").classList.add("active"), "#theme button.active", "box-shadow", "inset 0 0 0 1px #a96c17"],
  ["", null, "#modalClose", "background", "none"],
  ["light", null, "#updateStatus", "color", "#697281"],
  ["", null, "h3 ~ h3", "margin-top", "18px"],
];

test("each element in each state gets the look of the rule that should win", () => {
  for (const [bodyClasses, setup, selector, property, expected] of CASCADE) {
    const window = shellPageWithStyles();
    const { document } = window;
    addScriptElements(document);
    if (bodyClasses) document.body.classList.add(bodyClasses);
    setup?.(document);
    const element = document.querySelector(selector);
    assert.ok(element, selector);
    assert.equal(cascaded(window, element, property), expected, `${bodyClasses || "dark"}: ${selector} { ${property} }`);
  }
});

test("the hidden class and the hidden attribute beat every display rule", () => {
  const window = shellPageWithStyles();
  const hiding = declarations(window.document.styleSheets[window.document.styleSheets.length - 1])
    .filter((d) => d.property === "display" && d.value === "none" && d.important)
    .map((d) => d.selector);
  assert.deepEqual(hiding.sort(), [".hidden", "[hidden]"]);
});
