// The "Application Updates" row of the settings dialog and the checks behind
// it: a heartbeat through the update client tells the page whether an update
// is assigned; an assigned update is installed without a click unless the
// server's last status for this client says it failed or completed. The
// panel's `busy` flag is the only guard: a check or an install that comes
// while another runs does nothing.

import { setDisabledKeepingFocus } from "./held_focus.js";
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

const identity = (state) => ({ clientId: state.clientId, appSessionId: state.appSessionId });

// Every heartbeat of the page, counted while it is in flight (`heartbeats`).
async function sendHeartbeat(ctx) {
  const panel = ctx.state.updatePanel;
  panel.heartbeats += 1;
  try {
    return await ctx.invoke("report_update_client", identity(ctx.state));
  } finally {
    panel.heartbeats -= 1;
  }
}

export function renderUpdatePanel(ctx) {
  const { doc } = ctx;
  const panel = ctx.state.updatePanel;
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
    setDisabledKeepingFocus(button, panel.busy);
    button.textContent = buttonLabel(panel);
  }
}

export async function checkForUpdates(ctx, { installIfAvailable = false } = {}) {
  const panel = ctx.state.updatePanel;
  if (panel.busy) return;
  panel.busy = true;
  panel.message = PANEL_TEXT.checking;
  renderUpdatePanel(ctx);
  let lastStatus = null;
  try {
    const answer = await sendHeartbeat(ctx);
    const read = readHeartbeatAnswer(answer);
    lastStatus = read.lastStatus;
    Object.assign(panel, read.fields);
  } catch (error) {
    Object.assign(panel, { available: null, failed: false, progress: 0, message: checkFailureMessage(error) });
  }
  panel.busy = false;
  renderUpdatePanel(ctx);
  if (panel.available === null) return;
  // In the same turn as clearing `busy`, so that nothing can start between.
  if (installIfAvailable && mayInstallAutomatically(lastStatus)) await installUpdate(ctx);
}

export async function installUpdate(ctx) {
  const { state } = ctx;
  const panel = state.updatePanel;
  if (panel.available === null || panel.busy) return;
  const resuming = panel.failed;
  panel.busy = true;
  panel.failed = false;
  panel.message = resuming ? PANEL_TEXT.resuming : PANEL_TEXT.installing;
  if (!resuming) panel.progress = 0;
  renderUpdatePanel(ctx);
  try {
    await ctx.invoke("install_assigned_update", { clientId: state.clientId });
    // The program exits once the installer has started. Until then the
    // panel stays busy, so that no second install can begin.
    panel.message = PANEL_TEXT.installerStarting;
    renderUpdatePanel(ctx);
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
  renderUpdatePanel(ctx);
}

export function onUpdateProgress(ctx, event) {
  Object.assign(ctx.state.updatePanel, readProgressEvent(event?.payload));
  renderUpdatePanel(ctx);
}

// While a check or an install runs, the tick only keeps the server
// informed that this client is alive. A tick that finds a heartbeat still
// under way starts nothing: against a slow server every tick would add one
// more, each waiting out its 20 s, until they filled the program's workers.
export function updateTick(ctx) {
  const panel = ctx.state.updatePanel;
  if (panel.heartbeats > 0) return;
  if (panel.busy) {
    sendHeartbeat(ctx).catch(() => {});
    return;
  }
  checkForUpdates(ctx, { installIfAvailable: true });
}

// The one button installs what is assigned, or checks.
export function onUpdateButton(ctx) {
  if (ctx.state.updatePanel.available !== null) installUpdate(ctx);
  else checkForUpdates(ctx, { installIfAvailable: true });
}

// The panel's place in the page's load order.
export const updatePanelExtension = {
  listen(ctx) {
    // The page's first call goes out here, ahead of every other. Its answer
    // is only read for a failure to log, so the load goes on at once: the
    // bridge handles calls in order, and no install can start, nor send its
    // progress, before the listener is in place.
    const register = async () => {
      try {
        await ctx.listen("update-progress", (event) => onUpdateProgress(ctx, event));
      } catch (error) {
        ctx.log.debug("Update progress listener:", error);
      }
    };
    register();
  },
  installSettings(ctx) {
    ctx.doc.getElementById("checkUpdates")?.addEventListener("click", () => onUpdateButton(ctx));
  },
  startTimers(ctx) {
    ctx.win.setTimeout(() => checkForUpdates(ctx, { installIfAvailable: true }), FIRST_CHECK_DELAY_MS);
    ctx.win.setInterval(() => updateTick(ctx), TICK_INTERVAL_MS);
  },
  afterStartup(ctx) {
    return checkForUpdates(ctx, { installIfAvailable: true });
  },
};
