// The update row: how answers of the update client read, and the check and
// install flows with their timers, against a fake command bridge.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { readHeartbeatAnswer, readProgressEvent, installFailureText } from "../../frontend/src/update_rules.js";
import { makePage, settle } from "./panel_support.mjs";

const U4 = { version: "1.0.4", url: "http://127.0.0.1:18787/u.msi", sha256: "ab", size: 10, format: "msi" };
const U5 = { ...U4, version: "1.0.5" };

describe("reading a heartbeat answer", () => {
  // [case, answer, expected fields without `available`, expected available]
  const TABLE = [
    ["completed, nothing assigned", { updateAvailable: false, updateStatus: { phase: "completed", version: "1.0.4" } },
      { failed: false, progress: 100, message: "Update 1.0.4 completed (100%)" }, null],
    ["failed, nothing assigned", { updateAvailable: false, updateStatus: { phase: "failed", version: "1.0.4", message: "disk full" } },
      { failed: true, progress: 0, message: "Update failed: disk full" }, null],
    ["nothing assigned, downloading status", { updateAvailable: false, updateStatus: { phase: "downloading" } },
      { failed: false, progress: 0, message: "No update has been assigned to this client" }, null],
    ["no flag at all, no status", {}, { failed: false, progress: 0, message: "No update has been assigned to this client" }, null],
    ["flag 0 is no flag", { updateAvailable: 0, update: U4 }, { failed: false, progress: 0, message: "No update has been assigned to this client" }, null],
    ["flag empty text is no flag", { updateAvailable: "", update: U4 }, { failed: false, progress: 0, message: "No update has been assigned to this client" }, null],
    ["assigned, same version failed at 37", { updateAvailable: true, update: U4, updateStatus: { phase: "failed", version: "1.0.4", progress: 37, message: "hash" } },
      { failed: true, progress: 37, message: "Update 1.0.4 failed: hash. Retry manually when ready." }, U4],
    ["assigned, same version failed with a message that ends a sentence", { updateAvailable: true, update: U4, updateStatus: { phase: "failed", version: "1.0.4", progress: 80, message: "Update install failed: The downloaded update failed its SHA-256 integrity check." } },
      { failed: true, progress: 80, message: "Update 1.0.4 failed: Update install failed: The downloaded update failed its SHA-256 integrity check. Retry manually when ready." }, U4],
    ["assigned, same version failed, progress not a number", { updateAvailable: true, update: U4, updateStatus: { phase: "failed", version: "1.0.4", progress: "x" } },
      { failed: true, progress: 0, message: "Update 1.0.4 failed: . Retry manually when ready." }, U4],
    ["assigned, other version failed", { updateAvailable: true, update: U5, updateStatus: { phase: "failed", version: "1.0.4", progress: 37 } },
      { failed: false, progress: 0, message: "Update available — 1.0.5" }, U5],
    ["assigned, flag any truthy value", { updateAvailable: "yes", update: U4 }, { failed: false, progress: 0, message: "Update available — 1.0.4" }, U4],
    ["assigned without version", { updateAvailable: true, update: {} }, { failed: false, progress: 0, message: "Update available — " }, {}],
    ["flag without update", { updateAvailable: true }, { failed: false, progress: 0, message: "No update has been assigned to this client" }, null],
    ["flag with null update", { updateAvailable: true, update: null }, { failed: false, progress: 0, message: "No update has been assigned to this client" }, null],
    ["completed without version", { updateStatus: { phase: "completed" } }, { failed: false, progress: 100, message: "Update  completed (100%)" }, null],
  ];

  test("each case of the answer table", () => {
    for (const [name, answer, fields, available] of TABLE) {
      const { fields: read } = readHeartbeatAnswer(answer);
      assert.deepEqual({ failed: read.failed, progress: read.progress, message: read.message }, fields, name);
      assert.deepEqual(read.available, available, name);
    }
  });

  test("an answer that is not an object is a failure of its own", () => {
    for (const answer of [null, undefined, "text", 3, []]) {
      assert.throws(() => readHeartbeatAnswer(answer), /not a JSON object/);
    }
  });

  test("progress events: clamped, 0 for no number, a default message", () => {
    const CASES = [
      [{ progress: 120, message: "m" }, { progress: 100, message: "m" }],
      [{ progress: -5, message: "m" }, { progress: 0, message: "m" }],
      [{ progress: "abc" }, { progress: 0, message: "Updating…" }],
      [{ progress: 41.5, message: "" }, { progress: 41.5, message: "Updating…" }],
      [null, { progress: 0, message: "Updating…" }],
      [undefined, { progress: 0, message: "Updating…" }],
    ];
    for (const [payload, expected] of CASES) assert.deepEqual(readProgressEvent(payload), expected, JSON.stringify(payload));
  });

  test("install failure texts", () => {
    const CASES = [
      ["Update checksum is missing", "Update checksum is missing"],
      [new Error("boom"), "boom"],
      [{ message: "" }, "[object Object]"],
      [null, "Unknown update error"],
      [undefined, "Unknown update error"],
      ["", "Unknown update error"],
      [42, "42"],
    ];
    for (const [error, expected] of CASES) assert.equal(installFailureText(error), expected);
  });
});

