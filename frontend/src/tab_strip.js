// The tab strip and its neighbours in the top bar: tab elements, selection,
// the context menu, drag reorder, Back/Forward/Reload, New tab, full screen
// and the keyboard shortcuts.

import { el } from "./dom.js";
import { perPage } from "./per_page.js";
import { setFullscreenFlag } from "./state.js";
import { CLICK_BLOCK_MS, DRAG_THRESHOLD, menuPosition, reorderTabs, shortcutFor, shortcutKey } from "./tab_strip_rules.js";
import { TAB_PITCH_PX, TAB_WIDTH_PX, scrollToShow, spacerWidth, stripWindow, wheelScrollDelta } from "./tab_strip_scroll.js";
import {
  activateTab,
  closeOtherTabs,
  closeTab,
  layoutChartViews,
  reopenClosedTab,
  saveTabs,
  startOpenTab,
  syncChartVisibility,
} from "./tabs.js";

const DROP_CLASSES = ["drop-before", "drop-after", "dragging"];

function isEditable(target) {
  if (!target || target.nodeType !== 1) return false;
  if (target.isContentEditable) return true;
  return ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

// Beyond this many tabs the strip makes elements only for the tabs in and
// near its view, between spacers that stand for the others: each tab costs
// the engine some ten kilobytes, and thousands of tabs nobody scrolls to
// would cost hundreds of megabytes. By then the strip overflows any screen
// with every tab at its least width, so each tab's place follows from its
// index (see stripWindow).
export const STRIP_WINDOW_MIN_TABS = 200;

// The tab menu's element, the active tab as the strip last showed it (its
// label, its place and the number of tabs, which sets every tab's width),
// and the tabs [first, end) a windowed strip has made (null when it has
// made them all). A selection asks for the active tab to be shown even when
// it is the one the strip showed last: the wheel may have scrolled it away
// since.
const parts = perPage((ctx) => ({
  menu: el(ctx.doc, "div", { className: "tab-context-menu hidden", attrs: { role: "menu" } }),
  shownActive: "",
  revealActive: false,
  window: null,
}));

export function installTabStrip(ctx) {
  const strip = ctx.doc.getElementById("tabs");
  ctx.on("tabs-changed", () => renderTabStrip(ctx));
  installTabMenu(ctx);
  installStripScrolling(ctx, strip);
  installStripResizing(ctx, strip);
  installTabDrag(ctx, strip);
  installToolbar(ctx);
  installFullscreen(ctx);
}

function selectTabElement(ctx, event, element) {
  const { state } = ctx;
  if (ctx.now() < state.tabClickBlockedUntil) {
    event.preventDefault();
    event.stopPropagation();
    return;
  }
  // The tab's place now, not at the strip's last rebuild: the list may
  // have changed since.
  const index = state.tabs.findIndex((tab) => tab.label === element.dataset.tabLabel);
  if (index >= 0) selectTab(ctx, index);
}

// Selection by click or keyboard.
function selectTab(ctx, index) {
  parts(ctx).revealActive = true;
  return activateTab(ctx, index);
}

// With many tabs the strip scrolls. A rebuild keeps the user's scroll
// offset; a change of the active tab (opened, selected, restored, closed,
// moved) and every selection scroll it into view.
function activeTabMoved(ctx) {
  const { state } = ctx;
  const shown = parts(ctx);
  const active = state.tabs[state.activeTabIndex];
  const key = active ? `${active.label} ${state.activeTabIndex} ${state.tabs.length}` : "";
  if (key === shown.shownActive && !shown.revealActive) return false;
  shown.shownActive = key;
  shown.revealActive = false;
  return true;
}

function keepActiveTabInView(ctx, strip) {
  if (activeTabMoved(ctx)) scrollActiveTabIntoView(strip);
}

function scrollActiveTabIntoView(strip) {
  const element = strip.querySelector(".tab-item.active");
  if (!element) return;
  const view = strip.getBoundingClientRect();
  const item = element.getBoundingClientRect();
  const left = item.left - view.left + strip.scrollLeft;
  const target = scrollToShow(strip.scrollLeft, strip.clientWidth, left, item.width);
  if (target !== strip.scrollLeft) strip.scrollLeft = target;
}

// Tab elements and selection.
function tabElement(ctx, tab, index) {
  const { doc, state } = ctx;
  const close = el(doc, "button", { type: "button", className: "tab-close", text: "×", attrs: { "aria-label": `Close ${tab.title}` } });
  close.addEventListener("click", (event) => {
    event.stopPropagation();
    closeTab(ctx, tab.label);
  });
  const className = index === state.activeTabIndex ? "tab tab-item active" : "tab tab-item";
  const caption = el(doc, "span", { className: "tab-label", text: tab.title });
  const tooltip = state.tabMenuOpen ? {} : { title: tab.title };
  const element = el(doc, "div", { className, ...tooltip, dataset: { tabLabel: tab.label } }, [caption, close]);
  element.addEventListener("click", (event) => selectTabElement(ctx, event, element));
  element.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    showTabMenu(ctx, event.clientX, event.clientY, tab);
  });
  return element;
}

