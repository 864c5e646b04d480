// The tab strip's sideways scrolling: the rules as tables, and the strip in
// jsdom with a stand-in geometry (jsdom lays nothing out), where the active
// tab stays in view whenever it changes and a vertical wheel scrolls.

import assert from "node:assert/strict";
import { test } from "node:test";
import { WHEEL_LINE_PX, scrollToShow, spacerWidth, stripWindow, wheelScrollDelta } from "../../frontend/src/tab_strip_scroll.js";
import { lightPage, makePage, pageWithTabs, settle, stripContents } from "./page_support.mjs";

test("scrollToShow moves as little as needed to show the whole item", () => {
  // [scrollLeft, view width, item left, item width, expected]
  const cases = [
    [0, 300, 0, 58, 0],
    [0, 300, 242, 58, 0],
    [0, 300, 243, 58, 1],
    [0, 300, 1000, 58, 758],
    [500, 300, 500, 58, 500],
    [500, 300, 499, 58, 499],
    [500, 300, 100, 58, 100],
    [500, 300, 742, 58, 500],
    [500, 300, 743, 58, 501],
    // Wider than the view: its start shows.
    [0, 50, 100, 58, 100],
  ];
  for (const [scrollLeft, viewWidth, itemLeft, itemWidth, expected] of cases) {
    assert.equal(scrollToShow(scrollLeft, viewWidth, itemLeft, itemWidth), expected, JSON.stringify([scrollLeft, viewWidth, itemLeft, itemWidth]));
  }
});

test("a vertical wheel turn scrolls the strip sideways; sideways, Ctrl and Shift turns are the engine's", () => {
  // [event, page width, expected pixels or null]
  const cases = [
    [{ deltaY: 53 }, 900, 53],
    [{ deltaY: -53 }, 900, -53],
    [{ deltaY: 3, deltaMode: 1 }, 900, 3 * WHEEL_LINE_PX],
    [{ deltaY: 1, deltaMode: 2 }, 900, 900],
    [{ deltaY: 10, deltaX: 2 }, 900, 10],
    [{ deltaY: 10, deltaX: 10 }, 900, null],
    [{ deltaX: 40 }, 900, null],
    [{ deltaY: 0 }, 900, null],
    [{ deltaY: 53, ctrlKey: true }, 900, null],
    [{ deltaY: 53, shiftKey: true }, 900, null],
  ];
  for (const [event, pageWidth, expected] of cases) assert.equal(wheelScrollDelta(event, pageWidth), expected, JSON.stringify(event));
});

// Tabs 58 px wide with 3 px gaps in a strip 300 px wide at x = 100.
const STRIP = { left: 100, width: 300 };
const TAB = { width: 58, step: 61 };

function layOut(page, geometry = STRIP) {
  const strip = page.doc.getElementById("tabs");
  const { win } = page;
  const rect = (left, width) => ({ left, right: left + width, width, top: 0, bottom: 27, height: 27, x: left, y: 0 });
  const original = win.HTMLElement.prototype.getBoundingClientRect;
  win.HTMLElement.prototype.getBoundingClientRect = function getBoundingClientRect() {
    if (this === strip) return rect(geometry.left, geometry.width);
    if (this.parentElement === strip) {
      const index = [...strip.children].indexOf(this);
      return rect(geometry.left - strip.scrollLeft + index * TAB.step, TAB.width);
    }
    return original.call(this);
  };
  Object.defineProperty(strip, "clientWidth", { get: () => geometry.width });
  Object.defineProperty(strip, "scrollWidth", { get: () => Math.max(geometry.width, strip.children.length * TAB.step - 3) });
  return strip;
}

// The active tab's box within the strip's view, or what lies outside.
function activeInView(page, strip, geometry = STRIP) {
  const active = strip.querySelector(".tab-item.active").getBoundingClientRect();
  return active.left >= geometry.left && active.right <= geometry.left + geometry.width;
}

