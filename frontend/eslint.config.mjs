// ESLint's recommended rules over every script in the repository: the shell
// page and the chart-page clean-up script run in a browser; the build
// scripts, tests, benchmarks and tools run in Node. scripts/lint.sh runs it
// from the repository's root, where the file patterns below start:
//   frontend/node_modules/.bin/eslint -c frontend/eslint.config.mjs frontend tests bench tools
import js from "@eslint/js";
import importPlugin from "eslint-plugin-import";
import globals from "globals";
import { BUILD_VALUE_NAMES } from "./build_config.mjs";

// The page's build defines each built-in value as a global constant.
const buildValues = Object.fromEntries(BUILD_VALUE_NAMES.map((name) => [`__${name}__`, "readonly"]));

export default [
  js.configs.recommended,
  {
    files: ["frontend/src/**/*.js", "frontend/chart-page/**/*.js"],
    languageOptions: { globals: { ...globals.browser, ...buildValues } },
  },
  // The page's modules import one way only, from the views down to the
  // state they work on (see frontend/src/page_events.js): an import that
  // closes a circle fails the lint, which names it.
  {
    files: ["frontend/src/**/*.js", "frontend/chart-page/**/*.js"],
    plugins: { import: importPlugin },
    rules: { "import/no-cycle": "error" },
  },
  {
    files: ["**/*.mjs"],
    languageOptions: { globals: globals.node },
  },
];
