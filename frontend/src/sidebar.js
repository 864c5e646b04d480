// The sidebar: the catalogue list built from the catalogue, selection,
// the pinned list, the filter, collapsing and expanding, the tooltip of the
// collapsed column, and pinning the active tab's chart.

import { el } from "./dom.js";
import { perPage } from "./per_page.js";
import { STORAGE_KEYS } from "./prefs.js";
import { setSidebarExpanded } from "./state.js";
import { filterCategory, filterNeedle, tooltipPosition } from "./sidebar_rules.js";
import { layoutChartViews, startOpenTab } from "./tabs.js";

const TOOLTIP_EVENT = "sidebar-tooltip";

// What the sidebar keeps between calls: whether a filter was active at the
// last filtering, each category's open state from before the filter began,
// the tooltip's element and what the window was last told to show.
const parts = perPage((ctx) => ({
  filterActive: false,
  savedOpenStates: new WeakMap(),
  tooltip: el(ctx.doc, "div", { className: "sidebar-tooltip", attrs: { role: "tooltip" } }),
  toldWindow: "null",
}));

const categoriesOf = (ctx) => ctx.doc.getElementById("categories");

// ----------------------------------------------------------- selection

function markSelected(ctx, element, key) {
  if (key !== ctx.state.selectedSidebarKey) return;
  element.classList.add("selected");
  element.setAttribute("aria-current", "page");
}

export function selectSidebarItem(ctx, element, key) {
  ctx.state.selectedSidebarKey = key;
  for (const marked of ctx.doc.getElementById("sidebar").querySelectorAll(".side-item.selected, .chart-link.selected")) {
    marked.classList.remove("selected");
    marked.removeAttribute("aria-current");
  }
  if (element) {
    element.classList.add("selected");
    element.setAttribute("aria-current", "page");
  }
}

// ----------------------------------------------------- catalogue list

function chartButton(ctx, text, url, tooltip) {
  const key = `chart:${url}`;
  const button = el(ctx.doc, "button", { className: "chart-link", dataset: { sidebarKey: key }, title: tooltip, text });
  markSelected(ctx, button, key);
  button.addEventListener("click", () => {
    selectSidebarItem(ctx, button, key);
    startOpenTab(ctx, url, text);
  });
  return button;
}

function categoryElement(ctx, entry) {
  const { doc } = ctx;
  const category = el(doc, "div", { className: "category", dataset: { category: entry.name.toLowerCase() } });
  const key = `category:${entry.id}`;
  const head = el(doc, "button", { className: "side-item category-head", dataset: { sidebarKey: key, tooltip: entry.name } }, [
    el(doc, "span", { className: "icon", text: entry.icon }),
    el(doc, "span", { className: "label", text: entry.name }),
  ]);
  markSelected(ctx, head, key);
  head.addEventListener("click", () => {
    selectSidebarItem(ctx, head, key);
    if (entry.pinned) togglePinnedList(ctx, category);
    else if (entry.url !== undefined) startOpenTab(ctx, entry.url, entry.name);
    else category.classList.toggle("open");
  });
  category.append(head);
  if (entry.charts) {
    const charts = entry.charts.map((chart) => chartButton(ctx, chart.label, chart.url, chart.label));
    category.append(el(doc, "div", { className: "children" }, charts));
  }
  return category;
}

export function buildSidebar(ctx) {
  const own = parts(ctx);
  const categories = categoriesOf(ctx);
  categories.replaceChildren();
  own.savedOpenStates = new WeakMap();
  own.filterActive = false;
  for (const entry of ctx.catalogue) categories.append(categoryElement(ctx, entry));
}

function refreshSidebar(ctx) {
  buildSidebar(ctx);
  filterSidebar(ctx, ctx.doc.getElementById("filter").value);
}

// -------------------------------------------------------------- filter

export function filterSidebar(ctx, text) {
  const own = parts(ctx);
  const needle = filterNeedle(text);
  const active = needle !== "";
  const begins = active && !own.filterActive;
  if (begins) own.savedOpenStates = new WeakMap();
  for (const category of categoriesOf(ctx).querySelectorAll(":scope > .category")) {
    if (begins) own.savedOpenStates.set(category, category.classList.contains("open"));
    const buttons = [...category.querySelectorAll(":scope > .children .chart-link")];
    const decision = filterCategory({
      needle,
      name: category.dataset.category ?? "",
      chartTexts: buttons.map((button) => button.textContent),
      filterWasActive: own.filterActive,
      savedOpen: own.savedOpenStates.get(category),
    });
    category.hidden = decision.hidden;
    buttons.forEach((button, index) => {
      button.hidden = decision.chartsHidden[index];
    });
    if (decision.open !== null) category.classList.toggle("open", decision.open);
  }
  own.filterActive = active;
}

// ---------------------------------------------------------------- pins

function storePins(ctx) {
  ctx.store(STORAGE_KEYS.pins, ctx.state.pins);
}

