// The chart-page clean-up script. The native side injects it into the main
// frame of every chart view at document start, before the page's own
// scripts. On pages of the chart site it hides the site's own navigation and
// promotions, restyles its dropdowns and Plotly menus in the shell's dark
// palette, replaces single-choice selects with a list that fits the view,
// keeps links meant for a new window inside the chart view, offers the
// native full-screen hook with an exit button, and moves Plotly legends clear
// of their titles. Pages of any other host are left exactly as they are.
//
// Everything here belongs to one document; the next page starts afresh.

import { legendAdjustment, listPlacement } from "./rules.js";

const CHART_HOST = __CHART_HOST__;
const NEWSLETTER_HOST = __NEWSLETTER_HOST__;

const CLEANUP_STYLE_ID = "__orv_cleanup";
const MENU_STYLE_ID = "__orv_plotly_menu_style";
const EXIT_BUTTON_ID = "__orv_exit_fullscreen";

const EXIT_KEYS = new Set(["Escape", "F11"]);
const EXIT_ZONE_PX = 72;
const EXIT_HIDE_DELAY_MS = 2200;
const MIN_WRAP_WIDTH_PX = 90;
const DEFAULT_WRAP_WIDTH_PX = 120;

// Page scripts run after this one and may replace any DOM method, on a
// prototype or on the document itself. The methods the script calls are
// taken now, before they can, and called on its objects explicitly, so that
// no page code runs inside the script's work.
const { apply } = Reflect;
const method = (prototype, name) => {
  const fn = prototype[name];
  return (target, ...args) => apply(fn, target, args);
};
const getElementById = method(Document.prototype, "getElementById");
const queryDocument = method(Document.prototype, "querySelectorAll");
const queryElement = method(Element.prototype, "querySelectorAll");
const createElement = method(Document.prototype, "createElement");
const createFragment = method(Document.prototype, "createDocumentFragment");
const appendChild = method(Node.prototype, "appendChild");
const insertBefore = method(Node.prototype, "insertBefore");
const appendTo = method(Element.prototype, "append");
const replaceChildren = method(Element.prototype, "replaceChildren");
const setAttribute = method(Element.prototype, "setAttribute");
const getAttribute = method(Element.prototype, "getAttribute");
const getAttributeNS = method(Element.prototype, "getAttributeNS");
const hasAttribute = method(Element.prototype, "hasAttribute");
const closest = method(Element.prototype, "closest");
const measure = method(Element.prototype, "getBoundingClientRect");
const addClass = method(DOMTokenList.prototype, "add");
const toggleClass = method(DOMTokenList.prototype, "toggle");
const listen = method(EventTarget.prototype, "addEventListener");
const Observer = MutationObserver;
const observe = method(MutationObserver.prototype, "observe");
const disconnect = method(MutationObserver.prototype, "disconnect");
const takeRecords = method(MutationObserver.prototype, "takeRecords");
const SizeObserver = ResizeObserver;
const observeSize = method(ResizeObserver.prototype, "observe");
const later = queueMicrotask;

// A hostname never holds a quote or a backslash, but the value is a build
// setting, so it is quoted as a CSS string rather than trusted.
const cssString = (text) => `"${String(text).replace(/["\\]/g, "\\$&")}"`;

