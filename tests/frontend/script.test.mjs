// The page's script as it is built, run against the page's markup.

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { distDir, loadShellPage } from "./support.mjs";

test("the script points the brand image at the embedded icon", () => {
  const { document } = loadShellPage({ runScript: true }).window;
  const icon = document.getElementById("brandIcon");
  assert.equal(icon.getAttribute("src"), "/assets/icon-BUnBlDl9.ico");
  assert.equal(icon.src, "http://orvelle.localhost/assets/icon-BUnBlDl9.ico");
});

test("the brand image has no source until the script runs", () => {
  const { document } = loadShellPage().window;
  assert.equal(document.getElementById("brandIcon").hasAttribute("src"), false);
});

// A renamed output would leave the page without its script, styles or icon
// while every file still builds.
test("every asset the page refers to is in the built folder", () => {
  const { document } = loadShellPage({ runScript: true }).window;
  const paths = [
    document.querySelector("script").getAttribute("src"),
    document.querySelector("link[rel=stylesheet]").getAttribute("href"),
    document.getElementById("brandIcon").getAttribute("src"),
  ];
  for (const path of paths) assert.ok(existsSync(join(distDir(), path)), path);
});
