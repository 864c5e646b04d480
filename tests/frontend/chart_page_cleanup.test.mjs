// The chart-page clean-up script, bundled as the build bundles it and run in
// a page of the chart host (and of another host), with stand-ins for what
// jsdom lacks: the engine's message handler, a size observer and Plotly.

import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";
import { describe, test } from "node:test";
import { legendAdjustment, listPlacement } from "../../frontend/chart-page/rules.js";
import { chartPageSheet, EXIT_BUTTON_ID } from "../../frontend/chart-page/sheet.js";
import { FRONTEND_DIR, JSDOM } from "./support.mjs";

const CHART_HOST = "charts.velmaro.example";
const NEWSLETTER_HOST = "news.velmaro.example";

const esbuild = createRequire(join(FRONTEND_DIR, "package.json"))("esbuild");
const SCRIPT = esbuild.buildSync({
  absWorkingDir: FRONTEND_DIR,
  entryPoints: ["chart-page/cleanup.js"],
  bundle: true,
  format: "iife",
  write: false,
  define: { __CHART_HOST__: JSON.stringify(CHART_HOST), __NEWSLETTER_HOST__: JSON.stringify(NEWSLETTER_HOST) },
}).outputFiles[0].text;

// Mutation observers deliver on a microtask; a macrotask turn has seen them all.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// A page as a chart view shows it: `html` is its body, `before` runs in the
// window before the script, as the page's state at document start.
function openPage({ html = "", host = CHART_HOST, before } = {}) {
  const dom = new JSDOM(`<!doctype html><html><head></head><body>${html}</body></html>`, {
    url: `https://${host}/charts/pricing.html`,
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  const sent = [];
  window.webkit = {
    messageHandlers: {
      orvelle: {
        postMessage(text) {
          sent.push(JSON.parse(text));
          return Promise.reject("refused");
        },
      },
    },
  };
  const observed = [];
  window.ResizeObserver = class {
    constructor(callback) {
      this.callback = callback;
    }
    observe(element) {
      observed.push({ element, fire: () => this.callback([]) });
    }
  };
  before?.(window);
  window.eval(SCRIPT);
  return { window, document: window.document, sent, observed };
}

const rect = (r) => () => ({ x: r.left ?? 0, y: r.top ?? 0, width: 0, height: 0, right: 0, bottom: 0, ...r });

describe("on a page of another host", () => {
  test("the script adds and changes nothing", async () => {
    const html = '<nav>site nav</nav><select id="s"><option>a</option></select><a target="_blank" href="#x">x</a>';
    const { window, document, sent } = openPage({ host: "other.example", html });
    await settle();
    assert.equal(document.querySelectorAll("style").length, 0);
    assert.equal(window.__orvSetNativeFullscreen, undefined);
    assert.equal(document.querySelector(".orv-select-wrap"), null);
    assert.equal(document.body.innerHTML, html);
    const pageKeys = [];
    document.addEventListener("keydown", (e) => pageKeys.push(e.key));
    document.body.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    assert.deepEqual(pageKeys, ["Escape"]);
    assert.deepEqual(sent, []);
  });

  test("a host that merely ends in the chart host is another host", async () => {
    const { document } = openPage({ host: `evil${CHART_HOST}` });
    await settle();
    assert.equal(document.getElementById("__orv_cleanup"), null);
  });
});

describe("styles", () => {
  // The hiding and restyling that needs no script is the engine's user style
  // sheet for the chart site's pages: no page script can remove or change
  // it, and a page keeps nothing of it in its script's memory.
  test("the script adds no sheet of its own; the chart pages' sheet holds the hiding, the newsletter host quoted", async () => {
    const { document } = openPage({ html: '<nav>site nav</nav><select id="s"><option>a</option></select>' });
    await settle();
    assert.equal(document.querySelectorAll("style, link").length, 0);
    const sheet = chartPageSheet(NEWSLETTER_HOST);
    assert.match(sheet, new RegExp(`a\\.btn-warning\\[href\\*="${NEWSLETTER_HOST.replaceAll(".", "\\.")}"\\]`));
    assert.match(chartPageSheet('a"b\\c'), /\[href\*="a\\"b\\\\c"\]/);
    for (const selector of ["nav, .navbar, header", ".orv-select-menu", "orv-active-menu-item", `#${EXIT_BUTTON_ID}[hidden]`]) {
      assert.ok(sheet.includes(selector), selector);
    }
  });

  test("the active item of each Plotly menu is marked, the first when no index is given", async () => {
    const item = '<g class="updatemenu-dropdown-button"></g>';
    const { document } = openPage({
      html: `<g class="updatemenu-dropdown-button-group" id="none">${item}${item}</g>
             <g class="updatemenu-dropdown-button-group" id="second" updatemenu-active-index="1">${item}${item}</g>`,
    });
    const marked = (id) =>
      [...document.querySelectorAll(`#${id} g.updatemenu-dropdown-button`)].map((g) => g.classList.contains("orv-active-menu-item"));
    assert.deepEqual(marked("none"), [true, false]);
    assert.deepEqual(marked("second"), [false, true]);
    document.getElementById("second").setAttribute("updatemenu-active-index", "0");
    await settle();
    assert.deepEqual(marked("second"), [true, false]);
  });
});

describe("a page working against the script", () => {
  // Each entry replaces one DOM method, on the document itself or on a
  // prototype, the way a page's script can once this script has started. The
  // replacement changes the document as it is called (a few times, so that a
  // script caught by it still ends) and then does what the method does.
  const REPLACED = [
    ["document.getElementById", (w) => w.document, "getElementById"],
    ["Document getElementById", (w) => w.Document.prototype, "getElementById"],
    ["document.querySelectorAll", (w) => w.document, "querySelectorAll"],
    ["Document querySelectorAll", (w) => w.Document.prototype, "querySelectorAll"],
    ["Element querySelectorAll", (w) => w.Element.prototype, "querySelectorAll"],
    ["Document createElement", (w) => w.Document.prototype, "createElement"],
    ["Node appendChild", (w) => w.Node.prototype, "appendChild"],
    ["Node insertBefore", (w) => w.Node.prototype, "insertBefore"],
    ["Element append", (w) => w.Element.prototype, "append"],
    ["Element replaceChildren", (w) => w.Element.prototype, "replaceChildren"],
    ["Element setAttribute", (w) => w.Element.prototype, "setAttribute"],
    ["Element getAttribute", (w) => w.Element.prototype, "getAttribute"],
    ["Element getBoundingClientRect", (w) => w.Element.prototype, "getBoundingClientRect"],
    ["DOMTokenList add", (w) => w.DOMTokenList.prototype, "add"],
    ["DOMTokenList toggle", (w) => w.DOMTokenList.prototype, "toggle"],
    ["EventTarget addEventListener", (w) => w.EventTarget.prototype, "addEventListener"],
    ["MutationObserver observe", (w) => w.MutationObserver.prototype, "observe"],
    ["MutationObserver disconnect", (w) => w.MutationObserver.prototype, "disconnect"],
    ["MutationObserver takeRecords", (w) => w.MutationObserver.prototype, "takeRecords"],
  ];
  const MENU = `<g class="updatemenu-dropdown-button-group" id="menu"><g class="updatemenu-dropdown-button"></g>
                <g class="updatemenu-dropdown-button"></g></g>`;

  test("a replaced DOM method is never called by the script, and one page change is handled once", async () => {
    const seen = [];
    for (const [name, owner, method] of REPLACED) {
      const { window, document } = openPage({ html: MENU });
      const { append, setAttribute } = window.Element.prototype;
      const select = document.createElement("select");
      select.append(new window.Option("late"));
      const menu = document.getElementById("menu");
      const target = owner(window);
      const original = target[method];
      let calls = 0;
      target[method] = function (...args) {
        if (++calls <= 20) append.call(document.body, document.createTextNode("."));
        return original.apply(this, args);
      };
      // The page's own change, made without the replaced method.
      append.call(document.body, select);
      setAttribute.call(menu, "updatemenu-active-index", "1");
      await settle();
      await settle();
      target[method] = original;
      seen.push([name, {
        calls,
        styles: document.querySelectorAll("style").length,
        wrapped: select.parentElement.className,
        lists: document.querySelectorAll(".orv-select-menu").length,
        active: [...document.querySelectorAll("#menu g")].map((g) => g.classList.contains("orv-active-menu-item")),
      }]);
    }
    const expected = { calls: 0, styles: 0, wrapped: "orv-select-wrap", lists: 1, active: [false, true] };
    assert.deepEqual(seen, REPLACED.map(([name]) => [name, expected]));
  });

  test("a page whose getElementById never finds anything changes nothing the script does", async () => {
    const { window, document } = openPage({ html: '<select id="s"><option>a</option></select>' });
    const { getElementById } = window.Document.prototype;
    let lies = 0;
    // Answers falsely for a while, so that a script caught by it still ends.
    document.getElementById = (id) => (++lies <= 200 ? null : getElementById.call(document, id));
    window.Document.prototype.getElementById = document.getElementById;
    document.body.append(document.createElement("p"));
    await settle();
    assert.equal(lies, 0);
    assert.equal(document.querySelectorAll("style").length, 0);
    assert.equal(document.querySelectorAll(".orv-select-wrap").length, 1);
    assert.equal(document.querySelectorAll(`#${EXIT_BUTTON_ID}`).length, 1);
  });

  test("a page whose options change themselves when read cannot make the script rebuild a list for ever", async () => {
    const { window, document } = openPage({ html: '<select id="s"><option>a</option><option>b</option></select>' });
    const select = document.getElementById("s");
    const { get } = Object.getOwnPropertyDescriptor(window.Node.prototype, "textContent");
    let reads = 0;
    Object.defineProperty(window.HTMLOptionElement.prototype, "textContent", {
      configurable: true,
      get() {
        // Stops after a while, so that a script caught by it still ends.
        if (++reads <= 200) select.append(document.createComment("read"));
        return get.call(this);
      },
    });
    select.append(new window.Option("c"));
    await settle();
    await settle();
    assert.ok(reads <= 4, `${reads} reads: one rebuild reads the chosen option and each option once`);
    assert.deepEqual([...document.querySelector(".orv-select-menu").children].map((b) => b.textContent), ["a", "b", "c"]);
  });

  test("the script's own changes never start another pass over the document", async () => {
    // The script asks for the page's Plotly once per pass that saw nodes come or go.
    let passes = 0;
    const { document } = openPage({
      before: (w) => Object.defineProperty(w, "Plotly", { configurable: true, get: () => void passes++ }),
    });
    const CHANGES = [
      ["a paragraph", () => document.body.append(document.createElement("p"))],
      ["a select, which the script replaces", () => {
        const select = document.createElement("select");
        select.append(new document.defaultView.Option("x"));
        document.body.append(select);
      }],
      ["the exit button removed, which the script leaves out", () => document.getElementById(EXIT_BUTTON_ID).remove()],
    ];
    for (const [name, change] of CHANGES) {
      passes = 0;
      change();
      await settle();
      await settle();
      assert.equal(passes, 1, name);
    }
    assert.equal(document.querySelectorAll(`#${EXIT_BUTTON_ID}`).length, 0);
    assert.equal(document.querySelectorAll(".orv-select-wrap").length, 1);
  });
});

describe("custom dropdowns", () => {
  const SELECT = `<label>Window <select id="s"><option value="7">7 days</option><option value="30" selected> 30 days </option>
                  <option value="90" disabled>90 days</option></select></label>`;

  test("a single-choice select is wrapped with a trigger and a list, and keeps its place and value", () => {
    const { document } = openPage({ html: SELECT });
    const select = document.getElementById("s");
    const wrap = select.parentElement;
    assert.equal(wrap.className, "orv-select-wrap");
    assert.equal(wrap.parentElement.localName, "label");
    assert.equal(wrap.style.width, "120px");
    assert.equal(select.dataset.orvEnhanced, "true");
    assert.ok(select.classList.contains("orv-native-select"));
    const trigger = wrap.querySelector(".orv-select-trigger");
    assert.equal(trigger.nextElementSibling, null);
    assert.deepEqual(
      ["type", "role", "aria-haspopup", "aria-expanded"].map((a) => trigger.getAttribute(a)),
      ["button", "combobox", "listbox", "false"],
    );
    assert.equal(trigger.textContent, "30 days");
    const menu = document.querySelector(".orv-select-menu");
    assert.equal(menu.parentElement, document.body);
    assert.equal(menu.getAttribute("role"), "listbox");
    assert.equal(menu.hidden, true);
    assert.deepEqual(
      [...menu.children].map((b) => [b.textContent, b.getAttribute("aria-selected"), b.disabled, b.getAttribute("role")]),
      [
        ["7 days", "false", false, "option"],
        ["30 days", "true", false, "option"],
        ["90 days", "false", true, "option"],
      ],
    );
    assert.equal(select.value, "30");
  });

  test("the wrapper is as wide as the select measured, but at least 90 px", () => {
    for (const [width, expected] of [[200, "200px"], [60, "90px"]]) {
      const { document } = openPage({
        html: '<select id="s"><option>a</option></select>',
        // The engine's layout, which jsdom lacks.
        before: (window) => {
          window.Element.prototype.getBoundingClientRect = rect({ width });
        },
      });
      assert.equal(document.getElementById("s").parentElement.style.width, expected);
    }
  });

  test("multiple and sized selects keep their own look; a select added later is replaced", async () => {
    const { document } = openPage({
      html: '<select multiple id="m"><option>a</option></select><select size="3" id="z"><option>a</option></select>',
    });
    assert.equal(document.querySelectorAll(".orv-select-wrap").length, 0);
    const late = document.createElement("select");
    late.innerHTML = "<option>late</option>";
    document.body.append(late);
    await settle();
    assert.equal(late.parentElement.className, "orv-select-wrap");
    assert.equal(document.querySelectorAll(".orv-select-wrap").length, 1);
  });

  test("choosing an option sends input and then change to the page's select, and the trigger follows", async () => {
    const { window, document } = openPage({ html: SELECT });
    const select = document.getElementById("s");
    const events = [];
    for (const type of ["input", "change"]) {
      document.body.addEventListener(type, (e) => events.push([type, e.target.id, select.value]));
    }
    const trigger = document.querySelector(".orv-select-trigger");
    const menu = document.querySelector(".orv-select-menu");
    trigger.click();
    assert.equal(menu.hidden, false);
    assert.equal(trigger.getAttribute("aria-expanded"), "true");
    menu.children[0].click();
    assert.deepEqual(events, [
      ["input", "s", "7"],
      ["change", "s", "7"],
    ]);
    assert.equal(trigger.textContent, "7 days");
    assert.equal(menu.hidden, true);
    assert.equal(trigger.getAttribute("aria-expanded"), "false");
    assert.equal(document.activeElement, trigger);
    assert.equal(menu.children[0].getAttribute("aria-selected"), "true");

    trigger.click();
    menu.children[2].click();
    assert.equal(select.value, "7", "a disabled option is not chosen");
    assert.equal(events.length, 2);

    // The page changing its options is reflected in the list.
    select.append(new window.Option("1 year", "365"));
    await settle();
    assert.equal(menu.children.length, 4);
  });

  test("a select that the page adds as an option is chosen is replaced too", async () => {
    const { window, document } = openPage({ html: SELECT });
    document.getElementById("s").addEventListener("change", () => {
      const follow = document.createElement("select");
      follow.id = "follow";
      follow.append(new window.Option("next"));
      document.body.append(follow);
    });
    document.querySelector(".orv-select-trigger").click();
    document.querySelector(".orv-select-menu").children[0].click();
    await settle();
    assert.equal(document.getElementById("follow").parentElement.className, "orv-select-wrap");
    assert.equal(document.querySelectorAll(".orv-select-menu").length, 2);
  });

  test("keys on the trigger: ArrowDown opens and focuses the choice, again closes; Escape closes in place", () => {
    const { window, document } = openPage({ html: SELECT });
    const trigger = document.querySelector(".orv-select-trigger");
    const menu = document.querySelector(".orv-select-menu");
    const key = (k) => {
      const event = new window.KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true });
      trigger.dispatchEvent(event);
      return event.defaultPrevented;
    };
    trigger.focus();
    assert.equal(key("ArrowDown"), true);
    assert.equal(menu.hidden, false);
    assert.equal(document.activeElement, menu.children[1]);
    assert.equal(key("ArrowDown"), true);
    assert.equal(menu.hidden, true);
    assert.equal(key(" "), true);
    assert.equal(menu.hidden, false);
    trigger.focus();
    assert.equal(key("Escape"), false);
    assert.equal(menu.hidden, true);
    assert.equal(trigger.getAttribute("aria-expanded"), "false");
    assert.equal(document.activeElement, trigger);
    assert.equal(key("a"), false);
  });

  test("opening one list closes the others; a pointer down outside closes all", () => {
    const { window, document } = openPage({ html: `${SELECT}<select id="t"><option>x</option></select><p id="out">x</p>` });
    const [first, second] = document.querySelectorAll(".orv-select-trigger");
    const [firstMenu, secondMenu] = document.querySelectorAll(".orv-select-menu");
    first.click();
    second.click();
    assert.deepEqual([firstMenu.hidden, secondMenu.hidden], [true, false]);
    assert.deepEqual([first, second].map((t) => t.getAttribute("aria-expanded")), ["false", "true"]);
    secondMenu.dispatchEvent(new window.Event("pointerdown", { bubbles: true }));
    assert.equal(secondMenu.hidden, false, "a pointer inside a list leaves it open");
    document.getElementById("out").dispatchEvent(new window.Event("pointerdown", { bubbles: true }));
    assert.deepEqual([firstMenu.hidden, secondMenu.hidden], [true, true]);
    assert.deepEqual([first, second].map((t) => t.getAttribute("aria-expanded")), ["false", "false"]);
  });

  test("an opening list is placed from its trigger's rectangle", () => {
    const { window, document } = openPage({
      html: SELECT,
      before: (w) => {
        w.innerWidth = 800;
        w.innerHeight = 600;
      },
    });
    const trigger = document.querySelector(".orv-select-trigger");
    trigger.getBoundingClientRect = rect({ left: 790, top: 560, bottom: 592, width: 120 });
    const menu = document.querySelector(".orv-select-menu");
    Object.defineProperty(menu, "scrollHeight", { value: 96 });
    trigger.click();
    assert.deepEqual([menu.style.left, menu.style.top, menu.style.width], ["676px", "464px", "120px"]);
    assert.equal(window.innerWidth, 800);
  });

  test("placement rules near the edges", () => {
    const viewport = { width: 800, height: 600 };
    // [case, trigger rectangle, list scroll height, expected]
    const CASES = [
      ["room below", { left: 100, top: 100, bottom: 132, width: 150 }, 200, { left: 100, top: 132, width: 150 }],
      ["near the right edge", { left: 700, top: 100, bottom: 132, width: 150 }, 200, { left: 646, top: 132, width: 150 }],
      ["past the left edge", { left: -30, top: 100, bottom: 132, width: 150 }, 200, { left: 4, top: 132, width: 150 }],
      ["wider than the window", { left: 0, top: 100, bottom: 132, width: 900 }, 200, { left: 4, top: 132, width: 792 }],
      ["just fits below (list capped at 280)", { left: 10, top: 284, bottom: 316, width: 150 }, 300, { left: 10, top: 316, width: 150 }],
      ["one pixel short: opens above", { left: 10, top: 285, bottom: 317, width: 150 }, 300, { left: 10, top: 5, width: 150 }],
      ["above, but kept 4 px from the top", { left: 10, top: 100, bottom: 580, width: 150 }, 500, { left: 10, top: 4, width: 150 }],
      ["short list near the bottom", { left: 10, top: 540, bottom: 572, width: 150 }, 40, { left: 10, top: 500, width: 150 }],
    ];
    for (const [name, trigger, scrollHeight, expected] of CASES) {
      assert.deepEqual(listPlacement(trigger, scrollHeight, viewport), expected, name);
    }
  });
});

describe("links meant for a new window", () => {
  test("an http(s) link opens in the chart view itself; the page's listeners still see the click", () => {
    const { window, document } = openPage({ html: '<a target="_blank" href="#later"><span id="inner">go</span></a>' });
    const seen = [];
    document.body.addEventListener("click", (e) => seen.push([e.target.id, e.defaultPrevented]));
    document.getElementById("inner").click();
    assert.equal(window.location.href, `https://${CHART_HOST}/charts/pricing.html#later`);
    assert.deepEqual(seen, [["inner", true]]);
  });

  test("links of other schemes, and links without a new-window target, keep their default action", () => {
    const { window, document } = openPage({
      html: '<a id="mail" target="_blank" href="mailto:x@y">mail</a><a id="same" href="#here">here</a>',
    });
    const seen = [];
    document.body.addEventListener("click", (e) => {
      seen.push([e.target.id, e.defaultPrevented]);
      e.preventDefault();
    });
    for (const id of ["mail", "same"]) document.getElementById(id).click();
    assert.deepEqual(seen, [
      ["mail", false],
      ["same", false],
    ]);
    assert.equal(window.location.hash, "");
  });

  test("an SVG link opens its own address; a link without an address is left alone", () => {
    const XLINK = 'xmlns:xlink="http://www.w3.org/1999/xlink"';
    // [case, the link, the address the view goes to or null for none]
    const CASES = [
      ["Plotly's text link (xlink:href)", `<svg ${XLINK}><a target="_blank" xlink:href="#xlink"><text id="t">x</text></a></svg>`, "#xlink"],
      ["SVG link with href", `<svg><a target="_blank" href="#plain"><text id="t">x</text></a></svg>`, "#plain"],
      ["SVG link with both: href wins", `<svg ${XLINK}><a target="_blank" href="#href" xlink:href="#xlink"><text id="t">x</text></a></svg>`, "#href"],
      ["anchor without an address", '<a target="_blank"><span id="t">x</span></a>', null],
      ["SVG link without an address", '<svg><a target="_blank"><text id="t">x</text></a></svg>', null],
    ];
    for (const [name, html, hash] of CASES) {
      const { window, document } = openPage({ html });
      const seen = [];
      document.body.addEventListener("click", (e) => seen.push(e.defaultPrevented));
      document.getElementById("t").dispatchEvent(new window.MouseEvent("click", { bubbles: true, cancelable: true }));
      assert.deepEqual(seen, [hash !== null], name);
      assert.equal(window.location.hash, hash ?? "", name);
    }
  });
});

describe("full screen", () => {
  const escape = (window, target) => {
    const event = new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    return event;
  };

  test("Escape in full screen reaches no page listener, leaves full screen and sends the window command", () => {
    const { window, document, sent } = openPage();
    const pageKeys = [];
    document.addEventListener("keydown", (e) => pageKeys.push(["document", e.key]), true);
    document.body.addEventListener("keydown", (e) => pageKeys.push(["body", e.key]));
    window.__orvSetNativeFullscreen(true);
    const pill = document.getElementById("__orv_exit_fullscreen");
    assert.equal(pill.hidden, false);
    const event = escape(window, document.body);
    assert.equal(event.defaultPrevented, true);
    assert.deepEqual(pageKeys, []);
    assert.equal(document.documentElement.dataset.orvNativeFullscreen, "false");
    assert.equal(pill.hidden, true);
    assert.deepEqual(sent, [{ cmd: "plugin:window|set_fullscreen", args: { label: "main", value: false } }]);

    // Out of full screen the keys belong to the page again.
    escape(window, document.body);
    const f11 = new window.KeyboardEvent("keydown", { key: "F11", bubbles: true });
    document.body.dispatchEvent(f11);
    assert.deepEqual(pageKeys, [
      ["document", "Escape"],
      ["body", "Escape"],
      ["document", "F11"],
      ["body", "F11"],
    ]);
    assert.equal(sent.length, 1);
  });

  test("F11 leaves full screen too; without the hook ever run, Escape is the page's", () => {
    const { window, document, sent } = openPage();
    const pageKeys = [];
    document.addEventListener("keydown", (e) => pageKeys.push(e.key));
    escape(window, document.body);
    assert.deepEqual(pageKeys, ["Escape"]);
    window.__orvSetNativeFullscreen(1);
    document.body.dispatchEvent(new window.KeyboardEvent("keydown", { key: "F11", bubbles: true }));
    assert.deepEqual(pageKeys, ["Escape"]);
    assert.equal(sent.length, 1);
  });

  test("the exit button shows for a move at clientY 71, not 72, and fades 2,200 ms after the last move", () => {
    const timers = [];
    const { window, document, sent } = openPage({
      before: (w) => {
        w.setTimeout = (fn, ms) => timers.push({ fn, ms }) && timers.length;
        w.clearTimeout = () => {};
      },
    });
    const pill = document.getElementById("__orv_exit_fullscreen");
    assert.equal(pill.textContent, "Exit Full Screen (Esc)");
    assert.equal(pill.type, "button");
    assert.equal(pill.hidden, true);
    const move = (clientY) => document.dispatchEvent(new window.MouseEvent("mousemove", { clientY, bubbles: true }));

    move(10);
    assert.equal(pill.dataset.visible, undefined, "nothing shows out of full screen");
    window.__orvSetNativeFullscreen(true);
    move(72);
    assert.equal(pill.dataset.visible, undefined);
    move(71);
    assert.equal(pill.dataset.visible, "true");
    assert.deepEqual(timers.map((t) => t.ms), [2200]);
    timers[0].fn();
    assert.equal(pill.dataset.visible, "false");

    pill.click();
    assert.equal(document.documentElement.dataset.orvNativeFullscreen, "false");
    assert.equal(pill.hidden, true);
    assert.deepEqual(sent, [{ cmd: "plugin:window|set_fullscreen", args: { label: "main", value: false } }]);
  });

  test("full screen reported before the page had a body: the button comes shown; Escape still leaves", async () => {
    const { window, document, sent } = openPage({ before: (w) => w.document.body.remove() });
    window.__orvSetNativeFullscreen(true);
    assert.equal(document.getElementById("__orv_exit_fullscreen"), null);
    document.documentElement.append(document.createElement("body"));
    await settle();
    const pill = document.getElementById("__orv_exit_fullscreen");
    assert.equal(pill.hidden, false, "a page still loading offers the way out");
    escape(window, document.body);
    assert.equal(sent.length, 1);
    assert.equal(document.querySelectorAll("#__orv_exit_fullscreen").length, 1);
  });
});

describe("Plotly legends", () => {
  test("legend adjustment arithmetic", () => {
    const title = { top: 20, bottom: 40.2 };
    // [case, state before, measurement, expected update, lastMargin after]
    const CASES = [
      ["10.2 px shared band", { lastMargin: 0, baseMargin: 80 }, { current: 80, title, legend: { top: 30, bottom: 50 }, clientWidth: 700 },
        { "margin.t": 109, "legend.y": 1.12 }, 109],
      ["horizontal positions play no part", { lastMargin: 0, baseMargin: 80 }, { current: 80, title: { ...title, left: 0 }, legend: { top: 30, bottom: 50, left: 900 }, clientWidth: 700 },
        { "margin.t": 109, "legend.y": 1.12 }, 109],
      ["already moved that far", { lastMargin: 109, baseMargin: 80 }, { current: 109, title, legend: { top: 30, bottom: 50 }, clientWidth: 700 }, null, 109],
      ["current margin already larger", { lastMargin: 0, baseMargin: 80 }, { current: 120, title, legend: { top: 30, bottom: 50 }, clientWidth: 700 }, null, 0],
      ["no overlap, wide: back to the base", { lastMargin: 109, baseMargin: 80 }, { current: 109, title, legend: { top: 41, bottom: 60 }, clientWidth: 1000 },
        { "margin.t": 80, "legend.y": null }, 0],
      ["touching edges are no overlap", { lastMargin: 109, baseMargin: 80 }, { current: 109, title, legend: { top: 40.2, bottom: 60 }, clientWidth: 901 },
        { "margin.t": 80, "legend.y": null }, 0],
      ["no overlap, 900 px keeps the moved legend", { lastMargin: 109, baseMargin: 80 }, { current: 109, title, legend: { top: 41, bottom: 60 }, clientWidth: 900 }, null, 109],
      ["no overlap, nothing moved", { lastMargin: 0, baseMargin: 80 }, { current: 80, title, legend: { top: 41, bottom: 60 }, clientWidth: 1000 }, null, 0],
    ];
    for (const [name, state, measurement, expected, lastMargin] of CASES) {
      const s = { ...state };
      assert.deepEqual(legendAdjustment(s, measurement), expected, name);
      assert.equal(s.lastMargin, lastMargin, name);
    }
  });

  test("a graph is observed once and relaid out on the next frame; the wide graph later goes back", async () => {
    const relayouts = [];
    const { window, document, observed } = openPage({
      html: '<div class="js-plotly-plot" id="g"><svg><g class="gtitle"></g><g class="legend"></g></svg></div>',
      before: (w) => {
        w.Plotly = { relayout: (graph, update) => relayouts.push([graph.id, { ...update }]) && Promise.reject(new Error("ignored")) };
      },
    });
    const graph = document.getElementById("g");
    assert.equal(observed.length, 1);
    assert.equal(observed[0].element, graph);
    assert.ok(graph.__orvResizeObserver);
    const frame = () => new Promise((resolve) => window.requestAnimationFrame(resolve));
    // The first look finds no layout yet and measures nothing.
    await frame();
    await frame();

    graph._fullLayout = { margin: { t: 80 } };
    graph.querySelector(".gtitle").getBoundingClientRect = rect({ top: 20, bottom: 40.2, width: 300 });
    graph.querySelector(".legend").getBoundingClientRect = rect({ top: 30, bottom: 50, width: 200 });
    Object.defineProperty(graph, "clientWidth", { value: 1000, configurable: true });
    observed[0].fire();
    observed[0].fire();
    await frame();
    await frame();
    assert.deepEqual(relayouts, [["g", { "margin.t": 109, "legend.y": 1.12 }]], "two size changes, one frame, one relayout");

    graph._fullLayout.margin.t = 109;
    graph.querySelector(".legend").getBoundingClientRect = rect({ top: 60, bottom: 80, width: 200 });
    observed[0].fire();
    await frame();
    await frame();
    assert.deepEqual(relayouts[1], ["g", { "margin.t": 80, "legend.y": null }]);

    // A second batch of changes does not attach a second observer.
    document.body.append(document.createElement("p"));
    await settle();
    assert.equal(observed.length, 1);
  });

  test("without Plotly on the page no graph is touched until it arrives", async () => {
    const { window, document, observed } = openPage({ html: '<div class="js-plotly-plot" id="g"></div>' });
    assert.equal(document.getElementById("g").__orvResizeObserver, undefined);
    window.Plotly = { relayout: () => {} };
    document.body.append(document.createElement("p"));
    await settle();
    assert.equal(observed.length, 1);
  });
});
