// The page's side of the user's records: the program's records read from
// the document, every change sent in order (a long text in pieces that put
// together give it back exactly), and a profile of an earlier build carried
// over from local storage once.

import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "./support.mjs";
import {
  PIECE_UNITS,
  createRecordStore,
  recordsInDocument,
  storeMessages,
} from "../../frontend/src/record_store.js";

// What the program does with a batch's messages: the texts put together.
function assemble(messages) {
  const changes = [];
  let continues = false;
  for (const message of messages) {
    for (const [key, text, more] of message.entries) {
      if (continues) {
        assert.equal(changes.at(-1)[0], key);
        changes.at(-1)[1] += text;
      } else {
        changes.push([key, text]);
      }
      continues = more === true;
    }
  }
  assert.equal(continues, false);
  assert.deepEqual(messages.map((m) => m.done), messages.map((_, i) => i === messages.length - 1));
  return changes;
}

const units = (message) => message.entries.reduce((sum, [, text]) => sum + (text?.length ?? 0), 0);

test("a batch's messages stay within their room and give back every text exactly", () => {
  const pair = "\u{1F600}";
  const long = "é".repeat(PIECE_UNITS * 2 + 17);
  // [case, entries, room per message]
  const CASES = [
    ["small texts and a removal", [["tabs", "[]"], ["pins", null], ["prefs", ""]], PIECE_UNITS],
    ["a text of exactly the room", [["tabs", "x".repeat(10)]], 10],
    ["texts that spill over several messages", [["tabs", "a".repeat(25)], ["pins", "b".repeat(7)], ["prefs", "{}"]], 10],
    ["a surrogate pair on the edge of a piece", [["tabs", "123456789" + pair + pair.repeat(10)]], 10],
    ["a text over twice the real room", [["tabs", long], ["closedTabs", "[]"]], PIECE_UNITS],
  ];
  for (const [name, entries, room] of CASES) {
    const messages = storeMessages(entries, "b-1", room);
    assert.deepEqual(assemble(messages), entries, name);
    for (const message of messages) {
      assert.equal(message.batch, "b-1", name);
      assert.ok(units(message) <= room, `${name}: ${units(message)} units`);
      // A piece that ends inside a pair would not survive the way as JSON.
      for (const [, text] of message.entries) {
        if (text) assert.doesNotThrow(() => encodeURIComponent(text), name);
      }
    }
  }
});

function fakeCopy(held = {}) {
  const texts = new Map(Object.entries(held));
  return {
    texts,
    getItem: (key) => (texts.has(key) ? texts.get(key) : null),
    setItem: (key, text) => texts.set(key, text),
    removeItem: (key) => texts.delete(key),
  };
}

function storeWith(records, copy = fakeCopy()) {
  const sent = [];
  let batches = 0;
  const store = createRecordStore({
    records,
    copy,
    invoke: (command, args) => {
      sent.push([command, args]);
      return Promise.resolve(null);
    },
    newBatchId: () => `page-${(batches += 1)}`,
  });
  return { store, sent, copy };
}

test("the program's records are read back, and every change goes to it in order and to the copy", () => {
  const { store, sent, copy } = storeWith({ tabs: "[1]", prefs: '{"theme":"light"}', other: 5 });
  assert.equal(store.getItem("tabs"), "[1]");
  assert.equal(store.getItem("prefs"), '{"theme":"light"}');
  assert.equal(store.getItem("other"), null);
  assert.deepEqual(sent, []);

  store.setItem("tabs", "[1,2]");
  store.removeItem("prefs");
  store.setItems([["pins", "[]"], ["tabs", "[2]"]]);
  assert.deepEqual(
    sent.map(([command, args]) => [command, args.batch, args.entries, args.done]),
    [
      ["store_records", "page-1", [["tabs", "[1,2]"]], true],
      ["store_records", "page-2", [["prefs", null]], true],
      ["store_records", "page-3", [["pins", "[]"], ["tabs", "[2]"]], true],
    ],
  );
  assert.equal(store.getItem("tabs"), "[2]");
  assert.equal(store.getItem("prefs"), null);
  assert.deepEqual(Object.fromEntries(copy.texts), { pins: "[]", tabs: "[2]" });
});

test("a profile of an earlier build is carried over from local storage once, in one change; a later start reads the program's", () => {
  const held = { tabs: '[{"url":"u"}]', pins: "[]", updateClientId: "id-1", chartKey: "not a record" };
  const { store, sent } = storeWith(null, fakeCopy(held));
  assert.equal(sent.length, 1);
  assert.deepEqual(assemble([sent[0][1]]).sort(), [["pins", "[]"], ["tabs", '[{"url":"u"}]'], ["updateClientId", "id-1"]]);
  assert.equal(store.getItem("tabs"), '[{"url":"u"}]');

  // Records of the program's, even none, win over whatever the copy holds.
  const later = storeWith({}, fakeCopy(held));
  assert.deepEqual(later.sent, []);
  assert.equal(later.store.getItem("tabs"), null);

  // A fresh profile: nothing to carry over, nothing sent.
  assert.deepEqual(storeWith(null).sent, []);
});

test("the document's records element: records, none yet, or absent", () => {
  const doc = (inner) => new JSDOM(`<head>${inner}</head>`).window.document;
  const element = (json) => `<script id="stored-records" type="application/json">${json}</script>`;
  assert.deepEqual(recordsInDocument(doc(element('{"records":{"tabs":"\\u003c/script>"}}'))), { tabs: "</script>" });
  assert.equal(recordsInDocument(doc(element('{"records":null}'))), null);
  for (const broken of ["", "{", '{"records":[]}', '{"records":5}']) {
    assert.equal(recordsInDocument(doc(element(broken))), undefined, broken);
  }
  assert.equal(recordsInDocument(doc("")), undefined);
});
