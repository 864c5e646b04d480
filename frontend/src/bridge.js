// The page's client of the native command bridge. A call travels as JSON
// text, so its arguments reach native code exactly as the page wrote them;
// the answer comes back as JSON text too and settles the promise: with the
// value on success, with the bare message string on failure.

const HANDLER = "orvelle";

function channel(win) {
  const handler = win.webkit?.messageHandlers?.[HANDLER];
  if (!handler) throw "the command bridge is not available";
  return handler;
}

export function createBridge(win) {
  const listeners = new Map();
  let nextListener = 1;

  async function invoke(cmd, args = {}) {
    const reply = await channel(win).postMessage(JSON.stringify({ cmd, args }));
    const { ok, value } = JSON.parse(reply);
    if (ok) return value;
    throw value;
  }

  // Native code calls this one fixed function for every event, with the
  // payload as JSON text: data, never script.
  function receive(event, id, payloadText) {
    const handler = listeners.get(id);
    if (!handler) return;
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch {
      return;
    }
    handler({ event, id, payload });
  }

  async function listen(event, handler) {
    const id = nextListener++;
    listeners.set(id, handler);
    try {
      await invoke("plugin:event|listen", { event, handler: id });
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return async () => {
      listeners.delete(id);
      await invoke("plugin:event|unlisten", { event, eventId: id });
    };
  }

  return { invoke, listen, receive };
}

export const bridge = createBridge(window);
Object.defineProperty(window, "__orvelleIpc", {
  value: Object.freeze({ receive: bridge.receive }),
  configurable: false,
  writable: false,
});
export const { invoke, listen } = bridge;
