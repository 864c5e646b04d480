// A control that the page disables for a moment under the keyboard focus
// (Check for Updates while a check runs, every few seconds) loses that focus:
// the engine drops it to the body, where nothing shows it and Enter does
// nothing. A keyboard user who sat on the control did not leave it, so it
// takes the focus back once it is enabled again, with its ring as it had it,
// unless the user has moved the focus or pressed the pointer meanwhile.

// Each control that held the focus when it was disabled: whether its ring
// showed, and how to stop watching for the user's moves.
const held = new WeakMap();

function hold(element) {
  const doc = element.ownerDocument;
  const release = () => {
    doc.removeEventListener("focusin", release, true);
    doc.removeEventListener("pointerdown", release, true);
    held.delete(element);
  };
  doc.addEventListener("focusin", release, true);
  doc.addEventListener("pointerdown", release, true);
  held.set(element, { ring: element.matches(":focus-visible"), release });
}

// Sets `disabled` on a form control; see above.
export function setDisabledKeepingFocus(element, disabled) {
  const doc = element.ownerDocument;
  if (disabled) {
    if (!element.disabled && doc.activeElement === element && !held.has(element)) hold(element);
    element.disabled = true;
    return;
  }
  element.disabled = false;
  const holding = held.get(element);
  if (!holding) return;
  holding.release();
  // The engine may not have dropped it yet; then it never left.
  const focused = doc.activeElement;
  if (focused && focused !== doc.body) return;
  element.focus({ focusVisible: holding.ring });
}
