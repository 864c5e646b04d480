// Pure rules of the tab strip's sideways scrolling: where to scroll so that
// a tab shows whole, and how far a wheel turn moves the strip.

// The strip's new scroll offset that shows the item [itemLeft, itemLeft +
// itemWidth) (in the strip's content coordinates) within a view of
// viewWidth scrolled to scrollLeft, moving as little as possible. An item
// wider than the view shows its start.
export function scrollToShow(scrollLeft, viewWidth, itemLeft, itemWidth) {
  if (itemLeft < scrollLeft || itemWidth >= viewWidth) return itemLeft;
  const itemRight = itemLeft + itemWidth;
  if (itemRight > scrollLeft + viewWidth) return itemRight - viewWidth;
  return scrollLeft;
}

// Pixels per line and per page for wheels that count in those units.
export const WHEEL_LINE_PX = 40;

// How far a wheel event moves the strip sideways, in pixels, or null when
// the event is left to the engine: a turn that is mostly sideways (a
// touchpad or tilt wheel already scrolls the strip), and one with Ctrl or
// Shift held, which mean something else to the engine.
export function wheelScrollDelta({ deltaX = 0, deltaY = 0, deltaMode = 0, ctrlKey = false, shiftKey = false }, pageWidth) {
  if (ctrlKey || shiftKey || deltaY === 0 || Math.abs(deltaX) >= Math.abs(deltaY)) return null;
  const unit = deltaMode === 1 ? WHEEL_LINE_PX : deltaMode === 2 ? pageWidth : 1;
  return deltaY * unit;
}
