// Export and import of the configuration file: the file's text, a round
// trip, what an import does with each kind of content, and its failures.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { OBJECT_URL_LIFETIME_MS, importableTabs } from "../../frontend/src/config_transfer.js";
import { OPENINGS_IN_FLIGHT } from "../../frontend/src/tabs.js";
import { shownViews } from "./fake_bridge.mjs";
import { CHART_HOST, CHART_ORIGIN, makePage, openDialog, settle } from "./panel_support.mjs";
import { stripTabCount } from "./page_support.mjs";

const PINS = [
  { title: "Mayer Multiple", url: `${CHART_ORIGIN}/charts/pricing_mayermultiple_dark.html` },
  { title: "Ünïcode €", url: `${CHART_ORIGIN}/charts/b.html`, note: "kept" },
];
const TABS = [
  { url: `${CHART_ORIGIN}/charts/pricing_dark.html`, label: "chart-a", title: "Pricing" },
  { url: `${CHART_ORIGIN}/`, label: "chart-b", title: "All Charts" },
];
const PREFS = { theme: "dark", scale: 110, collapsed: false, restore: true, ontop: false };

// Downloads the page starts: the object URLs it made and the link it clicked.
function watchDownloads(page) {
  const { window } = page;
  const blobs = new Map();
  const revoked = [];
  const downloads = [];
  let next = 0;
  window.URL.createObjectURL = (blob) => {
    const address = `blob:http://orvelle.localhost/${++next}`;
    blobs.set(address, blob);
    return address;
  };
  window.URL.revokeObjectURL = (address) => revoked.push(address);
  window.HTMLAnchorElement.prototype.click = function click() {
    downloads.push({ href: this.href, download: this.download, attached: this.isConnected, blob: blobs.get(this.href) });
  };
  return { downloads, revoked };
}

// Chooses a file in the hidden input and lets the import run to its end.
async function importText(page, text, { through = "change" } = {}) {
  const input = page.byId("fileImport");
  const file = new page.window.File([text], "velmaro-config.json", { type: "application/json" });
  Object.defineProperty(input, "files", { value: [file], configurable: true });
  if (through === "change") {
    input.dispatchEvent(new page.window.Event("change"));
    await settle(20);
  } else {
    await page.ops.importConfig({ target: input });
  }
}

const tabsOf = (page) => page.state.tabs.map(({ url, title }) => ({ url, title }));
const errors = (page) => page.logs.filter(([level]) => level === "error").map(([, prefix, error]) => [prefix, String(error?.message ?? error)]);

describe("export", () => {
  test("the file holds pins, tabs and the stored preferences, indented by two, as velmaro-config.json", async () => {
    const page = await makePage({ stored: { pins: PINS, tabs: TABS, prefs: PREFS } });
    const { downloads, revoked } = watchDownloads(page);
    await openDialog(page);
    page.byId("theme").querySelector('[data-value="light"]').click();
    page.click("export");
    assert.equal(downloads.length, 1);
    const [download] = downloads;
    assert.equal(download.download, "velmaro-config.json");
    assert.equal(download.attached, false);
    assert.equal(download.blob.type, "application/json");
    const text = await download.blob.text();
    const expected = { pins: PINS, tabs: page.state.tabs, preferences: PREFS };
    assert.equal(text, JSON.stringify(expected, null, 2));
    assert.match(text, /"Ünïcode €"/);
    assert.equal(JSON.parse(text).preferences.theme, "dark", "the stored theme, not the preview");

    // The engine reads the blob after the click: its address lives on.
    assert.deepEqual(revoked, []);
    await page.clock.advance(OBJECT_URL_LIFETIME_MS);
    assert.deepEqual(revoked, [download.href]);
  });

  test("preferences never saved are written as an empty object", async () => {
    const page = await makePage();
    const { downloads } = watchDownloads(page);
    page.ops.exportConfig();
    const text = await downloads[0].blob.text();
    assert.match(text, /"preferences": \{\}\n\}$/);
  });
});

