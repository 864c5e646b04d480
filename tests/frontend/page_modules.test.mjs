// The change hook through which a lower module of the page reaches the
// views above it behaves as the direct call it stands for.

import assert from "node:assert/strict";
import { test } from "node:test";
import { createPageEvents } from "../../frontend/src/page_events.js";

test("announcements reach the listeners at once, in the order they subscribed", () => {
  const events = createPageEvents();
  const heard = [];
  events.on("tabs-changed", () => heard.push("strip"));
  events.on("tabs-changed", () => heard.push("second"));
  events.on("pins-changed", () => heard.push("sidebar"));
  heard.push("before");
  events.emit("tabs-changed");
  heard.push("after");
  events.emit("pins-changed");
  events.emit("sidebar-changed");
  assert.deepEqual(heard, ["before", "strip", "second", "after", "sidebar"]);
});

test("a listener's failure reaches the announcing call, as a direct call's would", () => {
  const events = createPageEvents();
  events.on("close-settings", () => {
    throw new Error("listener failed");
  });
  assert.throws(() => events.emit("close-settings"), /listener failed/);
});

test("a name the page does not know fails, to announce and to subscribe to", () => {
  const events = createPageEvents();
  for (const [name, call] of [
    ["announce", () => events.emit("tab-changed")],
    ["subscribe", () => events.on("tabs_changed", () => {})],
    ["no name", () => events.emit()],
  ]) {
    assert.throws(call, /the page has no event/, name);
  }
});
