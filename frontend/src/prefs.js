// The records the page keeps in its web view's local storage, and the rules
// by which it reads them back. Stored values may come from an older build, a
// hand-edited profile or an import, so every reader accepts any shape and
// falls back rather than throws.

import { isRecord } from "./json_values.js";

export const STORAGE_KEYS = Object.freeze({
  prefs: "prefs",
  tabs: "tabs",
  pins: "pins",
  closedTabs: "closedTabs",
  clientId: "updateClientId",
});

export const THEMES = Object.freeze(["dark", "light", "system"]);
export const DEFAULT_SCALE = 100;
// The range the settings dialog offers. The engine's zoom refuses extreme
// factors, and a refused zoom drops the tab it was meant for, so a scale
// outside this range would leave no usable tab at all.
export const SCALE_MIN = 80;
export const SCALE_MAX = 150;
export const CLOSED_TABS_LIMIT = 10;

// The stored text parsed as JSON; a missing key, a stored null and a text
// that does not parse give the fallback. Any other value comes back as is.
export function readStored(storage, key, fallback) {
  let text;
  try {
    text = storage.getItem(key);
  } catch {
    return fallback;
  }
  if (text === null || text === undefined) return fallback;
  try {
    const value = JSON.parse(text);
    return value === null ? fallback : value;
  } catch {
    return fallback;
  }
}

// Stores a value as compact JSON. A full or refused storage loses this one
// write, which the console reports; the page itself goes on.
export function writeStored(storage, key, value, log = console) {
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch (error) {
    log.error(`Could not store ${key}:`, error);
  }
}

// Writes texts under several keys as one: the program's records take them
// in one change; in a plain storage that refuses one (a full storage), the
// keys written before it get back the texts they held (or go, when they held
// none) and the refusal is thrown, so that the storage holds all of the new
// texts or none.
export function writeAllStored(storage, entries) {
  if (typeof storage.setItems === "function") {
    storage.setItems(entries);
    return;
  }
  const earlier = entries.map(([key]) => [key, storage.getItem(key)]);
  let written = 0;
  try {
    for (const [key, text] of entries) {
      storage.setItem(key, text);
      written += 1;
    }
  } catch (error) {
    for (const [key, text] of earlier.slice(0, written).reverse()) {
      try {
        if (text === null) storage.removeItem(key);
        else storage.setItem(key, text);
      } catch {
        // Each text fitted before; nothing more can be done for one that
        // no longer does.
      }
    }
    throw error;
  }
}

// Preferences may be any JSON value; only a record's fields count.
function field(prefs, name) {
  return isRecord(prefs) ? prefs[name] : undefined;
}

// A theme the page does not know would reach every command and break every
// tab, so anything but the three choices reads as the default.
export function themeFromPrefs(prefs) {
  const theme = field(prefs, "theme");
  return THEMES.includes(theme) ? theme : "dark";
}

// The value converted to a number; anything outside the dialog's range
// (0, negatives, 1e308, 1e-300, not a number) reads as 100.
export function scaleFromPrefs(prefs) {
  const scale = Number(field(prefs, "scale"));
  return scale >= SCALE_MIN && scale <= SCALE_MAX ? scale : DEFAULT_SCALE;
}

// Only the boolean false starts the sidebar expanded.
export function sidebarExpandedFromPrefs(prefs) {
  return field(prefs, "collapsed") === false;
}

// Only the boolean false turns restoring off.
export function restoreFromPrefs(prefs) {
  return field(prefs, "restore") !== false;
}

// Only the boolean true keeps the window on top.
export function ontopFromPrefs(prefs) {
  return field(prefs, "ontop") === true;
}

export const hasTextUrl = (entry) => isRecord(entry) && typeof entry.url === "string";

// A tab never shows more than a few dozen characters, yet its title is
// rendered into the strip three times at every rebuild and kept in storage:
// a title of megabytes from a page, a hand-edited profile or an import froze
// the page for seconds. Titles are cut to this many UTF-16 units where they
// enter, with an ellipsis that shows the cut.
export const TITLE_MAX_LENGTH = 200;

export function boundedTitle(title) {
  if (typeof title !== "string" || title.length <= TITLE_MAX_LENGTH) return title;
  let end = TITLE_MAX_LENGTH - 1;
  // Never split a surrogate pair.
  const last = title.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${title.slice(0, end)}…`;
}

// An entry with its title bounded; other fields stay as they are.
const withBoundedTitle = (entry) =>
  typeof entry.title === "string" && entry.title.length > TITLE_MAX_LENGTH ? { ...entry, title: boundedTitle(entry.title) } : entry;

const listOf = (value) => (Array.isArray(value) ? value : []);

// Pins stored as a bare URL text are upgraded to a record titled with the
// text after the URL's last "/"; entries without a text url are dropped.
export function readPins(value) {
  return listOf(value)
    .map((entry) => (typeof entry === "string" ? { title: entry.slice(entry.lastIndexOf("/") + 1), url: entry } : entry))
    .filter(hasTextUrl)
    .map(withBoundedTitle);
}

// Not cut here: the next close cuts the list to its limit.
export function readClosedTabs(value) {
  return listOf(value).filter(hasTextUrl).map(withBoundedTitle);
}

// Start-up checks each tab again through openTab; this only keeps out what
// could not be a tab at all.
export function readTabs(value) {
  return listOf(value).filter(hasTextUrl).map(withBoundedTitle);
}

// The stored client identity, or a new one when there is none.
export function clientIdFrom(storage, randomUUID) {
  let stored = null;
  try {
    stored = storage.getItem(STORAGE_KEYS.clientId);
  } catch {
    stored = null;
  }
  return typeof stored === "string" && stored !== "" ? stored : randomUUID();
}
