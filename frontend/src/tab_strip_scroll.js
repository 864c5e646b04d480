// Pure rules of the tab strip's sideways scrolling: where to scroll so that
// a tab shows whole, how far a wheel turn moves the strip, and which tabs a
// strip of very many tabs makes.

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

// A tab's least width and the gap between tabs: the style sheet's min-width
// of .tab and gap of .tabs. In a strip that overflows, every tab takes its
// least width, so the tab at index i starts at i * TAB_PITCH_PX.
export const TAB_WIDTH_PX = 58;
export const STRIP_GAP_PX = 3;
export const TAB_PITCH_PX = TAB_WIDTH_PX + STRIP_GAP_PX;

// Tabs made beyond either edge of the strip's view, so that a scroll of up
// to this many tabs shows made ones while the strip catches up.
export const WINDOW_MARGIN_TABS = 20;

// The tabs [first, end) that a strip of count tabs, all at their least
// width, makes when it shows viewWidth pixels from scrollLeft on.
export function stripWindow(count, scrollLeft, viewWidth) {
  const end = Math.min(count, Math.ceil((scrollLeft + viewWidth) / TAB_PITCH_PX) + WINDOW_MARGIN_TABS);
  const first = Math.min(end, Math.max(0, Math.floor(scrollLeft / TAB_PITCH_PX) - WINDOW_MARGIN_TABS));
  return { first, end };
}

// The width of a spacer that stands for `tabs` tabs in the strip: their
// pitches less the gap the strip puts after the spacer itself.
export const spacerWidth = (tabs) => tabs * TAB_PITCH_PX - STRIP_GAP_PX;