test("the active tab stays in view when it is opened, selected, closed and moved; a wheel turn scrolls and a rebuild keeps it", async () => {
  const page = await pageWithTabs(["A"]);
  const strip = layOut(page);
  for (let i = 0; i < 20; i++) await page.ops.openTab(lightPage(`t${i}`), `T${i}`);
  assert.equal(page.state.activeTabIndex, 20);
  assert.ok(activeInView(page, strip), `opened: scrolled to ${strip.scrollLeft}`);
  assert.equal(strip.scrollLeft, 20 * TAB.step + TAB.width - STRIP.width);

  page.key({ key: "1", ctrlKey: true });
  await settle();
  assert.equal(strip.scrollLeft, 0, "Ctrl+1 shows the first tab");

  // The wheel scrolls; rebuilds that leave the active tab alone keep the
  // offset (the tab menu hides the chart view and rebuilds the strip).
  const wheel = new page.win.WheelEvent("wheel", { deltaY: 100, bubbles: true, cancelable: true });
  strip.dispatchEvent(wheel);
  assert.equal(wheel.defaultPrevented, true);
  assert.equal(strip.scrollLeft, 100);
  await page.ops.syncChartVisibility();
  assert.equal(strip.scrollLeft, 100);

  page.key({ key: "Tab", ctrlKey: true, shiftKey: true });
  await settle();
  assert.equal(page.state.activeTabIndex, 20);
  assert.ok(activeInView(page, strip), "Ctrl+Shift+Tab to the last tab");

  await page.ops.activateTab(5);
  assert.ok(activeInView(page, strip), "selected");
  // Moved to the end by a drag.
  const [moved] = page.state.tabs.splice(5, 1);
  page.state.tabs.push(moved);
  page.state.activeTabIndex = page.state.tabs.length - 1;
  await page.ops.saveTabs();
  assert.ok(activeInView(page, strip), "moved");

  await page.ops.activateTab(0);
  await page.ops.closeTab(page.state.tabs[0].label);
  assert.ok(activeInView(page, strip), "closed");
  strip.scrollLeft = 600;
  await page.ops.closeTab(page.state.tabs[0].label);
  assert.equal(strip.scrollLeft, 0, "after a close the new active tab shows");
});

test("a wheel over a strip that does not scroll is left alone", async () => {
  const page = await pageWithTabs(["A", "B"]);
  layOut(page);
  const wheel = new page.win.WheelEvent("wheel", { deltaY: 100, bubbles: true, cancelable: true });
  page.doc.getElementById("tabs").dispatchEvent(wheel);
  assert.equal(wheel.defaultPrevented, false);
});

test("a strip of many tabs makes those in its view and 20 on either side; spacers stand for the rest", () => {
  // [tabs, scrollLeft, view width, first, end]
  const cases = [
    [300, 0, 300, 0, 25],
    [300, 6100, 300, 80, 125],
    [300, 6130, 300, 80, 126],
    [300, 17997, 300, 275, 300],
    [10000, 305000, 1232, 4980, 5041],
    [10, 0, 1000, 0, 10],
    [0, 0, 300, 0, 0],
  ];
  for (const [count, scrollLeft, viewWidth, first, end] of cases) {
    assert.deepEqual(stripWindow(count, scrollLeft, viewWidth), { first, end }, JSON.stringify([count, scrollLeft, viewWidth]));
  }
  // A spacer and the gap after it take the room of its tabs.
  assert.deepEqual([1, 2, 275].map(spacerWidth), [58, 119, 16772]);
});

// The strip's contents with runs of made tabs written as "T<first>..T<last>".
function contents(page) {
  const runs = [];
  for (const entry of stripContents(page.doc)) {
    const last = runs.at(-1);
    if (typeof entry === "string" && typeof last?.[0] === "string") last[1] = entry;
    else runs.push(typeof entry === "string" ? [entry, entry] : [entry]);
  }
  return runs.map((run) => (run.length === 2 ? `${run[0]}..${run[1]}` : run[0]));
}

