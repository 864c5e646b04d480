// Tabs and their chart views. A tab is a record {url, label, title} in the
// tab list plus the native chart view of the same label; the page changes
// chart views only through commands, and per-tab commands of one operation
// go out together and are awaited together.

import { perPage } from "./per_page.js";
import { CLOSED_TABS_LIMIT, STORAGE_KEYS, boundedTitle } from "./prefs.js";
import {
  chartRect as rectFor,
  defaultTitle,
  isChartSiteRoot,
  resolveChartVariant as resolveVariant,
  resolveOnChartSite,
} from "./urls.js";
import { renderTabStrip } from "./tab_strip.js";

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

const chartRect = (ctx) =>
  rectFor({
    fullscreen: ctx.doc.body.classList.contains("fullscreen"),
    sidebarExpanded: ctx.state.sidebarExpanded,
    innerWidth: ctx.win.innerWidth,
    innerHeight: ctx.win.innerHeight,
  });

function resolveChartVariant(ctx, url, theme) {
  return resolveVariant(url, theme, (probed) => ctx.invoke("chart_variant_exists", { url: probed }));
}

function saveClosedTabs(ctx) {
  const { state } = ctx;
  state.closedTabs = state.closedTabs.slice(0, CLOSED_TABS_LIMIT);
  ctx.store(STORAGE_KEYS.closedTabs, state.closedTabs);
}

function storeTabList(ctx) {
  ctx.store(
    STORAGE_KEYS.tabs,
    ctx.state.tabs.map(({ url, label, title }) => ({ url, label, title })),
  );
}

export async function saveTabs(ctx) {
  storeTabList(ctx);
  renderTabStrip(ctx);
  await syncChartVisibility(ctx);
}

// The settings dialog and the tab menu lie over the viewport, where a
// chart view would cover them.
const chartViewsMayShow = (state) => !(state.settingsOpen || state.tabMenuOpen);

export async function syncChartVisibility(ctx) {
  const { state } = ctx;
  const shown = chartViewsMayShow(state) ? state.activeTabIndex : -1;
  await forEveryTab(
    ctx,
    state.tabs,
    (tab, index) => ctx.invoke("set_chart_visible", { label: tab.label, visible: index === shown }),
    "Chart visibility update:",
  );
  renderTabStrip(ctx);
}

export async function layoutChartViews(ctx) {
  const { x, y, width, height } = chartRect(ctx);
  await forEveryTab(
    ctx,
    ctx.state.tabs,
    (tab) => ctx.invoke("set_chart_bounds", { label: tab.label, x, y, width, height }),
    "Chart bounds update:",
  );
}

export async function applyChartZoom(ctx) {
  const factor = ctx.state.chartScale / 100;
  await forEveryTab(ctx, ctx.state.tabs, (tab) => ctx.invoke("set_chart_zoom", { label: tab.label, factor }), "Chart zoom update:");
}

// The tab openTab(ctx, url, title) would add, its address resolved to the
// theme's variant; null for an address off the chart site. Throws the
// parser's error for an address that is no URL at all.
async function makeTab(ctx, url = `${ctx.chartOrigin}/`, title = "") {
  const resolved = resolveOnChartSite(url, ctx.chartOrigin, ctx.chartHost);
  if (!resolved) return null;
  const fallbackTitle = defaultTitle(resolved);
  return {
    url: await resolveChartVariant(ctx, resolved.href, ctx.effectiveTheme()),
    label: `chart-${ctx.randomUUID()}`,
    title: boundedTitle(typeof title === "string" && title !== "" ? title : fallbackTitle),
  };
}

// Appends the tab as the active one and opens its chart view. Resolves
// once the view exists with {zoomed}, the promise of its zoom, or with
// null when the view could not be made and the tab is gone again.
async function openChartView(ctx, tab) {
  const { state, invoke } = ctx;
  const rect = chartRect(ctx);
  state.tabs.push(tab);
  state.activeTabIndex = state.tabs.length - 1;
  try {
    await invoke("open_chart", { ...rect, label: tab.label, url: tab.url, theme: ctx.effectiveTheme() });
  } catch (error) {
    dropTab(state, tab);
    ctx.log.error("Could not open chart:", error);
    return null;
  }
  return { zoomed: invoke("set_chart_zoom", { label: tab.label, factor: state.chartScale / 100 }) };
}

// A tab whose view failed leaves the list at once; the last one left is
// active.
function dropTab(state, tab) {
  const index = state.tabs.findIndex((t) => t.label === tab.label);
  if (index >= 0) state.tabs.splice(index, 1);
  state.activeTabIndex = Math.max(0, state.tabs.length - 1);
}

async function dropUnzoomedTab(ctx, tab, error) {
  // A view made for a tab that is being dropped would lie over the page
  // with no tab to close it by.
  await ctx.invoke("close_chart", { label: tab.label }).catch(() => {});
  dropTab(ctx.state, tab);
  ctx.log.error("Could not open chart:", error);
}