// The strip is rebuilt after every change, some of them a round trip after
// the click that caused them; the keyboard focus on a tab's element moves to
// the same element of the new strip, or a Tab pressed meanwhile would find
// its place gone.
export function renderTabStrip(ctx) {
  const { doc } = ctx;
  const strip = doc.getElementById("tabs");
  const focus = focusInStrip(doc, strip);
  buildTabStrip(ctx, strip);
  if (focus) restoreFocusInStrip(strip, focus);
}

function focusInStrip(doc, strip) {
  const focused = doc.activeElement;
  const tab = focused && strip.contains(focused) ? focused.closest(".tab-item") : null;
  return tab ? { label: tab.dataset.tabLabel, close: focused.classList.contains("tab-close") } : null;
}

function restoreFocusInStrip(strip, { label, close }) {
  const tab = [...strip.querySelectorAll(".tab-item")].find((element) => element.dataset.tabLabel === label);
  const target = close ? tab?.querySelector(".tab-close") : tab;
  target?.focus({ preventScroll: true });
}

function buildTabStrip(ctx, strip) {
  const { state } = ctx;
  if (state.tabs.length > STRIP_WINDOW_MIN_TABS) {
    renderTabWindow(ctx, strip);
    return;
  }
  parts(ctx).window = null;
  strip.classList.remove("windowed");
  const scrolled = strip.scrollLeft;
  strip.replaceChildren();
  state.tabs.forEach((tab, index) => strip.append(tabElement(ctx, tab, index)));
  strip.scrollLeft = scrolled;
  keepActiveTabInView(ctx, strip);
}

// The windowed strip: the active tab, when it has moved, is brought into
// view by its index, and the tabs around the view are made.
function renderTabWindow(ctx, strip) {
  const { doc, state } = ctx;
  const count = state.tabs.length;
  let scrolled = strip.scrollLeft;
  if (activeTabMoved(ctx)) scrolled = scrollToShow(scrolled, strip.clientWidth, state.activeTabIndex * TAB_PITCH_PX, TAB_WIDTH_PX);
  const shown = stripWindow(count, scrolled, strip.clientWidth);
  parts(ctx).window = shown;
  const spacer = (tabs) => {
    const element = el(doc, "div", { className: "tab-spacer", attrs: { "aria-hidden": "true" } });
    element.style.width = `${spacerWidth(tabs)}px`;
    return element;
  };
  strip.classList.add("windowed");
  strip.replaceChildren();
  if (shown.first > 0) strip.append(spacer(shown.first));
  for (let index = shown.first; index < shown.end; index++) strip.append(tabElement(ctx, state.tabs[index], index));
  if (shown.end < count) strip.append(spacer(count - shown.end));
  strip.scrollLeft = scrolled;
}

// A windowed strip makes the tabs that a scroll or a wider window brings
// into its view.
function followStripWindow(ctx, strip) {
  const shown = parts(ctx).window;
  if (!shown) return;
  const left = strip.scrollLeft;
  if (left < shown.first * TAB_PITCH_PX || left + strip.clientWidth > shown.end * TAB_PITCH_PX) renderTabStrip(ctx);
}

// A narrower strip (a narrower window, a wider sidebar) would leave the
// active tab out of sight where it stood; a windowed strip brings it back by
// its index and makes the tabs around it.
function installStripResizing(ctx, strip) {
  // Only a change of width moves tabs out of sight; the observer also
  // reports changes of height (a scroll bar coming and going as the strip
  // is rebuilt), which must leave the user's scroll be. Its first report is
  // the width to follow from: read here, at load, it would lay the page out
  // before start-up asks for the first chart view.
  const observed = typeof ctx.win.ResizeObserver === "function";
  let width = observed ? null : strip.clientWidth;
  const follow = () => {
    const now = strip.clientWidth;
    if (width === null || now === width) {
      width = now;
      return;
    }
    width = now;
    if (!parts(ctx).window) {
      scrollActiveTabIntoView(strip);
      return;
    }
    parts(ctx).revealActive = true;
    renderTabStrip(ctx);
  };
  if (observed) new ctx.win.ResizeObserver(follow).observe(strip);
  else ctx.win.addEventListener("resize", follow);
}

