// Builds the shell page into a dist folder:
//   node build.mjs --config <generated build_config.h> --out <dist folder>
// The native side embeds the output under fixed names, so the names below are
// part of its contract. Files are rewritten only when their bytes change, so
// that an unchanged page does not make the build re-embed it.

import { mkdir, readFile, writeFile } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { esbuildDefines, parseBuildConfig } from "./build_config.mjs";
import { chartPageSheet } from "./chart-page/sheet.js";

const HERE = dirname(fileURLToPath(import.meta.url));

export const OUTPUT_NAMES = {
  markup: "index.html",
  script: "assets/index-9RO2EOPZ.js",
  styles: "assets/index-BfU90CvA.css",
  icon: "assets/icon-BUnBlDl9.ico",
  chartPageScript: "chart-page/cleanup.js",
  chartPageStyle: "chart-page/cleanup.css",
};

// The shell runs in WebKitGTK; its engine is at least as new as this.
const WEBKIT_TARGET = "safari17";

function parseArguments(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (flag !== "--config" && flag !== "--out") throw new Error(`unknown argument ${flag}`);
    if (value === undefined) throw new Error(`${flag} needs a value`);
    options[flag.slice(2)] = resolve(value);
  }
  if (!options.config || !options.out) throw new Error("usage: node build.mjs --config <build_config.h> --out <dist folder>");
  return options;
}

async function loadEsbuild() {
  try {
    return await import("esbuild");
  } catch {
    throw new Error("esbuild is not installed: run `npm ci --prefix frontend` first");
  }
}

async function readBuildValues(path) {
  let text;
  try {
    text = await readFile(path, "utf8");
  } catch (error) {
    throw new Error(`cannot read the build configuration ${path}: ${error.message}`);
  }
  try {
    return parseBuildConfig(text);
  } catch (error) {
    throw new Error(`${path}: ${error.message}`);
  }
}

async function bundle(esbuild, entry, options) {
  const result = await esbuild.build({
    absWorkingDir: HERE,
    entryPoints: [entry],
    outfile: "out",
    bundle: true,
    minify: true,
    target: WEBKIT_TARGET,
    write: false,
    logLevel: "silent",
    ...options,
  });
  if (result.outputFiles.length !== 1) throw new Error(`${entry} must build into exactly one file`);
  return result.outputFiles[0].contents;
}

async function writeIfChanged(path, bytes) {
  const current = await readFile(path).catch(() => null);
  if (current && Buffer.compare(current, Buffer.from(bytes)) === 0) return;
  await mkdir(dirname(path), { recursive: true });
  await writeFile(path, bytes);
}

async function build({ config, out }) {
  const esbuild = await loadEsbuild();
  const values = await readBuildValues(config);
  const define = esbuildDefines(values);
  const outputs = {
    markup: await readFile(join(HERE, "index.html")),
    script: await bundle(esbuild, "src/main.js", { format: "esm", define, loader: { ".json": "text" } }),
    // Whitespace only: the sheet keeps its rules and values exactly as
    // written, which keeps its tests readable.
    styles: await bundle(esbuild, "src/styles.css", { minify: false, minifyWhitespace: true }),
    icon: await readFile(join(HERE, "assets/icon.ico")),
    chartPageScript: await bundle(esbuild, "chart-page/cleanup.js", { format: "iife", define }),
    chartPageStyle: chartPageSheet(values.NEWSLETTER_HOST),
  };
  for (const [key, bytes] of Object.entries(outputs)) await writeIfChanged(join(out, OUTPUT_NAMES[key]), bytes);
}

try {
  await build(parseArguments(process.argv.slice(2)));
} catch (error) {
  console.error(`Shell page build failed: ${error.message}`);
  process.exit(1);
}