// The row as the user sees it.
function row(page) {
  const bar = page.byId("updateProgress");
  const button = page.byId("checkUpdates");
  return {
    status: page.byId("updateStatus").textContent,
    bar: bar.hidden ? "hidden" : Number(bar.value),
    button: button.textContent,
    disabled: button.disabled,
  };
}

const heartbeat = (answer) => ({ report_update_client: () => answer });

describe("checks", () => {
  test("before any answer the row shows the markup's texts; the check after start-up fills it", async () => {
    const page = await makePage({ handlers: heartbeat({ updateAvailable: false }) });
    assert.deepEqual(row(page), { status: "No update has been assigned to this client", bar: "hidden", button: "Check for Updates", disabled: false });
    assert.deepEqual(page.bridge.named("report_update_client"), [{ clientId: page.state.clientId, appSessionId: page.state.appSessionId }]);
    assert.equal(page.window.localStorage.getItem("updateClientId"), page.state.clientId);
  });

  test("completed and failed statuses without an assigned update", async () => {
    const completed = await makePage({ handlers: heartbeat({ updateStatus: { phase: "completed", version: "1.0.4" } }) });
    assert.deepEqual(row(completed), { status: "Update 1.0.4 completed (100%)", bar: 100, button: "Check for Updates", disabled: false });
    const failed = await makePage({ handlers: heartbeat({ updateStatus: { phase: "failed", message: "disk full" } }) });
    assert.deepEqual(row(failed), { status: "Update failed: disk full", bar: "hidden", button: "Check for Updates", disabled: false });
  });

  test("the commands not there yet, or the server unreachable, show the configuration hint", async () => {
    const page = await makePage();
    assert.deepEqual(row(page), {
      status: "Update check failed: check the updater configuration",
      bar: "hidden",
      button: "Check for Updates",
      disabled: false,
    });
    // An update shown before falls back until a check succeeds again.
    page.bridge.handlers.report_update_client = () => ({ updateAvailable: true, update: U5, updateStatus: { phase: "failed", version: "1.0.4" } });
    await page.clock.advance(2500);
    assert.equal(row(page).button, "Install & Restart");
    page.bridge.handlers.report_update_client = () => {
      throw "Could not reach update server: connection refused";
    };
    await page.clock.advance(2500);
    assert.deepEqual(row(page), { status: "Update check failed: check the updater configuration", bar: "hidden", button: "Check for Updates", disabled: false });
  });

  test("a null answer shows the page's own reason", async () => {
    const page = await makePage({ handlers: heartbeat(null) });
    assert.equal(row(page).status, "Update check failed: the update client's answer is not a JSON object");
  });

  test("server texts are shown as text, missing fields as nothing", async () => {
    const page = await makePage({ handlers: heartbeat({ updateStatus: { phase: "failed", message: "<img src=x onerror=alert(1)>" } }) });
    assert.equal(page.byId("updateStatus").textContent, "Update failed: <img src=x onerror=alert(1)>");
    assert.equal(page.byId("updateStatus").children.length, 0);
    page.bridge.handlers.report_update_client = () => ({ updateStatus: { phase: "failed" } });
    await page.clock.advance(2500);
    assert.equal(row(page).status, "Update failed: ");
  });

  test("timers: a check at 2,500 ms, then every 5,000 ms; a check while one runs does nothing", async () => {
    const page = await makePage({ handlers: heartbeat({ updateAvailable: false }) });
    const checks = () => page.bridge.named("report_update_client").length;
    assert.equal(checks(), 1);
    const release = page.bridge.hold("report_update_client");
    page.click("checkUpdates");
    await settle();
    assert.equal(checks(), 2);
    assert.deepEqual(row(page), { status: "Checking update server...", bar: 0, button: "Check for Updates", disabled: true });
    await page.clock.advance(2500);
    assert.equal(checks(), 2, "the 2,500 ms check finds the panel busy");
    await page.clock.advance(2500);
    assert.equal(checks(), 2, "the 5,000 ms tick finds the check's heartbeat under way and starts none");
    assert.equal(row(page).status, "Checking update server...");
    release();
    await settle();
    assert.equal(row(page).status, "No update has been assigned to this client");
    await page.clock.advance(5000);
    assert.equal(checks(), 3);
    await page.clock.advance(5000);
    assert.equal(checks(), 4);
  });

  test("against a slow server at most one heartbeat is in flight, busy or not", async () => {
    const page = await makePage({
      handlers: { ...heartbeat({ updateAvailable: true, update: U4 }), install_assigned_update: () => new Promise(() => {}) },
    });
    const beats = () => page.bridge.named("report_update_client").length;
    assert.equal(page.bridge.named("install_assigned_update").length, 1, "the install runs");
    const release = page.bridge.hold("report_update_client");
    await page.clock.advance(5000);
    assert.equal(beats(), 2, "a busy tick sends a heartbeat");
    for (let tick = 0; tick < 5; tick += 1) await page.clock.advance(5000);
    assert.equal(beats(), 2, "no tick adds one while it waits for the server");
    release();
    await settle();
    await page.clock.advance(5000);
    assert.equal(beats(), 3, "the next tick after it ended sends the next");

    // A tick's heartbeat that outlasts the install holds back the next check as well.
    const done = page.bridge.hold("report_update_client");
    await page.clock.advance(5000);
    assert.equal(beats(), 4);
    page.state.updatePanel.busy = false;
    await page.clock.advance(5000);
    assert.equal(beats(), 4);
    assert.equal(row(page).status, "Downloading and installing...", "no check began");
    done();
    await settle();
  });
  test("a check that disables Check for Updates under the focus hands the focus back when it ends, unless the user moved it", async () => {
    // What the engine does to a focused control that turns disabled: it
    // drops the focus to the body (jsdom would keep it there).
    const engineDropsFocus = (element) => {
      element.disabled = false;
      element.blur();
      element.disabled = true;
    };
    const pointerPress = (page) => page.document.body.dispatchEvent(new page.window.MouseEvent("pointerdown", { bubbles: true }));
    const dropped = (page) => engineDropsFocus(page.byId("checkUpdates"));
    // [focused as the check begins, what happens while it runs, focused once it has ended]
    const CASES = [
      ["checkUpdates", "the focus dropped", dropped, "checkUpdates"],
      ["checkUpdates", "the focus kept", () => {}, "checkUpdates"],
      ["checkUpdates", "the focus dropped, then put on Defaults", (page) => [dropped(page), page.byId("defaults").focus()], "defaults"],
      ["checkUpdates", "the focus dropped, then a pointer press", (page) => [dropped(page), pointerPress(page)], "BODY"],
      ["import", "nothing", () => {}, "import"],
      ["BODY", "nothing", () => {}, "BODY"],
    ];
    for (const [before, what, meanwhile, after] of CASES) {
      const page = await makePage({ handlers: heartbeat({ updateAvailable: false }) });
      const focused = () => page.document.activeElement.id || page.document.activeElement.tagName;
      const check = page.byId("checkUpdates");
      for (let round = 1; round <= 2; round++) {
        if (before !== "BODY") page.byId(before).focus();
        const release = page.bridge.hold("report_update_client");
        await page.clock.advance(5000);
        assert.equal(check.disabled, true, "the tick's check runs");
        meanwhile(page);
        release();
        await settle();
        assert.equal(check.disabled, false);
        assert.equal(focused(), after, `${before}, ${what}, round ${round}`);
      }
    }
  });
});

