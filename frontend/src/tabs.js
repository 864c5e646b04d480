// Tabs and their chart views. A tab is a record {url, label, title} in the
// tab list plus the native chart view of the same label; the page changes
// chart views only through commands, and per-tab commands of one operation
// go out together and are awaited together.

import { CLOSED_TABS_LIMIT, STORAGE_KEYS, boundedTitle } from "./prefs.js";
import {
  chartRect as rectFor,
  defaultTitle,
  isChartSiteRoot,
  resolveChartVariant as resolveVariant,
  resolveOnChartSite,
} from "./urls.js";

// The most tabs that start-up and an import open: a profile or file with
// thousands would otherwise make a view for each, and the memory and time
// grow with every one.
export const OPEN_TABS_LIMIT = 100;

// The entries to open and how many are left out beyond the limit.
export function boundTabEntries(entries, limit = OPEN_TABS_LIMIT) {
  const list = Array.isArray(entries) ? entries : [];
  return { taken: list.slice(0, limit), leftOut: Math.max(0, list.length - limit) };
}

// Sends one command per tab, all at once; a failure is logged with the
// prefix at debug level and never stops the others.
function forEveryTab(ctx, tabs, send, prefix) {
  return Promise.all(
    tabs.map((tab, index) =>
      Promise.resolve()
        .then(() => send(tab, index))
        .catch((error) => {
          if (prefix) ctx.log.debug(prefix, error);
        }),
    ),
  );
}

