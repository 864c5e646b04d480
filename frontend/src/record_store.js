// The user's records (preferences, tabs, pins, closed tabs, the client
// identity) belong to the program: it keeps them in a file of its own, puts
// the current ones into this document before the script runs, and takes
// every change through one command, in the order the page makes them, so
// that what the user did last is what the next start finds. The page reads
// and writes them here synchronously, as it would local storage, which
// keeps a copy of each for older builds.

import { STORAGE_KEYS } from "./prefs.js";

export const RECORDS_ELEMENT_ID = "stored-records";
export const STORE_COMMAND = "store_records";
// Record text per message, in UTF-16 units: each is at most three bytes of
// UTF-8, escaped once more inside the message, which keeps a message well
// under the bridge's limit of 1 MiB however many tabs the user keeps.
export const PIECE_UNITS = 150_000;

const isHighSurrogate = (code) => code >= 0xd800 && code <= 0xdbff;

// The messages of one batch of changes ([key, text or null]): a text longer
// than a message's room goes on in the next message, marked as continuing;
// only the last message is done. A piece never ends between the two halves
// of a surrogate pair, which would not survive the way as JSON.
export function storeMessages(entries, batch, limit = PIECE_UNITS) {
  const messages = [];
  let current = [];
  let room = limit;
  const close = () => {
    messages.push({ batch, entries: current, done: false });
    current = [];
    room = limit;
  };
  for (const [key, text] of entries) {
    if (text === null || text.length === 0) {
      current.push([key, text]);
      continue;
    }
    let offset = 0;
    while (offset < text.length) {
      let end = Math.min(text.length, offset + room);
      if (end < text.length && isHighSurrogate(text.charCodeAt(end - 1))) end -= 1;
      if (end <= offset) {
        close();
        continue;
      }
      const continues = end < text.length;
      current.push(continues ? [key, text.slice(offset, end), true] : [key, text.slice(offset, end)]);
      room -= end - offset;
      offset = end;
      if (continues) close();
    }
  }
  messages.push({ batch, entries: current, done: true });
  return messages;
}

// What the program put into the document: its records, null when it has
// none yet, or undefined when the document holds no such element (a page
// opened without the program).
export function recordsInDocument(doc) {
  const element = doc.getElementById(RECORDS_ELEMENT_ID);
  if (!element) return undefined;
  try {
    const { records } = JSON.parse(element.textContent);
    return records === null || (typeof records === "object" && !Array.isArray(records)) ? records : undefined;
  } catch {
    return undefined;
  }
}

function readCopy(copy, key) {
  try {
    return copy?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// deps: records (the program's, or null before its first start with this
// build), invoke (the command bridge), copy (the engine's local storage),
// newBatchId, log.
export function createRecordStore({ records, invoke, copy, newBatchId, log = console }) {
  const texts = new Map();
  for (const [key, text] of Object.entries(records ?? {})) {
    if (typeof text === "string") texts.set(key, text);
  }

  function send(entries) {
    for (const message of storeMessages(entries, newBatchId())) {
      invoke(STORE_COMMAND, message).catch((error) => log.error("Could not store the records:", error));
    }
    for (const [key, text] of entries) {
      try {
        if (text === null) copy?.removeItem(key);
        else copy?.setItem(key, text);
      } catch {
        // The copy is a courtesy to older builds; the program's file counts.
      }
    }
  }

  const store = {
    getItem: (key) => (texts.has(key) ? texts.get(key) : null),
    setItem(key, value) {
      store.setItems([[key, String(value)]]);
    },
    removeItem(key) {
      store.setItems([[key, null]]);
    },
    // Several records as one change: the program stores all or none.
    setItems(entries) {
      for (const [key, text] of entries) {
        if (text === null) texts.delete(key);
        else texts.set(key, text);
      }
      send(entries);
    },
  };

  // A profile of an earlier build: what the engine's storage holds becomes
  // the program's, once, in one change.
  if (records === null) {
    const found = Object.values(STORAGE_KEYS)
      .map((key) => [key, readCopy(copy, key)])
      .filter(([, text]) => text !== null);
    if (found.length > 0) store.setItems(found);
  }
  return store;
}

// The page's storage: the program's records when it put them into the
// document, else the engine's local storage alone.
export function pageStorage(win, doc, invoke) {
  const records = recordsInDocument(doc);
  let copy = null;
  try {
    copy = win.localStorage;
  } catch {
    copy = null;
  }
  if (records === undefined) return copy;
  let batches = 0;
  const page = win.crypto.randomUUID();
  return createRecordStore({ records, invoke, copy, newBatchId: () => `${page}-${(batches += 1)}` });
}