const CLEANUP_CSS = `
nav, .navbar, header, #navbar, a.btn-warning[href*=${cssString(NEWSLETTER_HOST)}],
[class*="newsletter-promo"], [id*="newsletter-promo"] { display: none !important; }
body { padding-top: 0 !important; margin-top: 0 !important; }
.orv-native-select { position: absolute !important; width: 1px !important; height: 1px !important;
  min-width: 0 !important; padding: 0 !important; margin: 0 !important; opacity: 0 !important;
  pointer-events: none !important; }
.orv-select-wrap { position: relative !important; display: inline-block !important;
  vertical-align: middle !important; max-width: 100% !important; }
.orv-select-trigger { position: relative !important; display: block !important; width: 100% !important;
  min-height: 32px !important; padding: 6px 28px 6px 10px !important; border: 1px solid #454b58 !important;
  border-radius: 3px !important; background: #292e39 !important; color: #ff9b00 !important;
  font: 12px/18px Arial, sans-serif !important; text-align: left !important; white-space: nowrap !important;
  overflow: hidden !important; text-overflow: ellipsis !important; cursor: pointer !important; }
.orv-select-trigger:after { content: ""; position: absolute; right: 8px; top: 50%; margin-top: -2px;
  border: 5px solid transparent; border-top-color: #ff9b00; }
.orv-select-menu { position: fixed !important; z-index: 2147483647 !important;
  max-height: min(280px, 70vh) !important; overflow-y: auto !important; padding: 2px !important;
  border: 1px solid #17191d !important; background: #292929 !important; color: #ff9b00 !important;
  box-shadow: 0 5px 14px #0009 !important; }
.orv-select-option { display: block !important; width: 100% !important; min-height: 32px !important;
  padding: 6px 10px !important; border: 0 !important; border-bottom: 1px solid #08090b !important;
  border-radius: 0 !important; background: #292929 !important; color: #ff9b00 !important;
  font: 12px/18px Arial, sans-serif !important; text-align: left !important; white-space: nowrap !important;
  cursor: pointer !important; }
.orv-select-option:hover, .orv-select-option[aria-selected=true], .orv-select-option:focus {
  outline: 0 !important; background: #eaf3fb !important; color: #e86a00 !important; }
.orv-select-option:disabled { opacity: .45 !important; cursor: default !important; }
.Select-control, .Select-menu-outer, .select2-dropdown, .dropdown-menu, .dropdown-content {
  background: #292e39 !important; border-color: #454b58 !important; color: #ffbd44 !important;
  box-shadow: 0 6px 18px #0008 !important; }
.Select-option, .select2-results__option, .dropdown-menu a, .dropdown-content a {
  background: #292e39 !important; color: #ffbd44 !important; }
.Select-option.is-focused, .Select-option.is-selected, .select2-results__option--highlighted,
.dropdown-menu a:hover, .dropdown-content a:hover { background: #3a414e !important; color: #fff !important; }
`;

const MENU_CSS = `
.updatemenu-container g.updatemenu-header rect.updatemenu-item-rect { fill: #292e39 !important; stroke: #454b58 !important; }
.updatemenu-container g.updatemenu-header text.updatemenu-item-text,
.updatemenu-container text.updatemenu-header-arrow { fill: #ff9b00 !important; }
.updatemenu-container g.updatemenu-dropdown-button rect.updatemenu-item-rect { fill: #292929 !important; stroke: #111318 !important; }
.updatemenu-container g.updatemenu-dropdown-button text.updatemenu-item-text { fill: #ff9b00 !important; }
.updatemenu-container g.updatemenu-dropdown-button:hover rect.updatemenu-item-rect,
.updatemenu-container g.updatemenu-dropdown-button.orv-active-menu-item rect.updatemenu-item-rect { fill: #3a414e !important; }
.updatemenu-container g.updatemenu-dropdown-button:hover text.updatemenu-item-text,
.updatemenu-container g.updatemenu-dropdown-button.orv-active-menu-item text.updatemenu-item-text { fill: #fff !important; }
`;

const EXIT_BUTTON_CSS = `
#${EXIT_BUTTON_ID} { position: fixed; z-index: 2147483647; top: 14px; right: 18px; padding: 8px 13px;
  border: 1px solid #ffffff33; border-radius: 999px; background: #0d0f13ef; color: #fff;
  font: 600 12px/1.2 "Segoe UI", sans-serif; box-shadow: 0 4px 18px #0005; cursor: pointer; opacity: 0;
  transform: translateY(-5px); pointer-events: none;
  transition: opacity 180ms cubic-bezier(.2,0,0,1), transform 180ms cubic-bezier(.2,0,0,1); }
#${EXIT_BUTTON_ID}[data-visible="true"] { opacity: 1; transform: translateY(0); pointer-events: auto; }
#${EXIT_BUTTON_ID}[hidden] { display: none !important; }
`;

