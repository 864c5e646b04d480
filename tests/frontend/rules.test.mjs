// The page's pure rules, without a DOM: stored preferences and lists, chart
// addresses, the chart rectangle, the tab strip's and the sidebar's rules.

import assert from "node:assert/strict";
import { test } from "node:test";
import {
  TITLE_MAX_LENGTH,
  boundedTitle,
  clientIdFrom,
  readClosedTabs,
  readPins,
  readStored,
  readTabs,
  ontopFromPrefs,
  restoreFromPrefs,
  scaleFromPrefs,
  sidebarExpandedFromPrefs,
  themeFromPrefs,
  writeAllStored,
  writeStored,
} from "../../frontend/src/prefs.js";
import {
  chartRect,
  defaultTitle,
  isChartSiteRoot,
  resolveChartVariant,
  resolveOnChartSite,
  themedChartUrl,
} from "../../frontend/src/urls.js";
import { menuPosition, reorderTabs, shortcutFor, shortcutKey } from "../../frontend/src/tab_strip_rules.js";
import { filterCategory, tooltipPosition } from "../../frontend/src/sidebar_rules.js";

const HOST = "charts.velmaro.example";
const ORIGIN = `https://${HOST}`;

function memoryStorage(items = {}) {
  const map = new Map(Object.entries(items));
  return {
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, String(value)),
    removeItem: (key) => map.delete(key),
    map,
  };
}

test("stored values parse as JSON; missing, null and broken texts give the fallback", () => {
  const storage = memoryStorage({ a: '{"x":1}', b: "null", c: "{not json", d: '"text"', e: "0", f: "[1]" });
  const fallback = { fallback: true };
  const cases = [["a", { x: 1 }], ["b", fallback], ["c", fallback], ["d", "text"], ["e", 0], ["f", [1]], ["missing", fallback]];
  for (const [key, expected] of cases) assert.deepEqual(readStored(storage, key, fallback), expected, key);
  const throwing = { getItem() { throw new Error("denied"); } };
  assert.equal(readStored(throwing, "a", fallback), fallback);
});

test("a refused write is logged, not thrown", () => {
  const logged = [];
  writeStored({ setItem() { throw new Error("quota"); } }, "tabs", [], { error: (...args) => logged.push(args) });
  assert.equal(logged[0][0], "Could not store tabs:");
  const storage = memoryStorage();
  writeStored(storage, "pins", [{ title: "a", url: "b" }]);
  assert.equal(storage.map.get("pins"), '[{"title":"a","url":"b"}]');
});

test("several texts are stored all or none: a refused one puts back what the others held", () => {
  const before = { prefs: '{"theme":"dark"}', pins: "[]" };
  const entries = [["prefs", '{"theme":"light"}'], ["pins", '[{"url":"u"}]'], ["tabs", '[{"url":"t"}]']];
  // [the key the storage refuses, or none]
  for (const refused of [null, "prefs", "pins", "tabs"]) {
    const storage = memoryStorage(before);
    const setItem = storage.setItem;
    storage.setItem = (key, value) => {
      if (key === refused && value !== before[key]) throw new Error("quota exceeded");
      setItem(key, value);
    };
    const name = `refused: ${refused}`;
    if (refused) {
      assert.throws(() => writeAllStored(storage, entries), /quota/, name);
      assert.deepEqual(Object.fromEntries(storage.map), before, name);
    } else {
      writeAllStored(storage, entries);
      assert.deepEqual(Object.fromEntries(storage.map), Object.fromEntries(entries), name);
    }
  }
});