// A plain mouse wheel turns vertically; over the strip it scrolls the
// tabs sideways. A windowed strip follows every scroll.
function installStripScrolling(ctx, strip) {
  strip.addEventListener("scroll", () => followStripWindow(ctx, strip), { passive: true });
  ctx.win.addEventListener("resize", () => followStripWindow(ctx, strip));
  strip.addEventListener(
    "wheel",
    (event) => {
      const delta = wheelScrollDelta(event, strip.clientWidth);
      if (delta === null || strip.scrollWidth <= strip.clientWidth) return;
      event.preventDefault();
      strip.scrollLeft += delta;
    },
    { passive: false },
  );
}

// The tab's context menu. It drops into the viewport, so the chart view
// there steps aside while it is open, as it does for the settings dialog.
// While it is open no tab offers its title: the engine would show it as a
// tooltip over the menu, at the pointer that has just opened it. The next
// rebuild of the strip after it closes gives the titles back.
function setMenuOpen(ctx, open) {
  const { state } = ctx;
  parts(ctx).menu.classList.toggle("hidden", !open);
  if (state.tabMenuOpen === open) return;
  state.tabMenuOpen = open;
  if (open) {
    for (const tab of ctx.doc.querySelectorAll("#tabs .tab-item[title]")) tab.removeAttribute("title");
  }
  syncChartVisibility(ctx);
}

async function copyLink(ctx, url) {
  const { doc } = ctx;
  try {
    await ctx.win.navigator.clipboard.writeText(url);
  } catch {
    const area = doc.createElement("textarea");
    area.value = url;
    doc.body.append(area);
    area.select();
    try {
      doc.execCommand("copy");
    } catch {
      // Nothing more to try; the menu reports nothing.
    }
    area.remove();
  }
}

export function showTabMenu(ctx, x, y, tab) {
  const { doc, win, state } = ctx;
  const { menu } = parts(ctx);
  const items = [
    ["Duplicate tab", () => startOpenTab(ctx, tab.url, tab.title)],
    ["Copy chart link", () => copyLink(ctx, tab.url)],
    ["Close other tabs", () => closeOtherTabs(ctx, tab.label)],
    ["Close tab", () => closeTab(ctx, tab.label)],
    ["Reopen closed tab", () => reopenClosedTab(ctx), state.closedTabs.length === 0],
  ];
  menu.replaceChildren(
    ...items.map(([text, action, disabled]) => {
      const item = el(doc, "button", { type: "button", attrs: { role: "menuitem" }, text, disabled: !!disabled });
      item.addEventListener("click", () => {
        setMenuOpen(ctx, false);
        action();
      });
      return item;
    }),
  );
  setMenuOpen(ctx, true);
  const { width, height } = menu.getBoundingClientRect();
  const { left, top } = menuPosition(x, y, width, height, win.innerWidth, win.innerHeight);
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
}

function installTabMenu(ctx) {
  const { doc } = ctx;
  const { menu } = parts(ctx);
  doc.body.append(menu);
  doc.addEventListener("pointerdown", (event) => {
    if (!menu.contains(event.target)) setMenuOpen(ctx, false);
  });
  doc.addEventListener("keydown", (event) => {
    if (event.key === "Escape") setMenuOpen(ctx, false);
  });
}

// Reordering tabs by dragging one along the strip.
function clearDropMarks(strip) {
  for (const element of strip.querySelectorAll(".drop-before, .drop-after, .dragging")) {
    element.classList.remove(...DROP_CLASSES);
  }
}

export function cancelTabDrag(ctx) {
  ctx.state.tabDrag = null;
  clearDropMarks(ctx.doc.getElementById("tabs"));
}

