// How the update panel reads the update client's answers and events: pure
// rules, kept apart from the page so that each case can be checked as data.

import { isRecord } from "./json_values.js";

export const PANEL_TEXT = Object.freeze({
  notChecked: "Not checked yet",
  checking: "Checking update server...",
  noUpdate: "No update has been assigned to this client",
  checkFailed: "Update check failed: ",
  noFailureReason: "check the updater configuration",
  installing: "Downloading and installing...",
  resuming: "Resuming the saved update download...",
  installerStarting: "Starting the update installer...",
  installFailed: "Update install failed: ",
  unknownInstallError: "Unknown update error",
  updating: "Updating…",
  checkButton: "Check for Updates",
  installButton: "Install & Restart",
  resumeButton: "Resume Update",
});

export const newUpdatePanelState = () => ({
  available: null,
  busy: false,
  failed: false,
  message: PANEL_TEXT.notChecked,
  progress: 0,
  heartbeats: 0,
});

// Server fields go into texts as they come; one that is missing shows as
// nothing rather than as "undefined".
const text = (value) => (value === undefined || value === null ? "" : String(value));

// A text as a sentence: with a full stop at its end, unless it has one.
const sentence = (value) => (value.endsWith(".") ? value : `${value}.`);

// A percentage for the bar: a number, 0 when it is none, within 0..100.
export function percent(value) {
  const number = Number(value);
  if (Number.isNaN(number)) return 0;
  return Math.min(100, Math.max(0, number));
}

// The status report's `progress` must be a whole number the command takes.
export const reportedProgress = (value) => Math.round(percent(value));

// The answer table: the first row whose `when` holds gives the panel's
// fields. `flag` is the answer's update flag, `u` its assigned update (a
// record or null), `s` the server's last status (a record or null).
export const ANSWER_TABLE = [
  {
    case: "completed, nothing assigned",
    when: ({ flag, s }) => !flag && s?.phase === "completed",
    then: ({ s }) => ({
      available: null,
      failed: false,
      progress: 100,
      message: `Update ${text(s.version)} completed (100%)`,
    }),
  },
  {
    case: "failed, nothing assigned",
    when: ({ flag, s }) => !flag && s?.phase === "failed",
    then: ({ s }) => ({ available: null, failed: true, progress: 0, message: `Update failed: ${text(s.message)}` }),
  },
  {
    case: "nothing assigned",
    when: ({ flag }) => !flag,
    then: () => ({ available: null, failed: false, progress: 0, message: PANEL_TEXT.noUpdate }),
  },
  {
    case: "assigned, this version failed",
    when: ({ u, s }) => u !== null && s !== null && s.version === u.version && s.phase === "failed",
    then: ({ u, s }) => ({
      available: u,
      failed: true,
      progress: percent(s.progress),
      message: `Update ${text(s.version)} failed: ${sentence(text(s.message))} Retry manually when ready.`,
    }),
  },
  {
    case: "assigned",
    when: ({ u }) => u !== null,
    then: ({ u }) => ({ available: u, failed: false, progress: 0, message: `Update available — ${text(u.version)}` }),
  },
  {
    case: "flag without an update",
    when: () => true,
    then: () => ({ available: null, failed: false, progress: 0, message: PANEL_TEXT.noUpdate }),
  },
];

// Reads a heartbeat answer into the panel's fields and the server's last
// status (null when it has none). An answer that is not a record is a
// failure of its own.
export function readHeartbeatAnswer(answer) {
  if (!isRecord(answer)) throw new Error("the update client's answer is not a JSON object");
  const facts = {
    flag: Boolean(answer.updateAvailable),
    u: isRecord(answer.update) ? answer.update : null,
    s: isRecord(answer.updateStatus) ? answer.updateStatus : null,
  };
  const row = ANSWER_TABLE.find((candidate) => candidate.when(facts));
  return { fields: row.then(facts), lastStatus: facts.s };
}

// Only a last status that neither failed nor completed lets a check install
// on its own, whatever version it names.
export const mayInstallAutomatically = (lastStatus) =>
  lastStatus?.phase !== "failed" && lastStatus?.phase !== "completed";

// The command bridge rejects with plain texts; anything else is a failure of
// the page itself.
export function checkFailureMessage(error) {
  const reason = typeof error?.message === "string" && error.message !== "" ? error.message : PANEL_TEXT.noFailureReason;
  return PANEL_TEXT.checkFailed + reason;
}

export function installFailureText(error) {
  if (typeof error === "string") return error === "" ? PANEL_TEXT.unknownInstallError : error;
  if (typeof error?.message === "string" && error.message !== "") return error.message;
  if (error === undefined || error === null) return PANEL_TEXT.unknownInstallError;
  return String(error) || PANEL_TEXT.unknownInstallError;
}

// An "update-progress" payload: progress and message only.
export function readProgressEvent(payload) {
  const record = isRecord(payload) ? payload : {};
  const message = record.message === undefined || record.message === null || record.message === "" ? PANEL_TEXT.updating : String(record.message);
  return { progress: percent(record.progress), message };
}

export function buttonLabel({ available, failed }) {
  if (available === null) return PANEL_TEXT.checkButton;
  return failed ? PANEL_TEXT.resumeButton : PANEL_TEXT.installButton;
}
