// A shell page in jsdom, run from the page's source modules against a fake
// command bridge, for tests of the page's behaviour without the engine.

import { readFileSync } from "node:fs";
import { fakeBridge } from "./fake_bridge.mjs";
import { JSDOM } from "./support.mjs";
import { buildCatalogue } from "../../frontend/src/catalogue.js";
import { createRecordStore } from "../../frontend/src/record_store.js";
import { createShellContext } from "../../frontend/src/state.js";
import { exportConfig, importConfig } from "../../frontend/src/config_transfer.js";
import { startPage } from "../../frontend/src/startup.js";
import {
  activateTab,
  applyChartZoom,
  applyTheme,
  closeOtherTabs,
  closeTab,
  layoutChartViews,
  openTab,
  reopenClosedTab,
  saveTabs,
  syncChartVisibility,
} from "../../frontend/src/tabs.js";
import { installUpdate } from "../../frontend/src/update_panel.js";

import { STRIP_GAP_PX, TAB_PITCH_PX } from "../../frontend/src/tab_strip_scroll.js";

export const HOST = "charts.velmaro.example";
export const ORIGIN = `https://${HOST}`;
const MARKUP = readFileSync(new URL("../../frontend/index.html", import.meta.url), "utf8");
const CATALOGUE = JSON.parse(readFileSync(new URL("../../frontend/catalogue.json", import.meta.url), "utf8"));

// What the strip holds, in order: the title of each tab it has made, and for
// each spacer the number of tabs it stands for.
export function stripContents(doc) {
  return [...doc.getElementById("tabs").children].map((element) =>
    element.classList.contains("tab-spacer")
      ? (Number.parseFloat(element.style.width) + STRIP_GAP_PX) / TAB_PITCH_PX
      : element.querySelector(".tab-label").textContent,
  );
}

// How many tabs the strip shows, made or stood for by a spacer.
export const stripTabCount = (doc) => stripContents(doc).reduce((sum, entry) => sum + (typeof entry === "number" ? entry : 1), 0);

// Lets every pending promise chain and timer of zero delay run.
export async function settle(rounds = 30) {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setImmediate(resolve));
}

// The page's operations that tests call, each bound to one page's context.
export function boundOperations(ctx) {
  const operations = {
    activateTab, applyChartZoom, applyTheme, closeOtherTabs, closeTab, layoutChartViews, openTab, reopenClosedTab, saveTabs,
    syncChartVisibility, exportConfig, importConfig, installUpdate,
  };
  return Object.fromEntries(Object.entries(operations).map(([name, operation]) => [name, (...args) => operation(ctx, ...args)]));
}

let uuidCounter = 0;
export const testUuid = () => `00000000-0000-4000-8000-${String(++uuidCounter).padStart(12, "0")}`;

// The records the program holds once it has applied every store_records
// message that ran through the bridge (also those before a clear()), in
// order, a batch at a time.
export function recordsSent(bridge) {
  const records = {};
  const pieces = new Map();
  const messages = bridge.ran.filter(({ cmd }) => cmd === "store_records").map(({ args }) => args);
  for (const { batch, entries, done } of messages) {
    const texts = pieces.get(batch) ?? [];
    for (const [key, text, continues] of entries) {
      const last = texts.at(-1);
      if (last?.continues && last.key === key) Object.assign(last, { text: last.text + text, continues });
      else texts.push({ key, text, continues });
    }
    pieces.set(batch, texts);
    if (!done) continue;
    for (const { key, text } of texts) {
      if (text === null) delete records[key];
      else records[key] = text;
    }
    pieces.delete(batch);
  }
  return records;
}

// storage: initial local storage items (values are stored as given, so pass
// JSON text); records: the program's records put into the document (key to
// text), whose store then sends every change through the bridge;
// dark: what the colour-scheme query answers.
export function makePage({ storage = {}, records, bridge = fakeBridge(), dark = true, width = 1280, height = 800 } = {}) {
  const dom = new JSDOM(MARKUP, { url: "http://orvelle.localhost/index.html", pretendToBeVisual: true });
  const win = dom.window;
  for (const [key, value] of Object.entries(storage)) win.localStorage.setItem(key, value);
  Object.defineProperty(win, "innerWidth", { value: width, configurable: true, writable: true });
  Object.defineProperty(win, "innerHeight", { value: height, configurable: true, writable: true });
  const scheme = { matches: dark, listeners: [], addEventListener(type, fn) { this.listeners.push(fn); } };
  win.matchMedia = () => scheme;
  const logs = [];
  const log = {
    debug: (...args) => logs.push(["debug", ...args]),
    error: (...args) => logs.push(["error", ...args]),
  };
  let now = 1_000_000;
  const ctx = createShellContext({
    win,
    doc: win.document,
    storage: records === undefined ? win.localStorage
      : createRecordStore({ records, invoke: bridge.invoke, copy: win.localStorage, newBatchId: testUuid }),
    invoke: bridge.invoke,
    listen: bridge.listen,
    chartHost: HOST,
    chartOrigin: ORIGIN,
    randomUUID: testUuid,
    now: () => now,
    log,
  });
  ctx.catalogue = buildCatalogue(CATALOGUE, ORIGIN);
  return {
    dom, win, doc: win.document, ctx, bridge, logs, scheme,
    state: ctx.state,
    ops: boundOperations(ctx),
    advance(ms) { now += ms; },
    stored: (key) => JSON.parse(win.localStorage.getItem(key)),
    start: (extensions) => startPage(ctx, extensions),
    tabLabels: () => ctx.state.tabs.map((t) => t.label),
    tabTitles: () => ctx.state.tabs.map((t) => t.title),
    stripTitles: () => [...win.document.querySelectorAll("#tabs .tab-item")].map((e) => e.querySelector(".tab-label").textContent),
    activeStripTitle: () => win.document.querySelector("#tabs .tab-item.active .tab-label")?.textContent,
    key(init, target = win) {
      const event = new win.KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
      target.dispatchEvent(event);
      return event;
    },
    pointer(type, target, init = {}) {
      const event = new win.MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init });
      Object.defineProperty(event, "pointerId", { value: init.pointerId ?? 1 });
      target.dispatchEvent(event);
      return event;
    },
    click(target, init = {}) {
      const event = new win.MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
      target.dispatchEvent(event);
      return event;
    },
  };
}

// A page that has completed start-up, with the start-up calls forgotten;
// `extensions` join its load order (none by default).
export async function startedPage({ extensions, ...options } = {}) {
  const page = makePage(options);
  await page.start(extensions);
  await settle();
  page.bridge.clear();
  page.logs.length = 0;
  return page;
}

export const chartUrl = (path) => `${ORIGIN}/sennarix/${path}`;
export const storedTabs = (tabs) => JSON.stringify(tabs);

// A chart page of the site named after a title, in its light variant.
export const lightPage = (name) => `${ORIGIN}/sennarix/s/${name}/${name}_light.html`;

// A started page whose tabs are exactly these titles (opened on light pages
// named after them), with the given one active and the calls forgotten.
export async function pageWithTabs(titles, active = titles.length - 1, options = {}) {
  const page = await startedPage(options);
  const [first] = page.state.tabs;
  for (const title of titles) await page.ops.openTab(lightPage(title), title);
  await page.ops.closeTab(first.label);
  page.state.closedTabs.length = 0;
  page.state.activeTabIndex = active;
  await page.ops.syncChartVisibility();
  page.bridge.clear();
  page.logs.length = 0;
  return page;
}
