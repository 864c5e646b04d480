#include "platform/gtk/bridge_scripts.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "platform/bridge.h"

namespace orvelle::platform::gtk {

namespace {

// Both scripts embed these names, so the page side and the relay meet on the same events only when
// both are built from here.
constexpr char CALL_EVENT[] = "orvelle-bridge:call";
constexpr char ANSWER_EVENT[] = "orvelle-bridge:answer";
constexpr char READY_EVENT[] = "orvelle-bridge:ready";
// How every answer of the program begins: {"ok": true or false, "value": ...}
// with its keys in that order.
constexpr char PROGRAM_ANSWER_START[] = R"({"ok":)";

// Gives the limit as bare decimal digits so it can be spliced into the script as a number literal.
std::string number(std::size_t value) {
    char text[24];
    // Twenty-four characters hold any 64-bit value, which has at most twenty decimal digits.
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end);
}

}  // namespace

// Each constant goes through nlohmann::json(...).dump(), whose JSON literal is also a JavaScript
// literal, so a quote or backslash in a handler name or knock cannot end the string early. With an
// empty knock, KNOCK is "" and so false, and ready starts true. The answer listener settles
// pending[id] with resolve when ok is true and reject otherwise, and drops answers that are not
// JSON or whose id is unknown or already settled.
std::string page_side_script(const std::vector<std::string>& handlers, std::string_view knock) {
    // What the page may later replace (JSON, Promise, dispatchEvent, ...) is
    // taken now, before any page script runs. With a knock handler the relay
    // comes only when the page first calls: calls wait for it in order, and
    // one knock asks for it however many wait.
    return std::string(R"JS((() => {
  const CALL = )JS") +
           nlohmann::json(CALL_EVENT).dump() + ", ANSWER = " + nlohmann::json(ANSWER_EVENT).dump() +
           ", READY = " + nlohmann::json(READY_EVENT).dump() + ", NAMES = " + nlohmann::json(handlers).dump() +
           ", KNOCK = " + nlohmann::json(knock).dump() + R"JS(;
  const w = window, P = Promise, CE = CustomEvent, parse = JSON.parse, freeze = Object.freeze;
  const dispatch = EventTarget.prototype.dispatchEvent, listen = EventTarget.prototype.addEventListener;
  const knocker = KNOCK ? w.webkit.messageHandlers[KNOCK] : null, knock = knocker?.postMessage;
  const pending = Object.create(null), waiting = [];
  let next = 0, ready = !knocker;
  listen.call(w, ANSWER, (event) => {
    let answer;
    try { answer = parse(event.detail); } catch { return; }
    const settle = pending[answer[0]];
    if (!settle) return;
    delete pending[answer[0]];
    settle[answer[1] ? 0 : 1](answer[2]);
  });
  const send = (detail) => dispatch.call(w, new CE(CALL, { detail }));
  if (!ready) listen.call(w, READY, () => {
    if (ready) return;
    ready = true;
    for (let i = 0; i < waiting.length; i++) send(waiting[i]);
    waiting.length = 0;
  });
  const post = (name, message) => new P((resolve, reject) => {
    if (typeof message !== 'string') { reject(new TypeError('the message must be text')); return; }
    const id = ++next;
    pending[id] = [resolve, reject];
    const detail = id + ' ' + name + ' ' + message;
    if (ready) { send(detail); return; }
    waiting[waiting.length] = detail;
    if (waiting.length === 1) knock.call(knocker, '');
  });
  // With a handler of its own the page world has the engine's namespace
  // already, fixed on the window: its handlers are shadowed instead. The
  // engine hands out the same namespace object only while something holds
  // it (a new one would lack the shadow): every handler here does.
  const namespace = w.webkit;
  const handlers = Object.create(null);
  for (const name of NAMES) handlers[name] = freeze({ postMessage: (message) => (namespace, post(name, message)) });
  if (namespace) Object.defineProperty(namespace, 'messageHandlers', { value: freeze(handlers) });
  else Object.defineProperty(w, 'webkit', { value: freeze({ messageHandlers: freeze(handlers) }) });
})();)JS";
}

// The size check counts only the message part of the detail: for "7 save hello", first is 1,
// second is 6 and the length is 12 - 6 - 1 = 5. A rejection whose text starts with PROGRAM_ANSWER
// is passed on as a successful answer holding that text, because it is the program's own record;
// any other error is reported with ok set to false.
std::string relay_script(std::size_t limit, std::string_view too_large_reply) {
    return std::string(R"JS((() => {
  const CALL = )JS") +
           nlohmann::json(CALL_EVENT).dump() + ", ANSWER = " + nlohmann::json(ANSWER_EVENT).dump() +
           ", READY = " + nlohmann::json(READY_EVENT).dump() + ", LIMIT = " + number(limit) +
           ", TOO_LARGE = " + nlohmann::json(too_large_reply).dump() +
           ", PROGRAM_ANSWER = " + nlohmann::json(PROGRAM_ANSWER_START).dump() + R"JS(;
  // Brought on first use it may come twice to one document (two knocks, the
  // first answered late): one relay per document.
  if (window.__orvelleRelay) return;
  window.__orvelleRelay = true;
  const handlers = window.webkit.messageHandlers, place = window.location;
  window.addEventListener(CALL, (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const first = detail.indexOf(' '), second = detail.indexOf(' ', first + 1);
    if (first < 0 || second < 0) return;
    const id = Number(detail.slice(0, first)), name = detail.slice(first + 1, second);
    const answer = (ok, value) =>
      window.dispatchEvent(new CustomEvent(ANSWER, { detail: JSON.stringify([id, ok, value]) }));
    const handler = handlers[name];
    if (!handler) { answer(false, 'no message handler ' + name); return; }
    // A UTF-16 unit is at least one byte of UTF-8: longer than the limit in
    // units is longer in bytes too. The native side measures exactly.
    if (detail.length - second - 1 > LIMIT) { answer(true, TOO_LARGE); return; }
    // The address of this document, read in this world, where no page
    // script can change what it says: calls are judged by who sent them.
    // The program answers through the reply's message, always a record
    // {"ok":...} of its own; any other failure of the call is the engine's.
    handler.postMessage({ address: place.href, text: detail.slice(second + 1) }).then(
      (reply) => answer(true, reply),
      (error) => {
        const text = typeof error === 'string' ? error : error?.message;
        if (typeof text === 'string' && text.startsWith(PROGRAM_ANSWER)) answer(true, text);
        else answer(false, String(error));
      });
  });
  window.dispatchEvent(new CustomEvent(READY));
})();)JS";
}

}  // namespace orvelle::platform::gtk
