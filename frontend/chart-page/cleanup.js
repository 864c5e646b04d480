// The chart-page clean-up script. The native side injects it into the main
// frame of every chart view at document start, before the page's own
// scripts; the chart pages' style sheet (sheet.js) comes with it, applied by
// the engine. On pages of the chart site the script replaces single-choice
// selects with a list that fits the view, marks the active item of Plotly's
// menus, keeps links meant for a new window inside the chart view, offers
// the native full-screen hook with an exit button, and moves Plotly legends
// clear of their titles. Pages of any other host are left exactly as they
// are.
//
// Every tab's page runs it, and most never have a select or a graph: what a
// page keeps of it is kept small. The custom lists and the legend tuning
// are made for a page only once it has a select or Plotly.
//
// Everything here belongs to one document; the next page starts afresh.

import { takeDomMethods } from "./page_dom.js";
import { makeGraphTuner } from "./plotly.js";
import { makeSelectReplacer } from "./selects.js";
import { EXIT_BUTTON_ID } from "./sheet.js";

const CHART_HOST = __CHART_HOST__;

const EXIT_KEYS = new Set(["Escape", "F11"]);
const EXIT_ZONE_PX = 72;
const EXIT_HIDE_DELAY_MS = 2200;
const XLINK_NAMESPACE = "http://www.w3.org/1999/xlink";

// Observing the document rather than its root element also catches a root
// that is not there yet at document start.
const OBSERVED = { childList: true, subtree: true, attributes: true, attributeFilter: ["updatemenu-active-index"] };

function start() {
  const dom = takeDomMethods();
  const { appendChild, closest, createElement, getAttribute, getAttributeNS, hasAttribute, listen } = dom;
  const { disconnect, observe, queryDocument, queryElement, takeRecords, toggleClass } = dom;
  let documentObserver = null;
  let quiet = false;
  let selects = null;
  let tuneGraphs = null;
  let exitPill = null;
  let exitPillTimer = 0;

  // ---------------------------------------------------------------- document changes

  const onDocumentChanges = (records) => {
    quietly(() => {
      update();
      if (records.some((record) => record.type === "childList")) {
        addPill();
        tunePlotly();
      }
    });
  };

  // Runs `change` with the document unobserved, so that the script's own
  // changes never come back to it as a batch of their own: a page that
  // makes the script's work come out differently each time could otherwise
  // keep it busy for ever. Changes the page made before are taken first and
  // handled after.
  const quietly = (change) => {
    if (quiet || !documentObserver) {
      change();
      return;
    }
    const pending = takeRecords(documentObserver);
    disconnect(documentObserver);
    quiet = true;
    try {
      change();
    } finally {
      quiet = false;
      observe(documentObserver, document, OBSERVED);
      if (pending.length) dom.later(() => onDocumentChanges(pending));
    }
  };

  const update = () => {
    if (!document.documentElement) return;
    const found = queryDocument(document, "select");
    if (found.length) (selects ??= makeSelectReplacer(dom, quietly)).enhanceSelects(found);
    markActivePlotlyItems();
  };

  const markActivePlotlyItems = () => {
    for (const group of queryDocument(document, ".updatemenu-dropdown-button-group")) {
      const active = Number(getAttribute(group, "updatemenu-active-index") || 0);
      queryElement(group, "g.updatemenu-dropdown-button").forEach((item, index) => {
        toggleClass(item.classList, "orv-active-menu-item", index === active);
      });
    }
  };

  const tunePlotly = () => {
    if (window.Plotly) (tuneGraphs ??= makeGraphTuner(dom))();
  };

  // ---------------------------------------------------------------- links

  // The address a link leads to as written, or null when it has none. An
  // SVG link (Plotly's text links among them) may carry it as xlink:href; a
  // plain href wins over that, as it does for the engine.
  const linkAddress = (link) =>
    hasAttribute(link, "href") ? getAttribute(link, "href") : getAttributeNS(link, XLINK_NAMESPACE, "href");

  const followLinkInPlace = (event) => {
    let link;
    try {
      link = closest(event.target, 'a[target="_blank"]');
    } catch {
      return; // not an element
    }
    if (!link) return;
    const written = linkAddress(link);
    if (written === null) return;
    let address;
    try {
      address = new URL(written, document.baseURI);
    } catch {
      return;
    }
    if (address.protocol !== "http:" && address.protocol !== "https:") return;
    event.preventDefault();
    location.assign(address.href);
  };

  // ---------------------------------------------------------------- full screen

  const isNativeFullscreen = () => document.documentElement?.dataset.orvNativeFullscreen === "true";

  const setNativeFullscreen = (active) => {
    const root = document.documentElement;
    if (root) root.dataset.orvNativeFullscreen = active ? "true" : "false";
    if (exitPill) exitPill.hidden = !active;
  };

  const sendLeaveFullscreen = () => {
    const handler = window.webkit?.messageHandlers?.orvelle;
    if (!handler) return;
    try {
      const message = JSON.stringify({ cmd: "plugin:window|set_fullscreen", args: { label: "main", value: false } });
      Promise.resolve(handler.postMessage(message)).catch(() => {});
    } catch {
      // A refusal changes nothing the page could act on.
    }
  };

  const exitFullscreen = () => {
    if (!isNativeFullscreen()) return;
    setNativeFullscreen(false);
    sendLeaveFullscreen();
  };

  const onFullscreenKey = (event) => {
    if (!EXIT_KEYS.has(event.key) || !isNativeFullscreen()) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    exitFullscreen();
  };

  const addPill = () => {
    if (exitPill || !document.body) return;
    exitPill = createElement(document, "button");
    exitPill.id = EXIT_BUTTON_ID;
    exitPill.type = "button";
    exitPill.textContent = "Exit Full Screen (Esc)";
    // A page told of full screen before it had a body shows the button at once.
    exitPill.hidden = !isNativeFullscreen();
    listen(exitPill, "click", exitFullscreen);
    appendChild(document.body, exitPill);
    listen(document, "mousemove", (event) => {
      if (!isNativeFullscreen() || event.clientY >= EXIT_ZONE_PX) return;
      exitPill.dataset.visible = "true";
      clearTimeout(exitPillTimer);
      exitPillTimer = setTimeout(() => {
        exitPill.dataset.visible = "false";
      }, EXIT_HIDE_DELAY_MS);
    });
  };

  // ---------------------------------------------------------------- start

  listen(document, "pointerdown", (event) => {
    if (selects && !event.target?.closest?.(".orv-select-wrap, .orv-select-menu")) selects.closeSelectMenus(null);
  });

  update();
  documentObserver = new dom.Observer(onDocumentChanges);
  observe(documentObserver, document, OBSERVED);

  listen(document, "click", followLinkInPlace, true);

  window.__orvSetNativeFullscreen = setNativeFullscreen;
  listen(document, "keydown", onFullscreenKey, true);

  quietly(() => {
    addPill();
    tunePlotly();
  });
}

if (location.hostname === CHART_HOST) start();