function installTabDrag(ctx, strip) {
  const { doc, win, state } = ctx;

  strip.addEventListener("pointerdown", (event) => {
    const element = event.target.closest?.(".tab-item");
    if (!element || event.button !== 0 || event.target.closest("button")) return;
    state.tabDrag = {
      label: element.dataset.tabLabel,
      pointerId: event.pointerId,
      startX: event.clientX,
      moved: false,
      targetLabel: null,
      after: false,
    };
  });

  win.addEventListener(
    "pointermove",
    (event) => {
      const drag = state.tabDrag;
      if (!drag || event.pointerId !== drag.pointerId) return;
      if (!drag.moved && Math.abs(event.clientX - drag.startX) < DRAG_THRESHOLD) return;
      drag.moved = true;
      event.preventDefault();
      clearDropMarks(strip);
      for (const element of strip.querySelectorAll(".tab-item")) {
        if (element.dataset.tabLabel === drag.label) element.classList.add("dragging");
      }
      const target = doc.elementFromPoint(event.clientX, event.clientY)?.closest?.(".tab-item");
      if (!target || !strip.contains(target) || target.dataset.tabLabel === drag.label) {
        drag.targetLabel = null;
        return;
      }
      drag.after = event.clientX >= target.getBoundingClientRect().left + target.offsetWidth / 2;
      target.classList.add(drag.after ? "drop-after" : "drop-before");
      drag.targetLabel = target.dataset.tabLabel;
    },
    { passive: false },
  );

  win.addEventListener("pointerup", (event) => {
    const drag = state.tabDrag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    state.tabDrag = null;
    clearDropMarks(strip);
    if (!drag.moved) return;
    state.tabClickBlockedUntil = ctx.now() + CLICK_BLOCK_MS;
    const moved = reorderTabs(state.tabs, drag.label, drag.targetLabel, drag.after, state.activeTabIndex);
    if (!moved) return;
    state.tabs = moved.tabs;
    state.activeTabIndex = moved.activeIndex;
    saveTabs(ctx);
  });
  win.addEventListener("pointercancel", () => cancelTabDrag(ctx));
  win.addEventListener("blur", () => cancelTabDrag(ctx));
}

// Back, Forward, Reload and New tab.
function installToolbar(ctx) {
  const { doc, state, invoke } = ctx;

  function chartAction(action) {
    const tab = state.tabs[state.activeTabIndex];
    if (tab) invoke("chart_action", { label: tab.label, action }).catch(() => {});
  }
  for (const action of ["back", "forward", "reload"]) {
    doc.getElementById(action).addEventListener("click", () => chartAction(action));
  }
  doc.getElementById("addTab").addEventListener("click", () => startOpenTab(ctx));
}

export async function setFullscreen(ctx, on) {
  if (on === ctx.state.fullscreenActive) return;
  setFullscreenFlag(ctx, on);
  try {
    await ctx.invoke("set_window_fullscreen", { enabled: on });
  } catch (error) {
    // The window did not change: neither does the page.
    setFullscreenFlag(ctx, !on);
    ctx.log.error("Full screen:", error);
    return;
  }
  ctx.win.requestAnimationFrame(() => layoutChartViews(ctx));
}

export async function syncFullscreenOnResize(ctx) {
  const { state, invoke } = ctx;
  let actual = state.fullscreenActive;
  try {
    actual = (await invoke("plugin:window|is_fullscreen")) === true;
  } catch {
    actual = state.fullscreenActive;
  }
  if (actual !== state.fullscreenActive) {
    setFullscreenFlag(ctx, actual);
    await invoke("set_window_fullscreen", { enabled: actual }).catch(() => {});
  }
  await layoutChartViews(ctx);
}

function installFullscreen(ctx) {
  ctx.doc.getElementById("fullscreen").addEventListener("click", () => setFullscreen(ctx, !ctx.state.fullscreenActive));
}

// The keyboard shortcuts, as the shortcut table decides them.
export function handleShortcut(ctx, event) {
  const { state } = ctx;
  const decision = shortcutFor(
    shortcutKey(event.key, event.code),
    { ctrl: event.ctrlKey, meta: event.metaKey, alt: event.altKey, shift: event.shiftKey },
    isEditable(event.target),
    {
      settingsOpen: state.settingsOpen,
      fullscreenActive: state.fullscreenActive,
      tabCount: state.tabs.length,
      activeTabIndex: state.activeTabIndex,
    },
  );
  if (!decision) return;
  if (decision.preventDefault) event.preventDefault();
  switch (decision.action) {
    case "closeSettings":
      ctx.emit("close-settings");
      break;
    case "fullscreen":
      setFullscreen(ctx, decision.on);
      break;
    case "newTab":
      startOpenTab(ctx);
      break;
    case "closeTab": {
      const tab = state.tabs[state.activeTabIndex];
      if (tab) closeTab(ctx, tab.label);
      break;
    }
    case "reopen":
      reopenClosedTab(ctx);
      break;
    case "select":
      selectTab(ctx, decision.index);
      break;
  }
}

// Installed after the other handlers, as the page's load order has it.
export function installResizeFollowing(ctx) {
  ctx.win.addEventListener("resize", () => syncFullscreenOnResize(ctx));
}

export function installShortcuts(ctx) {
  ctx.win.addEventListener("keydown", (event) => handleShortcut(ctx, event));
}
