// The page's modules import one way: the lint refuses an import that closes
// a circle, and the change hook through which a lower module reaches the
// views above it behaves as the direct call it stands for.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { createPageEvents } from "../../frontend/src/page_events.js";
import { FRONTEND_DIR } from "./support.mjs";

// ESLint with the repository's configuration, run from the root of a copy of
// the page's sources as scripts/lint.sh runs it from the repository's.
function lintCopy(change) {
  const root = mkdtempSync(join(tmpdir(), "orvelle-lint-"));
  const frontend = join(root, "frontend");
  mkdirSync(frontend);
  for (const name of ["eslint.config.mjs", "build_config.mjs", "catalogue.json", "src"]) {
    cpSync(join(FRONTEND_DIR, name), join(frontend, name), { recursive: true });
  }
  symlinkSync(join(FRONTEND_DIR, "node_modules"), join(frontend, "node_modules"));
  change(join(frontend, "src"));
  const eslint = join(FRONTEND_DIR, "node_modules/.bin/eslint");
  return spawnSync(eslint, ["-c", "frontend/eslint.config.mjs", "frontend"], { cwd: root, encoding: "utf8" });
}

test("the lint refuses an import that closes a circle, and names it", () => {
  const clean = lintCopy(() => {});
  assert.equal(clean.status, 0, clean.stdout + clean.stderr);

  // The tabs import the preferences; the preferences importing the tabs
  // back closes a circle of two.
  const cyclic = lintCopy((src) => {
    const prefs = join(src, "prefs.js");
    writeFileSync(prefs, `import { OPEN_TABS_LIMIT } from "./tabs.js";\nexport const LIMIT = OPEN_TABS_LIMIT;\n${readFileSync(prefs, "utf8")}`);
  });
  assert.equal(cyclic.status, 1, cyclic.stdout + cyclic.stderr);
  assert.match(cyclic.stdout, /src\/prefs\.js\n\s+\d+:\d+\s+error\s+Dependency cycle detected\s+import\/no-cycle/);
});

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