test("preferences read by their rules, with values that would break every tab read as defaults", () => {
  // [stored record, theme, scale, sidebar expanded, restore, ontop]
  const cases = [
    [{}, "dark", 100, false, true, false],
    [undefined, "dark", 100, false, true, false],
    ["not a record", "dark", 100, false, true, false],
    [[1, 2], "dark", 100, false, true, false],
    [{ theme: "" }, "dark", 100, false, true, false],
    [{ theme: "light", scale: 125, collapsed: false, restore: false, ontop: true }, "light", 125, true, false, true],
    [{ theme: "system", scale: "125" }, "system", 125, false, true, false],
    [{ theme: "sepia" }, "dark", 100, false, true, false],
    [{ theme: "Light" }, "dark", 100, false, true, false],
    [{ theme: 7 }, "dark", 100, false, true, false],
    [{ scale: 0 }, "dark", 100, false, true, false],
    [{ scale: "big" }, "dark", 100, false, true, false],
    [{ scale: -50 }, "dark", 100, false, true, false],
    [{ scale: "Infinity" }, "dark", 100, false, true, false],
    [{ scale: null }, "dark", 100, false, true, false],
    // Outside the dialog's 80 to 150 the engine's zoom would refuse or
    // break every tab.
    [{ scale: 200 }, "dark", 100, false, true, false],
    [{ scale: 12.5 }, "dark", 100, false, true, false],
    [{ scale: 1e308 }, "dark", 100, false, true, false],
    [{ scale: 1e-300 }, "dark", 100, false, true, false],
    [{ scale: "1e308" }, "dark", 100, false, true, false],
    [{ scale: 79.9 }, "dark", 100, false, true, false],
    [{ scale: 150.1 }, "dark", 100, false, true, false],
    [{ scale: 80 }, "dark", 80, false, true, false],
    [{ scale: 150 }, "dark", 150, false, true, false],
    [{ scale: 112.5 }, "dark", 112.5, false, true, false],
    [{ collapsed: "false", restore: 0, ontop: "true" }, "dark", 100, false, true, false],
    [{ collapsed: true, restore: null, ontop: 1 }, "dark", 100, false, true, false],
  ];
  for (const [prefs, theme, scale, expanded, restore, ontop] of cases) {
    const name = JSON.stringify(prefs);
    assert.equal(themeFromPrefs(prefs), theme, name);
    assert.equal(scaleFromPrefs(prefs), scale, name);
    assert.equal(sidebarExpandedFromPrefs(prefs), expanded, name);
    assert.equal(restoreFromPrefs(prefs), restore, name);
    assert.equal(ontopFromPrefs(prefs), ontop, name);
  }
});

test("stored lists that are not lists read as empty; entries without a text url are skipped", () => {
  const good = { url: "https://h/a_light.html", title: "A", extra: 1 };
  for (const value of [null, undefined, {}, "tabs", 5, { url: "x" }]) {
    assert.deepEqual(readTabs(value), [], JSON.stringify(value));
    assert.deepEqual(readPins(value), [], JSON.stringify(value));
    assert.deepEqual(readClosedTabs(value), [], JSON.stringify(value));
  }
  const mixed = [good, null, 3, "https://h/b.html", [], { title: "only" }, { url: 5 }, { url: "" }];
  assert.deepEqual(readTabs(mixed), [good, { url: "" }]);
  assert.deepEqual(readClosedTabs(mixed), [good, { url: "" }]);
});

test("pins stored as URL texts are upgraded; records keep their fields", () => {
  const stored = ["https://h/s/b_light.html", { title: "T", url: "https://h/t.html", note: 1 }, { title: "only" }, null, "plain", "https://h/dir/"];
  assert.deepEqual(readPins(stored), [
    { title: "b_light.html", url: "https://h/s/b_light.html" },
    { title: "T", url: "https://h/t.html", note: 1 },
    { title: "plain", url: "plain" },
    { title: "", url: "https://h/dir/" },
  ]);
});

test("titles are cut to a bounded length with an ellipsis, never inside a surrogate pair", () => {
  const max = TITLE_MAX_LENGTH;
  const cut = (text) => `${text}…`;
  const cases = [
    ["", ""],
    ["Mayer Multiple", "Mayer Multiple"],
    ["a".repeat(max), "a".repeat(max)],
    ["a".repeat(max + 1), cut("a".repeat(max - 1))],
    ["b".repeat(5 * 1024 * 1024), cut("b".repeat(max - 1))],
    // A pair that would be split at the cut goes whole.
    [`${"c".repeat(max - 2)}😀${"d".repeat(10)}`, cut("c".repeat(max - 2))],
    [`${"c".repeat(max - 3)}😀${"d".repeat(10)}`, cut(`${"c".repeat(max - 3)}😀`)],
    [undefined, undefined],
    [5, 5],
  ];
  for (const [title, expected] of cases) {
    const bounded = boundedTitle(title);
    assert.equal(bounded, expected, String(title).slice(0, 20));
    if (typeof bounded === "string") assert.ok(bounded.length <= max);
  }
});

test("stored tabs, closed tabs and pins come back with bounded titles and their other fields", () => {
  const long = "L".repeat(1024 * 1024);
  const entry = { url: "https://h/a.html", title: long, label: "chart-x", note: 1 };
  const expected = { ...entry, title: boundedTitle(long) };
  assert.deepEqual(readTabs([entry]), [expected]);
  assert.deepEqual(readClosedTabs([entry]), [expected]);
  assert.deepEqual(readPins([entry]), [expected]);
  assert.deepEqual(readPins([`https://h/${long}`]), [{ url: `https://h/${long}`, title: boundedTitle(long) }]);
});

