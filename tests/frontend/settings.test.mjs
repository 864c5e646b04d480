// The settings dialog: preview and the ways to drop it, the order of Save &
// Apply, Reset to Defaults, the scale controls and the close that a reopen
// overtakes.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { tabStopAfter } from "../../frontend/src/settings.js";
import { shownViews } from "./fake_bridge.mjs";
import { CHART_ORIGIN, makePage, openDialog, settle } from "./panel_support.mjs";

const TABS = [
  { url: `${CHART_ORIGIN}/charts/pricing_dark.html`, label: "chart-old-1", title: "Pricing" },
  { url: `${CHART_ORIGIN}/`, label: "chart-old-2", title: "All Charts" },
];

const dialogState = (page) => {
  const modal = page.byId("modal");
  return {
    hidden: modal.classList.contains("hidden"),
    visible: modal.classList.contains("visible"),
    ariaHidden: modal.getAttribute("aria-hidden"),
    settingsOpen: page.state.settingsOpen,
  };
};
const OPEN = { hidden: false, visible: true, ariaHidden: "false", settingsOpen: true };
const CLOSED = { hidden: true, visible: false, ariaHidden: "true", settingsOpen: false };

// The labels of the chart views shown now.
const shownNow = (page) => shownViews(page.bridge.ran).shown;

describe("opening and closing", () => {
  test("the Settings item hides every chart view first, then shows the dialog", async () => {
    const page = await makePage({ stored: { tabs: TABS } });
    const from = page.bridge.calls.length;
    page.click("settings");
    assert.equal(page.state.settingsOpen, true);
    assert.equal(page.byId("modal").classList.contains("hidden"), true, "not shown before the views are hidden");
    await settle();
    assert.deepEqual(shownNow(page), []);
    // Only the view that was shown is told.
    assert.deepEqual(page.bridge.calls.slice(from).map(({ cmd, args }) => [cmd, args.visible]), [["set_chart_visible", false]]);
    assert.equal(page.byId("settings").classList.contains("selected"), true);
    assert.equal(page.byId("modal").classList.contains("hidden"), false);
    await page.clock.advance(16);
    assert.deepEqual(dialogState(page), OPEN);
  });

  for (const [way, close] of [
    ["Cancel", (page) => page.click("cancel")],
    ["×", (page) => page.click("modalClose")],
    ["the backdrop", (page) => page.byId("modal").dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }))],
    ["Escape", (page) => page.document.dispatchEvent(new page.window.KeyboardEvent("keydown", { key: "Escape", bubbles: true }))],
  ]) {
    test(`a previewed theme and scale are dropped by ${way}; the window and chart views never change`, async () => {
      const page = await makePage({ stored: { tabs: TABS } });
      await openDialog(page);
      const from = page.bridge.calls.length;
      page.byId("theme").querySelector('[data-value="light"]').click();
      assert.equal(page.document.body.classList.contains("light"), true);
      const slider = page.byId("scale");
      slider.value = "125";
      slider.dispatchEvent(new page.window.Event("input"));
      assert.equal(page.state.chartScale, 125);

      close(page);
      assert.equal(page.document.body.classList.contains("light"), false);
      assert.deepEqual([page.state.themeChoice, page.state.chartScale], ["dark", 100]);
      await page.clock.advance(189);
      assert.deepEqual(shownNow(page), [], "the active view stays hidden for 190 ms");
      await page.clock.advance(1);
      assert.deepEqual(dialogState(page), CLOSED);
      const active = page.state.tabs[page.state.activeTabIndex].label;
      assert.deepEqual(shownNow(page), [active]);
      assert.deepEqual(page.bridge.calls.slice(from).map(({ cmd, args }) => [cmd, args]), [
        ["set_chart_visible", { label: active, visible: true }],
      ]);
      assert.equal(page.stored("prefs"), null);
    });
  }

  test("a click inside the dialog box does not close it", async () => {
    const page = await makePage();
    await openDialog(page);
    page.byId("settingsTitle").click();
    await page.clock.advance(500);
    assert.deepEqual(dialogState(page), OPEN);
  });

  test("opening again during the 190 ms close keeps the dialog open and every view hidden", async () => {
    const page = await makePage({ stored: { tabs: TABS } });
    await openDialog(page);
    page.click("cancel");
    await page.clock.advance(100);
    page.click("settings");
    await settle();
    await page.clock.advance(500);
    assert.deepEqual(dialogState(page), OPEN);
    assert.deepEqual(shownNow(page), []);
    // And it still closes normally afterwards.
    page.click("cancel");
    await page.clock.advance(190);
    assert.deepEqual(dialogState(page), CLOSED);
  });

  test("closing while the opening still waits for the views leaves it closed with the active view shown", async () => {
    const page = await makePage({ stored: { tabs: TABS } });
    const release = page.bridge.hold("set_chart_visible");
    page.click("settings");
    await settle();
    page.click("cancel");
    release();
    await settle();
    await page.clock.advance(500);
    assert.deepEqual(dialogState(page), CLOSED);
    const last = page.bridge.named("set_chart_visible").slice(-2);
    assert.deepEqual(last.map((a) => a.visible), [false, true]);
  });

  test("the Settings item while open reloads the checkboxes from the stored values, keeping the preview", async () => {
    const page = await makePage({ stored: { prefs: { ontop: true, collapsed: false } } });
    await openDialog(page);
    page.byId("ontop").checked = false;
    page.byId("theme").querySelector('[data-value="system"]').click();
    page.click("settings");
    await settle();
    assert.equal(page.byId("ontop").checked, true);
    assert.equal(page.byId("collapsed").checked, false);
    assert.equal(page.state.themeChoice, "system");
    assert.equal(page.byId("theme").querySelector(".active").dataset.value, "system");
  });
});

