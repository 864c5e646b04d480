// The clean-up script's arithmetic, apart from the page so that it can be
// checked case by case.

const LIST_HEIGHT_PX = 280;
const EDGE_GAP_PX = 4;
const LEGEND_GAP_PX = 18;
const MOVED_LEGEND_Y = 1.12;
const WIDE_GRAPH_PX = 900;

// Where an opening custom list goes, in viewport coordinates: under its
// trigger, or above it when it would run past the bottom edge, never closer
// than 4 px to an edge.
export function listPlacement(rect, listScrollHeight, viewport) {
  const height = Math.min(listScrollHeight, LIST_HEIGHT_PX);
  const left = Math.max(EDGE_GAP_PX, Math.min(rect.left, viewport.width - rect.width - EDGE_GAP_PX));
  const width = Math.min(rect.width, viewport.width - 2 * EDGE_GAP_PX);
  const below = rect.bottom + height <= viewport.height - EDGE_GAP_PX;
  const top = below ? rect.bottom : Math.max(EDGE_GAP_PX, rect.top - height);
  return { left, top, width };
}

// What one measurement of a graph asks of Plotly: a layout update, or null
// for none. A legend that overlaps the title moves up with the top margin
// grown to clear it; once a wide graph no longer needs that, both go back.
// `state` ({lastMargin, baseMargin}) remembers what was last asked for.
export function legendAdjustment(state, { current, title, legend, clientWidth }) {
  const overlap = Math.min(title.bottom, legend.bottom) - Math.max(title.top, legend.top);
  if (overlap > 0) {
    const next = state.baseMargin + Math.ceil(overlap) + LEGEND_GAP_PX;
    if (next <= current || next <= state.lastMargin) return null;
    state.lastMargin = next;
    return { "margin.t": next, "legend.y": MOVED_LEGEND_Y };
  }
  if (clientWidth > WIDE_GRAPH_PX && state.lastMargin !== 0) {
    state.lastMargin = 0;
    return { "margin.t": state.baseMargin, "legend.y": null };
  }
  return null;
}