test("the client identity is the stored one, or a new one when missing or empty", () => {
  const uuid = () => "new-id";
  assert.equal(clientIdFrom(memoryStorage({ updateClientId: "kept" }), uuid), "kept");
  assert.equal(clientIdFrom(memoryStorage({ updateClientId: "" }), uuid), "new-id");
  assert.equal(clientIdFrom(memoryStorage(), uuid), "new-id");
});

test("themedChartUrl rewrites the first variant suffix before a query, a fragment or the end", () => {
  const cases = [
    ["https://h/a/b_light.html", "dark", "https://h/a/b_dark.html"],
    ["https://h/a/b_dark.html", "light", "https://h/a/b_light.html"],
    ["https://h/a/b_LIGHT.HTML", "dark", "https://h/a/b_dark.html"],
    ["https://h/a/b_Dark.html", "dark", "https://h/a/b_dark.html"],
    ["https://h/a/b_light.html?x=1", "dark", "https://h/a/b_dark.html?x=1"],
    ["https://h/a/b_light.html#top", "dark", "https://h/a/b_dark.html#top"],
    ["https://h/a_light.html/b_light.html", "dark", "https://h/a_light.html/b_dark.html"],
    ["https://h/x_light.html?next=y_light.html", "dark", "https://h/x_dark.html?next=y_light.html"],
    ["https://h/a/b_light.htmlx", "dark", "https://h/a/b_light.htmlx"],
    ["https://h/a/b.html", "dark", "https://h/a/b.html"],
    ["https://h/", "light", "https://h/"],
    // The theme is text, never a replacement pattern.
    ["https://h/b_light.html", "$&$'", "https://h/b_$&$'.html"],
  ];
  for (const [url, theme, expected] of cases) assert.equal(themedChartUrl(url, theme), expected, `${url} ${theme}`);
});

test("only a dark page becoming light is probed; a denied or failed probe keeps the dark page", async () => {
  const dark = "https://h/a/b_dark.html";
  const light = "https://h/a/b_light.html";
  // [url, theme, probe answer ("throw" rejects), expected, probed]
  const cases = [
    [dark, "light", true, light, true],
    [dark, "light", false, dark, true],
    [dark, "light", "throw", dark, true],
    [dark, "light", "yes", dark, true],
    [light, "dark", false, dark, false],
    [light, "light", false, light, false],
    ["https://h/a/b_DARK.html", "dark", false, "https://h/a/b_dark.html", false],
    ["https://h/", "light", false, "https://h/", false],
    ["http://h/a/b_dark.html", "light", "throw", "http://h/a/b_dark.html", true],
  ];
  for (const [url, theme, answer, expected, probed] of cases) {
    const asked = [];
    const probe = async (candidate) => {
      asked.push(candidate);
      if (answer === "throw") throw "chart URL must use the h HTTPS host";
      return answer;
    };
    assert.equal(await resolveChartVariant(url, theme, probe), expected, `${url} ${theme}`);
    assert.deepEqual(asked, probed ? [themedChartUrl(url, theme)] : [], `${url} ${theme} probe`);
  }
});

test("addresses are resolved against the chart site's root and refused off its host", () => {
  const ok = (url) => resolveOnChartSite(url, ORIGIN, HOST)?.href ?? null;
  assert.equal(ok("sennarix/pricing/p/p_light.html"), `${ORIGIN}/sennarix/pricing/p/p_light.html`);
  assert.equal(ok("/x.html"), `${ORIGIN}/x.html`);
  assert.equal(ok(`http://${HOST}/x.html`), `http://${HOST}/x.html`);
  assert.equal(ok(`https://${HOST}:8443/x.html`), `https://${HOST}:8443/x.html`);
  for (const refused of ["https://elsewhere.example/x.html", `ftp://${HOST}/x`, "javascript:alert(1)", `https://${HOST}.evil/x`, "data:text/html,x"]) {
    assert.equal(ok(refused), null, refused);
  }
  assert.throws(() => resolveOnChartSite("https://", ORIGIN, HOST), TypeError);
  assert.throws(() => resolveOnChartSite("http://a b/", ORIGIN, HOST), TypeError);
});