test("with more than 200 tabs the strip makes those near its view; scrolling, selecting and closing make the others", async () => {
  const titles = Array.from({ length: 300 }, (_, i) => `T${i}`);
  const page = makePage({ storage: { tabs: JSON.stringify(titles.map((title) => ({ url: lightPage(title), title }))) } });
  const strip = page.doc.getElementById("tabs");
  Object.defineProperty(strip, "clientWidth", { get: () => STRIP.width });
  await page.start();
  // The active last tab in view at the strip's end.
  assert.equal(strip.scrollLeft, 299 * TAB.step + TAB.width - STRIP.width);
  assert.deepEqual(contents(page), [275, "T275..T299"]);
  assert.equal(page.activeStripTitle(), "T299");
  assert.ok(strip.classList.contains("windowed"));

  // Scrolled to the middle: the tabs there are made, and a click there
  // selects the tab it shows.
  strip.scrollLeft = 100 * TAB.step;
  strip.dispatchEvent(new page.win.Event("scroll"));
  assert.deepEqual(contents(page), [80, "T80..T124", 175]);
  const tab = strip.querySelector('.tab-item[title="T102"]');
  page.click(tab);
  await settle();
  assert.equal(page.state.activeTabIndex, 102);
  assert.equal(page.activeStripTitle(), "T102");
  assert.equal(strip.scrollLeft, 100 * TAB.step, "a tab in view is not scrolled to");

  // A scroll within the made tabs makes nothing new.
  const made = strip.querySelector('.tab-item[title="T90"]');
  strip.scrollLeft = 95 * TAB.step;
  strip.dispatchEvent(new page.win.Event("scroll"));
  assert.equal(strip.querySelector('.tab-item[title="T90"]'), made);

  // Ctrl+1 brings the first tab into view.
  page.key({ key: "1", ctrlKey: true });
  await settle();
  assert.equal(strip.scrollLeft, 0);
  assert.deepEqual(contents(page), ["T0..T24", 275]);
  assert.equal(page.activeStripTitle(), "T0");

  // Down to 200 tabs and fewer, every tab is made again.
  await page.ops.closeOtherTabs(page.state.tabs[0].label);
  assert.deepEqual(contents(page), ["T0..T0"]);
  assert.ok(!strip.classList.contains("windowed"));
});

test("a narrower strip keeps the active tab in view, and selecting the active tab again shows it after a wheel turn", async () => {
  const page = await pageWithTabs(["A"]);
  const geometry = { ...STRIP };
  const strip = layOut(page, geometry);
  for (let i = 0; i < 20; i++) await page.ops.openTab(lightPage(`t${i}`), `T${i}`);
  assert.ok(activeInView(page, strip, geometry));

  // jsdom has no ResizeObserver; the page then follows the window's resizes.
  geometry.width = 200;
  page.win.dispatchEvent(new page.win.Event("resize"));
  await settle();
  assert.ok(activeInView(page, strip, geometry), `narrowed: scrolled to ${strip.scrollLeft}`);

  page.key({ key: "1", ctrlKey: true });
  await settle();
  assert.equal(strip.scrollLeft, 0);
  strip.dispatchEvent(new page.win.WheelEvent("wheel", { deltaY: 300, bubbles: true, cancelable: true }));
  assert.equal(activeInView(page, strip, geometry), false, "scrolled away");
  page.key({ key: "1", ctrlKey: true });
  await settle();
  assert.equal(strip.scrollLeft, 0, "Ctrl+1 on the active tab shows it again");

  strip.dispatchEvent(new page.win.WheelEvent("wheel", { deltaY: 300, bubbles: true, cancelable: true }));
  await page.ops.syncChartVisibility();
  assert.equal(strip.scrollLeft, 300, "a rebuild alone keeps the user's offset");

  // A resize that leaves the strip as wide as it was (a taller window, a
  // scroll bar coming and going) keeps it too.
  page.win.dispatchEvent(new page.win.Event("resize"));
  await settle();
  assert.equal(strip.scrollLeft, 300, "a resize without a change of width keeps the user's offset");
});
