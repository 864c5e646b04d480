// Shared helpers of the shell page's tests. The tests read the built page
// from ORVELLE_DIST_DIR (set by CTest); run by hand, they build it first into
// a temporary folder with the same build script.

import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after } from "node:test";
import { fileURLToPath } from "node:url";

export const FRONTEND_DIR = fileURLToPath(new URL("../../frontend/", import.meta.url));
export const BUILD_SCRIPT = join(FRONTEND_DIR, "build.mjs");

// jsdom is installed with the page's build tools, not beside the tests.
export const { JSDOM } = createRequire(join(FRONTEND_DIR, "package.json"))("jsdom");

// The page's own origin: a plain-HTTP host ending in ".localhost".
export const SHELL_URL = "http://orvelle.localhost/index.html";

export const TEST_BUILD_VALUES = {
  PRODUCT_NAME: "Orvelle",
  APP_VERSION: "1.0.3",
  IDENTIFIER: "com.velmaro.charts.desktop",
  CHART_HOST: "charts.velmaro.example",
  UPDATE_SERVER_ORIGIN: "http://127.0.0.1:8787",
  NEWSLETTER_HOST: "news.velmaro.example",
};

export function headerText(values) {
  const lines = Object.entries(values).map(([name, value]) => `inline constexpr const char ${name}[] = "${value}";`);
  return ["#pragma once", "namespace orvelle::build {", ...lines, "}  // namespace orvelle::build", ""].join("\n");
}

export function runBuild(args) {
  return spawnSync(process.execPath, [BUILD_SCRIPT, ...args], { encoding: "utf8" });
}

export function buildInto(folder, values = TEST_BUILD_VALUES) {
  const config = join(folder, "build_config.h");
  writeFileSync(config, headerText(values));
  const out = join(folder, "dist");
  const result = runBuild(["--config", config, "--out", out]);
  if (result.status !== 0) throw new Error(`the page did not build: ${result.stderr}`);
  return out;
}

let dist;
export function distDir() {
  dist ??= process.env.ORVELLE_DIST_DIR || buildInto(mkdtempSync(join(tmpdir(), "orvelle-page-")));
  return dist;
}

export function readDist(name, encoding) {
  return readFileSync(join(distDir(), name), encoding);
}

// The page as the shell web view gets it; with runScript, its bundled script
// has run too. jsdom runs no module scripts, so the bundle, which has no
// imports or exports left, is evaluated in the window instead.
// The script's timers run for the page's life, so every page is closed once
// the file's tests are done; otherwise they would keep the runner alive.
const openPages = [];
after(() => {
  for (const dom of openPages) dom.window.close();
});

export function loadShellPage({ runScript = false } = {}) {
  const dom = new JSDOM(readDist("index.html", "utf8"), { url: SHELL_URL, runScripts: "outside-only" });
  openPages.push(dom);
  if (runScript) dom.window.eval(readDist("assets/index-9RO2EOPZ.js", "utf8"));
  return dom;
}