test("default titles come from the path's last segment", () => {
  const cases = [
    [`${ORIGIN}/`, "All Charts"],
    [`${ORIGIN}/sennarix/pricing/pricing_mayermultiple/pricing_mayermultiple_light.html`, "pricing mayermultiple light"],
    [`${ORIGIN}/a/My%20Chart-2.HTML`, "My Chart 2"],
    [`${ORIGIN}/a/bad%E0%A4%A.html`, "bad%E0%A4%A"],
    [`${ORIGIN}/a/dir/`, ""],
    [`${ORIGIN}/a/page.html?x=1#y`, "page"],
  ];
  for (const [url, expected] of cases) assert.equal(defaultTitle(new URL(url)), expected, url);
});

test("the chart site's root is / or /index.html on the chart host, whatever the scheme, query or fragment", () => {
  const cases = [
    [`${ORIGIN}/`, true], [`http://${HOST}/index.html?x#y`, true], [`${ORIGIN}/index.htm`, false],
    [`${ORIGIN}/a/`, false], ["https://other.example/", false], ["not a url", false],
  ];
  for (const [url, expected] of cases) assert.equal(isChartSiteRoot(url, HOST), expected, url);
});

test("the chart rectangle: sidebar insets, full screen, at least 1 x 1", () => {
  const cases = [
    [{ fullscreen: false, sidebarExpanded: false, innerWidth: 1280, innerHeight: 800 }, { x: 48, y: 32, width: 1232, height: 768 }],
    [{ fullscreen: false, sidebarExpanded: true, innerWidth: 1280, innerHeight: 800 }, { x: 220, y: 32, width: 1060, height: 768 }],
    [{ fullscreen: true, sidebarExpanded: true, innerWidth: 1280, innerHeight: 800 }, { x: 0, y: 0, width: 1280, height: 800 }],
    [{ fullscreen: false, sidebarExpanded: true, innerWidth: 200, innerHeight: 20 }, { x: 220, y: 32, width: 1, height: 1 }],
  ];
  for (const [input, expected] of cases) assert.deepEqual(chartRect(input), expected, JSON.stringify(input));
});

test("drag reorder moves the dragged tab before or after its target and keeps the active tab active", () => {
  const tabs = ["A", "B", "C", "D"].map((label) => ({ label }));
  const order = (result) => result && result.tabs.map((t) => t.label).join("");
  // [dragged, target, after, active index, order, active label]
  const cases = [
    ["A", "C", true, 0, "BCAD", "A"],
    ["D", "B", false, 0, "ADBC", "A"],
    ["B", "C", false, 1, "ABCD", "B"],
    ["A", "D", true, 2, "BCDA", "C"],
    ["D", "A", false, 3, "DABC", "D"],
    ["C", "A", false, 1, "CABD", "B"],
  ];
  for (const [dragged, target, after, active, expected, activeLabel] of cases) {
    const result = reorderTabs(tabs, dragged, target, after, active);
    assert.equal(order(result), expected, `${dragged}->${target}`);
    assert.equal(result.tabs[result.activeIndex].label, activeLabel, `${dragged}->${target} active`);
  }
  for (const [dragged, target] of [["A", "A"], ["A", null], ["gone", "B"], ["A", "gone"]]) {
    assert.equal(reorderTabs(tabs, dragged, target, false, 0), null, `${dragged}->${target}`);
  }
});

test("the context menu keeps 4 px from the edges, the left and top edges winning", () => {
  const cases = [
    [[100, 100, 164, 150, 1280, 800], { left: 100, top: 100 }],
    [[1279, 799, 164, 150, 1280, 800], { left: 1112, top: 646 }],
    [[0, 0, 164, 150, 1280, 800], { left: 4, top: 4 }],
    [[50, 50, 400, 300, 300, 200], { left: 4, top: 4 }],
  ];
  for (const [args, expected] of cases) assert.deepEqual(menuPosition(...args), expected, args.join(","));
});