describe("installs", () => {
  const failedAt37 = { updateAvailable: true, update: U4, updateStatus: { phase: "failed", version: "1.0.4", progress: 37, message: "hash" } };

  test("a failed download of the same version waits for Resume Update, which keeps 37 until the first event", async () => {
    const page = await makePage({ handlers: { ...heartbeat(failedAt37), install_assigned_update: () => new Promise(() => {}) } });
    assert.deepEqual(row(page), { status: "Update 1.0.4 failed: hash. Retry manually when ready.", bar: 37, button: "Resume Update", disabled: false });
    await page.clock.advance(5000);
    assert.deepEqual(page.bridge.named("install_assigned_update"), [], "no automatic install");
    page.click("checkUpdates");
    await settle();
    assert.deepEqual(page.bridge.named("install_assigned_update"), [{ clientId: page.state.clientId }]);
    assert.deepEqual(row(page), { status: "Resuming the saved update download...", bar: 37, button: "Install & Restart", disabled: true });
    page.bridge.emit("update-progress", { phase: "downloading", progress: 41, message: "Resuming update download… 51%" });
    assert.deepEqual(row(page), { status: "Resuming update download… 51%", bar: 41, button: "Install & Restart", disabled: true });
  });

  test("another version's failure offers Install & Restart without installing on its own", async () => {
    const page = await makePage({ handlers: heartbeat({ updateAvailable: true, update: U5, updateStatus: { phase: "failed", version: "1.0.4" } }) });
    assert.deepEqual(row(page), { status: "Update available — 1.0.5", bar: "hidden", button: "Install & Restart", disabled: false });
    assert.deepEqual(page.bridge.named("install_assigned_update"), []);
  });

  test("an assigned update whose last status is downloading installs at once; a fresh install starts at 0", async () => {
    const page = await makePage({
      handlers: {
        ...heartbeat({ updateAvailable: true, update: U4, updateStatus: { phase: "downloading", version: "1.0.4", progress: 50 } }),
        install_assigned_update: () => new Promise(() => {}),
      },
    });
    assert.equal(page.bridge.named("install_assigned_update").length, 1);
    assert.deepEqual(row(page), { status: "Downloading and installing...", bar: 0, button: "Install & Restart", disabled: true });
    page.bridge.emit("update-progress", { progress: 120 });
    assert.deepEqual(row(page), { status: "Updating…", bar: 100, button: "Install & Restart", disabled: true });
    page.bridge.emit("update-progress", { progress: "abc", message: "Downloading update… 0%" });
    assert.equal(row(page).bar, 0);
    assert.equal(row(page).status, "Downloading update… 0%");

    // A busy tick sends a heartbeat and changes nothing on screen.
    const before = row(page);
    const heartbeats = page.bridge.named("report_update_client").length;
    await page.clock.advance(5000);
    assert.equal(page.bridge.named("report_update_client").length, heartbeats + 1);
    assert.deepEqual(row(page), before);
    assert.equal(page.bridge.named("install_assigned_update").length, 1);
  });

  test("a failed install is shown, reported with an integer progress and the whole message, and offers Resume", async () => {
    const page = await makePage({
      handlers: {
        ...heartbeat({ updateAvailable: true, update: U4 }),
        install_assigned_update: () => new Promise((_, reject) => setImmediate(() => reject("Update checksum is missing"))),
        report_update_status: () => null,
      },
      start: true,
    });
    // The first check installed at once; the failure arrived after an event.
    await settle();
    assert.deepEqual(page.bridge.named("report_update_status"), [
      { clientId: page.state.clientId, phase: "failed", progress: 0, message: "Update install failed: Update checksum is missing" },
    ]);
    assert.deepEqual(row(page), { status: "Update install failed: Update checksum is missing", bar: "hidden", button: "Resume Update", disabled: false });

    // A fractional or excessive progress is sent as a whole percentage.
    for (const [progress, reported] of [[37.6, 38], [250, 100]]) {
      page.bridge.handlers.install_assigned_update = () =>
        new Promise((_, reject) => {
          page.bridge.emit("update-progress", { progress, message: "Downloading update…" });
          setImmediate(() => reject(new Error("network down")));
        });
      page.click("checkUpdates");
      await settle();
      const last = page.bridge.named("report_update_status").at(-1);
      assert.equal(last.progress, reported);
      assert.equal(last.message, "Update install failed: network down");
    }
  });

  test("the line keeps the last progress until the failure report has ended", async () => {
    const page = await makePage({
      handlers: { report_update_client: () => ({ updateAvailable: false }), install_assigned_update: () => Promise.reject("broken"), report_update_status: () => null },
    });
    page.state.updatePanel.available = U4;
    const release = page.bridge.hold("report_update_status");
    page.click("checkUpdates");
    await settle();
    assert.deepEqual(row(page), { status: "Downloading and installing...", bar: 0, button: "Install & Restart", disabled: true });
    release();
    await settle();
    assert.deepEqual(row(page), { status: "Update install failed: broken", bar: "hidden", button: "Resume Update", disabled: false });
  });

  test("a failed report is ignored", async () => {
    const page = await makePage({
      handlers: { ...heartbeat({ updateAvailable: true, update: U4 }), install_assigned_update: () => Promise.reject("broken") },
    });
    assert.equal(row(page).status, "Update install failed: broken");
    assert.equal(row(page).disabled, false);
  });

  test("after the hand-off to the installer the panel stays busy: no second install while the program exits", async () => {
    const page = await makePage({
      handlers: { ...heartbeat({ updateAvailable: true, update: U4, updateStatus: { phase: "downloading", version: "1.0.4" } }), install_assigned_update: () => null },
    });
    assert.deepEqual(row(page), { status: "Starting the update installer...", bar: 0, button: "Install & Restart", disabled: true });
    page.click("checkUpdates");
    await page.ops.installUpdate();
    await page.clock.advance(10000);
    assert.equal(page.bridge.named("install_assigned_update").length, 1);
    assert.equal(row(page).status, "Starting the update installer...");
  });

  test("Install & Restart installs without waiting for a check", async () => {
    const page = await makePage({
      handlers: {
        ...heartbeat({ updateAvailable: true, update: U5, updateStatus: { phase: "completed", version: "1.0.4" } }),
        install_assigned_update: () => new Promise(() => {}),
      },
    });
    assert.equal(row(page).button, "Install & Restart");
    const heartbeats = page.bridge.named("report_update_client").length;
    page.click("checkUpdates");
    await settle();
    assert.equal(page.bridge.named("report_update_client").length, heartbeats);
    assert.equal(page.bridge.named("install_assigned_update").length, 1);
    assert.equal(row(page).status, "Downloading and installing...");
  });
});

test("a progress listener that cannot be registered is logged; checks still work", async () => {
  const page = await makePage({
    handlers: {
      ...heartbeat({ updateAvailable: false }),
      "listen:update-progress": () => {
        throw "event plugin unavailable";
      },
    },
  });
  assert.deepEqual(page.logs.find(([, prefix]) => prefix === "Update progress listener:"), [
    "debug",
    "Update progress listener:",
    "event plugin unavailable",
  ]);
  assert.equal(row(page).status, "No update has been assigned to this client");
});
