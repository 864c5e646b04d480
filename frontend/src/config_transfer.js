// Export and import of the user's configuration: the pins, the open tabs and
// the stored preferences, as one JSON file. An import reads and checks the
// whole file before it changes anything; once it applies, it replaces the
// pins and tabs and lays the file's preferences over the stored ones.

import {
  STORAGE_KEYS,
  boundedTitle,
  readPins,
  scaleFromPrefs,
  sidebarExpandedFromPrefs,
  ontopFromPrefs,
  themeFromPrefs,
} from "./prefs.js";
import { perPage } from "./per_page.js";
import { fillSettingsForm } from "./settings.js";
import { buildSidebar, filterSidebar } from "./sidebar.js";
import { setSidebarExpanded } from "./state.js";
import { applyChartZoom, layoutChartViews, openTab, openTabs } from "./tabs.js";
import { renderThemeState } from "./theme.js";
import { resolveOnChartSite } from "./urls.js";

export const CONFIG_FILE_NAME = "velmaro-config.json";
const CONFIG_MEDIA_TYPE = "application/json";
// The engine fetches the blob after the click returns; the address must
// outlive the start of that download.
export const OBJECT_URL_LIFETIME_MS = 60_000;

const isRecord = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

// The file's text: pins, tabs and the preferences as stored (never a preview
// of the open dialog), indented by two blanks.
export function exportText(state) {
  return JSON.stringify(
    {
      pins: state.pins,
      tabs: state.tabs.map(({ url, label, title }) => ({ url, label, title })),
      preferences: isRecord(state.prefs) ? state.prefs : {},
    },
    null,
    2,
  );
}

export const upgradePins = readPins;

// The tabs an imported list asks for, as {url, title} for openTab, in order.
// Entries that could never become a tab are left out here rather than
// stopping the import half-way: anything but a record, a url that is not a
// text, one that does not parse even against the chart site's root, and one
// off the chart site. A record without url stands for the site's start page.
export function importableTabs(value, chartOrigin, chartHost) {
  if (!Array.isArray(value)) return [];
  const tabs = [];
  for (const entry of value) {
    if (!isRecord(entry)) continue;
    const title = typeof entry.title === "string" ? boundedTitle(entry.title) : "";
    if (entry.url === undefined) {
      tabs.push({ url: undefined, title });
      continue;
    }
    if (typeof entry.url !== "string") continue;
    let resolved = null;
    try {
      resolved = resolveOnChartSite(entry.url, chartOrigin, chartHost);
    } catch {
      resolved = null;
    }
    if (resolved) tabs.push({ url: entry.url, title });
  }
  return tabs;
}

// Parses and checks a configuration file's text into what an import applies.
// Throws, before anything has changed, for a file that is not a JSON object.
export function readConfigFile(text, { storedPrefs, chartOrigin, chartHost }) {
  const config = JSON.parse(text.replace(/^\uFEFF/, ""));
  // A list passes as an object that has none of the fields.
  if (config === null || typeof config !== "object") throw new Error("Configuration must be a JSON object.");
  const preferences = isRecord(config.preferences) ? { ...(isRecord(storedPrefs) ? storedPrefs : {}), ...config.preferences } : null;
  const pins = upgradePins(Array.isArray(config.pins) ? config.pins : []);
  // What is applied must also be storable: a value nested too deeply for
  // the serialiser would otherwise live on in memory only, and be merged
  // into every later import. The serialiser's error fails the import here.
  JSON.stringify(pins);
  return {
    pins,
    tabs: importableTabs(config.tabs, chartOrigin, chartHost),
    preferences,
    preferencesText: preferences ? JSON.stringify(preferences) : null,
  };
}

export function downloadTextFile(ctx, text, fileName) {
  const { doc, win } = ctx;
  const blob = new win.Blob([text], { type: CONFIG_MEDIA_TYPE });
  const address = win.URL.createObjectURL(blob);
  const link = doc.createElement("a");
  link.href = address;
  link.download = fileName;
  link.click();
  win.setTimeout(() => win.URL.revokeObjectURL(address), OBJECT_URL_LIFETIME_MS);
}

export function exportConfig(ctx) {
  downloadTextFile(ctx, exportText(ctx.state), CONFIG_FILE_NAME);
}

async function applyImportedPrefs(ctx, prefs) {
  const { state } = ctx;
  state.prefs = prefs;
  state.themeChoice = themeFromPrefs(prefs);
  state.chartScale = scaleFromPrefs(prefs);
  setSidebarExpanded(ctx, sidebarExpandedFromPrefs(prefs));
  renderThemeState(ctx);
  fillSettingsForm(ctx);
  await ctx.invoke("set_always_on_top", { enabled: ontopFromPrefs(prefs) }).catch(() => {});
  await ctx.invoke("set_window_theme", { theme: ctx.effectiveTheme() }).catch(() => {});
}

async function applyImport(ctx, read) {
  const { state, doc } = ctx;
  // Stored first, so that a refused write (a full storage) fails the
  // import before anything has changed.
  if (read.preferencesText !== null) ctx.storage.setItem(STORAGE_KEYS.prefs, read.preferencesText);
  state.pins = read.pins;
  ctx.store(STORAGE_KEYS.pins, state.pins);

  for (const tab of state.tabs) await ctx.invoke("close_chart", { label: tab.label }).catch(() => {});
  state.tabs = [];
  state.activeTabIndex = 0;

  if (read.preferences) await applyImportedPrefs(ctx, read.preferences);

  buildSidebar(ctx);
  filterSidebar(ctx, doc.getElementById("filter")?.value ?? "");

  // A tab whose chart view fails is dropped; the rest still open.
  await openTabs(ctx, read.tabs);
  if (state.tabs.length === 0) await openTab(ctx);
  await applyChartZoom(ctx);
  await layoutChartViews(ctx);
}

// Two imports at once would close and open tabs over each other.
const transfer = perPage(() => ({ importing: false }));

export async function importConfig(ctx, event) {
  const own = transfer(ctx);
  const input = event?.target ?? ctx.doc.getElementById("fileImport");
  if (own.importing) return;
  own.importing = true;
  try {
    const file = input?.files?.[0];
    if (!file) throw new Error("no file was chosen");
    const read = readConfigFile(await file.text(), {
      storedPrefs: ctx.state.prefs,
      chartOrigin: ctx.chartOrigin,
      chartHost: ctx.chartHost,
    });
    await applyImport(ctx, read);
  } catch (error) {
    ctx.log.error("Invalid configuration file:", error);
  } finally {
    own.importing = false;
    if (input) input.value = "";
  }
}

export function installConfigTransfer(ctx) {
  const { doc } = ctx;
  doc.getElementById("export")?.addEventListener("click", () => exportConfig(ctx));
  doc.getElementById("import")?.addEventListener("click", () => doc.getElementById("fileImport")?.click());
  doc.getElementById("fileImport")?.addEventListener("change", (event) => importConfig(ctx, event));
}

// The buttons' place in the page's load order.
export const configTransferExtension = {
  installDialog: installConfigTransfer,
};