test("keyboard shortcuts: what each key does and whether its default is prevented", () => {
  const page = { settingsOpen: false, fullscreenActive: false, tabCount: 4, activeTabIndex: 3 };
  const ctrl = { ctrl: true }, meta = { meta: true }, none = {};
  // [key, modifiers, editable target, page changes, expected]
  const cases = [
    ["t", ctrl, false, {}, { action: "newTab", preventDefault: true }],
    ["t", meta, false, {}, { action: "newTab", preventDefault: true }],
    ["T", { ctrl: true, shift: true }, false, {}, { action: "reopen", preventDefault: true }],
    ["t", { ctrl: true, alt: true }, false, {}, null],
    ["t", ctrl, true, {}, null],
    ["t", none, false, {}, null],
    ["w", ctrl, false, {}, { action: "closeTab", preventDefault: true }],
    ["W", { ctrl: true, shift: true }, false, {}, null],
    ["Tab", ctrl, false, {}, { action: "select", index: 0, preventDefault: true }],
    ["Tab", { ctrl: true, shift: true }, false, { activeTabIndex: 0 }, { action: "select", index: 3, preventDefault: true }],
    ["Tab", ctrl, false, { tabCount: 1, activeTabIndex: 0 }, { action: "select", index: 0, preventDefault: true }],
    ["1", ctrl, false, {}, { action: "select", index: 0, preventDefault: true }],
    ["4", ctrl, false, {}, { action: "select", index: 3, preventDefault: true }],
    ["9", ctrl, false, {}, null],
    ["F11", none, false, {}, { action: "fullscreen", on: true, preventDefault: false }],
    ["F11", none, true, {}, { action: "fullscreen", on: true, preventDefault: false }],
    ["F11", none, false, { fullscreenActive: true }, { action: "fullscreen", on: false, preventDefault: false }],
    ["Escape", none, false, { fullscreenActive: true }, { action: "fullscreen", on: false, preventDefault: false }],
    ["Escape", none, false, { fullscreenActive: true, settingsOpen: true }, { action: "closeSettings", preventDefault: false }],
    ["Escape", none, false, {}, null],
    ["x", ctrl, false, {}, null],
    // The tabs lie behind an open settings dialog.
    ["w", ctrl, false, { settingsOpen: true }, null],
    ["t", ctrl, false, { settingsOpen: true }, null],
    ["T", { ctrl: true, shift: true }, false, { settingsOpen: true }, null],
    ["Tab", ctrl, false, { settingsOpen: true }, null],
    ["1", ctrl, false, { settingsOpen: true }, null],
    ["F11", none, false, { settingsOpen: true }, { action: "fullscreen", on: true, preventDefault: false }],
  ];
  for (const [key, mods, editable, changes, expected] of cases) {
    assert.deepEqual(shortcutFor(key, mods, editable, { ...page, ...changes }), expected, `${key} ${JSON.stringify(mods)} ${JSON.stringify(changes)}`);
  }
});

test("a key without a value is read from its physical key", () => {
  // [key, code, the key the shortcuts read]
  const cases = [
    ["Unidentified", "Tab", "Tab"],
    ["Unidentified", "KeyT", "t"],
    ["Unidentified", "Digit3", "3"],
    ["Unidentified", "Numpad7", "7"],
    ["Unidentified", "F11", "F11"],
    ["Unidentified", "Escape", "Escape"],
    ["Unidentified", "ShiftLeft", "Unidentified"],
    ["Unidentified", undefined, "Unidentified"],
    ["Tab", "Tab", "Tab"],
    ["z", "KeyY", "z"],
    ["T", "KeyT", "T"],
  ];
  for (const [key, code, expected] of cases) assert.equal(shortcutKey(key, code), expected, `${key} ${code}`);
});

test("the filter's decision for one category", () => {
  const charts = ["MVRV Ratio", "SOPR", "Histogram: MVRV by Cohort"];
  // [needle, name, filter was active, saved open, hidden, charts hidden, open]
  const cases = [
    ["mvrv", "profit / loss", false, false, false, [false, true, false], true],
    ["profit", "profit / loss", false, false, false, [false, false, false], true],
    ["zzz", "profit / loss", false, true, true, [true, true, true], false],
    ["", "profit / loss", true, true, false, [false, false, false], true],
    ["", "profit / loss", true, undefined, false, [false, false, false], false],
    ["", "profit / loss", false, true, false, [false, false, false], null],
  ];
  for (const [needle, name, filterWasActive, savedOpen, hidden, chartsHidden, open] of cases) {
    assert.deepEqual(filterCategory({ needle, name, chartTexts: charts, filterWasActive, savedOpen }), { hidden, chartsHidden, open }, `${needle} ${filterWasActive}`);
  }
});

test("the tooltip sits 8 px right of its item, its top never above 6 px", () => {
  assert.deepEqual(tooltipPosition({ right: 48, top: 100, height: 42 }), { left: 56, top: 121 });
  assert.deepEqual(tooltipPosition({ right: 47.5, top: 0.5, height: 0 }), { left: 56, top: 6 });
  assert.deepEqual(tooltipPosition({ right: 48.4, top: 10, height: 5 }), { left: 56, top: 13 });
});
