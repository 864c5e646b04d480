// The frameless window's controls: the top bar moves the window and a double
// click in it toggles maximised; the three window buttons. All go through
// the framework's window commands for the page's own window.

const NOT_A_TITLE_AREA = "button, .tab-item, input";

export function installWindowControls(ctx) {
  const { doc, invoke, log } = ctx;
  const topbar = doc.querySelector(".topbar");
  const inTitleArea = (target) => !target.closest?.(NOT_A_TITLE_AREA);

  topbar.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || !inTitleArea(event.target)) return;
    invoke("plugin:window|start_dragging").catch((error) => log.debug("Window drag:", error));
  });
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
