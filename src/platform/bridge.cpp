/*
 * Carries calls from pages to native code and answers them. A Responder shares one State with its
 * copies, so each call is answered once, and the answer reaches its sink on the UI thread.
 * EventListeners keeps, per event, the pairs of web view label and handler id that the event
 * commands add and remove. receive_page_message screens the caller, limits the text's size and
 * parses {cmd, args} into an Invocation. handle_page_call applies the call gate, answers "plugin:"
 * commands from a fixed table and passes the rest to on_invoke.
 */
#include "platform/bridge.h"

#include <new>
#include <optional>
#include <tuple>
#include <type_traits>

#include "platform/app.h"
#include "platform/command_args.h"

namespace orvelle::platform {

Responder::Responder(std::shared_ptr<Mailbox> mailbox, Sink sink) : m_state(std::make_shared<State>()) {
    m_state->mailbox = std::move(mailbox);
    m_state->sink = std::move(sink);
}

Responder::Responder(App* app, Sink sink) : Responder(app->runtime().shared_mailbox(), std::move(sink)) {}

// When the last holder drops the state off the UI thread, the sink moves into an empty task for
// release_on_ui, so the sink is destroyed on the UI thread. Without a sink or mailbox, or already
// on the UI thread, it is destroyed here.
Responder::State::~State() {
    if (!sink || !mailbox || mailbox->on_ui_thread()) return;
    try {
        mailbox->release_on_ui([held = std::move(sink)] {});
    } catch (const std::bad_alloc&) {
        // Out of memory: the sink goes here after all, rather than the process.
    }
}

// exchange(true) lets only the first answer through; later answers and a responder with no state
// do nothing. The task captures the state, which keeps the sink alive until the posted task runs.
// If the post is refused because the runtime is stopping, the answer is dropped.
void Responder::answer(bool ok, nlohmann::json value) {
    if (!m_state || m_state->done.exchange(true)) return;
    auto state = m_state;
    auto deliver = [state, ok, value = std::move(value)] { state->sink(ok, value); };
    if (state->mailbox->on_ui_thread()) {
        deliver();
    } else {
        // Once the runtime stops nobody is left to read the answer.
        (void)state->mailbox->post(std::move(deliver));
    }
}

// The set holds pairs of web view and id, so listening twice with the same id and view for one
// event keeps a single entry. The id comes back unchanged.
std::uint32_t EventListeners::listen(const std::string& webview, const std::string& event, std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    m_by_event[event].emplace(webview, id);
    return id;
}

// Removing a listener or event that is not there does nothing.
void EventListeners::unlisten(const std::string& webview, const std::string& event, std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_by_event.find(event);
    if (it != m_by_event.end()) it->second.erase({webview, id});
}

// This removes the view from every event, but an event's set stays in the map even once it is
// empty.
void EventListeners::forget_webview(const std::string& webview) {
    std::lock_guard lock(m_mutex);
    for (auto& [event, set] : m_by_event) {
        std::erase_if(set, [&](const auto& entry) { return entry.first == webview; });
    }
}

// This hands back a copy, so the caller can walk it without holding the lock while listeners
// change.
std::set<std::pair<std::string, std::uint32_t>> EventListeners::listeners(const std::string& event) const {
    std::lock_guard lock(m_mutex);
    auto it = m_by_event.find(event);
    return it == m_by_event.end() ? std::set<std::pair<std::string, std::uint32_t>>{} : it->second;
}

namespace {

// ---------------------------------------------------------------- arguments

// Window commands name their window with `label`; without one they act on
// the caller's own window.
struct WindowArgs {
    std::optional<std::string> label;
    // read_args reads the JSON keys named in `fields` into the members they point to.
    static constexpr auto fields = std::make_tuple(Field{"label", &WindowArgs::label});
};
struct SetFullscreenArgs {
    std::optional<std::string> label;
    bool value = false;
    static constexpr auto fields =
        std::make_tuple(Field{"label", &SetFullscreenArgs::label}, Field{"value", &SetFullscreenArgs::value});
};
struct ListenArgs {
    std::string event;
    std::uint32_t handler = 0;
    static constexpr auto fields =
        std::make_tuple(Field{"event", &ListenArgs::event}, Field{"handler", &ListenArgs::handler});
};
struct EmitArgs {
    std::string event;
    // When there is no payload, emit_event sends JSON null.
    std::optional<nlohmann::json> payload;
    static constexpr auto fields =
        std::make_tuple(Field{"event", &EmitArgs::event}, Field{"payload", &EmitArgs::payload});
};
struct UnlistenArgs {
    std::string event;
    std::uint32_t event_id = 0;
    // The page sends this id under the key "eventId".
    static constexpr auto fields =
        std::make_tuple(Field{"event", &UnlistenArgs::event}, Field{"eventId", &UnlistenArgs::event_id});
};

// Who made the call, and the listeners the event commands keep per web view.
struct From {
    App& app;
    EventListeners& listeners;
    const Caller& caller;

