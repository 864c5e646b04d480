// Export and import of the user's configuration: the pins, the open tabs and
// the stored preferences, as one JSON file. An import reads and checks the
// whole file and stores all it brings before it changes anything else; then
// it replaces the pins and tabs and lays the file's preferences over the
// stored ones. A file that cannot be imported changes nothing, and the
// dialog says why.

import { isRecord } from "./json_values.js";
import {
  STORAGE_KEYS,
  boundedTitle,
  readPins,
  scaleFromPrefs,
  sidebarExpandedFromPrefs,
  ontopFromPrefs,
  themeFromPrefs,
  writeAllStored,
} from "./prefs.js";
import { perPage } from "./per_page.js";
import { setSidebarExpanded } from "./state.js";
import {
  applyChartZoom,
  closeChartView,
  layoutChartViews,
  openTab,
  openTabViews,
  replaceTabs,
  tabRecords,
  tabsFromEntries,
  tabsWithViews,
} from "./tabs.js";
import { renderThemeState } from "./theme.js";
import { resolveOnChartSite } from "./urls.js";

export const CONFIG_FILE_NAME = "velmaro-config.json";
const CONFIG_MEDIA_TYPE = "application/json";
// The engine fetches the blob after the click returns; the address must
// outlive the start of that download.
export const OBJECT_URL_LIFETIME_MS = 60_000;

// The file's text: pins, tabs and the preferences as stored (never a preview
// of the open dialog), indented by two blanks.
export function exportText(state) {
  return JSON.stringify(
    {
      pins: state.pins,
      tabs: tabRecords(state.tabs),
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

// What the dialog says when an import fails, before anything has changed.
export const IMPORT_FAILED = Object.freeze({
  prefix: "Import failed: ",
  suffix: " Nothing was changed.",
  noFile: "no file was chosen.",
  unreadable: "the file could not be read.",
  empty: "the file is empty.",
  notJson: "the file is not JSON.",
  notObject: "the file holds no configuration.",
  tooDeep: "the file holds values nested too deeply.",
  notStored: "the configuration could not be stored.",
});

// A failure of an import before anything changed: the dialog's reason and
// the error behind it, which the console gets.
class ImportRefused extends Error {
  constructor(reason, cause) {
    super(String(cause?.message ?? cause));
    this.reason = reason;
    this.cause = cause;
  }
}

function refusedAs(reason, step) {
  try {
    return step();
  } catch (error) {
    throw new ImportRefused(reason, error);
  }
}

// Parses and checks a configuration file's text into what an import applies.
// Throws, before anything has changed, for a file that is not a JSON object.
export function readConfigFile(text, { storedPrefs, chartOrigin, chartHost }) {
  const body = text.replace(/^\uFEFF/, "");
  const config = refusedAs(body.trim() === "" ? IMPORT_FAILED.empty : IMPORT_FAILED.notJson, () => JSON.parse(body));
  // A list passes as an object that has none of the fields.
  if (config === null || typeof config !== "object") {
    throw new ImportRefused(IMPORT_FAILED.notObject, new Error("Configuration must be a JSON object."));
  }
  // Any other file chosen by mistake (a package.json, a key spelt with bytes
  // that are no text) would otherwise replace the pins with none.
  if (!Array.isArray(config.pins) && !Array.isArray(config.tabs) && !isRecord(config.preferences)) {
    throw new ImportRefused(IMPORT_FAILED.notObject, new Error("The file holds none of pins, tabs and preferences."));
  }
  const preferences = isRecord(config.preferences) ? { ...(isRecord(storedPrefs) ? storedPrefs : {}), ...config.preferences } : null;
  const pins = upgradePins(Array.isArray(config.pins) ? config.pins : []);
  // What is applied must also be storable: a value nested too deeply for
  // the serialiser would otherwise live on in memory only, and be merged
  // into every later import. The serialiser's error fails the import here.
  return refusedAs(IMPORT_FAILED.tooDeep, () => ({
    pins,
    pinsText: JSON.stringify(pins),
    tabs: importableTabs(config.tabs, chartOrigin, chartHost),
    preferences,
    preferencesText: preferences ? JSON.stringify(preferences) : null,
  }));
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

// Everything the import brings is stored in one step before anything else
// changes: when the storage refuses a part, what was stored before stays,
// and so does the page's state, which thus matches what is stored.
function storeImport(ctx, read, tabs) {
  const entries = [
    [STORAGE_KEYS.pins, read.pinsText],
    [STORAGE_KEYS.tabs, JSON.stringify(tabRecords(tabs))],
  ];
  if (read.preferencesText !== null) entries.unshift([STORAGE_KEYS.prefs, read.preferencesText]);
  refusedAs(IMPORT_FAILED.notStored, () => writeAllStored(ctx.storage, entries));
}

function takeImportedPrefs(ctx, prefs) {
  const { state } = ctx;
  state.prefs = prefs;
  state.themeChoice = themeFromPrefs(prefs);
  state.chartScale = scaleFromPrefs(prefs);
  setSidebarExpanded(ctx, sidebarExpandedFromPrefs(prefs));
  renderThemeState(ctx);
  ctx.emit("prefs-replaced");
}

async function applyImport(ctx, read) {
  const { state } = ctx;
  // The file's tabs, or the default tab when it has none.
  const tabs = tabsFromEntries(ctx, read.tabs.length > 0 ? read.tabs : [{}]);
  storeImport(ctx, read, tabs);

  const replaced = tabsWithViews(ctx);
  state.pins = read.pins;
  if (read.preferences) takeImportedPrefs(ctx, read.preferences);
  replaceTabs(ctx, tabs);

  for (const tab of replaced) await closeChartView(ctx, tab.label);
  if (read.preferences) {
    await ctx.invoke("set_always_on_top", { enabled: ontopFromPrefs(read.preferences) }).catch(() => {});
    await ctx.invoke("set_window_theme", { theme: ctx.effectiveTheme() }).catch(() => {});
  }

  ctx.emit("pins-changed");

  // A tab whose chart view fails stays, without a view; the rest still open.
  await openTabViews(ctx, tabs);
  if (state.tabs.length === 0) await openTab(ctx);
  await applyChartZoom(ctx);
  await layoutChartViews(ctx);
}

function showImportFailure(ctx, reason) {
  const status = ctx.doc.getElementById("importStatus");
  if (!status) return;
  status.textContent = reason ? `${IMPORT_FAILED.prefix}${reason}${IMPORT_FAILED.suffix}` : "";
  status.hidden = !reason;
}

// Two imports at once would close and open tabs over each other.
const transfer = perPage(() => ({ importing: false }));

async function readChosenFile(ctx, input) {
  const file = input?.files?.[0];
  if (!file) throw new ImportRefused(IMPORT_FAILED.noFile, new Error("no file was chosen"));
  let text;
  try {
    text = await file.text();
  } catch (error) {
    throw new ImportRefused(IMPORT_FAILED.unreadable, error);
  }
  return readConfigFile(text, { storedPrefs: ctx.state.prefs, chartOrigin: ctx.chartOrigin, chartHost: ctx.chartHost });
}

export async function importConfig(ctx, event) {
  const own = transfer(ctx);
  const input = event?.target ?? ctx.doc.getElementById("fileImport");
  if (own.importing) return;
  own.importing = true;
  showImportFailure(ctx, null);
  try {
    await applyImport(ctx, await readChosenFile(ctx, input));
  } catch (error) {
    const refused = error instanceof ImportRefused;
    ctx.log.error("Invalid configuration file:", refused ? error.cause : error);
    if (refused) showImportFailure(ctx, error.reason);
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
