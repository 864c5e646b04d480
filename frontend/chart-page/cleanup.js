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
  // Observing the document rather than its root element also catches a root
  // that is not there yet at document start.
  new MutationObserver((records) => {
    applyCss();
    markActivePlotlyItems();
    if (records.some((record) => record.type === "childList")) {
      addPill();
      tunePlotly();
    }
  }).observe(document, {
    childList: true,
    subtree: true,
    attributes: true,
    attributeFilter: ["updatemenu-active-index"],
  });

  document.addEventListener("click", followLinkInPlace, true);

  window.__orvSetNativeFullscreen = setNativeFullscreen;
  document.addEventListener("keydown", onFullscreenKey, true);

  addPill();
  tunePlotly();
}

// ---------------------------------------------------------------- styles

function addStyle(id, css) {
  const style = document.createElement("style");
  if (id) style.id = id;
  style.textContent = css;
  (document.head || document.documentElement).appendChild(style);
}

function applyCss() {
  if (!document.documentElement) return;
  if (!document.getElementById(CLEANUP_STYLE_ID)) addStyle(CLEANUP_STYLE_ID, CLEANUP_CSS);
  if (!document.getElementById(MENU_STYLE_ID)) addStyle(MENU_STYLE_ID, MENU_CSS);
  for (const select of document.querySelectorAll("select")) enhanceSelect(select);
}

function markActivePlotlyItems() {
  for (const group of document.querySelectorAll(".updatemenu-dropdown-button-group")) {
    const active = Number(group.getAttribute("updatemenu-active-index") || 0);
    group.querySelectorAll("g.updatemenu-dropdown-button").forEach((item, index) => {
      item.classList.toggle("orv-active-menu-item", index === active);
    });
  }
}

// ---------------------------------------------------------------- selects

const triggerOfList = new WeakMap();

function enhanceSelect(select) {
  if (select.multiple || select.size > 1 || select.dataset.orvEnhanced === "true") return;
  if (!document.body || !select.parentNode) return;
  select.dataset.orvEnhanced = "true";
  const measured = select.getBoundingClientRect();

  const wrap = document.createElement("span");
  wrap.className = "orv-select-wrap";
  wrap.style.width = `${Math.max(MIN_WRAP_WIDTH_PX, measured.width || select.offsetWidth || DEFAULT_WRAP_WIDTH_PX)}px`;

  const trigger = document.createElement("button");
  trigger.type = "button";
  trigger.className = "orv-select-trigger";
  trigger.setAttribute("role", "combobox");
  trigger.setAttribute("aria-haspopup", "listbox");
  trigger.setAttribute("aria-expanded", "false");

  const list = document.createElement("div");
  list.className = "orv-select-menu";
  list.setAttribute("role", "listbox");
  list.hidden = true;
  document.body.appendChild(list);
  triggerOfList.set(list, trigger);

  select.parentNode.insertBefore(wrap, select);
  wrap.append(select, trigger);
  select.classList.add("orv-native-select");

  const closeList = () => {
    list.hidden = true;
    trigger.setAttribute("aria-expanded", "false");
  };

  const sync = () => {
    const chosen = select.options[select.selectedIndex];
    trigger.textContent = chosen ? chosen.textContent.trim() : "";
    const buttons = Array.from(select.options, (option) => {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "orv-select-option";
      button.setAttribute("role", "option");
      button.setAttribute("aria-selected", option.selected ? "true" : "false");
      button.disabled = option.disabled;
      button.textContent = option.textContent.trim();
      button.addEventListener("click", () => {
        if (option.disabled) return;
        // By index rather than by value, so that two options sharing a value
        // still select the one that was clicked.
        select.selectedIndex = option.index;
        select.dispatchEvent(new Event("input", { bubbles: true }));
        select.dispatchEvent(new Event("change", { bubbles: true }));
        sync();
        closeList();
        trigger.focus();
      });
      return button;
    });
    list.replaceChildren(...buttons);
  };

  trigger.addEventListener("click", () => {
    const opening = list.hidden;
    closeSelectMenus(list);
    list.hidden = !opening;
    trigger.setAttribute("aria-expanded", opening ? "true" : "false");
    if (opening) placeList(list, trigger.getBoundingClientRect());
  });

  trigger.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      closeList();
    } else if (event.key === "ArrowDown" || event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      trigger.click();
      list.querySelector('.orv-select-option[aria-selected="true"]:not(:disabled)')?.focus();
    }
  });

  sync();
  new MutationObserver(sync).observe(select, { childList: true, subtree: true, attributes: true, characterData: true });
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

function followLinkInPlace(event) {
  const link = event.target?.closest?.('a[target="_blank"]');
  if (!link) return;
  let address;
  try {
    address = new URL(link.getAttribute("href") ?? "", document.baseURI);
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
  exitPill = document.createElement("button");
  exitPill.id = EXIT_BUTTON_ID;
  exitPill.type = "button";
  exitPill.textContent = "Exit Full Screen (Esc)";
  // A page told of full screen before it had a body shows the button at once.
  exitPill.hidden = !isNativeFullscreen();
  exitPill.addEventListener("click", exitFullscreen);
  document.body.appendChild(exitPill);
  document.addEventListener("mousemove", (event) => {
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

function tunePlotly() {
  if (!window.Plotly) return;
  for (const graph of document.querySelectorAll(".js-plotly-plot")) {
    if (graph.__orvResizeObserver) continue;
    const state = { lastMargin: 0, baseMargin: undefined, queued: false };
    const observer = new ResizeObserver(() => adjust(graph, state));
    observer.observe(graph);
    graph.__orvResizeObserver = observer;
    adjust(graph, state);
  }
}

start();
