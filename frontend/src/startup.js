// What the page does when it loads, in order, and startShell, which restores
// the tabs. Every handler is in place before startShell begins, so input,
// resizes and colour-scheme changes act while tabs are still being restored.
// Only this module and the entry import the views (see page_events.js).
//
// Features built in modules of their own (settings dialog, export and
// import, update panel) join through `extensions`: objects with any of the
// hooks below, each called with the context at its place in the load order.
// The page's entry starts with all of them; a page started without one has
// none of its listeners and timers (the update panel's checks, above all).
//   listen(ctx)            the page's first bridge call (event listeners)
//   installSettings(ctx)   the Settings item, update button, dialog closing
//   startTimers(ctx)       timers that run for the page's life
//   installDialog(ctx)     the dialog's own controls
//   afterStartup(ctx)      once startShell has completed
// A hook may return a promise; only listen and afterStartup are awaited.

import { BRAND_ICON_PATH } from "./brand.js";
import { ontopFromPrefs, restoreFromPrefs, scaleFromPrefs, sidebarExpandedFromPrefs, themeFromPrefs } from "./prefs.js";
import { buildSidebar, installSidebarControls, installSidebarTooltip } from "./sidebar.js";
import { colourSchemeQuery, setSidebarExpanded, storeClientId } from "./state.js";
import { installTabStrip, installResizeFollowing, installShortcuts } from "./tab_strip.js";
import { applyTheme, layoutChartViews, openTab, openTabs } from "./tabs.js";
import { renderThemeState } from "./theme.js";
import { installWindowControls } from "./window_controls.js";

async function runHook(ctx, extensions, name) {
  for (const extension of extensions) {
    if (typeof extension[name] === "function") await extension[name](ctx);
  }
}

export async function startShell(ctx) {
  const { state } = ctx;
  setSidebarExpanded(ctx, sidebarExpandedFromPrefs(state.prefs));
  state.themeChoice = themeFromPrefs(state.prefs);
  state.chartScale = scaleFromPrefs(state.prefs);
  renderThemeState(ctx);
  try {
    await ctx.invoke("set_window_theme", { theme: ctx.effectiveTheme() });
  } catch {
    // The window keeps its background; the page goes on.
  }
  // A user who chose it expects the window on top again after a restart.
  if (ontopFromPrefs(state.prefs)) {
    await ctx.invoke("set_always_on_top", { enabled: true }).catch((error) => ctx.log.debug("Always on top:", error));
  }
  buildSidebar(ctx);
  const restoring = restoreFromPrefs(state.prefs) ? state.tabs : [];
  state.tabs = [];
  // Every stored tab is kept, in stored order; only the first ones get
  // their views now. A stored address that is no URL at all is skipped like
  // one off the chart host, so a broken profile still ends with a working
  // tab.
  await openTabs(ctx, restoring);
  if (state.tabs.length === 0) await openTab(ctx);
  await layoutChartViews(ctx);
}

// Runs the page's load sequence; resolves when start-up (and the hooks after
// it) have completed. A failure of start-up ends it at that step.
export async function startPage(ctx, extensions = []) {
  const { doc, win } = ctx;
  const icon = doc.getElementById("brandIcon");
  if (icon) icon.src = BRAND_ICON_PATH;
  storeClientId(ctx);

  installTabStrip(ctx);

  await runHook(ctx, extensions, "listen");
  installSidebarTooltip(ctx);
  installWindowControls(ctx);
  installSidebarControls(ctx);
  installResizeFollowing(ctx);
  installShortcuts(ctx);
  await runHook(ctx, extensions, "installSettings");
  await runHook(ctx, extensions, "startTimers");
  await runHook(ctx, extensions, "installDialog");

  colourSchemeQuery(win)?.addEventListener?.("change", () => {
    if (ctx.state.themeChoice !== "system") return;
    renderThemeState(ctx);
    applyTheme(ctx);
  });

  await startShell(ctx);
  await runHook(ctx, extensions, "afterStartup");
}
