// The window's shortcut table: the page acts on every row of it, and the
// native side's copy generated from it lists the same chords.

import { test } from "node:test";
import assert from "node:assert/strict";

import { SHORTCUTS } from "../../frontend/src/shortcut_table.js";
import { shortcutFor } from "../../frontend/src/tab_strip_rules.js";
import { windowShortcutsHeader } from "../../tools/window_shortcuts.mjs";

// The page's state each row needs, with every tab there is a number for.
const pageFor = (row) => ({
  settingsOpen: row.when === "settingsOpen",
  fullscreenActive: row.when === "fullscreen",
  tabCount: 9,
  activeTabIndex: 4,
});

test("the page acts on every row of the table with the row's action", () => {
  for (const row of SHORTCUTS) {
    const mods = { ctrl: row.mods === "ctrl", shift: row.shift === true };
    const decision = shortcutFor(row.shift ? row.key.toUpperCase() : row.key, mods, false, pageFor(row));
    const what = JSON.stringify(row);
    assert.ok(decision, what);
    assert.equal(decision.action, row.action, what);
    assert.equal(decision.preventDefault, row.mods === "ctrl", what);
    if (row.on !== undefined) assert.equal(decision.on, row.on, what);
    if (row.index !== undefined) assert.equal(decision.index, row.index, what);
    if (row.step !== undefined) assert.equal(decision.index, (4 + row.step + 9) % 9, what);
  }
});

test("the native side's table lists the page's rows in the page's order", () => {
  const header = windowShortcutsHeader(SHORTCUTS);
  const rows = [...header.matchAll(/^ {4}\{"([^"]+)", WindowShortcut::Mods::(\w+), WindowShortcut::Shift::(\w+), WindowShortcut::When::(\w+), (true|false)\},$/gm)]
    .map((m) => m.slice(1).join(" "));
  assert.equal(rows.length, SHORTCUTS.length);
  assert.deepEqual(rows.slice(0, 5), [
    "escape any either settings_open false",
    "escape any either fullscreen true",
    "f11 any either fullscreen true",
    "f11 any either always false",
    "t ctrl not_held always false",
  ]);
  assert.ok(rows.includes("tab ctrl held always false"));
  assert.ok(rows.includes("9 ctrl either always false"));

  // A row added to the table reaches the native side as it is.
  const added = windowShortcutsHeader([...SHORTCUTS, { key: "K", mods: "ctrl", shift: false, action: "newTab" }]);
  assert.match(added, /^ {4}\{"k", WindowShortcut::Mods::ctrl, WindowShortcut::Shift::not_held, WindowShortcut::When::always, false\},$/m);
});

test("a row the native side could not act on stops the build, saying which", () => {
  // [row, what the message says]
  const cases = [
    [{ key: "ArrowLeft", mods: "ctrl", action: "newTab" }, /cannot type the key "ArrowLeft"/],
    [{ key: "F13", mods: "any", action: "newTab" }, /cannot type the key "F13"/],
    [{ key: "t", mods: "alt", action: "newTab" }, /mods must be/],
    [{ key: "t", mods: "ctrl", shift: "yes", action: "newTab" }, /shift must be/],
    [{ key: "t", mods: "ctrl", when: "dialogOpen", action: "newTab" }, /when must be/],
    [{ key: "t", mods: "ctrl", action: "print" }, /unknown action/],
  ];
  for (const [row, message] of cases) {
    assert.throws(() => windowShortcutsHeader([...SHORTCUTS, row]), message, JSON.stringify(row));
  }
  assert.throws(() => windowShortcutsHeader([]), /empty/);
});
