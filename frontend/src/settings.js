// The settings dialog. Theme and scale are previewed in the page while it
// is open and reach the window and the chart views only with Save & Apply;
// any other way of closing drops the preview. Every chart view stays hidden
// while the dialog is open, because the overlay lies where they do.

import { SCALE_MAX, SCALE_MIN, STORAGE_KEYS, scaleFromPrefs, themeFromPrefs } from "./prefs.js";
import { setSidebarExpanded } from "./state.js";

// 10 ms longer than the dialog's 0.18 s fade-out.
export const CLOSE_DELAY_MS = 190;

const DEFAULT_SCALE_OPTION = 2;

const isRecord = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const storedField = (prefs, name) => (isRecord(prefs) ? prefs[name] : undefined);

// The drop-down entry that shows a scale, by the options' integer values.
export function scaleOptionIndex(select, scale) {
  return Array.from(select.options).findIndex((option) => Number.parseInt(option.value, 10) === scale);
}

export function installSettings(ctx) {
  const { state, ops, doc, win } = ctx;
  const byId = (id) => doc.getElementById(id);
  // Each open and each close takes a new number; a step that finds a newer
  // one has been overtaken and leaves the dialog to it.
  let generation = 0;
  let saving = false;

  function fillSettingsForm() {
    byId("collapsed").checked = storedField(state.prefs, "collapsed") !== false;
    byId("restore").checked = storedField(state.prefs, "restore") !== false;
    byId("ontop").checked = storedField(state.prefs, "ontop") === true;
    byId("scale").value = String(Math.min(SCALE_MAX, Math.max(SCALE_MIN, state.chartScale)));
    const select = byId("scaleSelect");
    const index = scaleOptionIndex(select, state.chartScale);
    select.selectedIndex = index >= 0 ? index : DEFAULT_SCALE_OPTION;
    ops.renderThemeState();
  }

  async function openSettings() {
    const mine = ++generation;
    fillSettingsForm();
    state.settingsOpen = true;
    await ops.syncChartVisibility();
    if (mine !== generation) return;
    const modal = byId("modal");
    modal.classList.remove("hidden");
    modal.setAttribute("aria-hidden", "false");
    win.requestAnimationFrame(() => {
      if (mine === generation) modal.classList.add("visible");
    });
  }

  async function closeSettings() {
    const mine = ++generation;
    state.themeChoice = themeFromPrefs(state.prefs);
    state.chartScale = scaleFromPrefs(state.prefs);
    ops.renderThemeState();
    const modal = byId("modal");
    modal.classList.remove("visible");
    modal.setAttribute("aria-hidden", "true");
    await new Promise((resolve) => win.setTimeout(resolve, CLOSE_DELAY_MS));
    // Opened again during the fade: the dialog stays open, the views hidden.
    if (mine !== generation) return;
    modal.classList.add("hidden");
    state.settingsOpen = false;
    await ops.syncChartVisibility();
  }

  function previewTheme(event) {
    const button = event.target?.closest?.("[data-value]");
    if (!button || !byId("theme").contains(button)) return;
    state.themeChoice = button.dataset.value;
    ops.renderThemeState();
  }

  function scaleFromSlider() {
    state.chartScale = Number(byId("scale").value);
    const select = byId("scaleSelect");
    select.selectedIndex = scaleOptionIndex(select, state.chartScale);
  }

  function scaleFromDropDown() {
    state.chartScale = Number.parseInt(byId("scaleSelect").value, 10);
    byId("scale").value = String(state.chartScale);
  }

  async function saveSettings() {
    // A second click while the commands of the first are under way would
    // interleave two sequences over the same tabs.
    if (saving) return;
    saving = true;
    try {
      const prefs = {
        theme: state.themeChoice,
        scale: state.chartScale,
        collapsed: byId("collapsed").checked,
        restore: byId("restore").checked,
        ontop: byId("ontop").checked,
      };
      state.prefs = prefs;
      setSidebarExpanded(ctx, !prefs.collapsed);
      ops.renderThemeState();
      ctx.store(STORAGE_KEYS.prefs, prefs);
      try {
        await ctx.invoke("set_always_on_top", { enabled: prefs.ontop });
      } catch (error) {
        ctx.log.error(error);
      }
      await ops.applyTheme();
      await ops.applyChartZoom();
      await closeSettings();
      await ops.layoutChartViews();
      await ops.saveTabs();
    } finally {
      saving = false;
    }
  }

  function resetSettingsForm() {
    state.themeChoice = "dark";
    state.chartScale = 100;
    byId("collapsed").checked = true;
    byId("restore").checked = true;
    byId("ontop").checked = false;
    byId("scale").value = "100";
    const select = byId("scaleSelect");
    select.selectedIndex = scaleOptionIndex(select, 100);
    ops.renderThemeState();
  }

  async function clearAppCache() {
    try {
      await ctx.invoke("clear_cache", {});
    } catch (error) {
      ctx.log.error("Could not clear chart webview storage:", error);
    }
  }

  const report = (prefix) => (promise) => promise.catch((error) => ctx.log.error(prefix, error));

  function installOpeningAndClosing() {
    const item = byId("settings");
    item?.addEventListener("click", () => {
      ops.selectSidebarItem(item, "settings");
      report("Settings:")(openSettings());
    });
    const close = () => report("Settings:")(closeSettings());
    byId("modalClose")?.addEventListener("click", close);
    byId("cancel")?.addEventListener("click", close);
    const modal = byId("modal");
    modal?.addEventListener("click", (event) => {
      if (event.target === modal) close();
    });
  }

  function installControls() {
    byId("theme")?.addEventListener("click", previewTheme);
    byId("scale")?.addEventListener("input", scaleFromSlider);
    byId("scaleSelect")?.addEventListener("change", scaleFromDropDown);
    byId("save")?.addEventListener("click", () => report("Save settings:")(saveSettings()));
    byId("defaults")?.addEventListener("click", resetSettingsForm);
    byId("clearCache")?.addEventListener("click", () => clearAppCache());
  }

  Object.assign(ops, {
    openSettings,
    closeSettings,
    fillSettingsForm,
    saveSettings,
    resetSettingsForm,
    clearAppCache,
  });
  return { installOpeningAndClosing, installControls };
}

// The dialog's place in the page's load order.
export function settingsExtension() {
  let parts = null;
  return {
    installSettings(ctx) {
      parts = installSettings(ctx);
      parts.installOpeningAndClosing();
    },
    installDialog() {
      parts.installControls();
    },
  };
}