function start() {
  if (location.hostname !== CHART_HOST) return;

  document.addEventListener("pointerdown", (event) => {
    if (!event.target?.closest?.(".orv-select-wrap, .orv-select-menu")) closeSelectMenus(null);
  });

  applyCss();
  markActivePlotlyItems();
  documentObserver = new Observer(onDocumentChanges);
  observe(documentObserver, document, OBSERVED);

  document.addEventListener("click", followLinkInPlace, true);

  window.__orvSetNativeFullscreen = setNativeFullscreen;
  document.addEventListener("keydown", onFullscreenKey, true);

  quietly(() => {
    addPill();
    tunePlotly();
  });
}

// ---------------------------------------------------------------- document changes

// Observing the document rather than its root element also catches a root
// that is not there yet at document start.
const OBSERVED = { childList: true, subtree: true, attributes: true, attributeFilter: ["updatemenu-active-index"] };
let documentObserver = null;
let quiet = false;

function onDocumentChanges(records) {
  quietly(() => {
    applyCss();
    markActivePlotlyItems();
    if (records.some((record) => record.type === "childList")) {
      addPill();
      tunePlotly();
    }
  });
}

// Runs `change` with the document unobserved, so that the script's own
// changes never come back to it as a batch of their own: a page that makes the
// script's work come out differently each time could otherwise keep it busy
// for ever. Changes the page made before are taken first and handled after.
function quietly(change) {
  if (quiet || !documentObserver) {
    change();
    return;
  }
  const pending = takeRecords(documentObserver);
  disconnect(documentObserver);
  quiet = true;
  try {
    change();
  } finally {
    quiet = false;
    observe(documentObserver, document, OBSERVED);
    if (pending.length) later(() => onDocumentChanges(pending));
  }
}

// ---------------------------------------------------------------- styles

function addStyle(id, css) {
  const style = createElement(document, "style");
  if (id) style.id = id;
  style.textContent = css;
  appendChild(document.head || document.documentElement, style);
}

function applyCss() {
  if (!document.documentElement) return;
  if (!getElementById(document, CLEANUP_STYLE_ID)) addStyle(CLEANUP_STYLE_ID, CLEANUP_CSS);
  if (!getElementById(document, MENU_STYLE_ID)) addStyle(MENU_STYLE_ID, MENU_CSS);
  enhanceSelects(queryDocument(document, "select"));
}

function markActivePlotlyItems() {
  for (const group of queryDocument(document, ".updatemenu-dropdown-button-group")) {
    const active = Number(getAttribute(group, "updatemenu-active-index") || 0);
    queryElement(group, "g.updatemenu-dropdown-button").forEach((item, index) => {
      toggleClass(item.classList, "orv-active-menu-item", index === active);
    });
  }
}

// ---------------------------------------------------------------- selects

const triggerOfList = new WeakMap();
// The script's own record of the selects it replaced: the page may change
// their dataset entries.
const enhanced = new WeakSet();

const isEnhanced = (select) => enhanced.has(select) || getAttribute(select, "data-orv-enhanced") === "true";

// Measuring a select forces a layout once the document has changed, so every
// new select of a batch is measured before the first is replaced: one layout
// per batch instead of one per select.
function enhanceSelects(selects) {
  if (!document.body) return;
  const widths = new Map();
  for (const select of selects) {
    if (select.multiple || select.size > 1 || isEnhanced(select) || !select.parentNode) continue;
    widths.set(select, measure(select).width || select.offsetWidth);
  }
  if (widths.size === 0) return;
  const lists = createFragment(document);
  for (const [select, width] of widths) appendChild(lists, enhanceSelect(select, width));
  appendChild(document.body, lists);
}

