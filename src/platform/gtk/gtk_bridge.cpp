// The command bridge: the message handlers in their private script world,
// the scripts that reach them from the top frame, and events to pages.
#include <utility>

#include "common/ui_thread.h"
#include "platform/gtk/bridge_scripts.h"
#include "platform/gtk/gtk_app_internal.h"

namespace orvelle::platform::gtk {

namespace {

constexpr const char BRIDGE_HANDLER[] = "orvelle";
// In the page world, where anyone may reach it: it carries nothing and only
// asks for the relay, which judges every message itself.
constexpr const char KNOCK_HANDLER[] = "orvelle-knock";

// The reply the bridge gives to a message over its size limit.
std::string too_large_reply(const MessageLimit& limit) {
    return nlohmann::json{{"ok", false}, {"value", limit.refusal}}.dump();
}

// A text property of the relay's message, or nothing when it is not text.
std::optional<std::string> text_property(JSCValue* message, const char* name) {
    if (!jsc_value_is_object(message)) return std::nullopt;
    GObjectPtr<JSCValue> value(jsc_value_object_get_property(message, name));
    if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
    GBytes* bytes = jsc_value_to_string_as_bytes(value.get());
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", size);
    g_bytes_unref(bytes);
    return text;
}

// The content manager, and so its handlers, can outlive the backend.
struct BridgeTag {
    std::weak_ptr<GtkApp> app;
    std::string label;
};

#ifdef ORVELLE_TEST_BUILD
// Test builds only: a handler that answers at once with the message it got,
// the floor that benchmarks hold the command bridge against.
constexpr const char ECHO_HANDLER[] = "orvelle-echo";

gboolean echo_message_cb(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    // Answered the way the command bridge answers: text in, a new string out.
    const std::string text = text_property(message, "text").value_or("");
    GObjectPtr<JSCValue> answer(jsc_value_new_string(jsc_value_get_context(message), text.c_str()));
    webkit_script_message_reply_return_value(reply, answer.get());
    return TRUE;
}
#endif

}  // namespace

// ---------------------------------------------------------------- replies

OpenReply::OpenReply(WebKitScriptMessageReply* reply) : m_reply(webkit_script_message_reply_ref(reply)) {}

void OpenReply::send(const std::string& text) {
    if (!m_reply) return;
    // Answers are data: the page parses the text, never runs it.
    webkit_script_message_reply_return_error_message(m_reply, text.c_str());
    drop();
}

void OpenReply::drop() {
    if (!m_reply) return;
    ui_thread::check_release("a page's script message reply");
    if (ui_thread::RELEASES_CHECKED && m_tied && m_view.expired()) {
        ui_thread::released_late("a page's script message reply", "its web view");
    }
    webkit_script_message_reply_unref(std::exchange(m_reply, nullptr));
}

void GtkApp::keep_open_reply(WebViewRecord& record, const std::shared_ptr<OpenReply>& reply) {
    // Answered ones leave as new ones come, so the list holds about as many
    // as the page waits for.
    std::erase_if(record.open_replies, [](const std::weak_ptr<OpenReply>& kept) {
        const auto alive = kept.lock();
        return !alive || !alive->open();
    });
    reply->belongs_to(record.alive);
    record.open_replies.push_back(reply);
}

void GtkApp::drop_open_replies(WebViewRecord& record) {
    for (const auto& kept : std::exchange(record.open_replies, {})) {
        if (const auto alive = kept.lock()) alive->drop();
    }
}

// ---------------------------------------------------------------- bridge

gboolean GtkApp::script_message_cb(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                   gpointer data) {
    auto* tag = static_cast<BridgeTag*>(data);
    const std::shared_ptr<GtkApp> alive = tag->app.lock();
    if (!alive) return FALSE;
    GtkApp* app = alive.get();
    auto open = std::make_shared<OpenReply>(reply);
    Responder responder(app, [open](bool ok, const nlohmann::json& value) {
        open->send(nlohmann::json{{"ok", ok}, {"value", value}}.dump());
    });

    auto* record = app->find_webview(tag->label);
    if (!record) {
        responder.reject("the calling webview is gone");
        return TRUE;
    }
    keep_open_reply(*record, open);
    // Judged by the document that sent it: the view's own address already
    // names the next page while a load is pending.
    auto sender = text_property(message, "address");
    if (!sender) {
        responder.reject("invalid IPC message: expected the sender's address");
        return TRUE;
    }
    app->receive_page_message(
        Caller{record->window, record->label, std::move(*sender)}, [message] { return text_property(message, "text"); },
        message_limit(record->store), std::move(responder));
    return TRUE;
}

void GtkApp::relay_knock_cb(WebKitUserContentManager*, JSCValue*, gpointer data) {
    auto* tag = static_cast<BridgeTag*>(data);
    const std::shared_ptr<GtkApp> alive = tag->app.lock();
    if (!alive) return;
    auto* record = alive->find_webview(tag->label);
    if (!record) return;
    // However many knock, one relay is on its way at a time.
    if (record->relay_on_its_way) {
        record->relay_knocked_again = true;
        return;
    }
    alive->bring_relay(*record);
}

void GtkApp::bring_relay(WebViewRecord& record) {
    record.relay_on_its_way = true;
    record.relay_knocked_again = false;
    const MessageLimit limit = message_limit(record.store);
    evaluate(record, relay_script(limit.bytes, too_large_reply(limit)), BRIDGE_WORLD, [this](WebViewRecord* answered) {
        if (!answered) return;
        answered->relay_on_its_way = false;
        // A knock that came meanwhile may be the next document's.
        if (answered->relay_knocked_again) bring_relay(*answered);
    });
}

Result<void> GtkApp::send_event_impl(std::string_view label, std::string_view event, const nlohmann::json& payload,
                                     std::uint32_t listener_id) {
    auto* record = find_webview(label);
    if (!record) return fail("webview not found");
    // The payload travels as an argument, never as script source.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(std::string(event).c_str()));
    g_variant_builder_add(&args, "{sv}", "id", g_variant_new_uint32(listener_id));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.dump().c_str()));
    static constexpr const char BODY[] = "window.__orvelleIpc?.receive(event, id, payload);";
    webkit_web_view_call_async_javascript_function(record->view, BODY, -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    return {};
}