    // A command without `label` acts on the window of the web view that called.
    std::string window(const std::optional<std::string>& label) const { return label.value_or(caller.window_label); }
};

// Reads the command's arguments and answers with what its body returns; a
// refused argument answers at once and the body does not run.
template <class Args, auto Body>
void run_command(const From& from, Invocation& call, std::string_view name) {
    // When an argument is refused, the body never runs and the call gets exactly one rejection.
    auto args = read_args<Args>(name, call);
    if (!args) {
        call.responder.reject(args.error());
        return;
    }
    answer(call.responder, Body(from, *args));
}

// ---------------------------------------------------------------- the table

struct FrameworkCommand {
    // "plugin:" + plug-in + "|" + command; argument errors name the command alone.
    std::string_view key;
    void (*run)(const From& from, Invocation& call, std::string_view name);

    // This takes the text after '|', for example "plugin:window|minimize" gives "minimize". Every
    // key in the table contains '|'.
    std::string_view name() const { return key.substr(key.find('|') + 1); }
};

Result<bool> is_fullscreen(const From& from, const WindowArgs& a) {
    return from.app.is_window_fullscreen(from.window(a.label));
}

Result<void> set_fullscreen(const From& from, const SetFullscreenArgs& a) {
    // A page that could enter full screen could keep the user there.
    if (a.value && from.app.may_enter_fullscreen && !from.app.may_enter_fullscreen(from.caller)) {
        return fail(FULLSCREEN_ENTRY_REFUSED);
    }
    return from.app.set_window_fullscreen(from.window(a.label), a.value);
}

Result<void> minimize(const From& from, const WindowArgs& a) {
    return from.app.minimize_window(from.window(a.label));
}

Result<void> toggle_maximize(const From& from, const WindowArgs& a) {
    return from.app.toggle_maximize_window(from.window(a.label));
}

Result<void> close(const From& from, const WindowArgs& a) {
    return from.app.close_window(from.window(a.label));
}

Result<void> start_dragging(const From& from, const WindowArgs& a) {
    return from.app.start_window_drag(from.window(a.label));
}

// Listeners are kept per calling web view, which alone gets their events.
Result<std::uint32_t> listen_event(const From& from, const ListenArgs& a) {
    // The result is the handler id the page sent, which it later passes to unlisten.
    return from.listeners.listen(from.caller.webview_label, a.event, a.handler);
}

Result<void> unlisten_event(const From& from, const UnlistenArgs& a) {
    from.listeners.unlisten(from.caller.webview_label, a.event, a.event_id);
    return {};
}

// The program hears of the event before any page does.
Result<void> emit_event(const From& from, const EmitArgs& a) {
    const nlohmann::json payload = a.payload.value_or(nullptr);
    // The program's handler runs before any page listener gets the event.
    if (from.app.on_page_event) from.app.on_page_event(from.app, from.caller, a.event, payload);
    from.app.emit(a.event, payload);
    return {};
}

// The table is searched in order for an exact key. internal_toggle_maximize runs the same body as
// toggle_maximize.
constexpr FrameworkCommand FRAMEWORK_COMMANDS[] = {
    {"plugin:window|is_fullscreen", run_command<WindowArgs, is_fullscreen>},
    {"plugin:window|set_fullscreen", run_command<SetFullscreenArgs, set_fullscreen>},
    {"plugin:window|minimize", run_command<WindowArgs, minimize>},
    // The drag region's double press asks under a name of its own.
    {"plugin:window|toggle_maximize", run_command<WindowArgs, toggle_maximize>},
    {"plugin:window|internal_toggle_maximize", run_command<WindowArgs, toggle_maximize>},
    {"plugin:window|close", run_command<WindowArgs, close>},
    {"plugin:window|start_dragging", run_command<WindowArgs, start_dragging>},
    {"plugin:event|listen", run_command<ListenArgs, listen_event>},
    {"plugin:event|emit", run_command<EmitArgs, emit_event>},
    {"plugin:event|unlisten", run_command<UnlistenArgs, unlisten_event>},
};

}  // namespace

bool App::answer_framework_command(Invocation& call) {
    for (const auto& command : FRAMEWORK_COMMANDS) {
        if (command.key != call.command) continue;
        command.run(From{*this, m_listeners, call.caller}, call, command.name());
        return true;
    }
    return false;
}

MessageLimit message_limit(DataStore store) {
    // The shell data store gets the shell limit; every other store gets the chart limit and its
    // refusal text.
    if (store == DataStore::shell) return {MAX_MESSAGE_BYTES, MESSAGE_TOO_LARGE};
    return {MAX_CHART_MESSAGE_BYTES, CHART_MESSAGE_TOO_LARGE};
}

void App::receive_page_message(Caller caller, const std::function<std::optional<std::string>()>& read_text,
                               MessageLimit limit, Responder responder) {
    // This check comes before read_text, so a refused caller's text is never read.
    if (may_call_any && !may_call_any(caller)) {
        responder.reject(CALLER_MAY_CALL_NOTHING);
        return;
    }
    const std::optional<std::string> text = read_text();
    if (!text) {
        responder.reject("invalid IPC message: expected JSON text");
        return;
    }
    // The limit is in bytes and is checked before parsing. With a limit of 1000, a 1001-byte text
    // is refused.
    if (text->size() > limit.bytes) {
        responder.reject(limit.refusal);
        return;
    }
    // Because exceptions are turned off, malformed JSON gives a discarded value instead of
    // throwing.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        responder.reject("invalid IPC message: expected {cmd, args}");
        return;
    }
    Invocation call;
    call.caller = std::move(caller);
    call.responder = std::move(responder);
    call.command = parsed["cmd"].get<std::string>();
    // `args` is optional; without it the call keeps its default arguments.
    if (auto args = parsed.find("args"); args != parsed.end()) call.args = std::move(*args);
    handle_page_call(std::move(call));
}

void App::handle_page_call(Invocation call) {
    if (call_gate) {
        if (auto refusal = call_gate(call.caller, call.command)) {
            call.responder.reject(*refusal);
            return;
        }
    }
    // Anything starting with "plugin:" is answered only from the table. An unknown one is rejected
    // and never reaches on_invoke.
    if (call.command.starts_with("plugin:")) {
        if (!answer_framework_command(call)) call.responder.reject("Command " + call.command + " not found");
        return;
    }
    // The name is copied because on_invoke gets the call by reference and may change it before the
    // rejection text is built.
    std::string command = call.command;
    if (!on_invoke || !on_invoke(call)) call.responder.reject("Command " + command + " not found");
}

}  // namespace orvelle::platform