function pinnedItem(ctx, pin, category, list) {
  const { doc, state } = ctx;
  const open = chartButton(ctx, pin.title, pin.url, pin.url);
  // A pin's own title, possibly missing after an import, is what it shows.
  open.textContent = typeof pin.title === "string" ? pin.title : "";
  const remove = el(doc, "button", { className: "remove-pin", title: "Remove pinned chart", text: "×" });
  remove.addEventListener("click", () => {
    state.pins = state.pins.filter((other) => other.url !== pin.url);
    storePins(ctx);
    category.classList.remove("open");
    list.remove();
    ctx.emit("pins-changed");
  });
  return el(doc, "div", { className: "pinned-item" }, [open, remove]);
}

export function togglePinnedList(ctx, category) {
  const { doc, state } = ctx;
  const existing = category.querySelector(":scope > .children");
  if (existing) {
    existing.remove();
    category.classList.remove("open");
    return;
  }
  const list = el(doc, "div", { className: "children" });
  if (state.pins.length === 0) list.append(el(doc, "span", { className: "empty-pins", text: "No pinned charts yet" }));
  for (const pin of state.pins) list.append(pinnedItem(ctx, pin, category, list));
  category.classList.add("open");
  category.append(list);
}

export function togglePin(ctx) {
  const { state } = ctx;
  const tab = state.tabs[state.activeTabIndex];
  if (!tab) return;
  const index = state.pins.findIndex((pin) => pin.url === tab.url);
  if (index >= 0) state.pins.splice(index, 1);
  else state.pins.push({ title: tab.title, url: tab.url });
  storePins(ctx);
  ctx.emit("pins-changed");
}

// --------------------------------------------------- expand and collapse

export async function toggleSidebar(ctx) {
  setSidebarExpanded(ctx, !ctx.state.sidebarExpanded);
  await layoutChartViews(ctx);
}

// ------------------------------------------------------------- tooltip

// The tooltip lies over the viewport, where the chart view covers the
// page. So the window draws the same tooltip above every view, told what
// to show through a framework event; null hides it. Each change is told
// once: pointer events come by the dozen for one item.
function tellWindow(ctx, payload) {
  const own = parts(ctx);
  const told = JSON.stringify(payload);
  if (told === own.toldWindow) return;
  own.toldWindow = told;
  ctx.invoke("plugin:event|emit", { event: TOOLTIP_EVENT, payload }).catch(() => {});
}

export function hideSidebarTooltip(ctx) {
  parts(ctx).tooltip.classList.remove("visible");
  tellWindow(ctx, null);
}

function showTooltipFor(ctx, item) {
  const { doc } = ctx;
  const { tooltip } = parts(ctx);
  tooltip.textContent = item.dataset.tooltip;
  const { left, top } = tooltipPosition(item.getBoundingClientRect());
  tooltip.style.left = `${left}px`;
  tooltip.style.top = `${top}px`;
  tooltip.classList.add("visible");
  // In the colours the page's own tooltip has now.
  const theme = doc.body.classList.contains("light") ? "light" : "dark";
  tellWindow(ctx, { text: item.dataset.tooltip, left, top, theme });
}

// The tooltip goes with any change of the sidebar, whose item it named has
// moved or gone. The window's copy lies above everything, so none shows
// while a dialog is open: it would name an item beside the dialog, or lie
// over it.
export function installSidebarTooltip(ctx) {
  const { doc } = ctx;
  const sidebar = doc.getElementById("sidebar");
  doc.body.append(parts(ctx).tooltip);
  ctx.on("sidebar-changed", () => hideSidebarTooltip(ctx));
  ctx.on("fullscreen-changed", () => hideSidebarTooltip(ctx));
  ctx.on("dialog-opened", () => hideSidebarTooltip(ctx));
  sidebar.addEventListener("pointerover", (event) => {
    const item = event.target.closest?.(".side-item");
    if (doc.body.classList.contains("expanded") || ctx.state.settingsOpen || !item || !item.dataset.tooltip) return;
    showTooltipFor(ctx, item);
  });
  sidebar.addEventListener("pointerout", (event) => {
    const item = event.target.closest?.(".side-item");
    if (item && event.relatedTarget && item.contains(event.relatedTarget)) return;
    hideSidebarTooltip(ctx);
  });
}

// ------------------------------------------------------------ controls

// The Settings item is marked selected here, as every other item of the
// sidebar is; what it opens is the settings dialog's.
export function installSidebarControls(ctx) {
  const { doc } = ctx;
  const filterBox = doc.getElementById("filter");
  const settingsItem = doc.getElementById("settings");
  doc.getElementById("collapse").addEventListener("click", () => toggleSidebar(ctx));
  settingsItem?.addEventListener("click", () => selectSidebarItem(ctx, settingsItem, "settings"));
  filterBox.addEventListener("input", () => filterSidebar(ctx, filterBox.value));
  filterBox.addEventListener("pointerdown", () => {
    ctx.invoke("focus_shell").catch(() => {});
  });
  doc.getElementById("pin").addEventListener("click", () => togglePin(ctx));
  ctx.on("pins-changed", () => refreshSidebar(ctx));
}
