// Values fixed when the page is built: the build defines __CHART_HOST__ from
// the same generated header the native side reads, so both sides agree on
// the one host whose pages may become chart views.

export const CHART_HOST = __CHART_HOST__;

// The chart site's origin, without a trailing slash.
export const CHART_ORIGIN = `https://${CHART_HOST}`;