export async function openTab(ctx, url, title) {
  const tab = await makeTab(ctx, url, title);
  if (!tab) return;
  const opened = await openChartView(ctx, tab);
  if (opened) {
    try {
      await opened.zoomed;
    } catch (error) {
      await dropUnzoomedTab(ctx, tab, error);
    }
  }
  await saveTabs(ctx);
}

// Opens many tabs (start-up's restore, an import) in one pass, in order,
// each view made before the next is asked for, and stores the list, shows
// the active view and draws the strip once at the end: per-tab storing and
// visibility syncs would cost the square of the number of tabs. Each view
// but the newest is hidden as soon as the next exists, so at most two are
// ever shown at once. Beyond OPEN_TABS_LIMIT the entries are left out, and
// the console says how many.
export async function openTabs(ctx, entries) {
  const { taken, leftOut } = boundTabEntries(entries);
  if (leftOut > 0) {
    ctx.log.error(`Only the first ${OPEN_TABS_LIMIT} tabs are opened; ${leftOut} more were left out.`);
  }
  const zooms = [];
  let previous = null;
  for (const entry of taken) {
    let tab;
    try {
      tab = await makeTab(ctx, entry.url, entry.title);
    } catch (error) {
      ctx.log.error("Could not open chart:", error);
      continue;
    }
    if (!tab) continue;
    const opened = await openChartView(ctx, tab);
    if (!opened) continue;
    zooms.push(opened.zoomed.then(() => null, (error) => dropUnzoomedTab(ctx, tab, error)));
    if (previous) hideChartView(ctx, previous);
    if (!chartViewsMayShow(ctx.state)) hideChartView(ctx, tab);
    previous = tab;
  }
  await Promise.all(zooms);
  storeTabList(ctx);
  await syncChartVisibility(ctx);
}

function hideChartView(ctx, tab) {
  ctx.invoke("set_chart_visible", { label: tab.label, visible: false }).catch((error) =>
    ctx.log.debug("Chart visibility update:", error),
  );
}

// For handlers that start an opening and do not wait for it.
export function startOpenTab(ctx, url, title) {
  openTab(ctx, url, title).catch((error) => ctx.log.error("Could not open chart:", error));
}

export async function applyTheme(ctx) {
  const { invoke } = ctx;
  const theme = ctx.effectiveTheme();
  try {
    await invoke("set_window_theme", { theme });
  } catch (error) {
    ctx.log.debug("Window theme update:", error);
  }
  await forEveryTab(ctx, ctx.state.tabs, async (tab) => {
    if (isChartSiteRoot(tab.url, ctx.chartHost)) {
      await invoke("sync_chart_theme", { label: tab.label, theme }).catch(() => {});
      return;
    }
    const variant = await resolveChartVariant(ctx, tab.url, theme);
    if (variant === tab.url) return;
    tab.url = variant;
    await invoke("navigate_chart", { label: tab.label, url: variant }).catch(() => {});
  });
  await saveTabs(ctx);
}

export async function closeTab(ctx, label) {
  const { state } = ctx;
  const index = state.tabs.findIndex((tab) => tab.label === label);
  if (index < 0) return;
  const [tab] = state.tabs.splice(index, 1);
  state.closedTabs.unshift({ url: tab.url, title: tab.title });
  saveClosedTabs(ctx);
  if (index < state.activeTabIndex) {
    state.activeTabIndex -= 1;
  } else if (index === state.activeTabIndex) {
    state.activeTabIndex = Math.min(state.activeTabIndex, Math.max(0, state.tabs.length - 1));
  }
  await ctx.invoke("close_chart", { label }).catch(() => {});
  await saveTabs(ctx);
  await openDefaultTabIfNone(ctx);
}

// Closes in a quick burst all find the list empty when they resume, and
// the default tab's opening waits before it adds its tab: they share one.
// One that finds the list empty once the shared opening has ended (its
// tab was closed meanwhile) starts the next.
const defaultTab = perPage(() => ({ opening: null }));

async function openDefaultTabIfNone(ctx) {
  const shared = defaultTab(ctx);
  if (shared.opening) await shared.opening;
  if (ctx.state.tabs.length > 0 || shared.opening) return;
  shared.opening = openTab(ctx).finally(() => {
    shared.opening = null;
  });
  await shared.opening;
}

export async function closeOtherTabs(ctx, label) {
  const { state } = ctx;
  const kept = state.tabs.find((tab) => tab.label === label);
  if (!kept) return;
  for (const tab of [...state.tabs]) {
    if (tab === kept) continue;
    state.closedTabs.unshift({ url: tab.url, title: tab.title });
    await ctx.invoke("close_chart", { label: tab.label }).catch(() => {});
  }
  saveClosedTabs(ctx);
  state.tabs = [kept];
  state.activeTabIndex = 0;
  await saveTabs(ctx);
}

export function reopenClosedTab(ctx) {
  const { state } = ctx;
  const entry = state.closedTabs.shift();
  if (!entry) return;
  ctx.store(STORAGE_KEYS.closedTabs, state.closedTabs);
  startOpenTab(ctx, entry.url, entry.title);
}

// Selection by click or keyboard.
export function activateTab(ctx, index) {
  ctx.state.activeTabIndex = index;
  return syncChartVisibility(ctx);
}
