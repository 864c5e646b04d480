// The page's state for the life of the shell page, and the context every
// module of the page works through: the window and document, local storage,
// the command bridge and the change hook (page_events.js). A module's
// operations are its exported functions, which take the context first;
// callers import them by name, so that a missing one fails the build rather
// than doing nothing at run time.

import {
  STORAGE_KEYS,
  clientIdFrom,
  readClosedTabs,
  readPins,
  readStored,
  readTabs,
  scaleFromPrefs,
  sidebarExpandedFromPrefs,
  themeFromPrefs,
  writeStored,
} from "./prefs.js";
import { createPageEvents } from "./page_events.js";

// The state as the page sets it at load, before start-up, in this order.
export function loadPageState(storage, randomUUID) {
  const prefs = readStored(storage, STORAGE_KEYS.prefs, {});
  const state = {
    prefs,
    // Only start-up reads the stored tabs; it then rebuilds the list.
    tabs: readTabs(readStored(storage, STORAGE_KEYS.tabs, [])),
    pins: readPins(readStored(storage, STORAGE_KEYS.pins, [])),
    activeTabIndex: 0,
    chartScale: scaleFromPrefs(prefs),
    themeChoice: themeFromPrefs(prefs),
    sidebarExpanded: sidebarExpandedFromPrefs(prefs),
    fullscreenActive: false,
    settingsOpen: false,
    selectedSidebarKey: "category:all",
    closedTabs: readClosedTabs(readStored(storage, STORAGE_KEYS.closedTabs, [])),
    tabMenuOpen: false,
    tabDrag: null,
    tabClickBlockedUntil: 0,
    updatePanel: { available: null, busy: false, failed: false, message: "Not checked yet", progress: 0, heartbeats: 0 },
    clientId: clientIdFrom(storage, randomUUID),
    appSessionId: randomUUID(),
  };
  return state;
}

const DARK_SCHEME_QUERY = "(prefers-color-scheme: dark)";

// The theme every command receives: the choice, with "system" resolved
// through the operating system's colour scheme at this moment.
export function effectiveTheme(ctx) {
  const { themeChoice } = ctx.state;
  if (themeChoice !== "system") return themeChoice;
  return ctx.win.matchMedia?.(DARK_SCHEME_QUERY)?.matches ? "dark" : "light";
}

export function colourSchemeQuery(win) {
  return win.matchMedia?.(DARK_SCHEME_QUERY) ?? null;
}

// deps: win, doc, storage, invoke (command bridge: name and arguments to a
// promise that rejects with the bare error text), listen (framework events),
// chartHost, chartOrigin, randomUUID, now (ms since the epoch), log (console).
export function createShellContext(deps) {
  const ctx = {
    win: deps.win,
    doc: deps.doc,
    storage: deps.storage,
    invoke: deps.invoke,
    listen: deps.listen,
    chartHost: deps.chartHost,
    chartOrigin: deps.chartOrigin,
    randomUUID: deps.randomUUID ?? (() => deps.win.crypto.randomUUID()),
    now: deps.now ?? (() => Date.now()),
    log: deps.log ?? console,
  };
  const events = createPageEvents();
  ctx.on = events.on;
  ctx.emit = events.emit;
  ctx.state = loadPageState(ctx.storage, ctx.randomUUID);
  ctx.effectiveTheme = () => effectiveTheme(ctx);
  ctx.store = (key, value) => writeStored(ctx.storage, key, value, ctx.log);
  return ctx;
}

// The identity goes back under its key at every load, also when unchanged.
export function storeClientId(ctx) {
  try {
    ctx.storage.setItem(STORAGE_KEYS.clientId, ctx.state.clientId);
  } catch (error) {
    ctx.log.error(`Could not store ${STORAGE_KEYS.clientId}:`, error);
  }
}

// The body classes follow the flags.
export function setSidebarExpanded(ctx, expanded) {
  ctx.state.sidebarExpanded = expanded;
  ctx.doc.body.classList.toggle("expanded", expanded);
  ctx.emit("sidebar-changed");
}

export function setFullscreenFlag(ctx, on) {
  ctx.state.fullscreenActive = on;
  ctx.doc.body.classList.toggle("fullscreen", on);
  ctx.emit("fullscreen-changed");
}
