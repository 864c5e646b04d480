// The command bridge the page's tests run against: it records every call and
// answers from a table of handlers (name -> function of the arguments; a
// thrown value or a rejected promise is the command's failure). A command
// without a handler fails as the native dispatcher fails an unknown name, so
// a command the page should not send, or sends misspelt, shows up as a fault.

// The window and chart commands answer as the native side does for views it
// made; the update commands are left to each test.
export const nativeHandlers = () => ({
  "plugin:event|emit": () => null,
  "plugin:window|start_dragging": () => null,
  "plugin:window|toggle_maximize": () => null,
  focus_shell: () => null,
  set_window_theme: () => null,
  set_always_on_top: () => null,
  open_chart: () => null,
  close_chart: () => null,
  set_chart_zoom: () => null,
  set_chart_visible: () => null,
  set_chart_bounds: () => null,
  sync_chart_theme: () => null,
  navigate_chart: () => null,
  chart_variant_exists: () => true,
  set_window_fullscreen: () => null,
  clear_cache: () => null,
});

// `hold(name)` keeps the calls of a command pending in `held`, each with its
// own resolve and reject; releasing the command (through the function hold
// returns, or `release(name)`) answers those still pending from the table.
export function fakeBridge(handlers = nativeHandlers()) {
  const calls = [];
  // The calls that succeeded, in the order they were answered (the order
  // the native side runs them in), also those before a clear().
  const ran = [];
  const holding = new Set();
  const held = [];
  const listeners = new Map();
  const answer = async (cmd, args) => {
    const handler = handlers[cmd];
    if (!handler) throw `Command ${cmd} not found`;
    const value = await handler(args);
    ran.push({ cmd, args: structuredClone(args) });
    return value;
  };
  const release = (cmd) => {
    holding.delete(cmd);
    for (const call of held.filter((c) => c.cmd === cmd)) {
      held.splice(held.indexOf(call), 1);
      answer(cmd, call.args).then(call.resolve, call.reject);
    }
  };
  return {
    calls,
    ran,
    held,
    handlers,
    named: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    commands: () => calls.map((c) => c.cmd),
    async invoke(cmd, args = {}) {
      const call = { cmd, args: structuredClone(args) };
      calls.push(call);
      if (holding.has(cmd)) {
        return new Promise((resolve, reject) => {
          const succeed = (value) => {
            ran.push(call);
            resolve(value);
          };
          held.push({ ...call, resolve: succeed, reject });
        });
      }
      return answer(cmd, args);
    },
    async listen(event, handler) {
      handlers[`listen:${event}`]?.();
      listeners.set(event, handler);
      return async () => listeners.delete(event);
    },
    emit(event, payload) {
      listeners.get(event)?.({ event, id: 1, payload });
    },
    answer(cmd, fn) {
      handlers[cmd] = fn;
    },
    reject(cmd, text) {
      handlers[cmd] = () => {
        throw text;
      };
    },
    hold(cmd) {
      holding.add(cmd);
      return () => release(cmd);
    },
    release,
    clear() {
      calls.length = 0;
    },
  };
}

// Replays the calls that ran (a bridge's `ran`) as the native side does: a
// chart view is made shown unless asked otherwise, changes only when told,
// and is gone once closed. Gives the labels shown at the end, and the most
// shown at once on the way.
export function shownViews(calls) {
  const visible = new Map();
  let most = 0;
  for (const { cmd, args } of calls) {
    if (cmd === "open_chart") visible.set(args.label, args.visible ?? true);
    if (cmd === "close_chart") visible.delete(args.label);
    if (cmd === "set_chart_visible" && visible.has(args.label)) visible.set(args.label, args.visible);
    most = Math.max(most, [...visible.values()].filter(Boolean).length);
  }
  return { shown: [...visible].filter(([, on]) => on).map(([label]) => label), most };
}
