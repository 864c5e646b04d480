// Tabs and their chart views. A tab is a record {url, label, title} in the
// tab list plus the native chart view of the same label; the page changes
// chart views only through commands, and per-tab commands of one operation
// go out together and are awaited together. What shows the list (the tab
// strip) hears of each change as "tabs-changed".

import { perPage } from "./per_page.js";
import { CLOSED_TABS_LIMIT, STORAGE_KEYS, boundedTitle, writeAllStored } from "./prefs.js";
import {
  chartRect as rectFor,
  defaultTitle,
  isChartSiteRoot,
  resolveChartVariant as resolveVariant,
  resolveOnChartSite,
} from "./urls.js";

// The most chart views a restore (start-up's, or an import's) makes of its
// own accord: those of the first tabs of the list, in order. A profile or
// file with thousands of tabs would otherwise make a view for each, and
// memory and start-up time would grow with every one. The other tabs stay in
// the list all the same (stored, exported, in the strip); each gets its view
// when it is first shown.
export const OPEN_TABS_LIMIT = 100;

// The most of those a restore has on their way at once. Each opening waits
// on the engine for several steps, so one at a time leaves it idle between
// them; with no bound, every view would lie shown over the active one until
// its answer came (a view is made shown, and hidden only once the page hears
// of it).
export const OPENINGS_IN_FLIGHT = 4;

// Tabs of the list whose chart view has not been asked for yet, and the
// openings under way. Keyed by the tab record itself, which stays the same
// object wherever the list moves it.
const views = perPage(() => ({ waiting: new WeakSet(), opening: new WeakMap() }));

// The tabs whose chart view exists or is on its way: the ones per-tab
// commands go to.
export function tabsWithViews(ctx) {
  const { waiting } = views(ctx);
  return ctx.state.tabs.filter((tab) => !waiting.has(tab));
}

// The fields a tab is stored and exported with.
export const tabRecords = (tabs) => tabs.map(({ url, label, title }) => ({ url, label, title }));

