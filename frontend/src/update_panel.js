// The "Application Updates" row of the settings dialog and the checks behind
// it: a heartbeat through the update client tells the page whether an update
// is assigned; an assigned update is installed without a click unless the
// server's last status for this client says it failed or completed. The
// panel's `busy` flag is the only guard: a check or an install that comes
// while another runs does nothing.

import {
  buttonLabel,
  checkFailureMessage,
  installFailureText,
  mayInstallAutomatically,
  PANEL_TEXT,
  readHeartbeatAnswer,
  readProgressEvent,
  reportedProgress,
} from "./update_rules.js";

export const FIRST_CHECK_DELAY_MS = 2500;
export const TICK_INTERVAL_MS = 5000;

export function installUpdatePanel(ctx) {
  const { state, ops, doc } = ctx;
  const panel = state.updatePanel;
  const identity = () => ({ clientId: state.clientId, appSessionId: state.appSessionId });

  function renderUpdatePanel() {
    const status = doc.getElementById("updateStatus");
    const bar = doc.getElementById("updateProgress");
    const button = doc.getElementById("checkUpdates");
    // Texts from the server are shown as text, never as markup.
    if (status) status.textContent = panel.message;
    if (bar) {
      bar.hidden = !panel.busy && panel.progress === 0;
      bar.value = panel.progress;
    }
    if (button) {
      button.disabled = panel.busy;
      button.textContent = buttonLabel(panel);
    }
  }

  async function checkForUpdates({ installIfAvailable = false } = {}) {
    if (panel.busy) return;
    panel.busy = true;
    panel.message = PANEL_TEXT.checking;
    renderUpdatePanel();
    let lastStatus = null;
    try {
      const answer = await ctx.invoke("report_update_client", identity());
      const read = readHeartbeatAnswer(answer);
      lastStatus = read.lastStatus;
      Object.assign(panel, read.fields);
    } catch (error) {
      Object.assign(panel, { available: null, failed: false, progress: 0, message: checkFailureMessage(error) });
    }
    panel.busy = false;
    renderUpdatePanel();
    if (panel.available === null) return;
    // In the same turn as clearing `busy`, so that nothing can start between.
    if (installIfAvailable && mayInstallAutomatically(lastStatus)) await installUpdate();
  }

  async function installUpdate() {
    if (panel.available === null || panel.busy) return;
    const resuming = panel.failed;
    panel.busy = true;
    panel.failed = false;
    panel.message = resuming ? PANEL_TEXT.resuming : PANEL_TEXT.installing;
    if (!resuming) panel.progress = 0;
    renderUpdatePanel();
    try {
      await ctx.invoke("install_assigned_update", { clientId: state.clientId });
      // The program exits once the installer has started. Until then the
      // panel stays busy, so that no second install can begin.
      panel.message = PANEL_TEXT.installerStarting;
      renderUpdatePanel();
      return;
    } catch (error) {
      panel.failed = true;
      panel.message = PANEL_TEXT.installFailed + installFailureText(error);
      try {
        await ctx.invoke("report_update_status", {
          clientId: state.clientId,
          phase: "failed",
          progress: reportedProgress(panel.progress),
          message: panel.message,
        });
      } catch {
        // The server learns of the failure with the next report, if ever.
      }
    }
    panel.busy = false;
    renderUpdatePanel();
  }

  function onUpdateProgress(event) {
    Object.assign(panel, readProgressEvent(event?.payload));
    renderUpdatePanel();
  }

  // While a check or an install runs, the tick only keeps the server
  // informed that this client is alive.
  function tick() {
    if (panel.busy) {
      ctx.invoke("report_update_client", identity()).catch(() => {});
      return;
    }
    checkForUpdates({ installIfAvailable: true });
  }

  // The one button installs what is assigned, or checks.
  function onUpdateButton() {
    if (panel.available !== null) installUpdate();
    else checkForUpdates({ installIfAvailable: true });
  }

  Object.assign(ops, { renderUpdatePanel, checkForUpdates, installUpdate, onUpdateProgress, onUpdateButton, updateTick: tick });
}

// The panel's place in the page's load order.
export const updatePanelExtension = {
  async listen(ctx) {
    installUpdatePanel(ctx);
    try {
      await ctx.listen("update-progress", (event) => ctx.ops.onUpdateProgress(event));
    } catch (error) {
      ctx.log.debug("Update progress listener:", error);
    }
  },
  installSettings(ctx) {
    ctx.doc.getElementById("checkUpdates")?.addEventListener("click", () => ctx.ops.onUpdateButton());
  },
  startTimers(ctx) {
    ctx.win.setTimeout(() => ctx.ops.checkForUpdates({ installIfAvailable: true }), FIRST_CHECK_DELAY_MS);
    ctx.win.setInterval(() => ctx.ops.updateTick(), TICK_INTERVAL_MS);
  },
  afterStartup(ctx) {
    return ctx.ops.checkForUpdates({ installIfAvailable: true });
  },
};