describe("import", () => {
  test("a file just exported gives the same pins, tabs (new labels, last active) and preferences", async () => {
    const source = await makePage({ stored: { pins: PINS, tabs: TABS, prefs: PREFS } });
    const { downloads } = watchDownloads(source);
    source.ops.exportConfig();
    const text = await downloads[0].blob.text();

    const page = await makePage({ stored: { pins: [{ title: "old", url: `${CHART_ORIGIN}/old.html` }] } });
    const oldLabels = page.state.tabs.map((t) => t.label);
    await openDialog(page);
    await importText(page, text, { through: "direct" });
    assert.deepEqual(page.state.pins, PINS);
    assert.deepEqual(page.stored("pins"), PINS);
    assert.deepEqual(tabsOf(page), tabsOf(source));
    assert.equal(page.state.activeTabIndex, 1);
    const fileLabels = JSON.parse(text).tabs.map((t) => t.label);
    assert.ok(page.state.tabs.every((t) => t.label.startsWith("chart-") && !fileLabels.includes(t.label)));
    assert.deepEqual(page.bridge.named("close_chart").map((a) => a.label), oldLabels);
    assert.deepEqual(page.stored("prefs"), PREFS);
    assert.deepEqual([page.state.chartScale, page.byId("scale").value, page.byId("collapsed").checked], [110, "110", false]);
    assert.equal(page.document.body.classList.contains("expanded"), true);
    assert.deepEqual(page.bridge.named("set_always_on_top").at(-1), { enabled: false });
    assert.deepEqual(page.bridge.named("set_window_theme").at(-1), { theme: "dark" });
    // The dialog stays open and hides the new views.
    assert.equal(page.state.settingsOpen, true);
    assert.deepEqual(shownViews(page.bridge.ran).shown, []);
    assert.deepEqual(page.bridge.named("set_chart_zoom").at(-1).factor, 1.1);
    assert.deepEqual(errors(page), []);
  });

  test("choosing a file through the input imports it, clears the input, and the same file can come again", async () => {
    const page = await makePage();
    const input = page.byId("fileImport");
    const cleared = [];
    Object.defineProperty(input, "value", { configurable: true, get: () => "", set: (v) => { cleared.push(v); } });
    const text = JSON.stringify({ tabs: [{ url: `${CHART_ORIGIN}/charts/x.html`, title: "X" }] });
    await importText(page, text);
    await importText(page, text);
    assert.deepEqual(cleared, ["", ""]);
    assert.deepEqual(tabsOf(page), [{ url: `${CHART_ORIGIN}/charts/x.html`, title: "X" }]);
    assert.equal(page.bridge.named("open_chart").filter((a) => a.url.endsWith("/x.html")).length, 2);
  });

  test("the Import button opens the hidden file input", async () => {
    const page = await makePage();
    let opened = 0;
    page.byId("fileImport").addEventListener("click", (event) => {
      opened += 1;
      event.preventDefault();
    });
    page.click("import");
    assert.equal(opened, 1);
  });

  test("a file holding only preferences empties the pins, opens the default tab and merges the preferences", async () => {
    const page = await makePage({ stored: { pins: PINS, tabs: TABS, prefs: PREFS } });
    await importText(page, JSON.stringify({ preferences: { theme: "light", extra: [1, 2] } }));
    assert.deepEqual(page.state.pins, []);
    assert.deepEqual(tabsOf(page), [{ url: `${CHART_ORIGIN}/`, title: "All Charts" }]);
    assert.deepEqual(page.stored("prefs"), { ...PREFS, theme: "light", extra: [1, 2] });
    assert.deepEqual(page.bridge.named("set_window_theme").at(-1), { theme: "light" });
    assert.equal(page.document.body.classList.contains("light"), true);

    // The next Save & Apply writes the five fields only.
    await openDialog(page);
    page.click("save");
    await page.clock.advance(190);
    assert.deepEqual(Object.keys(page.stored("prefs")), ["theme", "scale", "collapsed", "restore", "ontop"]);
  });

  test("light preferences open the imported tabs on their light variant where the site has one", async () => {
    const page = await makePage({
      handlers: { chart_variant_exists: ({ url }) => !url.includes("nolight") },
    });
    await importText(
      page,
      JSON.stringify({
        preferences: { theme: "light" },
        tabs: [
          { url: `${CHART_ORIGIN}/charts/a_dark.html`, title: "A" },
          { url: `${CHART_ORIGIN}/charts/nolight_dark.html`, title: "B" },
        ],
      }),
    );
    assert.deepEqual(page.state.tabs.map((t) => t.url), [`${CHART_ORIGIN}/charts/a_light.html`, `${CHART_ORIGIN}/charts/nolight_dark.html`]);
  });

  test("the sidebar shows the imported pins, filtered as it was before the import", async () => {
    const page = await makePage({ stored: { pins: PINS } });
    const pinned = () => page.document.querySelector('#categories .category[data-category="pinned charts"]');
    const pinnedTitles = () => [...pinned().querySelectorAll(".pinned-item .chart-link")].map((link) => link.textContent);
    const shownCategories = () =>
      [...page.document.querySelectorAll("#categories .category")].filter((c) => !c.hidden).map((c) => c.dataset.category);
    pinned().querySelector(".category-head").click();
    assert.deepEqual(pinnedTitles(), ["Mayer Multiple", "Ünïcode €"]);
    page.byId("filter").value = "pinned";
    page.byId("filter").dispatchEvent(new page.window.Event("input"));
    assert.deepEqual(shownCategories(), ["pinned charts"]);

    await importText(page, JSON.stringify({ pins: [{ title: "Imported", url: `${CHART_ORIGIN}/charts/i.html` }] }));
    assert.deepEqual(shownCategories(), ["pinned charts"]);
    assert.deepEqual(pinnedTitles(), [], "the list of the old pins went with them");
    pinned().querySelector(".category-head").click();
    assert.deepEqual(pinnedTitles(), ["Imported"]);
  });

  test("legacy pins are upgraded; entries without a text url are dropped", async () => {
    const page = await makePage();
    const legacy = `${CHART_ORIGIN}/charts/pricing_mayermultiple_light.html`;
    await importText(page, JSON.stringify({ pins: [legacy, "no-slash", `${CHART_ORIGIN}/dir/`, null, 5, [], { title: "t" }, { url: 7 }, { url: "u", x: 1 }] }));
    assert.deepEqual(page.state.pins, [
      { title: "pricing_mayermultiple_light.html", url: legacy },
      { title: "no-slash", url: "no-slash" },
      { title: "", url: `${CHART_ORIGIN}/dir/` },
      { url: "u", x: 1 },
    ]);
  });

  test("tab entries that could never open are skipped, the others open in order, one whose view fails kept", async () => {
    const page = await makePage({
      handlers: {
        open_chart: ({ url }) => {
          if (url.includes("broken")) throw "chart layout state is unavailable";
          return null;
        },
      },
    });
    await importText(
      page,
      JSON.stringify({
        tabs: [
          null,
          "text",
          { url: 5, title: "number" },
          { url: "http://[::1", title: "unparsable" },
          { url: "https://elsewhere.example/x.html", title: "other host" },
          { url: `ftp://${CHART_HOST}/x`, title: "other scheme" },
          { title: "Start" },
          { url: "/charts/relative.html", title: 3 },
          { url: `${CHART_ORIGIN}/charts/broken.html`, title: "Broken" },
          { url: `http://${CHART_HOST}/charts/plain.html`, title: "Plain" },
        ],
      }),
    );
    // The one whose view fails is kept, to be tried again when shown.
    assert.deepEqual(tabsOf(page), [
      { url: `${CHART_ORIGIN}/`, title: "Start" },
      { url: `${CHART_ORIGIN}/charts/relative.html`, title: "relative" },
      { url: `${CHART_ORIGIN}/charts/broken.html`, title: "Broken" },
      { url: `http://${CHART_HOST}/charts/plain.html`, title: "Plain" },
    ]);
    assert.deepEqual(page.stored("tabs"), page.state.tabs);
    assert.equal(page.state.activeTabIndex, 3);
    assert.deepEqual(errors(page), [["Could not open chart:", "chart layout state is unavailable"]]);
  });

  test("every imported tab is kept and stored; views for the first 100, hidden behind the dialog; the others when shown", async () => {
    const page = await makePage();
    await openDialog(page);
    const before = page.bridge.calls.length;
    const tabs = Array.from({ length: 250 }, (_, i) => ({ url: `${CHART_ORIGIN}/charts/t${i}.html`, title: `T${i}` }));
    await importText(page, JSON.stringify({ tabs }), { through: "direct" });
    const titles = tabs.map((t) => t.title);
    assert.deepEqual(tabsOf(page), tabs);
    assert.deepEqual(page.stored("tabs").map((t) => t.title), titles);
    assert.equal(stripTabCount(page.document), 250);
    assert.equal(page.state.activeTabIndex, 249);
    assert.deepEqual(errors(page), []);
    const made = page.bridge.calls.slice(before).filter((c) => c.cmd === "open_chart").map((c) => c.args.label);
    assert.deepEqual(made, page.state.tabs.slice(0, 100).map((t) => t.label));
    // Each new view is hidden once made: only those on their way show.
    const { shown, most } = shownViews(page.bridge.ran);
    assert.ok(most <= OPENINGS_IN_FLIGHT, `${most} views shown over the dialog`);
    assert.deepEqual(shown, []);

    // The active tab, the last, is shown once the dialog closes.
    page.click("cancel");
    await page.clock.advance(190);
    assert.deepEqual(page.bridge.named("open_chart").at(-1).label, page.state.tabs[249].label);
    assert.deepEqual(shownViews(page.bridge.ran).shown, [page.state.tabs[249].label]);
  });

  test("when no entry can open, the default tab does", async () => {
    const page = await makePage();
    await importText(page, JSON.stringify({ tabs: [{ url: "https://elsewhere.example/" }, null] }));
    assert.deepEqual(tabsOf(page), [{ url: `${CHART_ORIGIN}/`, title: "All Charts" }]);
  });

  test("failures: nothing changes, the reason is logged and the dialog says it; a good file clears the message", async () => {
    // [case, file text, logged reason, the dialog's reason]
    const CASES = [
      ["not JSON", "{pins:", /JSON/, "the file is not JSON."],
      ["empty", "", /JSON/, "the file is empty."],
      ["blank", " \r\n\t", /JSON/, "the file is empty."],
      ["a byte-order mark alone", "\uFEFF", /JSON/, "the file is empty."],
      ["null", "null", /^Configuration must be a JSON object\.$/, "the file holds no configuration."],
      ["a number", "5", /^Configuration must be a JSON object\.$/, "the file holds no configuration."],
      ["a text", '"pins"', /^Configuration must be a JSON object\.$/, "the file holds no configuration."],
      ["a boolean", "true", /^Configuration must be a JSON object\.$/, "the file holds no configuration."],
      // Files chosen by mistake hold none of the records: they would empty the pins.
      ["an empty list", "[]", /none of pins, tabs and preferences/, "the file holds no configuration."],
      ["an empty object", "{}", /none of pins, tabs and preferences/, "the file holds no configuration."],
      ["a package.json", '{"name":"x","version":"1.0.0","dependencies":{}}', /none of pins/, "the file holds no configuration."],
      ["keys whose bytes were no UTF-8", '{"pi\uFFFDns":[],"t\uFFFDbs":[]}', /none of pins/, "the file holds no configuration."],
      ["records of the wrong kind", '{"pins":{},"tabs":"x","preferences":[]}', /none of pins/, "the file holds no configuration."],
    ];
    for (const [name, text, reason, shown] of CASES) {
      const page = await makePage({ stored: { pins: PINS, tabs: TABS, prefs: PREFS } });
      await openDialog(page);
      const before = { pins: page.stored("pins"), tabs: page.stored("tabs"), prefs: page.stored("prefs"), calls: page.bridge.calls.length };
      await importText(page, text);
      assert.deepEqual(
        { pins: page.stored("pins"), tabs: page.stored("tabs"), prefs: page.stored("prefs"), calls: page.bridge.calls.length },
        before,
        name,
      );
      const logged = errors(page);
      assert.equal(logged.length, 1, name);
      assert.equal(logged[0][0], "Invalid configuration file:", name);
      assert.match(logged[0][1], reason, name);
      const status = page.byId("importStatus");
      assert.equal(status.hidden, false, name);
      assert.equal(status.textContent, `Import failed: ${shown} Nothing was changed.`, name);
      assert.equal(page.state.settingsOpen, true, `${name}: the dialog stays open`);

      await importText(page, JSON.stringify({ pins: PINS }));
      assert.equal(status.hidden, true, name);
      assert.equal(status.textContent, "", name);
    }
  });

  test("preferences, pins or tabs that cannot be stored fail the import as a whole: storage and page stay as they were", async () => {
    const nested = (depth) => `${"[".repeat(depth)}${"]".repeat(depth)}`;
    const deepPins = `[{"title":"T","url":"${CHART_ORIGIN}/x.html","deep":${nested(20000)}}]`;
    const full = JSON.stringify({ pins: [], tabs: [{ url: "/charts/new.html", title: "New" }], preferences: { theme: "light" } });
    const TOO_DEEP = "the file holds values nested too deeply.";
    const NOT_STORED = "the configuration could not be stored.";
    // [case, file text, the key the storage refuses, logged reason, the dialog's reason]
    const CASES = [
      ["preferences nested too deeply", `{"pins":[],"tabs":[],"preferences":{"theme":"light","deep":${nested(20000)}}}`, null, /call stack/, TOO_DEEP],
      ["pins nested too deeply", `{"pins":${deepPins},"tabs":[]}`, null, /call stack/, TOO_DEEP],
      ["a storage that refuses the preferences", full, "prefs", /quota/, NOT_STORED],
      ["a storage that refuses the pins", full, "pins", /quota/, NOT_STORED],
      ["a storage that refuses the tabs", full, "tabs", /quota/, NOT_STORED],
      ["a storage that refuses the pins, without preferences", JSON.stringify({ tabs: [] }), "pins", /quota/, NOT_STORED],
    ];
    for (const [name, text, refused, reason, shown] of CASES) {
      const page = await makePage({ stored: { pins: PINS, tabs: TABS, prefs: PREFS } });
      if (refused) {
        const real = page.window.localStorage;
        page.ctx.storage = {
          getItem: (key) => real.getItem(key),
          removeItem: (key) => real.removeItem(key),
          setItem(key, value) {
            if (key === refused) throw new Error("quota exceeded");
            real.setItem(key, value);
          },
        };
      }
      const snapshot = () => ({
        pins: page.stored("pins"),
        tabs: page.stored("tabs"),
        prefs: page.stored("prefs"),
        statePrefs: page.state.prefs,
        statePins: page.state.pins,
        theme: page.state.themeChoice,
        open: tabsOf(page),
        labels: page.state.tabs.map((t) => t.label),
        calls: page.bridge.calls.length,
      });
      const before = snapshot();
      await importText(page, text);
      assert.deepEqual(snapshot(), before, name);
      const logged = errors(page);
      assert.equal(logged.length, 1, name);
      assert.equal(logged[0][0], "Invalid configuration file:", name);
      assert.match(logged[0][1], reason, name);
      assert.equal(page.byId("importStatus").textContent, `Import failed: ${shown} Nothing was changed.`, name);

      page.ctx.storage = page.window.localStorage;
      await importText(page, JSON.stringify({ preferences: { ontop: true } }));
      assert.deepEqual(page.stored("prefs"), { ...PREFS, ontop: true }, name);
      assert.deepEqual(page.state.prefs, { ...PREFS, ontop: true }, name);
      assert.deepEqual(page.stored("tabs"), page.state.tabs, name);
    }
  });

  test("imported titles of tabs and pins are bounded", async () => {
    const page = await makePage();
    const long = "I".repeat(1024 * 1024);
    await importText(page, JSON.stringify({ pins: [{ title: long, url: `${CHART_ORIGIN}/p.html` }, `${CHART_ORIGIN}/${long}`], tabs: [{ url: "/charts/a.html", title: long }] }));
    const bounded = `${"I".repeat(199)}…`;
    assert.deepEqual(tabsOf(page).map((t) => t.title), [bounded]);
    assert.deepEqual(page.state.pins.map((p) => p.title), [bounded, bounded]);
    assert.ok(page.window.localStorage.getItem("tabs").length < 2000);
    assert.ok(page.byId("categories").outerHTML.length < 1024 * 1024 + 20000, "only the pin's address is long");
  });

  test("an imported scale the engine would refuse reads as 100 and the imported tabs open", async () => {
    const page = await makePage();
    await importText(page, JSON.stringify({ tabs: [{ url: "/charts/a.html", title: "A" }], preferences: { scale: 1e308 } }));
    assert.equal(page.state.chartScale, 100);
    assert.deepEqual(tabsOf(page).map((t) => t.title), ["A"]);
    assert.ok(page.bridge.named("set_chart_zoom").every((z) => z.factor === 1));
  });

  test("a change without a chosen file is a failure that changes nothing", async () => {
    const page = await makePage({ stored: { pins: PINS } });
    const calls = page.bridge.calls.length;
    page.byId("fileImport").dispatchEvent(new page.window.Event("change"));
    await settle();
    assert.equal(page.bridge.calls.length, calls);
    assert.deepEqual(page.state.pins, PINS);
    assert.equal(errors(page)[0][0], "Invalid configuration file:");
    assert.equal(page.byId("importStatus").textContent, "Import failed: no file was chosen. Nothing was changed.");
  });

  test("a leading byte-order mark is ignored", async () => {
    const page = await makePage();
    await importText(page, `\uFEFF${JSON.stringify({ pins: PINS })}`);
    assert.deepEqual(page.state.pins, PINS);
  });

  test("a second import while one runs is not started", async () => {
    const page = await makePage({ stored: { tabs: TABS } });
    const release = page.bridge.hold("close_chart");
    const text = JSON.stringify({ tabs: [{ url: `${CHART_ORIGIN}/charts/one.html`, title: "One" }] });
    const input = page.byId("fileImport");
    Object.defineProperty(input, "files", { value: [new page.window.File([text], "a.json")], configurable: true });
    const first = page.ops.importConfig({ target: input });
    await settle();
    const second = page.ops.importConfig({ target: input });
    release();
    await Promise.all([first, second]);
    assert.deepEqual(tabsOf(page), [{ url: `${CHART_ORIGIN}/charts/one.html`, title: "One" }]);
    assert.equal(page.bridge.named("close_chart").length, 2);
  });
});

test("importable tabs as a table", () => {
  const list = [{ url: "/a.html", title: "A" }, { title: 5 }, { url: "javascript:alert(1)" }, { url: "//elsewhere.example/x" }];
  assert.deepEqual(importableTabs(list, CHART_ORIGIN, CHART_HOST), [
    { url: "/a.html", title: "A" },
    { url: undefined, title: "" },
  ]);
  assert.deepEqual(importableTabs({ 0: { url: "/a" } }, CHART_ORIGIN, CHART_HOST), []);
});