void GtkApp::install_bridge(WebKitUserContentManager* content, const WebViewSpec& spec) {
    // The handlers live in a private world: only the relay script reaches
    // them, and only the top frame has the relay's page side.
    std::vector<std::string> handlers{BRIDGE_HANDLER};
    const MessageLimit limit = message_limit(spec.store);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_HANDLER, BRIDGE_WORLD);
    g_signal_connect_data(
        content, (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
        G_CALLBACK(script_message_cb), new BridgeTag{m_self, spec.label},
        [](gpointer tag, GClosure*) { delete static_cast<BridgeTag*>(tag); }, GConnectFlags(0));
#ifdef ORVELLE_TEST_BUILD
    if (spec.store == DataStore::shell) {
        handlers.emplace_back(ECHO_HANDLER);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, ECHO_HANDLER, BRIDGE_WORLD);
        g_signal_connect(content, (std::string("script-message-with-reply-received::") + ECHO_HANDLER).c_str(),
                         G_CALLBACK(echo_message_cb), nullptr);
    }
#endif
    // Chart pages mostly never call: their relay, a script world of its own
    // per page, comes on the first call. The shell page calls from its
    // first moment and gets it at once.
    const bool on_first_use = spec.store == DataStore::charts;
    if (on_first_use) {
        webkit_user_content_manager_register_script_message_handler(content, KNOCK_HANDLER);
        g_signal_connect_data(
            content, (std::string("script-message-received::") + KNOCK_HANDLER).c_str(), G_CALLBACK(relay_knock_cb),
            new BridgeTag{m_self, spec.label}, [](gpointer tag, GClosure*) { delete static_cast<BridgeTag*>(tag); },
            GConnectFlags(0));
    }
    auto* page_side = webkit_user_script_new(page_side_script(handlers, on_first_use ? KNOCK_HANDLER : "").c_str(),
                                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page_side);
    webkit_user_script_unref(page_side);
    if (on_first_use) return;
    auto* relay = webkit_user_script_new_for_world(
        relay_script(limit.bytes, too_large_reply(limit)).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
}

}  // namespace orvelle::platform::gtk
