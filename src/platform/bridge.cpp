#include "platform/bridge.h"

#include <new>

#include "platform/app.h"

namespace orvelle::platform {

Responder::Responder(std::shared_ptr<Mailbox> mailbox, Sink sink) : m_state(std::make_shared<State>()) {
    m_state->mailbox = std::move(mailbox);
    m_state->sink = std::move(sink);
}

Responder::Responder(App* app, Sink sink) : Responder(app->runtime().shared_mailbox(), std::move(sink)) {}

Responder::State::~State() {
    if (!sink || !mailbox || mailbox->on_ui_thread()) return;
    try {
        mailbox->release_on_ui([held = std::move(sink)] {});
    } catch (const std::bad_alloc&) {
        // Out of memory: the sink goes here after all, rather than the process.
    }
}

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

std::uint32_t EventListeners::listen(const std::string& webview, const std::string& event, std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    m_by_event[event].emplace(webview, id);
    return id;
}

void EventListeners::unlisten(const std::string& webview, const std::string& event, std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_by_event.find(event);
    if (it != m_by_event.end()) it->second.erase({webview, id});
}

void EventListeners::forget_webview(const std::string& webview) {
    std::lock_guard lock(m_mutex);
    for (auto& [event, set] : m_by_event) {
        std::erase_if(set, [&](const auto& entry) { return entry.first == webview; });
    }
}

std::set<std::pair<std::string, std::uint32_t>> EventListeners::listeners(const std::string& event) const {
    std::lock_guard lock(m_mutex);
    auto it = m_by_event.find(event);
    return it == m_by_event.end() ? std::set<std::pair<std::string, std::uint32_t>>{} : it->second;
}

namespace {

// Framework commands name their window with `label`; without one they act on
// the caller's own window.
std::string target_window(const Invocation& call) {
    if (call.args.is_object()) {
        auto it = call.args.find("label");
        if (it != call.args.end() && it->is_string()) return it->get<std::string>();
    }
    return call.caller.window_label;
}

std::optional<std::string> string_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint32_t> id_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) return std::nullopt;
    auto value = it->get<std::int64_t>();
    if (value < 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

void answer(Responder& responder, const Result<void>& outcome) {
    if (outcome) {
        responder.resolve();
    } else {
        responder.reject(outcome.error());
    }
}

}  // namespace

bool App::answer_framework_command(Invocation& call) {
    const std::string& cmd = call.command;
    auto& out = call.responder;
    if (cmd == "plugin:window|is_fullscreen") {
        auto state = is_window_fullscreen(target_window(call));
        if (state) {
            out.resolve(*state);
        } else {
            out.reject(state.error());
        }
    } else if (cmd == "plugin:window|set_fullscreen") {
        auto value = call.args.is_object() ? call.args.find("value") : call.args.end();
        if (!call.args.is_object() || value == call.args.end() || !value->is_boolean()) {
            out.reject("invalid args `value` for command `set_fullscreen`: expected a boolean");
        } else if (value->get<bool>() && may_enter_fullscreen && !may_enter_fullscreen(call.caller)) {
            // A page that could enter full screen could keep the user there.
            out.reject(FULLSCREEN_ENTRY_REFUSED);
        } else {
            answer(out, set_window_fullscreen(target_window(call), value->get<bool>()));
        }
    } else if (cmd == "plugin:window|minimize") {
        answer(out, minimize_window(target_window(call)));
    } else if (cmd == "plugin:window|toggle_maximize" || cmd == "plugin:window|internal_toggle_maximize") {
        answer(out, toggle_maximize_window(target_window(call)));
    } else if (cmd == "plugin:window|close") {
        answer(out, close_window(target_window(call)));
    } else if (cmd == "plugin:window|start_dragging") {
        answer(out, start_window_drag(target_window(call)));
    } else if (cmd == "plugin:event|listen") {
        auto event = string_arg(call.args, "event");
        auto handler = id_arg(call.args, "handler");
        if (!event || !handler) {
            out.reject("invalid args for command `listen`: expected `event` (string) and `handler` (id)");
        } else {
            out.resolve(m_listeners.listen(call.caller.webview_label, *event, *handler));
        }
    } else if (cmd == "plugin:event|emit") {
        auto event = string_arg(call.args, "event");
        if (!event) {
            out.reject("invalid args for command `emit`: expected `event` (string)");
        } else {
            const auto payload = call.args.value("payload", nlohmann::json());
            if (on_page_event) on_page_event(*this, call.caller, *event, payload);
            emit(*event, payload);
            out.resolve();
        }
    } else if (cmd == "plugin:event|unlisten") {
        auto event = string_arg(call.args, "event");
        auto id = id_arg(call.args, "eventId");
        if (!event || !id) {
            out.reject("invalid args for command `unlisten`: expected `event` (string) and `eventId` (id)");
        } else {
            m_listeners.unlisten(call.caller.webview_label, *event, *id);
            out.resolve();
        }
    } else {
        return false;
    }
    return true;
}

MessageLimit message_limit(DataStore store) {
    if (store == DataStore::shell) return {MAX_MESSAGE_BYTES, MESSAGE_TOO_LARGE};
    return {MAX_CHART_MESSAGE_BYTES, CHART_MESSAGE_TOO_LARGE};
}

void App::receive_page_message(Caller caller, const std::function<std::optional<std::string>()>& read_text,
                               MessageLimit limit, Responder responder) {
    if (may_call_any && !may_call_any(caller)) {
        responder.reject(CALLER_MAY_CALL_NOTHING);
        return;
    }
    const std::optional<std::string> text = read_text();
    if (!text) {
        responder.reject("invalid IPC message: expected JSON text");
        return;
    }
    if (text->size() > limit.bytes) {
        responder.reject(limit.refusal);
        return;
    }
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        responder.reject("invalid IPC message: expected {cmd, args}");
        return;
    }
    Invocation call;
    call.caller = std::move(caller);
    call.responder = std::move(responder);
    call.command = parsed["cmd"].get<std::string>();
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
    if (call.command.starts_with("plugin:")) {
        if (!answer_framework_command(call)) call.responder.reject("Command " + call.command + " not found");
        return;
    }
    std::string command = call.command;
    if (!on_invoke || !on_invoke(call)) call.responder.reject("Command " + command + " not found");
}

}  // namespace orvelle::platform
