// The built-in chart catalogue. Its data lives in frontend/catalogue.json as
// section/page paths; the addresses are made here from the chart site's
// origin of this build. Every chart but the framework page shows its light
// variant: the tab's theme decides the variant when it opens.

export function chartUrl(chartOrigin, entry) {
  if (entry.href) return `${chartOrigin}${entry.href}`;
  const page = entry.path.slice(entry.path.lastIndexOf("/") + 1);
  return `${chartOrigin}/sennarix/${entry.path}/${page}_light.html`;
}

// The categories as the sidebar uses them: {id, icon, name} and then charts
// [{label, url}], url, or pinned.
export function buildCatalogue(data, chartOrigin) {
  return data.map(({ id, icon, name, charts, href, pinned }) => {
    const category = { id, icon, name };
    if (charts) category.charts = charts.map((entry) => ({ label: entry.label, url: chartUrl(chartOrigin, entry) }));
    else if (href !== undefined) category.url = `${chartOrigin}${href}`;
    else if (pinned) category.pinned = true;
    return category;
  });
}
