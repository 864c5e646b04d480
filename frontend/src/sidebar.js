// The sidebar: the catalogue list built from the catalogue, selection,
// the pinned list, the filter, collapsing and expanding, the tooltip of the
// collapsed column, and pinning the active tab's chart.

import { el } from "./dom.js";
import { STORAGE_KEYS } from "./prefs.js";
import { setSidebarExpanded } from "./state.js";
import { filterCategory, filterNeedle, tooltipPosition } from "./sidebar_rules.js";

const TOOLTIP_EVENT = "sidebar-tooltip";

export function installSidebar(ctx) {
  const { doc, state, ops } = ctx;
  const sidebar = doc.getElementById("sidebar");
  const categories = doc.getElementById("categories");
  const filterBox = doc.getElementById("filter");
  let filterActive = false;
  let savedOpenStates = new WeakMap();

  const markSelected = (element, key) => {
    if (key !== state.selectedSidebarKey) return;
    element.classList.add("selected");
    element.setAttribute("aria-current", "page");
  };

  function selectSidebarItem(element, key) {
    state.selectedSidebarKey = key;
    for (const marked of sidebar.querySelectorAll(".side-item.selected, .chart-link.selected")) {
      marked.classList.remove("selected");
      marked.removeAttribute("aria-current");
    }
    if (element) {
      element.classList.add("selected");
      element.setAttribute("aria-current", "page");
    }
  }

  function chartButton(text, url, tooltip) {
    const key = `chart:${url}`;
    const button = el(doc, "button", { className: "chart-link", dataset: { sidebarKey: key }, title: tooltip, text });
    markSelected(button, key);
    button.addEventListener("click", () => {
      selectSidebarItem(button, key);
      ops.startOpenTab(url, text);
    });
    return button;
  }

  function storePins() {
    ctx.store(STORAGE_KEYS.pins, state.pins);
  }

  function refreshSidebar() {
    buildSidebar();
    filterSidebar(filterBox.value);
  }

  function togglePinnedList(category) {
    const existing = category.querySelector(":scope > .children");
    if (existing) {
      existing.remove();
      category.classList.remove("open");
      return;
    }
    const list = el(doc, "div", { className: "children" });
    if (state.pins.length === 0) list.append(el(doc, "span", { className: "empty-pins", text: "No pinned charts yet" }));
    for (const pin of state.pins) {
      const open = chartButton(pin.title, pin.url, pin.url);
      // A pin's own title, possibly missing after an import, is what it shows.
      open.textContent = typeof pin.title === "string" ? pin.title : "";
      const remove = el(doc, "button", { className: "remove-pin", title: "Remove pinned chart", text: "×" });
      remove.addEventListener("click", () => {
        state.pins = state.pins.filter((other) => other.url !== pin.url);
        storePins();
        category.classList.remove("open");
        list.remove();
        refreshSidebar();
      });
      list.append(el(doc, "div", { className: "pinned-item" }, [open, remove]));
    }
    category.classList.add("open");
    category.append(list);
  }

  function buildSidebar() {
    categories.replaceChildren();
    savedOpenStates = new WeakMap();
    filterActive = false;
    for (const entry of ctx.catalogue) {
      const category = el(doc, "div", { className: "category", dataset: { category: entry.name.toLowerCase() } });
      const key = `category:${entry.id}`;
      const head = el(doc, "button", { className: "side-item category-head", dataset: { sidebarKey: key, tooltip: entry.name } }, [
        el(doc, "span", { className: "icon", text: entry.icon }),
        el(doc, "span", { className: "label", text: entry.name }),
      ]);
      markSelected(head, key);
      head.addEventListener("click", () => {
        selectSidebarItem(head, key);
        if (entry.pinned) togglePinnedList(category);
        else if (entry.url !== undefined) ops.startOpenTab(entry.url, entry.name);
        else category.classList.toggle("open");
      });
      category.append(head);
      if (entry.charts) {
        const charts = entry.charts.map((chart) => chartButton(chart.label, chart.url, chart.label));
        category.append(el(doc, "div", { className: "children" }, charts));
      }
      categories.append(category);
    }
  }

  function filterSidebar(text) {
    const needle = filterNeedle(text);
    const active = needle !== "";
    const begins = active && !filterActive;
    if (begins) savedOpenStates = new WeakMap();
    for (const category of categories.querySelectorAll(":scope > .category")) {
      if (begins) savedOpenStates.set(category, category.classList.contains("open"));
      const buttons = [...category.querySelectorAll(":scope > .children .chart-link")];
      const decision = filterCategory({
        needle,
        name: category.dataset.category ?? "",
        chartTexts: buttons.map((button) => button.textContent),
        filterWasActive: filterActive,
        savedOpen: savedOpenStates.get(category),
      });
      category.hidden = decision.hidden;
      buttons.forEach((button, index) => {
        button.hidden = decision.chartsHidden[index];
      });
      if (decision.open !== null) category.classList.toggle("open", decision.open);
    }
    filterActive = active;
  }

  async function toggleSidebar() {
    setSidebarExpanded(ctx, !state.sidebarExpanded);
    await ops.layoutChartViews();
  }

  function togglePin() {
    const tab = state.tabs[state.activeTabIndex];
    if (!tab) return;
    const index = state.pins.findIndex((pin) => pin.url === tab.url);
    if (index >= 0) state.pins.splice(index, 1);
    else state.pins.push({ title: tab.title, url: tab.url });
    storePins();
    refreshSidebar();
  }

  // ------------------------------------------------------------- tooltip

  const tooltip = el(doc, "div", { className: "sidebar-tooltip", attrs: { role: "tooltip" } });

  // The tooltip lies over the viewport, where the chart view covers the
  // page. So the window draws the same tooltip above every view, told what
  // to show through a framework event; null hides it. Each change is told
  // once: pointer events come by the dozen for one item.
  let toldWindow = "null";
  function tellWindow(payload) {
    const told = JSON.stringify(payload);
    if (told === toldWindow) return;
    toldWindow = told;
    ctx.invoke("plugin:event|emit", { event: TOOLTIP_EVENT, payload }).catch(() => {});
  }

  function hideTooltip() {
    tooltip.classList.remove("visible");
    tellWindow(null);
  }

  function installTooltip() {
    doc.body.append(tooltip);
    sidebar.addEventListener("pointerover", (event) => {
      const item = event.target.closest?.(".side-item");
      if (doc.body.classList.contains("expanded") || !item || !item.dataset.tooltip) return;
      tooltip.textContent = item.dataset.tooltip;
      const { left, top } = tooltipPosition(item.getBoundingClientRect());
      tooltip.style.left = `${left}px`;
      tooltip.style.top = `${top}px`;
      tooltip.classList.add("visible");
      // In the colours the page's own tooltip has now.
      const theme = doc.body.classList.contains("light") ? "light" : "dark";
      tellWindow({ text: item.dataset.tooltip, left, top, theme });
    });
    sidebar.addEventListener("pointerout", (event) => {
      const item = event.target.closest?.(".side-item");
      if (item && event.relatedTarget && item.contains(event.relatedTarget)) return;
      hideTooltip();
    });
  }

  function installControls() {
    doc.getElementById("collapse").addEventListener("click", () => toggleSidebar());
    filterBox.addEventListener("input", () => filterSidebar(filterBox.value));
    filterBox.addEventListener("pointerdown", () => {
      ctx.invoke("focus_shell").catch(() => {});
    });
    doc.getElementById("pin").addEventListener("click", () => togglePin());
  }

  Object.assign(ops, {
    buildSidebar,
    selectSidebarItem,
    togglePinnedList,
    filterSidebar,
    toggleSidebar,
    togglePin,
    installSidebarTooltip: installTooltip,
    hideSidebarTooltip: hideTooltip,
    installSidebarControls: installControls,
  });
}
