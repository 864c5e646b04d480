// The element helper the page builds its own elements with.

import assert from "node:assert/strict";
import { test } from "node:test";
import { el } from "../../frontend/src/dom.js";
import { JSDOM } from "./support.mjs";

const { document: doc } = new JSDOM("").window;

test("an element gets its class, text, title, data and attributes, and its children in order", () => {
  const hostile = '<img src=x onerror="window.__ran=1">';
  const options = {
    className: "a b",
    text: hostile,
    title: hostile,
    type: "button",
    disabled: true,
    dataset: { sidebarKey: "k" },
    attrs: { role: "menuitem", "aria-label": hostile },
  };
  const button = el(doc, "button", options, [el(doc, "span", { text: "1" }), el(doc, "span", { text: "2" })]);
  const attributes = Object.fromEntries([...button.attributes].map((a) => [a.name, a.value]));
  assert.deepEqual(attributes, {
    class: "a b",
    title: hostile,
    type: "button",
    disabled: "",
    "data-sidebar-key": "k",
    role: "menuitem",
    "aria-label": hostile,
  });
  assert.equal(button.textContent, `${hostile}12`);
  assert.deepEqual([...button.childNodes].map((n) => n.nodeName), ["#text", "SPAN", "SPAN"], "the text stays text");
});

test("an option the helper does not know is refused rather than set as a property", () => {
  for (const option of ["innerHTML", "outerHTML", "textcontent", "onclick"]) {
    assert.throws(() => el(doc, "div", { [option]: "<b>x</b>" }), TypeError, option);
  }
});