export function installTabs(ctx) {
  const { state, invoke, ops } = ctx;

  const chartRect = () =>
    rectFor({
      fullscreen: ctx.doc.body.classList.contains("fullscreen"),
      sidebarExpanded: state.sidebarExpanded,
      innerWidth: ctx.win.innerWidth,
      innerHeight: ctx.win.innerHeight,
    });

  const probe = (url) => invoke("chart_variant_exists", { url });
  const resolveChartVariant = (url, theme = ctx.effectiveTheme()) => resolveVariant(url, theme, probe);

  const saveClosedTabs = () => {
    state.closedTabs = state.closedTabs.slice(0, CLOSED_TABS_LIMIT);
    ctx.store(STORAGE_KEYS.closedTabs, state.closedTabs);
  };

  function storeTabList() {
    ctx.store(
      STORAGE_KEYS.tabs,
      state.tabs.map(({ url, label, title }) => ({ url, label, title })),
    );
  }

  async function saveTabs() {
    storeTabList();
    ops.renderTabStrip?.();
    await syncChartVisibility();
  }

  // The settings dialog and the tab menu lie over the viewport, where a
  // chart view would cover them.
  const chartViewsMayShow = () => !(state.settingsOpen || state.tabMenuOpen);

  async function syncChartVisibility() {
    const shown = chartViewsMayShow() ? state.activeTabIndex : -1;
    await forEveryTab(
      ctx,
      state.tabs,
      (tab, index) => invoke("set_chart_visible", { label: tab.label, visible: index === shown }),
      "Chart visibility update:",
    );
    ops.renderTabStrip?.();
  }

  async function layoutChartViews() {
    const { x, y, width, height } = chartRect();
    await forEveryTab(
      ctx,
      state.tabs,
      (tab) => invoke("set_chart_bounds", { label: tab.label, x, y, width, height }),
      "Chart bounds update:",
    );
  }

  async function applyChartZoom() {
    const factor = state.chartScale / 100;
    await forEveryTab(ctx, state.tabs, (tab) => invoke("set_chart_zoom", { label: tab.label, factor }), "Chart zoom update:");
  }

  // The tab openTab(url, title) would add, its address resolved to the
  // theme's variant; null for an address off the chart site. Throws the
  // parser's error for an address that is no URL at all.
  async function makeTab(url = `${ctx.chartOrigin}/`, title = "") {
    const resolved = resolveOnChartSite(url, ctx.chartOrigin, ctx.chartHost);
    if (!resolved) return null;
    const fallbackTitle = defaultTitle(resolved);
    return {
      url: await resolveChartVariant(resolved.href, ctx.effectiveTheme()),
      label: `chart-${ctx.randomUUID()}`,
      title: boundedTitle(typeof title === "string" && title !== "" ? title : fallbackTitle),
    };
  }

  // Appends the tab as the active one and opens its chart view. Resolves
  // once the view exists with {zoomed}, the promise of its zoom, or with
  // null when the view could not be made and the tab is gone again.
  async function openChartView(tab) {
    const rect = chartRect();
    state.tabs.push(tab);
    state.activeTabIndex = state.tabs.length - 1;
    try {
      await invoke("open_chart", { ...rect, label: tab.label, url: tab.url, theme: ctx.effectiveTheme() });
    } catch (error) {
      dropTab(tab);
      ctx.log.error("Could not open chart:", error);
      return null;
    }
    return { zoomed: invoke("set_chart_zoom", { label: tab.label, factor: state.chartScale / 100 }) };
  }

  // A tab whose view failed leaves the list at once; the last one left is
  // active.
  function dropTab(tab) {
    const index = state.tabs.findIndex((t) => t.label === tab.label);
    if (index >= 0) state.tabs.splice(index, 1);
    state.activeTabIndex = Math.max(0, state.tabs.length - 1);
  }

  async function dropUnzoomedTab(tab, error) {
    // A view made for a tab that is being dropped would lie over the page
    // with no tab to close it by.
    await invoke("close_chart", { label: tab.label }).catch(() => {});
    dropTab(tab);
    ctx.log.error("Could not open chart:", error);
  }

  async function openTab(url, title) {
    const tab = await makeTab(url, title);
    if (!tab) return;
    const opened = await openChartView(tab);
    if (opened) {
      try {
        await opened.zoomed;
      } catch (error) {
        await dropUnzoomedTab(tab, error);
      }
    }
    await saveTabs();
  }

  // Opens many tabs (start-up's restore, an import) in one pass, in order,
  // each view made before the next is asked for, and stores the list, shows
  // the active view and draws the strip once at the end: per-tab storing and
  // visibility syncs would cost the square of the number of tabs. Each view
  // but the newest is hidden as soon as the next exists, so at most two are
  // ever shown at once. Beyond OPEN_TABS_LIMIT the entries are left out, and
  // the console says how many.
  async function openTabs(entries) {
    const { taken, leftOut } = boundTabEntries(entries);
    if (leftOut > 0) {
      ctx.log.error(`Only the first ${OPEN_TABS_LIMIT} tabs are opened; ${leftOut} more were left out.`);
    }
    const zooms = [];
    let previous = null;
    for (const entry of taken) {
      let tab;
      try {
        tab = await makeTab(entry.url, entry.title);
      } catch (error) {
        ctx.log.error("Could not open chart:", error);
        continue;
      }
      if (!tab) continue;
      const opened = await openChartView(tab);
      if (!opened) continue;
      zooms.push(opened.zoomed.then(() => null, (error) => dropUnzoomedTab(tab, error)));
      if (previous) hideChartView(previous);
      if (!chartViewsMayShow()) hideChartView(tab);
      previous = tab;
    }
    await Promise.all(zooms);
    storeTabList();
    await syncChartVisibility();
  }

  function hideChartView(tab) {
    invoke("set_chart_visible", { label: tab.label, visible: false }).catch((error) =>
      ctx.log.debug("Chart visibility update:", error),
    );
  }

  // For handlers that start an opening and do not wait for it.
  function startOpenTab(url, title) {
    openTab(url, title).catch((error) => ctx.log.error("Could not open chart:", error));
  }

  async function applyTheme() {
    const theme = ctx.effectiveTheme();
    try {
      await invoke("set_window_theme", { theme });
    } catch (error) {
      ctx.log.debug("Window theme update:", error);
    }
    await forEveryTab(ctx, state.tabs, async (tab) => {
      if (isChartSiteRoot(tab.url, ctx.chartHost)) {
        await invoke("sync_chart_theme", { label: tab.label, theme }).catch(() => {});
        return;
      }
      const variant = await resolveChartVariant(tab.url, theme);
      if (variant === tab.url) return;
      tab.url = variant;
      await invoke("navigate_chart", { label: tab.label, url: variant }).catch(() => {});
    });
    await saveTabs();
  }

  async function closeTab(label) {
    const index = state.tabs.findIndex((tab) => tab.label === label);
    if (index < 0) return;
    const [tab] = state.tabs.splice(index, 1);
    state.closedTabs.unshift({ url: tab.url, title: tab.title });
    saveClosedTabs();
    if (index < state.activeTabIndex) {
      state.activeTabIndex -= 1;
    } else if (index === state.activeTabIndex) {
      state.activeTabIndex = Math.min(state.activeTabIndex, Math.max(0, state.tabs.length - 1));
    }
    await invoke("close_chart", { label }).catch(() => {});
    await saveTabs();
    await openDefaultTabIfNone();
  }

  // Closes in a quick burst all find the list empty when they resume, and
  // the default tab's opening waits before it adds its tab: they share one.
  // One that finds the list empty once the shared opening has ended (its
  // tab was closed meanwhile) starts the next.
  let defaultTabOpening = null;
  async function openDefaultTabIfNone() {
    if (defaultTabOpening) await defaultTabOpening;
    if (state.tabs.length > 0 || defaultTabOpening) return;
    defaultTabOpening = openTab().finally(() => {
      defaultTabOpening = null;
    });
    await defaultTabOpening;
  }

  async function closeOtherTabs(label) {
    const kept = state.tabs.find((tab) => tab.label === label);
    if (!kept) return;
    for (const tab of [...state.tabs]) {
      if (tab === kept) continue;
      state.closedTabs.unshift({ url: tab.url, title: tab.title });
      await invoke("close_chart", { label: tab.label }).catch(() => {});
    }
    saveClosedTabs();
    state.tabs = [kept];
    state.activeTabIndex = 0;
    await saveTabs();
  }

  function reopenClosedTab() {
    const entry = state.closedTabs.shift();
    if (!entry) return;
    ctx.store(STORAGE_KEYS.closedTabs, state.closedTabs);
    startOpenTab(entry.url, entry.title);
  }

  // Selection by click or keyboard.
  function activateTab(index) {
    state.activeTabIndex = index;
    return syncChartVisibility();
  }

  Object.assign(ops, {
    chartRect,
    resolveChartVariant,
    openTab,
    openTabs,
    startOpenTab,
    saveTabs,
    syncChartVisibility,
    layoutChartViews,
    applyChartZoom,
    applyTheme,
    closeTab,
    closeOtherTabs,
    reopenClosedTab,
    activateTab,
  });
}