describe("scale controls", () => {
  test("a stored 95 opens with the slider at 95 and the drop-down at the default; the slider at 95 empties the drop-down", async () => {
    const page = await makePage({ stored: { prefs: { scale: 95 } } });
    await openDialog(page);
    assert.equal(page.byId("scale").value, "95");
    assert.equal(page.byId("scaleSelect").selectedOptions[0].textContent, "100% (Default)");
    const slider = page.byId("scale");
    slider.value = "110";
    slider.dispatchEvent(new page.window.Event("input"));
    assert.equal(page.byId("scaleSelect").value, "110");
    slider.value = "95";
    slider.dispatchEvent(new page.window.Event("input"));
    assert.equal(page.byId("scaleSelect").selectedIndex, -1);
    assert.equal(page.state.chartScale, 95);
    const select = page.byId("scaleSelect");
    select.value = "125";
    select.dispatchEvent(new page.window.Event("change"));
    assert.deepEqual([page.state.chartScale, slider.value], [125, "125"]);
  });

  for (const scale of [200, 1e308, 1e-300]) {
    test(`a stored scale of ${scale}, outside what the dialog offers, reads as 100 and Save & Apply stores 100`, async () => {
      const page = await makePage({ stored: { prefs: { scale } } });
      assert.equal(page.state.chartScale, 100);
      await openDialog(page);
      assert.equal(page.byId("scale").value, "100");
      assert.equal(page.byId("scaleSelect").selectedIndex, 2);
      page.click("save");
      await page.clock.advance(190);
      assert.equal(page.stored("prefs").scale, 100);
      assert.deepEqual(page.bridge.named("set_chart_zoom").at(-1).factor, 1);
    });
  }
});

