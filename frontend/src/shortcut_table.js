// The window's keyboard shortcuts, in the order they are tried: the first row
// whose chord and condition match a key press decides it. The shell page acts
// on them (shortcutFor in tab_strip_rules.js). They belong to the window, not
// to the web view with the keyboard focus, so the native side takes the same
// chords from a chart view and types them into the shell page; it reads them
// from a table that tools/window_shortcuts.mjs generates out of this one at
// build time. A row added here thus works wherever the focus is.
//
// key: the key's value, compared without regard to case (Shift+Tab is "Tab");
//   one letter, one digit, "Tab", "Escape" or a function key "F1" to "F12",
//   the keys the native side can type into the page.
// mods: "ctrl" needs Ctrl or Meta held, Alt not held, and a target that takes
//   no text; "any" looks at no modifier and no target.
// shift: true when Shift must be held, false when it must not; absent, either.
// when: "settingsOpen" or "fullscreen", the page's state the row needs;
//   absent, always. Only the page knows whether its dialog is open; the
//   native side knows the window's full-screen state.
// action: "closeSettings"; "fullscreen" with on; "newTab"; "closeTab";
//   "reopen"; "select" with index (only when that tab exists) or step (+1
//   the next tab, -1 the previous one, round the strip).
// Rows with mods "ctrl" stop the key's default action; the others do not.
// They act on the tabs and do nothing while the settings dialog is open (it
// hides every chart view, so the native side never meets them then).
const SELECT_BY_NUMBER = ["1", "2", "3", "4", "5", "6", "7", "8", "9"].map((key, index) => ({
  key,
  mods: "ctrl",
  action: "select",
  index,
}));

export const SHORTCUTS = [
  { key: "Escape", mods: "any", when: "settingsOpen", action: "closeSettings" },
  { key: "Escape", mods: "any", when: "fullscreen", action: "fullscreen", on: false },
  { key: "F11", mods: "any", when: "fullscreen", action: "fullscreen", on: false },
  { key: "F11", mods: "any", action: "fullscreen", on: true },
  { key: "t", mods: "ctrl", shift: false, action: "newTab" },
  { key: "t", mods: "ctrl", shift: true, action: "reopen" },
  { key: "w", mods: "ctrl", shift: false, action: "closeTab" },
  { key: "Tab", mods: "ctrl", shift: false, action: "select", step: 1 },
  { key: "Tab", mods: "ctrl", shift: true, action: "select", step: -1 },
  ...SELECT_BY_NUMBER,
];