// Replaces one select, measured `width` px wide while still in place, and
// hands back its list for the body.
function enhanceSelect(select, width) {
  enhanced.add(select);
  select.dataset.orvEnhanced = "true";

  const wrap = createElement(document, "span");
  wrap.className = "orv-select-wrap";
  wrap.style.width = `${Math.max(MIN_WRAP_WIDTH_PX, width || DEFAULT_WRAP_WIDTH_PX)}px`;

  const trigger = createElement(document, "button");
  trigger.type = "button";
  trigger.className = "orv-select-trigger";
  setAttribute(trigger, "role", "combobox");
  setAttribute(trigger, "aria-haspopup", "listbox");
  setAttribute(trigger, "aria-expanded", "false");

  const list = createElement(document, "div");
  list.className = "orv-select-menu";
  setAttribute(list, "role", "listbox");
  list.hidden = true;
  triggerOfList.set(list, trigger);

  insertBefore(select.parentNode, wrap, select);
  appendTo(wrap, select, trigger);
  addClass(select.classList, "orv-native-select");

  const closeList = () => {
    list.hidden = true;
    trigger.setAttribute("aria-expanded", "false");
  };

  const sync = () => {
    const chosen = select.options[select.selectedIndex];
    trigger.textContent = chosen ? chosen.textContent.trim() : "";
    const buttons = Array.from(select.options, (option) => {
      const button = createElement(document, "button");
      button.type = "button";
      button.className = "orv-select-option";
      setAttribute(button, "role", "option");
      setAttribute(button, "aria-selected", option.selected ? "true" : "false");
      button.disabled = option.disabled;
      button.textContent = option.textContent.trim();
      listen(button, "click", () => {
        if (option.disabled) return;
        // By index rather than by value, so that two options sharing a value
        // still select the one that was clicked.
        select.selectedIndex = option.index;
        select.dispatchEvent(new Event("input", { bubbles: true }));
        select.dispatchEvent(new Event("change", { bubbles: true }));
        quietly(sync);
        closeList();
        trigger.focus();
      });
      return button;
    });
    replaceChildren(list, ...buttons);
  };

  listen(trigger, "click", () => {
    const opening = list.hidden;
    closeSelectMenus(list);
    list.hidden = !opening;
    trigger.setAttribute("aria-expanded", opening ? "true" : "false");
    if (opening) placeList(list, trigger.getBoundingClientRect());
  });

  listen(trigger, "keydown", (event) => {
    if (event.key === "Escape") {
      closeList();
    } else if (event.key === "ArrowDown" || event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      trigger.click();
      list.querySelector('.orv-select-option[aria-selected="true"]:not(:disabled)')?.focus();
    }
  });

  sync();
  // What changes below the select while the list is rebuilt can only come
  // from page code that the rebuild ran (a replaced property of the options,
  // say): it is dropped, or such a page would have the list rebuilt for ever.
  const watcher = new Observer(() => {
    quietly(sync);
    takeRecords(watcher);
  });
  observe(watcher, select, { childList: true, subtree: true, attributes: true, characterData: true });
  return list;
}

function placeList(list, rect) {
  const { left, top, width } = listPlacement(rect, list.scrollHeight, {
    width: window.innerWidth,
    height: window.innerHeight,
  });
  list.style.left = `${left}px`;
  list.style.top = `${top}px`;
  list.style.width = `${width}px`;
}

function closeSelectMenus(spare) {
  for (const list of document.querySelectorAll(".orv-select-menu")) {
    if (list === spare) continue;
    list.hidden = true;
    triggerOfList.get(list)?.setAttribute("aria-expanded", "false");
  }
}

// ---------------------------------------------------------------- links

const XLINK_NAMESPACE = "http://www.w3.org/1999/xlink";

// The address a link leads to as written, or null when it has none. An SVG
// link (Plotly's text links among them) may carry it as xlink:href; a plain
// href wins over that, as it does for the engine.
function linkAddress(link) {
  if (hasAttribute(link, "href")) return getAttribute(link, "href");
  return getAttributeNS(link, XLINK_NAMESPACE, "href");
}

function followLinkInPlace(event) {
  let link;
  try {
    link = closest(event.target, 'a[target="_blank"]');
  } catch {
    return; // not an element
  }
  if (!link) return;
  const written = linkAddress(link);
  if (written === null) return;
  let address;
  try {
    address = new URL(written, document.baseURI);
  } catch {
    return;
  }
  if (address.protocol !== "http:" && address.protocol !== "https:") return;
  event.preventDefault();
  location.assign(address.href);
}

