// The build script: how it reads the native side's generated header, how it
// fails, and that it leaves unchanged outputs alone so that the native build
// does not re-embed the page for nothing.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, readdirSync, statSync, symlinkSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { BUILD_VALUE_NAMES, parseBuildConfig } from "../../frontend/build_config.mjs";
import { FRONTEND_DIR, TEST_BUILD_VALUES, buildInto, headerText, runBuild } from "./support.mjs";

const OUTPUTS = ["index.html", "assets/index-9RO2EOPZ.js", "assets/index-BfU90CvA.css", "assets/icon-BUnBlDl9.ico", "chart-page/cleanup.js", "chart-page/cleanup.css"];

const temporaryFolder = () => mkdtempSync(join(tmpdir(), "orvelle-build-"));

test("the header template CMake fills in declares every value the page reads", () => {
  const template = readFileSync(new URL("../../config/build_config.h.in", import.meta.url), "utf8");
  const values = parseBuildConfig(template.replace(/@(\w+)@/g, (_, name) => `value of ${name}`));
  assert.deepEqual(Object.keys(values), BUILD_VALUE_NAMES);
  assert.ok(Object.values(values).every((value) => value.startsWith("value of ")));
});

const without = (name) => Object.fromEntries(Object.entries(TEST_BUILD_VALUES).filter(([key]) => key !== name));

// [case, header text, expected values or the error it must name]
const HEADERS = [
  ["all values", headerText(TEST_BUILD_VALUES), TEST_BUILD_VALUES],
  ["escaped quote and backslash", headerText({ ...TEST_BUILD_VALUES, PRODUCT_NAME: 'a\\"b\\\\c' }), { ...TEST_BUILD_VALUES, PRODUCT_NAME: 'a"b\\c' }],
  ["missing value", headerText(without("CHART_HOST")), /does not declare CHART_HOST/],
  ["other escape", headerText({ ...TEST_BUILD_VALUES, IDENTIFIER: "a\\nb" }), /IDENTIFIER uses the escape \\n/],
  ["declared twice", headerText(TEST_BUILD_VALUES) + 'inline constexpr const char CHART_HOST[] = "x";\n', /CHART_HOST is declared twice/],
  ["commented-out line", headerText(without("APP_VERSION")) + '// inline constexpr const char APP_VERSION[] = "1";\n', /does not declare APP_VERSION/],
];

test("the header reader takes the declared values and names what is wrong", () => {
  for (const [name, text, expected] of HEADERS) {
    if (expected instanceof RegExp) assert.throws(() => parseBuildConfig(text), expected, name);
    else assert.deepEqual(parseBuildConfig(text), expected, name);
  }
});

test("a build that cannot run exits non-zero and says why", () => {
  const folder = temporaryFolder();
  const badHeader = join(folder, "bad.h");
  writeFileSync(badHeader, headerText(without("UPDATE_SERVER_ORIGIN")));
  const out = join(folder, "dist");
  const cases = [
    [[], /usage: node build\.mjs --config/],
    [["--out", out], /usage/],
    [["--config", badHeader, "--out"], /--out needs a value/],
    [["--config", badHeader, "--out", out, "--minify"], /unknown argument --minify/],
    [["--config", join(folder, "missing.h"), "--out", out], /cannot read the build configuration .*missing\.h/],
    [["--config", badHeader, "--out", out], /bad\.h: the header does not declare UPDATE_SERVER_ORIGIN/],
  ];
  for (const [args, message] of cases) {
    const result = runBuild(args);
    assert.equal(result.status, 1, args.join(" "));
    assert.match(result.stderr, message);
  }
  assert.deepEqual(readdirSync(folder).sort(), ["bad.h"]);
});

test("a rebuild rewrites only the outputs whose bytes differ", () => {
  const out = buildInto(temporaryFolder());
  const past = new Date("2020-01-01T00:00:00Z");
  for (const name of OUTPUTS) utimesSync(join(out, name), past, past);
  const markup = readFileSync(join(out, "index.html"));
  writeFileSync(join(out, "index.html"), "stale");
  utimesSync(join(out, "index.html"), past, past);

  buildInto(join(out, ".."));

  assert.deepEqual(readFileSync(join(out, "index.html")), markup);
  const rewritten = OUTPUTS.filter((name) => statSync(join(out, name)).mtimeMs !== past.getTime());
  assert.deepEqual(rewritten, ["index.html"]);
});

// The page's modules call each other through named imports; a name that
// its module no longer exports must stop the build, not fail at run time.
test("an import of a name that its module does not export fails the build", () => {
  const copy = temporaryFolder();
  for (const name of ["build.mjs", "build_config.mjs", "index.html", "catalogue.json", "src", "assets", "chart-page"]) {
    cpSync(join(FRONTEND_DIR, name), join(copy, name), { recursive: true });
  }
  symlinkSync(join(FRONTEND_DIR, "node_modules"), join(copy, "node_modules"));
  const theme = join(copy, "src/theme.js");
  const renamed = readFileSync(theme, "utf8").replace("export function renderThemeState(", "export function renderThemeChoice(");
  writeFileSync(theme, renamed);
  const header = join(copy, "build_config.h");
  writeFileSync(header, headerText(TEST_BUILD_VALUES));

  const result = spawnSync(process.execPath, [join(copy, "build.mjs"), "--config", header, "--out", join(copy, "dist")], { encoding: "utf8" });

  assert.equal(result.status, 1);
  assert.match(result.stderr, /No matching export in "src\/theme\.js" for import "renderThemeState"/);
  assert.deepEqual(readdirSync(copy).includes("dist"), false);
});
