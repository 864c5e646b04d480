// The settings dialog. Theme and scale are previewed in the page while it
// is open and reach the window and the chart views only with Save & Apply;
// any other way of closing drops the preview. Every chart view stays hidden
// while the dialog is open, because the overlay lies where they do.

import { isRecord } from "./json_values.js";
import { SCALE_MAX, SCALE_MIN, STORAGE_KEYS, scaleFromPrefs, themeFromPrefs } from "./prefs.js";
import { perPage } from "./per_page.js";
import { setSidebarExpanded } from "./state.js";
import { shortcutKey } from "./tab_strip_rules.js";
import { applyChartZoom, applyTheme, layoutChartViews, saveTabs, syncChartVisibility } from "./tabs.js";
import { renderThemeState } from "./theme.js";

// 10 ms longer than the dialog's 0.18 s fade-out.
export const CLOSE_DELAY_MS = 190;

const DEFAULT_SCALE_OPTION = 2;

const storedField = (prefs, name) => (isRecord(prefs) ? prefs[name] : undefined);

// The drop-down entry that shows a scale, by the options' integer values.
export function scaleOptionIndex(select, scale) {
  return Array.from(select.options).findIndex((option) => Number.parseInt(option.value, 10) === scale);
}

const byId = (ctx, id) => ctx.doc.getElementById(id);

// Each open and each close takes a new number; a step that finds a newer
// one has been overtaken and leaves the dialog to it. `saving` is set while
// a Save & Apply runs. While the dialog is shown it holds the keyboard
// (`holdsKeys`): `opener` had the focus before it opened and gets it back,
// `lastStop` is the dialog's control that had it last.
const dialog = perPage(() => ({ generation: 0, saving: false, holdsKeys: false, opener: null, lastStop: null }));

// ------------------------------------------------------------- the form

function showScale(ctx, scale) {
  const select = byId(ctx, "scaleSelect");
  const index = scaleOptionIndex(select, scale);
  select.selectedIndex = index >= 0 ? index : DEFAULT_SCALE_OPTION;
}

export function fillSettingsForm(ctx) {
  const { state } = ctx;
  byId(ctx, "collapsed").checked = storedField(state.prefs, "collapsed") !== false;
  byId(ctx, "restore").checked = storedField(state.prefs, "restore") !== false;
  byId(ctx, "ontop").checked = storedField(state.prefs, "ontop") === true;
  byId(ctx, "scale").value = String(Math.min(SCALE_MAX, Math.max(SCALE_MIN, state.chartScale)));
  showScale(ctx, state.chartScale);
  renderThemeState(ctx);
}

export function resetSettingsForm(ctx) {
  const { state } = ctx;
  state.themeChoice = "dark";
  state.chartScale = 100;
  byId(ctx, "collapsed").checked = true;
  byId(ctx, "restore").checked = true;
  byId(ctx, "ontop").checked = false;
  byId(ctx, "scale").value = "100";
  const select = byId(ctx, "scaleSelect");
  select.selectedIndex = scaleOptionIndex(select, 100);
  renderThemeState(ctx);
}

// ------------------------------------------------- opening and closing

export async function openSettings(ctx) {
  const own = dialog(ctx);
  const mine = ++own.generation;
  const focused = ctx.doc.activeElement;
  if (!panelOf(ctx).contains(focused)) own.opener = focused;
  fillSettingsForm(ctx);
  ctx.state.settingsOpen = true;
  ctx.emit("dialog-opened");
  await syncChartVisibility(ctx);
  if (mine !== own.generation) return;
  const modal = byId(ctx, "modal");
  modal.classList.remove("hidden");
  modal.setAttribute("aria-hidden", "false");
  holdKeys(ctx);
  ctx.win.requestAnimationFrame(() => {
    if (mine === own.generation) modal.classList.add("visible");
  });
}

