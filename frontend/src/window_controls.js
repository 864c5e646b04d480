// The frameless window's controls: dragging the top bar moves the window and
// a double click in it toggles maximised; the three window buttons. All go through
// the framework's window commands for the page's own window.

const NOT_A_TITLE_AREA = "button, .tab-item, input";

// The window manager takes the pointer once a window drag starts, so a drag
// started at the press would swallow the second click of a double click.
// It starts instead when the pressed pointer has moved this far.
export const WINDOW_DRAG_THRESHOLD = 3;

export function installWindowControls(ctx) {
  const { doc, win, invoke, log } = ctx;
  const topbar = doc.querySelector(".topbar");
  const inTitleArea = (target) => !target.closest?.(NOT_A_TITLE_AREA);
  let press = null;

  topbar.addEventListener("pointerdown", (event) => {
    press = event.button === 0 && inTitleArea(event.target) ? { id: event.pointerId, x: event.clientX, y: event.clientY } : null;
  });
  win.addEventListener("pointermove", (event) => {
    if (!press || event.pointerId !== press.id) return;
    if ((event.buttons & 1) === 0) {
      press = null;
      return;
    }
    if (Math.max(Math.abs(event.clientX - press.x), Math.abs(event.clientY - press.y)) < WINDOW_DRAG_THRESHOLD) return;
    press = null;
    invoke("plugin:window|start_dragging").catch((error) => log.debug("Window drag:", error));
  });
  const release = () => {
    press = null;
  };
  win.addEventListener("pointerup", release);
  win.addEventListener("pointercancel", release);
  win.addEventListener("blur", release);

  topbar.addEventListener("dblclick", (event) => {
    if (!inTitleArea(event.target)) return;
    invoke("plugin:window|toggle_maximize").catch(() => {});
  });

  const buttons = { minimize: "minimize", maximize: "toggle_maximize", close: "close" };
  for (const [id, command] of Object.entries(buttons)) {
    doc.getElementById(id).addEventListener("click", () => {
      invoke(`plugin:window|${command}`).catch(() => {});
    });
  }
}
