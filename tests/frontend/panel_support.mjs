// A shell page for the settings, export/import and update tests: the page's
// markup in jsdom, its modules started in their load order against a fake
// command bridge, and a clock the test moves by hand.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after } from "node:test";
import { buildCatalogue } from "../../frontend/src/catalogue.js";
import { configTransferExtension } from "../../frontend/src/config_transfer.js";
import { settingsExtension } from "../../frontend/src/settings.js";
import { startPage } from "../../frontend/src/startup.js";
import { createShellContext } from "../../frontend/src/state.js";
import { updatePanelExtension } from "../../frontend/src/update_panel.js";
import { fakeBridge, nativeHandlers } from "./fake_bridge.mjs";
import { boundOperations } from "./page_support.mjs";
import { FRONTEND_DIR, JSDOM } from "./support.mjs";

export const CHART_HOST = "charts.velmaro.example";
export const CHART_ORIGIN = `https://${CHART_HOST}`;
const MARKUP = readFileSync(join(FRONTEND_DIR, "index.html"), "utf8");
const CATALOGUE = JSON.parse(readFileSync(join(FRONTEND_DIR, "catalogue.json"), "utf8"));

// Lets every pending promise reaction and mutation run.
export const settle = async (turns = 5) => {
  for (let i = 0; i < turns; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

// Timers that fire only when the test advances the clock.
export function fakeClock(win) {
  let now = 0;
  let nextId = 1;
  const timers = new Map();
  win.setTimeout = (fn, ms = 0) => {
    const id = nextId++;
    timers.set(id, { at: now + ms, fn, every: 0 });
    return id;
  };
  win.setInterval = (fn, ms) => {
    const id = nextId++;
    timers.set(id, { at: now + ms, fn, every: ms });
    return id;
  };
  win.clearTimeout = win.clearInterval = (id) => timers.delete(id);
  win.requestAnimationFrame = (fn) => win.setTimeout(fn, 16);
  return {
    get now() {
      return now;
    },
    pending: () => [...timers.values()].map(({ at, every }) => ({ at, every })),
    async advance(ms) {
      // Work the test has just started gets to set its timers first.
      await settle();
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        const [id, timer] = due;
        now = timer.at;
        if (timer.every) timer.at += timer.every;
        else timers.delete(id);
        timer.fn();
        await settle();
      }
      now = end;
      await settle();
    },
  };
}

// Distinct across pages too, as real random identities would be.
let uuid = 0;

const openDoms = [];
after(() => {
  for (const dom of openDoms) dom.window.close();
});

// A started page. `stored` fills local storage first; `handlers` adds to or
// replaces the native handlers. Nothing runs on a timer until the test moves
// `clock`.
export async function makePage({ stored = {}, handlers = {}, start = true, darkScheme = true } = {}) {
  const dom = new JSDOM(MARKUP, { url: "http://orvelle.localhost/index.html" });
  openDoms.push(dom);
  const { window } = dom;
  // The engine's Blob reads itself as text; jsdom's needs a reader for that.
  window.Blob.prototype.text ??= function text() {
    return new Promise((resolve, reject) => {
      const reader = new window.FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error);
      reader.readAsText(this);
    });
  };
  window.matchMedia = (query) => ({
    matches: darkScheme,
    media: query,
    addEventListener() {},
    removeEventListener() {},
  });
  for (const [key, value] of Object.entries(stored)) {
    window.localStorage.setItem(key, typeof value === "string" ? value : JSON.stringify(value));
  }
  const clock = fakeClock(window);
  const bridge = fakeBridge({ ...nativeHandlers(), ...handlers });
  const logs = [];
  const log = {
    error: (...args) => logs.push(["error", ...args]),
    debug: (...args) => logs.push(["debug", ...args]),
    warn: (...args) => logs.push(["warn", ...args]),
    info: (...args) => logs.push(["info", ...args]),
    log: (...args) => logs.push(["log", ...args]),
  };
  const ctx = createShellContext({
    win: window,
    doc: window.document,
    storage: window.localStorage,
    invoke: bridge.invoke,
    listen: bridge.listen,
    chartHost: CHART_HOST,
    chartOrigin: CHART_ORIGIN,
    randomUUID: () => `00000000-0000-4000-8000-${String(++uuid).padStart(12, "0")}`,
    log,
  });
  ctx.catalogue = buildCatalogue(CATALOGUE, CHART_ORIGIN);
  const page = {
    dom,
    window,
    document: window.document,
    ctx,
    state: ctx.state,
    ops: boundOperations(ctx),
    bridge,
    clock,
    logs,
    byId: (id) => window.document.getElementById(id),
    stored: (key) => {
      const text = window.localStorage.getItem(key);
      return text === null ? null : JSON.parse(text);
    },
    click: (id) => window.document.getElementById(id).click(),
  };
  if (start) {
    // Not awaited: the check after start-up may start an install that the
    // test keeps pending.
    page.started = startPage(ctx, [updatePanelExtension, settingsExtension, configTransferExtension]);
    await settle();
  }
  return page;
}

// Opens the dialog through the Settings item and lets its fade-in frame run.
export async function openDialog(page) {
  page.click("settings");
  await settle();
  await page.clock.advance(16);
}