export async function closeSettings(ctx) {
  const { state } = ctx;
  const own = dialog(ctx);
  const mine = ++own.generation;
  releaseKeys(ctx);
  state.themeChoice = themeFromPrefs(state.prefs);
  state.chartScale = scaleFromPrefs(state.prefs);
  renderThemeState(ctx);
  const modal = byId(ctx, "modal");
  modal.classList.remove("visible");
  modal.setAttribute("aria-hidden", "true");
  await new Promise((resolve) => ctx.win.setTimeout(resolve, CLOSE_DELAY_MS));
  // Opened again during the fade: the dialog stays open, the views hidden.
  if (mine !== own.generation) return;
  modal.classList.add("hidden");
  state.settingsOpen = false;
  await syncChartVisibility(ctx);
}

// ------------------------------------------------------ the keyboard

// The dialog is modal for the keyboard only: the pointer may still use the
// top bar and the sidebar, which the overlay leaves uncovered (the window's
// buttons and its dragging among them). The engine's own means, a modal
// <dialog> or inert on the rest of the page, would shut the pointer out of
// them as well.

const TAB_STOPS = "button, input, select, textarea, [tabindex]";

const panelOf = (ctx) => ctx.doc.querySelector("#modal .settings-panel");

// The dialog's controls in the engine's Tab order. A disabled one keeps its
// place: Check for Updates is disabled while a check runs, and the engine
// drops the focus it held to the page's body, from where Tab goes on.
function tabOrder(ctx) {
  return [...panelOf(ctx).querySelectorAll(TAB_STOPS)].filter(
    (element) => element.tabIndex >= 0 && !element.closest("[hidden]"),
  );
}

// Where Tab (or Shift+Tab, `backwards`) takes the keyboard in a dialog whose
// stops in order are `usable` or not (disabled), from the stop at `index`
// (-1: none): the next usable stop that way, round the ends; from none, the
// first (last) usable one; null when none is usable.
export function tabStopAfter(usable, index, backwards) {
  const count = usable.length;
  const step = backwards ? count - 1 : 1;
  let at = index >= 0 ? index : backwards ? 0 : count - 1;
  for (let tried = 0; tried < count; tried++) {
    at = (at + step) % count;
    if (usable[at]) return at;
  }
  return null;
}

const firstStop = (ctx) => tabOrder(ctx).find((element) => !element.disabled);

function holdKeys(ctx) {
  const own = dialog(ctx);
  own.holdsKeys = true;
  own.lastStop = null;
  firstStop(ctx)?.focus();
}

function releaseKeys(ctx) {
  const own = dialog(ctx);
  if (!own.holdsKeys) return;
  own.holdsKeys = false;
  const focused = ctx.doc.activeElement;
  const focusLeftWithDialog = !focused || focused === ctx.doc.body || panelOf(ctx).contains(focused);
  if (focusLeftWithDialog && own.opener?.isConnected) own.opener.focus();
}

// Every Tab is the dialog's own, so that the focus never goes round by way
// of the body or the page behind: it goes on from the control that had the
// focus last, also when that one has lost it since. Moved by a script, the
// focus would show its ring only after the engine's own Tab steps, so it is
// asked for.
function keepTabInDialog(ctx, event) {
  const own = dialog(ctx);
  if (!own.holdsKeys || shortcutKey(event.key, event.code) !== "Tab") return;
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  event.preventDefault();
  const order = tabOrder(ctx);
  const focused = ctx.doc.activeElement;
  const from = order.includes(focused) ? focused : own.lastStop;
  const next = tabStopAfter(
    order.map((element) => !element.disabled),
    order.indexOf(from),
    event.shiftKey,
  );
  if (next !== null) order[next].focus({ focusVisible: true });
}

// A click behind the dialog may hand that element the keyboard focus; the
// click itself goes ahead, the focus comes back.
function keepFocusInDialog(ctx, event) {
  const own = dialog(ctx);
  if (!own.holdsKeys) return;
  if (panelOf(ctx).contains(event.target)) {
    if (tabOrder(ctx).includes(event.target)) own.lastStop = event.target;
    return;
  }
  const back = own.lastStop?.isConnected && !own.lastStop.disabled ? own.lastStop : firstStop(ctx);
  back?.focus();
}

// ------------------------------------------ theme and scale, previewed

