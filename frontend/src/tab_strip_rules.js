// Pure rules of the tab strip: drag reorder, the context menu's place and
// the keyboard shortcuts.

import { SHORTCUTS } from "./shortcut_table.js";

// Moves the dragged tab before or after the target, both named by label and
// looked up now; the active tab stays active wherever it ends up. Returns
// null when there is nothing to move.
export function reorderTabs(tabs, draggedLabel, targetLabel, after, activeIndex) {
  const from = tabs.findIndex((tab) => tab.label === draggedLabel);
  const to = tabs.findIndex((tab) => tab.label === targetLabel);
  if (from < 0 || to < 0 || from === to) return null;
  const activeLabel = tabs[activeIndex]?.label;
  const next = [...tabs];
  const [dragged] = next.splice(from, 1);
  let position = after ? to + 1 : to;
  if (from < position) position -= 1;
  position = Math.min(Math.max(position, 0), next.length);
  next.splice(position, 0, dragged);
  const active = next.findIndex((tab) => tab.label === activeLabel);
  return { tabs: next, activeIndex: active < 0 ? 0 : active };
}

export const DRAG_THRESHOLD = 5;
export const CLICK_BLOCK_MS = 250;

// Keeps the menu 4 px from every edge; where it cannot, the left and top
// edges win.
export function menuPosition(x, y, width, height, innerWidth, innerHeight) {
  return {
    left: Math.max(4, Math.min(x, innerWidth - width - 4)),
    top: Math.max(4, Math.min(y, innerHeight - height - 4)),
  };
}

// The key a shortcut is read from. The engine reports some keys without a
// value (Shift+Tab comes as "Unidentified"); their physical key still says
// which key it was.
export function shortcutKey(key, code) {
  if (key !== "Unidentified" || typeof code !== "string") return key;
  if (code === "Tab" || code === "Escape" || /^F\d{1,2}$/.test(code)) return code;
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1].toLowerCase();
  const digit = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  return digit ? digit[1] : key;
}

// Whether a row of the shortcut table names this chord.
function chordMatches(row, key, mods, editable) {
  if (row.key.toLowerCase() !== String(key).toLowerCase()) return false;
  if (row.mods === "ctrl" && (!(mods.ctrl || mods.meta) || mods.alt || editable)) return false;
  return row.shift === undefined || row.shift === Boolean(mods.shift);
}

const CONDITIONS = {
  settingsOpen: (page) => page.settingsOpen,
  fullscreen: (page) => page.fullscreenActive,
};

// The Ctrl rows act on the tabs, which lie behind an open settings dialog,
// out of the keyboard's reach.
function rowApplies(row, page) {
  if (row.when) return CONDITIONS[row.when](page);
  return !(row.mods === "ctrl" && page.settingsOpen);
}

// What a key press does, as the first matching row of the shortcut table
// says. key: the event's key value; mods: {ctrl, meta, alt, shift};
// editable: the target takes text; page: {settingsOpen, fullscreenActive,
// tabCount, activeTabIndex}. Returns null, or {action, preventDefault} with
// action one of "closeSettings", "fullscreen" (with on), "newTab",
// "closeTab", "select" (with index), "reopen".
export function shortcutFor(key, mods, editable, page) {
  const row = SHORTCUTS.find((r) => chordMatches(r, key, mods, editable) && rowApplies(r, page));
  if (!row) return null;
  const preventDefault = row.mods === "ctrl";
  if (row.action === "fullscreen") return { action: row.action, on: row.on, preventDefault };
  if (row.action !== "select") return { action: row.action, preventDefault };
  const { tabCount, activeTabIndex } = page;
  if (row.step !== undefined) {
    const index = tabCount >= 2 ? (activeTabIndex + row.step + tabCount) % tabCount : activeTabIndex;
    return { action: "select", index, preventDefault };
  }
  // A number beyond the last tab does nothing, and leaves the key its default.
  return row.index < tabCount ? { action: "select", index: row.index, preventDefault } : null;
}
