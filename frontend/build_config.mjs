// Reads the built-in values from the C++ header that CMake generates, so the
// shell page and the native side cannot disagree about them.

export const BUILD_VALUE_NAMES = ["PRODUCT_NAME", "APP_VERSION", "IDENTIFIER", "CHART_HOST", "UPDATE_SERVER_ORIGIN", "NEWSLETTER_HOST"];

const DECLARATION = /^[ \t]*inline\s+constexpr\s+const\s+char\s+(\w+)\s*\[\]\s*=\s*"((?:[^"\\\n]|\\.)*)"\s*;/gm;

// Only the escapes a quote or a backslash in a configured value would need;
// anything else means the header is not what this reader was written for.
function unescapeLiteral(name, literal) {
  return literal.replace(/\\(.)/g, (escape, character) => {
    if (character === '"' || character === "\\") return character;
    throw new Error(`${name} uses the escape ${escape}, which this build does not read`);
  });
}

export function parseBuildConfig(text) {
  const values = new Map();
  for (const [, name, literal] of text.matchAll(DECLARATION)) {
    if (values.has(name)) throw new Error(`${name} is declared twice`);
    values.set(name, unescapeLiteral(name, literal));
  }
  const missing = BUILD_VALUE_NAMES.filter((name) => !values.has(name));
  if (missing.length > 0) throw new Error(`the header does not declare ${missing.join(", ")}`);
  return Object.fromEntries(BUILD_VALUE_NAMES.map((name) => [name, values.get(name)]));
}

// The page's script reads each value as a global constant, e.g. __CHART_HOST__.
export function esbuildDefines(values) {
  return Object.fromEntries(Object.entries(values).map(([name, value]) => [`__${name}__`, JSON.stringify(value)]));
}