function previewTheme(ctx, event) {
  const button = event.target?.closest?.("[data-value]");
  if (!button || !byId(ctx, "theme").contains(button)) return;
  ctx.state.themeChoice = button.dataset.value;
  renderThemeState(ctx);
}

function scaleFromSlider(ctx) {
  ctx.state.chartScale = Number(byId(ctx, "scale").value);
  const select = byId(ctx, "scaleSelect");
  select.selectedIndex = scaleOptionIndex(select, ctx.state.chartScale);
}

function scaleFromDropDown(ctx) {
  ctx.state.chartScale = Number.parseInt(byId(ctx, "scaleSelect").value, 10);
  byId(ctx, "scale").value = String(ctx.state.chartScale);
}

// --------------------------------------------------------- Save & Apply

function formPrefs(ctx) {
  return {
    theme: ctx.state.themeChoice,
    scale: ctx.state.chartScale,
    collapsed: byId(ctx, "collapsed").checked,
    restore: byId(ctx, "restore").checked,
    ontop: byId(ctx, "ontop").checked,
  };
}

async function applySettings(ctx) {
  const prefs = formPrefs(ctx);
  ctx.state.prefs = prefs;
  setSidebarExpanded(ctx, !prefs.collapsed);
  renderThemeState(ctx);
  ctx.store(STORAGE_KEYS.prefs, prefs);
  try {
    await ctx.invoke("set_always_on_top", { enabled: prefs.ontop });
  } catch (error) {
    ctx.log.error(error);
  }
  await applyTheme(ctx);
  await applyChartZoom(ctx);
  await closeSettings(ctx);
  await layoutChartViews(ctx);
  await saveTabs(ctx);
}

export async function saveSettings(ctx) {
  const own = dialog(ctx);
  // A second click while the commands of the first are under way would
  // interleave two sequences over the same tabs.
  if (own.saving) return;
  own.saving = true;
  try {
    await applySettings(ctx);
  } finally {
    own.saving = false;
  }
}

export async function clearAppCache(ctx) {
  try {
    await ctx.invoke("clear_cache", {});
  } catch (error) {
    ctx.log.error("Could not clear chart webview storage:", error);
  }
}

// ----------------------------------------------------------- the wiring

const report = (ctx, prefix, promise) => promise.catch((error) => ctx.log.error(prefix, error));

// The Settings item of the sidebar (which marks it selected) and the ways
// of closing the dialog, a key among them.
export function installSettingsOpening(ctx) {
  byId(ctx, "settings")?.addEventListener("click", () => report(ctx, "Settings:", openSettings(ctx)));
  const close = () => report(ctx, "Settings:", closeSettings(ctx));
  ctx.on("close-settings", close);
  byId(ctx, "modalClose")?.addEventListener("click", close);
  byId(ctx, "cancel")?.addEventListener("click", close);
  const modal = byId(ctx, "modal");
  modal?.addEventListener("click", (event) => {
    if (event.target === modal) close();
  });
  ctx.doc.addEventListener("keydown", (event) => keepTabInDialog(ctx, event), true);
  ctx.doc.addEventListener("focusin", (event) => keepFocusInDialog(ctx, event));
}

// The dialog's own controls, which show the preferences an import brings.
export function installSettingsControls(ctx) {
  ctx.on("prefs-replaced", () => fillSettingsForm(ctx));
  byId(ctx, "theme")?.addEventListener("click", (event) => previewTheme(ctx, event));
  byId(ctx, "scale")?.addEventListener("input", () => scaleFromSlider(ctx));
  byId(ctx, "scaleSelect")?.addEventListener("change", () => scaleFromDropDown(ctx));
  byId(ctx, "save")?.addEventListener("click", () => report(ctx, "Save settings:", saveSettings(ctx)));
  byId(ctx, "defaults")?.addEventListener("click", () => resetSettingsForm(ctx));
  byId(ctx, "clearCache")?.addEventListener("click", () => clearAppCache(ctx));
}

// The dialog's place in the page's load order.
export const settingsExtension = {
  installSettings: installSettingsOpening,
  installDialog: installSettingsControls,
};
