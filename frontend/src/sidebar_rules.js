// Pure rules of the sidebar: the filter's decision for one category and the
// tooltip's place.

export function filterNeedle(text) {
  return String(text).trim().toLocaleLowerCase();
}

// One category under the filter. needle: the trimmed, lower-cased text;
// name: the category's lower-cased name; chartTexts: its chart buttons'
// shown texts; filterWasActive: the last text applied was non-empty;
// savedOpen: whether it was open when the filter began. Returns whether the
// category is hidden, which chart buttons are hidden, and open: true, false
// or null (unchanged).
export function filterCategory({ needle, name, chartTexts, filterWasActive, savedOpen }) {
  const active = needle !== "";
  const nameMatch = name.includes(needle);
  const matching = chartTexts.map((text) => text.toLocaleLowerCase().includes(needle));
  const anyMatching = matching.some(Boolean);
  const narrowed = active && !nameMatch;
  let open = null;
  if (active) open = nameMatch || anyMatching;
  else if (filterWasActive) open = !!savedOpen;
  return {
    hidden: narrowed && !anyMatching,
    chartsHidden: matching.map((match) => narrowed && !match),
    open,
  };
}

// Right of the item by 8 px, its middle at the item's middle but never above
// 6 px; whole pixels, halves upwards.
export function tooltipPosition(itemRect) {
  return {
    left: Math.round(itemRect.right + 8),
    top: Math.round(Math.max(6, itemRect.top + itemRect.height / 2)),
  };
}
