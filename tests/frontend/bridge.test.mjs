// The page's client of the command bridge, against a stand-in message handler.

import assert from "node:assert/strict";
import { test } from "node:test";

globalThis.window = globalThis.window ?? {};
const { createBridge } = await import("../../frontend/src/bridge.js");

// A message handler that answers like the native side does.
function nativeSide(answer) {
  const sent = [];
  const win = {
    webkit: {
      messageHandlers: {
        orvelle: {
          postMessage: async (text) => {
            const call = JSON.parse(text);
            sent.push(call);
            return JSON.stringify(answer(call));
          },
        },
      },
    },
  };
  return { win, sent };
}

test("calls travel as JSON text and settle with the value or the bare message", async () => {
  const { win, sent } = nativeSide(({ cmd }) =>
    cmd === "ok" ? { ok: true, value: { n: 1 } } : { ok: false, value: "chart missing" });
  const bridge = createBridge(win);

  assert.deepEqual(await bridge.invoke("ok", { x: 10, label: "10", flag: false }), { n: 1 });
  assert.deepEqual(sent[0], { cmd: "ok", args: { x: 10, label: "10", flag: false } });

  await assert.rejects(bridge.invoke("bad", {}), (error) => {
    assert.equal(error, "chart missing");
    assert.equal(typeof error, "string");
    return true;
  });
});

test("an answer holding script text stays data", async () => {
  globalThis.__ran = false;
  const script = "globalThis.__ran = true";
  const { win } = nativeSide(() => ({ ok: true, value: script }));
  assert.equal(await createBridge(win).invoke("x"), script);
  assert.equal(globalThis.__ran, false);
});

test("events reach only their listener, with the payload parsed from JSON", async () => {
  const { win, sent } = nativeSide(() => ({ ok: true, value: null }));
  const bridge = createBridge(win);
  const seen = [];
  const stop = await bridge.listen("update-progress", (e) => seen.push(e));
  const id = sent[0].args.handler;
  assert.deepEqual(sent[0], { cmd: "plugin:event|listen", args: { event: "update-progress", handler: id } });

  bridge.receive("update-progress", id, JSON.stringify({ phase: "downloading", progress: 5, message: "</script>" }));
  bridge.receive("update-progress", id + 1, JSON.stringify({ phase: "other" }));
  bridge.receive("update-progress", id, "not json");
  assert.deepEqual(seen, [
    { event: "update-progress", id, payload: { phase: "downloading", progress: 5, message: "</script>" } },
  ]);

  await stop();
  assert.deepEqual(sent.at(-1), { cmd: "plugin:event|unlisten", args: { event: "update-progress", eventId: id } });
  bridge.receive("update-progress", id, "{}");
  assert.equal(seen.length, 1);
});

test("without the native handler a call rejects with a message", async () => {
  await assert.rejects(createBridge({}).invoke("open_chart"), (error) => typeof error === "string");
});