// Sends one command per tab, all at once; a failure is logged with the
// prefix at debug level and never stops the others.
function forEveryTab(ctx, tabs, send, prefix) {
  return Promise.all(
    tabs.map((tab) =>
      Promise.resolve()
        .then(() => send(tab))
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

// What each chart view was last told of its visibility, by label, so that a
// switch tells only the views that change. A view is made shown unless its
// opening asks otherwise, and nothing but set_chart_visible changes that (a
// reload after its engine's process ended, or the failed-load page, happen
// in the same view), so the record holds from a call until the view is
// closed or made again. A label without a record is told whatever it should
// be: a view on its way, or one whose last call failed (it may not exist
// yet, or may not have changed).
const toldVisible = perPage(() => new Map());

function setViewVisible(ctx, label, visible) {
  const told = toldVisible(ctx);
  const call = { visible };
  told.set(label, call);
  return ctx.invoke("set_chart_visible", { label, visible }).catch((error) => {
    // A later call, or a view made meanwhile, has its own say.
    if (told.get(label) === call) told.delete(label);
    throw error;
  });
}

// A view under this label is made as asked; a call told to the label before
// it existed may or may not have reached it, so nothing is known until the
// next call.
function openChart(ctx, args) {
  const told = toldVisible(ctx);
  told.delete(args.label);
  return ctx.invoke("open_chart", args).finally(() => told.delete(args.label));
}

// Closes the view of a label, if it has one; never fails.
export function closeChartView(ctx, label) {
  toldVisible(ctx).delete(label);
  return ctx.invoke("close_chart", { label }).catch(() => {});
}

function saveClosedTabs(ctx) {
  const { state } = ctx;
  state.closedTabs = state.closedTabs.slice(0, CLOSED_TABS_LIMIT);
  ctx.store(STORAGE_KEYS.closedTabs, state.closedTabs);
}

function storeTabList(ctx) {
  ctx.store(STORAGE_KEYS.tabs, tabRecords(ctx.state.tabs));
}

// A tab leaves the list and joins the closed tabs in one change: the
// program could end between two, and the next start would find the tab
// both open and closed.
function storeTabsWithClosedTabs(ctx) {
  const { state } = ctx;
  state.closedTabs = state.closedTabs.slice(0, CLOSED_TABS_LIMIT);
  const texts = [
    [STORAGE_KEYS.tabs, JSON.stringify(tabRecords(state.tabs))],
    [STORAGE_KEYS.closedTabs, JSON.stringify(state.closedTabs)],
  ];
  try {
    writeAllStored(ctx.storage, texts);
  } catch (error) {
    ctx.log.error(`Could not store ${STORAGE_KEYS.tabs} and ${STORAGE_KEYS.closedTabs}:`, error);
  }
}

export async function saveTabs(ctx) {
  storeTabList(ctx);
  ctx.emit("tabs-changed");
  await syncChartVisibility(ctx);
}

// The settings dialog and the tab menu lie over the viewport, where a
// chart view would cover them.
const chartViewsMayShow = (state) => !(state.settingsOpen || state.tabMenuOpen);

export async function syncChartVisibility(ctx) {
  const { state } = ctx;
  // A tab gets its view when it is first shown.
  const active = state.tabs[state.activeTabIndex];
  if (active && chartViewsMayShow(state) && (await openWaitingView(ctx, active))) storeTabList(ctx);
  const shown = chartViewsMayShow(state) ? state.tabs[state.activeTabIndex] : null;
  // A view still being made for a listed tab is left to its opening, which
  // hides it when it ends unless it is to be shown by then.
  const { opening } = views(ctx);
  const told = toldVisible(ctx);
  const changing = tabsWithViews(ctx).filter(
    (tab) => !opening.has(tab) && told.get(tab.label)?.visible !== (tab === shown),
  );
  await forEveryTab(ctx, changing, (tab) => setViewVisible(ctx, tab.label, tab === shown), "Chart visibility update:");
  ctx.emit("tabs-changed");
}

export async function layoutChartViews(ctx) {
  const { x, y, width, height } = chartRect(ctx);
  await forEveryTab(
    ctx,
    tabsWithViews(ctx),
    (tab) => ctx.invoke("set_chart_bounds", { label: tab.label, x, y, width, height }),
    "Chart bounds update:",
  );
}

export async function applyChartZoom(ctx) {
  const factor = ctx.state.chartScale / 100;
  await forEveryTab(ctx, tabsWithViews(ctx), (tab) => ctx.invoke("set_chart_zoom", { label: tab.label, factor }), "Chart zoom update:");
}

// The tab an address and caption stand for, with a new label, its address
// not yet moved to the theme's variant; null for an address off the chart
// site. Throws the parser's error for an address that is no URL at all.
function tabFor(ctx, url = `${ctx.chartOrigin}/`, title = "") {
  const resolved = resolveOnChartSite(url, ctx.chartOrigin, ctx.chartHost);
  if (!resolved) return null;
  return {
    url: resolved.href,
    label: `chart-${ctx.randomUUID()}`,
    title: boundedTitle(typeof title === "string" && title !== "" ? title : defaultTitle(resolved)),
  };
}

// The tab openTab(ctx, url, title) would add, its address resolved to the
// theme's variant.
async function makeTab(ctx, url, title) {
  const tab = tabFor(ctx, url, title);
  if (tab) tab.url = await resolveChartVariant(ctx, tab.url, ctx.effectiveTheme());
  return tab;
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
    await openChart(ctx, { ...rect, label: tab.label, url: tab.url, theme: ctx.effectiveTheme() });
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
  await closeChartView(ctx, tab.label);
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

// The tabs that stored or imported entries {url, title} stand for, in
// order; an entry without url stands for the site's start page. An entry
// off the chart site is left out silently, one that is no URL at all with a
// message. Nothing is asked of the engine here: a tab's address moves to
// the theme's variant when its view is made.
export function tabsFromEntries(ctx, entries) {
  const tabs = [];
  for (const entry of Array.isArray(entries) ? entries : []) {
    if (entry === null || typeof entry !== "object") continue;
    try {
      const tab = tabFor(ctx, entry.url, entry.title);
      if (tab) tabs.push(tab);
    } catch (error) {
      ctx.log.error("Could not open chart:", error);
    }
  }
  return tabs;
}

// The tab list becomes these tabs, none with a view yet, the last one
// active. Nothing is stored or sent here.
export function replaceTabs(ctx, tabs) {
  const { waiting } = views(ctx);
  for (const tab of tabs) waiting.add(tab);
  ctx.state.tabs = [...tabs];
  ctx.state.activeTabIndex = Math.max(0, tabs.length - 1);
}

// Makes the views of tabs just put in place by replaceTabs: first the
// active tab's, as it is the one shown, then those of the first
// OPEN_TABS_LIMIT in order, each hidden once made. Their open_chart calls go
// out in that order, each without waiting for the answer to the one before,
// at most OPENINGS_IN_FLIGHT at once. The list is whole from the start: the
// strip shows every tab at once, and whatever stores the list meanwhile (a
// tab closed, moved or opened) stores all of them with that change. The list
// is stored and drawn a few times in all, never once per tab, which would
// cost the square of the number of tabs; it is stored once the views are
// made, as until then storage holds the same tabs.
export async function openTabViews(ctx, tabs) {
  const { state } = ctx;
  const active = state.tabs[state.activeTabIndex];
  const first = active && tabs.includes(active) && chartViewsMayShow(state) ? [active] : [];
  const order = [...first, ...tabs.slice(0, OPEN_TABS_LIMIT)];
  const turns = sendsInOrder();
  const running = new Set();
  if (order.length === 0) ctx.emit("tabs-changed");
  for (const [index, tab] of order.entries()) {
    if (running.size >= OPENINGS_IN_FLIGHT) await Promise.race(running);
    const opening = openWaitingView(ctx, tab, turns);
    running.add(opening);
    opening.then(() => running.delete(opening));
    // The strip is drawn right after the first view has been asked for,
    // before the next is: the program makes that view meanwhile, and the
    // page shows both in the same frame as if drawn first.
    if (index === 0) {
      const strip = turns();
      strip.ready.then(() => {
        // A listener that fails must not hold every later opening.
        try {
          ctx.emit("tabs-changed");
        } catch (error) {
          ctx.log.error("Could not show the tabs:", error);
        } finally {
          strip.release();
        }
      });
    }
  }
  await Promise.all(running);
  // With the addresses moved to the theme's variants.
  storeTabList(ctx);
  await syncChartVisibility(ctx);
}

// Turns for sending in the order the turns were taken: each turn is ready
// once the one before it has been released, and a turn is released when its
// call has gone out (or its opening ended without one).
function sendsInOrder() {
  let last = Promise.resolve();
  return () => {
    const ready = last;
    let release;
    last = new Promise((resolve) => {
      release = resolve;
    });
    return { ready, release };
  };
}

// An opening that waits for nobody.
const ownTurn = () => ({ ready: Promise.resolve(), release: () => {} });

// Start-up's restore.
export async function openTabs(ctx, entries) {
  const tabs = tabsFromEntries(ctx, entries);
  replaceTabs(ctx, tabs);
  await openTabViews(ctx, tabs);
}

// Makes the view of a tab that has none yet; resolves once it exists or
// has failed, with true when its address moved to the theme's variant (the
// list is then due to be stored); never rejects. A second call while one is
// under way waits for the same. With turns, its open_chart goes out in the
// order of the turns.
function openWaitingView(ctx, tab, turns = ownTurn) {
  const own = views(ctx);
  if (!own.waiting.has(tab)) return own.opening.get(tab) ?? Promise.resolve(false);
  own.waiting.delete(tab);
  const opening = openViewOf(ctx, tab, turns()).finally(() => own.opening.delete(tab));
  own.opening.set(tab, opening);
  return opening;
}

async function openViewOf(ctx, tab, turn) {
  try {
    return await openViewInTurn(ctx, tab, turn);
  } catch (error) {
    ctx.log.error("Could not open chart:", error);
    return false;
  } finally {
    turn.release();
  }
}

async function openViewInTurn(ctx, tab, turn) {
  const { state, invoke } = ctx;
  // The tab may have been closed, or the whole list replaced by an import,
  // before its turn came or while it waited.
  const listed = () => state.tabs.includes(tab);
  if (!listed()) return false;
  const stored = tab.url;
  tab.url = await resolveChartVariant(ctx, stored, ctx.effectiveTheme());
  await turn.ready;
  if (!listed()) return false;
  const shown = () => listed() && state.tabs[state.activeTabIndex] === tab && chartViewsMayShow(state);
  // Only the tab on show is made shown: each other view, made shown, would
  // be drawn over it until its hiding came, and the drawing of many at once
  // is most of a restore's work.
  const visible = shown();
  let made = false;
  try {
    const opened = openChart(ctx, { ...chartRect(ctx), label: tab.label, url: tab.url, theme: ctx.effectiveTheme(), visible });
    turn.release();
    await opened;
    made = true;
    // Nothing else has told a view on its way (see syncChartVisibility).
    toldVisible(ctx).set(tab.label, { visible });
    await invoke("set_chart_zoom", { label: tab.label, factor: state.chartScale / 100 });
  } catch (error) {
    // A close meanwhile stopped the opening or closed the view: nothing
    // is left to do.
    if (listed()) await keepWithoutView(ctx, tab, made, error);
    return false;
  }
  // The tab may have been chosen, or left, while its view was on its way.
  const wanted = shown();
  if (wanted !== visible) updateVisibility(ctx, tab, wanted);
  return tab.url !== stored;
}

// A kept tab whose view could not be made stays in the list and in storage,
// and is tried again when it is next shown: the failure may be the
// program's own end (a window closed while views are being made fails every
// opening still to come), and dropping the tab would lose it for good.
async function keepWithoutView(ctx, tab, made, error) {
  // A view made before its zoom failed would lie over the page unzoomed.
  if (made) await closeChartView(ctx, tab.label);
  views(ctx).waiting.add(tab);
  ctx.log.error("Could not open chart:", error);
}

function updateVisibility(ctx, tab, visible) {
  setViewVisible(ctx, tab.label, visible).catch((error) => ctx.log.debug("Chart visibility update:", error));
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
  // A tab without a view moves to the theme's variant when its view is made.
  await forEveryTab(ctx, tabsWithViews(ctx), async (tab) => {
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
  const hadView = !views(ctx).waiting.has(state.tabs[index]);
  const [tab] = state.tabs.splice(index, 1);
  state.closedTabs.unshift({ url: tab.url, title: tab.title });
  if (index < state.activeTabIndex) {
    state.activeTabIndex -= 1;
  } else if (index === state.activeTabIndex) {
    state.activeTabIndex = Math.min(state.activeTabIndex, Math.max(0, state.tabs.length - 1));
  }
  storeTabsWithClosedTabs(ctx);
  if (hadView) await closeChartView(ctx, label);
  ctx.emit("tabs-changed");
  await syncChartVisibility(ctx);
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
  const { waiting } = views(ctx);
  for (const tab of [...state.tabs]) {
    if (tab === kept) continue;
    state.closedTabs.unshift({ url: tab.url, title: tab.title });
    if (!waiting.has(tab)) await closeChartView(ctx, tab.label);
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
