// Rules about chart addresses. Pure functions: the host and origin are
// passed in, so the same rules serve the page and its tests.

// A colour-variant suffix counts only at the end of the path, before any
// query or fragment.
const VARIANT_SUFFIX = /_(?:dark|light)\.html(?=[?#]|$)/i;
const DARK_SUFFIX = /_dark\.html(?=[?#]|$)/i;

// The first variant suffix, in any letter case, becomes the theme's, in
// lower case. A replacer function keeps "$" in the text literal.
export function themedChartUrl(url, theme) {
  const suffix = `_${String(theme).toLowerCase()}.html`;
  return url.replace(VARIANT_SUFFIX, () => suffix);
}

export function hasDarkVariant(url) {
  return DARK_SUFFIX.test(url);
}

// The theme's variant of a chart page. Only a move from a dark page to a
// light one asks the site (through probe) whether that page exists; any
// refusal or failure keeps the dark page.
export async function resolveChartVariant(url, theme, probe) {
  const candidate = themedChartUrl(url, theme);
  if (candidate === url || theme !== "light" || !hasDarkVariant(url)) return candidate;
  try {
    return (await probe(candidate)) === true ? candidate : url;
  } catch {
    return url;
  }
}

function parse(url, base) {
  try {
    return new URL(url, base);
  } catch {
    return null;
  }
}

export function isChartSiteRoot(url, chartHost) {
  const parsed = parse(url);
  return !!parsed && parsed.hostname === chartHost && (parsed.pathname === "/" || parsed.pathname === "/index.html");
}

// A relative address is taken relative to the chart site's root. Returns the
// parsed URL when it is an http or https address on the chart host, null when
// it lies elsewhere; an address that does not parse even so throws the
// parser's error.
export function resolveOnChartSite(url, chartOrigin, chartHost) {
  const resolved = new URL(url, `${chartOrigin}/`);
  if (resolved.protocol !== "https:" && resolved.protocol !== "http:") return null;
  return resolved.hostname === chartHost ? resolved : null;
}

// The caption of a tab opened without one: the path's last segment, decoded,
// without ".html", with "_" and "-" as blanks.
export function defaultTitle(url) {
  const { pathname } = url instanceof URL ? url : new URL(url);
  if (pathname === "/") return "All Charts";
  let segment = pathname.slice(pathname.lastIndexOf("/") + 1);
  try {
    segment = decodeURIComponent(segment);
  } catch {
    // A malformed escape stays as written.
  }
  return segment.replace(/\.html$/i, "").replace(/[_-]/g, " ");
}

// The rectangle chart views cover, in CSS pixels (the window's logical
// pixels): below the top bar and right of the sidebar, or the whole window
// in full screen; never smaller than 1 x 1.
export function chartRect({ fullscreen, sidebarExpanded, innerWidth, innerHeight }) {
  const x = fullscreen ? 0 : sidebarExpanded ? 220 : 48;
  const y = fullscreen ? 0 : 32;
  return { x, y, width: Math.max(1, innerWidth - x), height: Math.max(1, innerHeight - y) };
}