// ---------------------------------------------------------------- full screen

let exitPill = null;
let exitPillTimer = 0;

const isNativeFullscreen = () => document.documentElement?.dataset.orvNativeFullscreen === "true";

function setNativeFullscreen(active) {
  const root = document.documentElement;
  if (root) root.dataset.orvNativeFullscreen = active ? "true" : "false";
  if (exitPill) exitPill.hidden = !active;
}

function sendLeaveFullscreen() {
  const handler = window.webkit?.messageHandlers?.orvelle;
  if (!handler) return;
  try {
    const message = JSON.stringify({ cmd: "plugin:window|set_fullscreen", args: { label: "main", value: false } });
    Promise.resolve(handler.postMessage(message)).catch(() => {});
  } catch {
    // A refusal changes nothing the page could act on.
  }
}

function exitFullscreen() {
  if (!isNativeFullscreen()) return;
  setNativeFullscreen(false);
  sendLeaveFullscreen();
}

function onFullscreenKey(event) {
  if (!EXIT_KEYS.has(event.key) || !isNativeFullscreen()) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  exitFullscreen();
}

function addPill() {
  if (exitPill || !document.body) return;
  addStyle(null, EXIT_BUTTON_CSS);
  exitPill = createElement(document, "button");
  exitPill.id = EXIT_BUTTON_ID;
  exitPill.type = "button";
  exitPill.textContent = "Exit Full Screen (Esc)";
  // A page told of full screen before it had a body shows the button at once.
  exitPill.hidden = !isNativeFullscreen();
  listen(exitPill, "click", exitFullscreen);
  appendChild(document.body, exitPill);
  listen(document, "mousemove", (event) => {
    if (!isNativeFullscreen() || event.clientY >= EXIT_ZONE_PX) return;
    exitPill.dataset.visible = "true";
    clearTimeout(exitPillTimer);
    exitPillTimer = setTimeout(() => {
      exitPill.dataset.visible = "false";
    }, EXIT_HIDE_DELAY_MS);
  });
}

// ---------------------------------------------------------------- Plotly

const topMargin = (graph) => {
  const value = Number(graph._fullLayout?.margin?.t);
  return Number.isNaN(value) ? 0 : value;
};

function relayout(graph, update) {
  try {
    Promise.resolve(window.Plotly.relayout(graph, update)).catch(() => {});
  } catch {
    // Plotly refusing a layout leaves the graph as it was.
  }
}

function adjust(graph, state) {
  if (state.queued) return;
  state.queued = true;
  requestAnimationFrame(() => {
    state.queued = false;
    if (!graph._fullLayout || !window.Plotly) return;
    if (state.baseMargin === undefined) state.baseMargin = topMargin(graph);
    const title = graph.querySelector(".gtitle");
    const legend = graph.querySelector(".legend");
    if (!title || !legend) return;
    const titleBox = title.getBoundingClientRect();
    const legendBox = legend.getBoundingClientRect();
    if (titleBox.width === 0 || legendBox.width === 0) return;
    const update = legendAdjustment(state, {
      current: topMargin(graph),
      title: titleBox,
      legend: legendBox,
      clientWidth: graph.clientWidth,
    });
    if (update) relayout(graph, update);
  });
}

// The script's own record of the graphs it observes: the page may change
// their properties.
const tunedGraphs = new WeakSet();

function tunePlotly() {
  if (!window.Plotly) return;
  for (const graph of queryDocument(document, ".js-plotly-plot")) {
    if (tunedGraphs.has(graph) || graph.__orvResizeObserver) continue;
    tunedGraphs.add(graph);
    const state = { lastMargin: 0, baseMargin: undefined, queued: false };
    const observer = new SizeObserver(() => adjust(graph, state));
    observeSize(observer, graph);
    graph.__orvResizeObserver = observer;
    adjust(graph, state);
  }
}

start();
