// The tab strip and its neighbours in the top bar: tab elements, selection,
// the context menu, drag reorder, Back/Forward/Reload, New tab, full screen
// and the keyboard shortcuts.

import { el } from "./dom.js";
import { setFullscreenFlag } from "./state.js";
import { CLICK_BLOCK_MS, DRAG_THRESHOLD, menuPosition, reorderTabs, shortcutFor, shortcutKey } from "./tab_strip_rules.js";
import { scrollToShow, wheelScrollDelta } from "./tab_strip_scroll.js";

const DROP_CLASSES = ["drop-before", "drop-after", "dragging"];

function isEditable(target) {
  if (!target || target.nodeType !== 1) return false;
  if (target.isContentEditable) return true;
  return ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

export function installTabStrip(ctx) {
  const strip = ctx.doc.getElementById("tabs");
  const showTabMenu = installTabMenu(ctx);
  const renderTabStrip = installStrip(ctx, strip, showTabMenu);
  const cancelTabDrag = installTabDrag(ctx, strip);
  installToolbar(ctx);
  const { setFullscreen, syncFullscreenOnResize } = installFullscreen(ctx);
  Object.assign(ctx.ops, {
    renderTabStrip,
    showTabMenu,
    cancelTabDrag,
    setFullscreen,
    syncFullscreenOnResize,
    handleShortcut: shortcutHandler(ctx, setFullscreen),
  });
}

// Tab elements, selection, and the strip's scrolling.
function installStrip(ctx, strip, showTabMenu) {
  const { doc, state, ops } = ctx;

  function selectTabElement(event, element) {
    if (ctx.now() < state.tabClickBlockedUntil) {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    // The tab's place now, not at the strip's last rebuild: the list may
    // have changed since.
    const index = state.tabs.findIndex((tab) => tab.label === element.dataset.tabLabel);
    if (index >= 0) ops.activateTab(index);
  }

  // The active tab as the strip last showed it: its label, its place and
  // the number of tabs (which sets every tab's width).
  let shownActive = "";

  // With many tabs the strip scrolls. A rebuild keeps the user's scroll
  // offset; a change of the active tab (opened, selected, restored, closed,
  // moved) scrolls it into view.
  function keepActiveTabInView() {
    const active = state.tabs[state.activeTabIndex];
    const key = active ? `${active.label} ${state.activeTabIndex} ${state.tabs.length}` : "";
    if (key === shownActive) return;
    shownActive = key;
    const element = strip.querySelector(".tab-item.active");
    if (!element) return;
    const view = strip.getBoundingClientRect();
    const item = element.getBoundingClientRect();
    const left = item.left - view.left + strip.scrollLeft;
    const target = scrollToShow(strip.scrollLeft, strip.clientWidth, left, item.width);
    if (target !== strip.scrollLeft) strip.scrollLeft = target;
  }

  function renderTabStrip() {
    const scrolled = strip.scrollLeft;
    strip.replaceChildren();
    state.tabs.forEach((tab, index) => {
      const close = el(doc, "button", { type: "button", className: "tab-close", text: "×", attrs: { "aria-label": `Close ${tab.title}` } });
      close.addEventListener("click", (event) => {
        event.stopPropagation();
        ops.closeTab(tab.label);
      });
      const className = index === state.activeTabIndex ? "tab tab-item active" : "tab tab-item";
      const caption = el(doc, "span", { className: "tab-label", text: tab.title });
      const element = el(doc, "div", { className, title: tab.title, dataset: { tabLabel: tab.label } }, [caption, close]);
      element.addEventListener("click", (event) => selectTabElement(event, element));
      element.addEventListener("contextmenu", (event) => {
        event.preventDefault();
        showTabMenu(event.clientX, event.clientY, tab);
      });
      strip.append(element);
    });
    strip.scrollLeft = scrolled;
    keepActiveTabInView();
  }

  // A plain mouse wheel turns vertically; over the strip it scrolls the
  // tabs sideways.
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

  return renderTabStrip;
}

// The tab's context menu.
function installTabMenu(ctx) {
  const { doc, win, state, ops } = ctx;

  const menu = el(doc, "div", { className: "tab-context-menu hidden", attrs: { role: "menu" } });

  // The menu drops into the viewport, so the chart view there steps aside
  // while it is open, as it does for the settings dialog.
  function setMenuOpen(open) {
    menu.classList.toggle("hidden", !open);
    if (state.tabMenuOpen === open) return;
    state.tabMenuOpen = open;
    ops.syncChartVisibility();
  }
  const hideMenu = () => setMenuOpen(false);

  async function copyLink(url) {
    try {
      await win.navigator.clipboard.writeText(url);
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

  function showTabMenu(x, y, tab) {
    const items = [
      ["Duplicate tab", () => ops.startOpenTab(tab.url, tab.title)],
      ["Copy chart link", () => copyLink(tab.url)],
      ["Close other tabs", () => ops.closeOtherTabs(tab.label)],
      ["Close tab", () => ops.closeTab(tab.label)],
      ["Reopen closed tab", () => ops.reopenClosedTab(), state.closedTabs.length === 0],
    ];
    menu.replaceChildren(
      ...items.map(([text, action, disabled]) => {
        const item = el(doc, "button", { type: "button", attrs: { role: "menuitem" }, text, disabled: !!disabled });
        item.addEventListener("click", () => {
          hideMenu();
          action();
        });
        return item;
      }),
    );
    setMenuOpen(true);
    const { width, height } = menu.getBoundingClientRect();
    const { left, top } = menuPosition(x, y, width, height, win.innerWidth, win.innerHeight);
    menu.style.left = `${left}px`;
    menu.style.top = `${top}px`;
  }

  doc.body.append(menu);
  doc.addEventListener("pointerdown", (event) => {
    if (!menu.contains(event.target)) hideMenu();
  });
  doc.addEventListener("keydown", (event) => {
    if (event.key === "Escape") hideMenu();
  });

  return showTabMenu;
}

// Reordering tabs by dragging one along the strip.
function installTabDrag(ctx, strip) {
  const { doc, win, state, ops } = ctx;

  function clearDropMarks() {
    for (const element of strip.querySelectorAll(".drop-before, .drop-after, .dragging")) {
      element.classList.remove(...DROP_CLASSES);
    }
  }

  function cancelTabDrag() {
    state.tabDrag = null;
    clearDropMarks();
  }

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
      clearDropMarks();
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
    clearDropMarks();
    if (!drag.moved) return;
    state.tabClickBlockedUntil = ctx.now() + CLICK_BLOCK_MS;
    const moved = reorderTabs(state.tabs, drag.label, drag.targetLabel, drag.after, state.activeTabIndex);
    if (!moved) return;
    state.tabs = moved.tabs;
    state.activeTabIndex = moved.activeIndex;
    ops.saveTabs();
  });
  win.addEventListener("pointercancel", cancelTabDrag);
  win.addEventListener("blur", cancelTabDrag);

  return cancelTabDrag;
}

// Back, Forward, Reload and New tab.
function installToolbar(ctx) {
  const { doc, state, ops, invoke } = ctx;

  function chartAction(action) {
    const tab = state.tabs[state.activeTabIndex];
    if (tab) invoke("chart_action", { label: tab.label, action }).catch(() => {});
  }
  for (const action of ["back", "forward", "reload"]) {
    doc.getElementById(action).addEventListener("click", () => chartAction(action));
  }
  doc.getElementById("addTab").addEventListener("click", () => ops.startOpenTab());
}

function installFullscreen(ctx) {
  const { doc, win, state, ops, invoke } = ctx;

  async function setFullscreen(on) {
    if (on === state.fullscreenActive) return;
    setFullscreenFlag(ctx, on);
    try {
      await invoke("set_window_fullscreen", { enabled: on });
    } catch (error) {
      // The window did not change: neither does the page.
      setFullscreenFlag(ctx, !on);
      ctx.log.error("Full screen:", error);
      return;
    }
    win.requestAnimationFrame(() => ops.layoutChartViews());
  }

  async function syncFullscreenOnResize() {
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
    await ops.layoutChartViews();
  }

  doc.getElementById("fullscreen").addEventListener("click", () => setFullscreen(!state.fullscreenActive));

  return { setFullscreen, syncFullscreenOnResize };
}

// The keyboard shortcuts, as the shortcut table decides them.
function shortcutHandler(ctx, setFullscreen) {
  const { state, ops } = ctx;

  function onKeydown(event) {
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
        ops.closeSettings?.();
        break;
      case "fullscreen":
        setFullscreen(decision.on);
        break;
      case "newTab":
        ops.startOpenTab();
        break;
      case "closeTab": {
        const tab = state.tabs[state.activeTabIndex];
        if (tab) ops.closeTab(tab.label);
        break;
      }
      case "reopen":
        ops.reopenClosedTab();
        break;
      case "select":
        ops.activateTab(decision.index);
        break;
    }
  }

  return onKeydown;
}

// Installed after the other handlers, as the page's load order has it.
export function installResizeFollowing(ctx) {
  ctx.win.addEventListener("resize", () => ctx.ops.syncFullscreenOnResize());
}

export function installShortcuts(ctx) {
  ctx.win.addEventListener("keydown", (event) => ctx.ops.handleShortcut(event));
}