describe("Save & Apply", () => {
  test("Light: preferences stored in order, then the commands in the given order", async () => {
    const page = await makePage({ stored: { tabs: TABS } });
    await openDialog(page);
    const from = page.bridge.calls.length;
    page.byId("theme").querySelector('[data-value="light"]').click();
    page.click("save");
    await settle();
    assert.equal(JSON.stringify(page.stored("prefs")), '{"theme":"light","scale":100,"collapsed":true,"restore":true,"ontop":false}');
    await page.clock.advance(190);
    const [pricing, root] = page.state.tabs.map((t) => t.label);
    const sequence = page.bridge.calls.slice(from).map(({ cmd: name, args }) => {
      if (name === "set_chart_visible") return `${name} ${args.visible ? args.label : "-"}`;
      if (name === "navigate_chart" || name === "sync_chart_theme" || name === "set_chart_zoom" || name === "set_chart_bounds") return `${name} ${args.label}`;
      return name;
    });
    // Each tab's theme change runs on its own; only the probe comes before
    // the navigation it allows.
    const themed = sequence.splice(2, 3);
    assert.deepEqual([...themed].sort(), ["chart_variant_exists", `navigate_chart ${pricing}`, `sync_chart_theme ${root}`]);
    assert.ok(themed.indexOf("chart_variant_exists") < themed.indexOf(`navigate_chart ${pricing}`));
    assert.deepEqual(sequence, [
      "set_always_on_top",
      "set_window_theme",
      `set_chart_zoom ${pricing}`,
      `set_chart_zoom ${root}`,
      `set_chart_visible ${root}`,
      `set_chart_bounds ${pricing}`,
      `set_chart_bounds ${root}`,
    ]);
    assert.deepEqual(shownNow(page), [root]);
    assert.deepEqual(page.bridge.named("set_window_theme").at(-1), { theme: "light" });
    assert.equal(page.stored("tabs")[0].url, `${CHART_ORIGIN}/charts/pricing_light.html`);
    assert.deepEqual(dialogState(page), CLOSED);
    assert.equal(page.document.body.classList.contains("light"), true);
  });

  test("with the sidebar no longer collapsed, it expands at once and the views move to x = 220", async () => {
    const page = await makePage();
    await openDialog(page);
    page.byId("collapsed").checked = false;
    page.click("save");
    await settle();
    assert.equal(page.document.body.classList.contains("expanded"), true);
    await page.clock.advance(190);
    assert.equal(page.bridge.named("set_chart_bounds").at(-1).x, 220);
  });

  test("always on top is sent at every save; its failure is logged and the save goes on", async () => {
    const page = await makePage({
      handlers: {
        set_always_on_top: () => {
          throw "main window missing";
        },
      },
    });
    await openDialog(page);
    page.byId("ontop").checked = true;
    page.click("save");
    await page.clock.advance(190);
    assert.deepEqual(page.bridge.named("set_always_on_top").at(-1), { enabled: true });
    assert.deepEqual(page.logs.filter(([level]) => level === "error"), [["error", "main window missing"]]);
    assert.equal(page.stored("prefs").ontop, true);
    assert.deepEqual(dialogState(page), CLOSED);
  });

  test("a second click while a save runs does not start a second save", async () => {
    const page = await makePage();
    await openDialog(page);
    const release = page.bridge.hold("set_always_on_top");
    page.click("save");
    page.click("save");
    await settle();
    release();
    await page.clock.advance(190);
    assert.equal(page.bridge.named("set_always_on_top").length, 1);
    assert.equal(page.bridge.named("set_window_theme").length, 2, "one at start-up, one from the save");
    page.click("settings");
    await settle();
    page.click("save");
    await page.clock.advance(190);
    assert.equal(page.bridge.named("set_always_on_top").length, 2, "a later save runs again");
  });

  test("Reset to Defaults then Cancel changes nothing; then Save & Apply stores the defaults", async () => {
    const stored = { theme: "light", scale: 125, collapsed: false, restore: false, ontop: true };
    const page = await makePage({ stored: { prefs: stored } });
    await openDialog(page);
    page.click("defaults");
    assert.deepEqual(
      ["collapsed", "restore", "ontop"].map((id) => page.byId(id).checked).concat(page.byId("scale").value, page.byId("scaleSelect").value),
      [true, true, false, "100", "100"],
    );
    assert.equal(page.document.body.classList.contains("light"), false);
    page.click("cancel");
    await page.clock.advance(190);
    assert.deepEqual(page.stored("prefs"), stored);
    assert.deepEqual([page.state.themeChoice, page.state.chartScale], ["light", 125]);
    assert.equal(page.document.body.classList.contains("light"), true);

    await openDialog(page);
    page.click("defaults");
    page.click("save");
    await page.clock.advance(190);
    assert.equal(JSON.stringify(page.stored("prefs")), '{"theme":"dark","scale":100,"collapsed":true,"restore":true,"ontop":false}');
  });
});

test("Clear App Cache: clear_cache without arguments; a failure is logged; the dialog stays open", async () => {
  const page = await makePage({
    handlers: {
      clear_cache: () => {
        throw "chart missing";
      },
    },
  });
  await openDialog(page);
  page.click("clearCache");
  await settle();
  assert.deepEqual(page.bridge.named("clear_cache"), [{}]);
  assert.deepEqual(page.logs.filter(([level]) => level === "error"), [["error", "Could not clear chart webview storage:", "chart missing"]]);
  assert.deepEqual(dialogState(page), OPEN);
});

