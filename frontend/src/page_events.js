// The page's change hook. Its modules import one way only: the views (tab
// strip, sidebar, settings dialog, export and import, update panel) import
// the tabs and the state, never the reverse, and no view imports another.
// So a module announces a change by name, and the views that show it, which
// it cannot import, subscribe when they are installed. Listeners run at
// once, inside the announcing call, in the order they subscribed: an
// announcement does just what a direct call in its place would.

// Each name the page knows, with who announces it.
export const PAGE_EVENTS = Object.freeze([
  // The tabs: the list, its order, the active tab or a title.
  "tabs-changed",
  // The state: the sidebar expanded or collapsed.
  "sidebar-changed",
  // The state: full screen began or ended.
  "fullscreen-changed",
  // The sidebar's pin button and remove buttons, and an import: the pins.
  "pins-changed",
  // An import: the stored preferences, which the open dialog shows.
  "prefs-replaced",
  // Not a change but a request: a key asks the settings dialog to close.
  "close-settings",
  // A dialog of the page (the settings dialog) has opened.
  "dialog-opened",
]);

// A name outside the list fails at once, where a misspelt one would
// otherwise reach no listener and nothing would say so.
export function createPageEvents(names = PAGE_EVENTS) {
  const listeners = new Map(names.map((name) => [name, []]));
  const listenersOf = (name) => {
    const list = listeners.get(name);
    if (!list) throw new Error(`the page has no event "${name}"`);
    return list;
  };
  return {
    on(name, listener) {
      listenersOf(name).push(listener);
    },
    emit(name) {
      for (const listener of [...listenersOf(name)]) listener();
    },
  };
}