describe("the keyboard while the dialog is open", () => {
  test("where Tab and Shift+Tab take the focus: round the dialog's usable stops, in from outside", () => {
    const all = [true, true, true, true, true];
    const middleOff = [true, true, false, true, true];
    // [stops usable, index of the stop the focus is on or came from (-1 none), backwards, expected]
    const cases = [
      [all, 0, false, 1],
      [all, 3, false, 4],
      [all, 4, false, 0],
      [all, 4, true, 3],
      [all, 0, true, 4],
      [all, -1, false, 0],
      [all, -1, true, 4],
      // A disabled stop is passed over, also the one the focus came from.
      [middleOff, 1, false, 3],
      [middleOff, 3, true, 1],
      [middleOff, 2, false, 3],
      [middleOff, 2, true, 1],
      [[false, true, false], -1, false, 1],
      [[false, true, false], -1, true, 1],
      [[false, true, false], 1, false, 1],
      [[true], 0, false, 0],
      [[true], 0, true, 0],
      [[false, false], 0, false, null],
      [[], -1, false, null],
    ];
    for (const [usable, index, backwards, expected] of cases) {
      assert.equal(tabStopAfter(usable, index, backwards), expected, JSON.stringify([usable, index, backwards]));
    }
  });

  const tab = (page, shiftKey = false) => {
    const event = new page.window.KeyboardEvent("keydown", { key: "Tab", code: "Tab", shiftKey, bubbles: true, cancelable: true });
    page.document.activeElement.dispatchEvent(event);
    return event;
  };

  test("the dialog takes the focus, Tab wraps at both ends, focus landing behind it comes back, and closing returns it", async () => {
    const page = await makePage({ stored: { tabs: TABS } });
    const opener = page.byId("settings");
    opener.focus();
    await openDialog(page);
    assert.equal(page.document.activeElement, page.byId("modalClose"));

    page.byId("save").focus();
    const forward = tab(page);
    assert.equal(forward.defaultPrevented, true);
    assert.equal(page.document.activeElement, page.byId("modalClose"));
    const backward = tab(page, true);
    assert.equal(backward.defaultPrevented, true);
    assert.equal(page.document.activeElement, page.byId("save"));
    // Inside too, the dialog moves the focus itself, never the engine.
    page.byId("cancel").focus();
    assert.equal(tab(page).defaultPrevented, true);
    assert.equal(page.document.activeElement, page.byId("save"));
    page.byId("cancel").focus();

    // A control behind the dialog that gets the focus (a click on the top
    // bar) hands it back to the dialog's control that had it last.
    page.byId("addTab").focus();
    assert.equal(page.document.activeElement, page.byId("cancel"));

    page.click("cancel");
    await page.clock.advance(190);
    await settle();
    assert.equal(page.document.activeElement, opener);
    // Closed, the page's controls take the focus again.
    page.byId("addTab").focus();
    assert.equal(page.document.activeElement, page.byId("addTab"));
  });

  test("Tab goes on from a control that lost the focus by turning disabled, and reaches every control both ways", async () => {
    const page = await makePage({ stored: { tabs: TABS } });
    await openDialog(page);
    const CONTROLS = ["modalClose", "theme:dark", "theme:light", "theme:system", "scaleSelect", "scale", "collapsed", "restore",
      "ontop", "clearCache", "export", "import", "checkUpdates", "defaults", "cancel", "save"];
    const name = (element) => element.id || `theme:${element.dataset.value}`;
    for (const [backwards, expected] of [[false, [...CONTROLS.slice(1), CONTROLS[0]]], [true, [...CONTROLS].reverse()]]) {
      const seen = [];
      for (let press = 0; press < CONTROLS.length; press++) {
        tab(page, backwards);
        seen.push(name(page.document.activeElement));
      }
      assert.deepEqual(seen, expected, backwards ? "Shift+Tab" : "Tab");
    }

    // A check starts while Check for Updates has the focus: the engine hands
    // the focus to the body, and Tab goes on to the control after it.
    const check = page.byId("checkUpdates");
    for (const [backwards, expected] of [[false, "defaults"], [true, "import"]]) {
      check.disabled = false;
      check.focus();
      check.blur();
      check.disabled = true;
      assert.equal(page.document.activeElement, page.document.body);
      const event = new page.window.KeyboardEvent("keydown", { key: "Tab", code: "Tab", shiftKey: backwards, bubbles: true, cancelable: true });
      page.document.body.dispatchEvent(event);
      assert.equal(event.defaultPrevented, true);
      assert.equal(page.document.activeElement.id, expected, backwards ? "Shift+Tab" : "Tab");
    }
    // Still disabled, it is passed over both ways.
    page.byId("import").focus();
    tab(page);
    assert.equal(page.document.activeElement.id, "defaults");
    tab(page, true);
    assert.equal(page.document.activeElement.id, "import");
  });

  test("the tab shortcuts do nothing behind the open dialog; Escape still closes it", async () => {
    const page = await makePage({ stored: { tabs: TABS } });
    await settle();
    await openDialog(page);
    const before = page.state.tabs.map((t) => t.label);
    const active = page.state.activeTabIndex;
    for (const init of [{ key: "w", ctrlKey: true }, { key: "t", ctrlKey: true }, { key: "Tab", ctrlKey: true }, { key: "1", ctrlKey: true }]) {
      const event = new page.window.KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
      page.document.activeElement.dispatchEvent(event);
      assert.equal(event.defaultPrevented, false, init.key);
    }
    await settle();
    assert.deepEqual(page.state.tabs.map((t) => t.label), before);
    assert.equal(page.state.activeTabIndex, active);
    page.document.activeElement.dispatchEvent(new page.window.KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    await page.clock.advance(190);
    await settle();
    assert.equal(page.state.settingsOpen, false);
  });
});
