// A control socket compiled into test builds only. Tests connect to the Unix
// socket named by ORVELLE_TEST_CONTROL and send one JSON request per line;
// each gets one JSON answer line. It lets end-to-end tests look at windows and
// web views and run script in pages the way a user's actions would.

#include <gdk/gdkx.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/gtk/gtk_app_internal.h"

namespace orvelle::platform::gtk {

namespace {

// The check cannot see that nlohmann::json's move constructor throws nothing.
struct Connection {  // NOLINT(bugprone-exception-escape)
    GtkApp* app;
    GObjectPtr<GSocketConnection> socket;
    GObjectPtr<GDataInputStream> input;
    nlohmann::json request_id;  // echoed in the answer, so answers may come in any order
};

void read_next(const std::shared_ptr<Connection>& connection);

void write_answer(Connection* connection, nlohmann::json answer) {
    if (!connection->request_id.is_null()) answer["id"] = connection->request_id;
    std::string line = answer.dump() + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection->socket.get()));
    g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
}

nlohmann::json window_info(GtkApp& app, const std::string& label) {
    auto* record = app.find_window(label);
    if (!record) return {{"error", "no such window"}};
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(record->window, &width, &height);
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(record->window));
    GdkRGBA* background = nullptr;
    gtk_style_context_get(style, gtk_style_context_get_state(style), GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &background,
                          nullptr);
    nlohmann::json rgba = nlohmann::json::array();
    if (background) {
        for (double channel : {background->red, background->green, background->blue, background->alpha}) {
            rgba.push_back(static_cast<int>(std::lround(channel * 255)));
        }
        gdk_rgba_free(background);
    }
    gtk_window_get_position(record->window, &x, &y);
    return {{"width", width},
            {"height", height},
            {"x", x},
            {"y", y},
            {"decorated", static_cast<bool>(gtk_window_get_decorated(record->window))},
            {"fullscreen", record->fullscreen},
            {"maximized", static_cast<bool>(gtk_window_is_maximized(record->window))},
            {"title", gtk_window_get_title(record->window)},
            {"background", rgba},
            {"scale", gtk_widget_get_scale_factor(GTK_WIDGET(record->window))},
            {"xid",
             gtk_widget_get_window(GTK_WIDGET(record->window))
                 ? static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(record->window))))
                 : 0UL}};
}

nlohmann::json views_info(GtkApp& app) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& label : app.webview_labels()) {
        auto* record = app.find_webview(label);
        GtkAllocation area;
        gtk_widget_get_allocation(GTK_WIDGET(record->view), &area);
        // Overlay children sit in windows of their own: ask where the view
        // lies in its toplevel instead.
        auto* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(record->view));
        if (!gtk_widget_translate_coordinates(GTK_WIDGET(record->view), toplevel, 0, 0, &area.x, &area.y)) {
            area.x = area.y = -1;
        }
        const gchar* uri = webkit_web_view_get_uri(record->view);
        auto* current = webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(record->view));
        const gchar* history_uri = current ? webkit_back_forward_list_item_get_uri(current) : nullptr;
        list.push_back({{"label", label},
                        {"x", area.x},
                        {"y", area.y},
                        {"width", area.width},
                        {"height", area.height},
                        {"visible", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(record->view)))},
                        {"zoom", webkit_web_view_get_zoom_level(record->view)},
                        {"can_go_back", static_cast<bool>(webkit_web_view_can_go_back(record->view))},
                        {"can_go_forward", static_cast<bool>(webkit_web_view_can_go_forward(record->view))},
                        {"url", uri ? uri : ""},
                        {"history_current", history_uri ? history_uri : ""},
                        {"loading", static_cast<bool>(webkit_web_view_is_loading(record->view))}});
    }
    return list;
}

// The pages' dialogs on show: what they say, and where their buttons are
// in their own windows, for a test to press them as a user would.
nlohmann::json page_dialogs_info(GtkApp& app) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& label : app.webview_labels()) {
        const auto* record = app.find_webview(label);
        if (!record->page_dialog || !record->page_dialog->window) continue;
        GtkWidget* window = record->page_dialog->window;
        gchar* headline = nullptr;
        gchar* text = nullptr;
        g_object_get(window, "text", &headline, "secondary-text", &text, nullptr);
        nlohmann::json buttons = nlohmann::json::array();
        for (const gint response : {GTK_RESPONSE_REJECT, GTK_RESPONSE_ACCEPT}) {
            GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(window), response);
            if (!button) continue;
            int x = 0, y = 0;
            gtk_widget_translate_coordinates(button, window, gtk_widget_get_allocated_width(button) / 2,
                                             gtk_widget_get_allocated_height(button) / 2, &x, &y);
            buttons.push_back({{"label", gtk_button_get_label(GTK_BUTTON(button))},
                               {"x", x},
                               {"y", y},
                               {"default", static_cast<bool>(gtk_widget_has_default(button))}});
        }
        GdkWindow* shown = gtk_widget_get_window(window);
        const auto* entry = record->page_dialog->entry;
        list.push_back(
            {{"view", label},
             {"headline", headline ? headline : ""},
             {"text", text ? text : ""},
             {"entry", entry ? nlohmann::json(gtk_entry_get_text(const_cast<GtkEntry*>(entry))) : nlohmann::json()},
             {"buttons", buttons},
             {"visible", static_cast<bool>(gtk_widget_get_visible(window))},
             {"xid", shown ? static_cast<unsigned long>(gdk_x11_window_get_xid(shown)) : 0UL}});
        g_free(headline);
        g_free(text);
    }
    return list;
}

// Runs an async function body in a page and answers with its JSON result.
// An answer still owed when the connection went away is dropped.
struct PendingEval {
    std::shared_ptr<Connection> connection;
    nlohmann::json id;
};

// Runs an async function body in a page and answers with its JSON result.
void eval_in_page(const std::shared_ptr<Connection>& connection, const std::string& label, const std::string& body) {
    auto* record = connection->app->find_webview(label);
    if (!record) {
        write_answer(connection.get(), {{"error", "no such webview"}});
        return;
    }
    std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})() ?? null);";
    webkit_web_view_call_async_javascript_function(
        record->view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<PendingEval> pending(static_cast<PendingEval*>(data));
            Connection* connection = pending->connection.get();
            connection->request_id = pending->id;
            GErrorPtr error;
            GObjectPtr<JSCValue> value(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            if (!value) {
                write_answer(connection, {{"error", error.message()}});
            } else {
                GCharPtr text(jsc_value_to_string(value.get()));
                write_answer(connection, {{"result", nlohmann::json::parse(text.get(), nullptr, false)}});
            }
        },
        new PendingEval{connection, connection->request_id});
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Times the program's handling of a resize of a window: the event is made up
// and handed to the same handler the window system's events reach, so the
// figure is the relayout itself, without X11's round trips. The window is
// then laid out at once instead of at the next frame, to time that as well.
nlohmann::json time_window_event(GtkApp& app, const nlohmann::json& request) {
    const std::string label = request.value("label", "main");
    auto* record = app.find_window(label);
    if (!record || !app.on_window_event) return {{"error", "no such window"}};
    const int repeat = std::clamp(request.value("repeat", 1), 1, 10000);
    const auto width = request.value("width", 1280u), height = request.value("height", 800u);
    nlohmann::json relayout = nlohmann::json::array(), layout = nlohmann::json::array();
    for (int i = 0; i < repeat; ++i) {
        // Alternate between two sizes so that every run changes every view.
        const WindowEvent event{WindowEvent::Kind::resized, width + i % 2, height + i % 2, std::nullopt};
        auto start = std::chrono::steady_clock::now();
        app.on_window_event(app, label, event);
        relayout.push_back(elapsed_ms(start));
        start = std::chrono::steady_clock::now();
        gtk_container_check_resize(GTK_CONTAINER(record->window));
        layout.push_back(elapsed_ms(start));
    }
    return {{"result", {{"relayout_ms", relayout}, {"layout_ms", layout}}}};
}

void handle(const std::shared_ptr<Connection>& shared, const nlohmann::json& request) {
    Connection* connection = shared.get();
    connection->request_id = request.contains("id") ? request["id"] : nlohmann::json();
    GtkApp& app = *connection->app;
    const std::string op = request.value("op", "");
    if (op == "ping") {
        write_answer(connection, {{"result", "pong"}});
    } else if (op == "window") {
        write_answer(connection, {{"result", window_info(app, request.value("label", "main"))}});
    } else if (op == "views") {
        write_answer(connection, {{"result", views_info(app)}});
    } else if (op == "resize") {
        auto* record = app.find_window(request.value("label", "main"));
        if (record) gtk_window_resize(record->window, request.value("width", 800), request.value("height", 600));
        write_answer(connection, {{"result", record != nullptr}});
    } else if (op == "close") {
        auto closed = app.close_window(request.value("label", "main"));
        write_answer(connection, {{"result", static_cast<bool>(closed)}});
    } else if (op == "terminate") {
        // Ends the web process of a view, as a crash would.
        auto* record = app.find_webview(request.value("view", "shell"));
        if (record) webkit_web_view_terminate_web_process(record->view);
        write_answer(connection, {{"result", record != nullptr}});
    } else if (op == "time_window_event") {
        write_answer(connection, time_window_event(app, request));
    } else if (op == "tooltip") {
        // The window's own tooltip: whether it shows, what and where on the screen.
        auto* record = app.find_window(request.value("label", "main"));
        nlohmann::json shown{{"visible", false}};
        if (record && record->tooltip && gtk_widget_get_visible(GTK_WIDGET(record->tooltip))) {
            int x = 0, y = 0;
            gtk_window_get_position(record->tooltip, &x, &y);
            shown = {{"visible", true},
                     {"text", gtk_label_get_text(record->tooltip_label)},
                     {"x", x},
                     {"y", y},
                     {"width", gtk_widget_get_allocated_width(GTK_WIDGET(record->tooltip))},
                     {"height", gtk_widget_get_allocated_height(GTK_WIDGET(record->tooltip))}};
        }
        write_answer(connection, {{"result", shown}});
    } else if (op == "notices") {
        // The messages shown to the user, as the toolkit has them on screen.
        nlohmann::json texts = nlohmann::json::array();
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
            if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
            gchar* text = nullptr;
            g_object_get(item->data, "text", &text, nullptr);
            texts.push_back(text ? text : "");
            g_free(text);
        }
        g_list_free(toplevels);
        write_answer(connection, {{"result", texts}});
    } else if (op == "stall_question") {
        // The stall watch's question to the user, if one is on show.
        const auto shown = app.stall_question_shown();
        nlohmann::json result{{"open", shown.question.has_value()}, {"asked", shown.asked}, {"text", shown.text}};
        if (shown.dialog && gtk_widget_get_realized(shown.dialog)) {
            // Where its buttons are, in the dialog's own window, for a click.
            result["xid"] = static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(shown.dialog)));
            result["focused"] = static_cast<bool>(gtk_window_has_toplevel_focus(GTK_WINDOW(shown.dialog)));
            for (const auto& [name, button] : {std::pair{"wait", shown.wait}, std::pair{"stop", shown.stop}}) {
                int x = 0, y = 0;
                if (!button ||
                    !gtk_widget_translate_coordinates(button, shown.dialog, gtk_widget_get_allocated_width(button) / 2,
                                                      gtk_widget_get_allocated_height(button) / 2, &x, &y)) {
                    continue;
                }
                result[name] = {{"x", x}, {"y", y}};
            }
        }
        if (shown.question) {
            result["labels"] = shown.question->labels;
            result["cause"] = shown.question->cause ? nlohmann::json(*shown.question->cause) : nlohmann::json();
        }
        write_answer(connection, {{"result", result}});
    } else if (op == "answer_stall") {
        // Answers it as the user would, with its Wait or Stop button.
        const std::string answer = request.value("answer", "");
        if (answer != "wait" && answer != "stop") {
            write_answer(connection, {{"error", "answer must be wait or stop"}});
        } else {
            // Stopping a process answers the evaluations still owed in it
            // at once, each under its own request's id.
            const nlohmann::json id = connection->request_id;
            const bool pressed = app.press_stall_button(answer == "stop" ? StallAnswer::stop : StallAnswer::wait);
            connection->request_id = id;
            write_answer(connection, {{"result", pressed}});
        }
    } else if (op == "page_dialogs") {
        write_answer(connection, {{"result", page_dialogs_info(app)}});
    } else if (op == "eval") {
        eval_in_page(shared, request.value("view", "shell"), request.value("js", ""));
        return;
    } else {
        write_answer(connection, {{"error", "unknown op"}});
    }
}

// The read in flight owns one reference to its connection.
void line_ready_cb(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Connection>> owner(static_cast<std::shared_ptr<Connection>*>(data));
    gsize length = 0;
    gchar* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
    if (!line) return;
    auto request = nlohmann::json::parse(line, nullptr, false);
    g_free(line);
    if (request.is_object()) {
        handle(*owner, request);
    } else {
        write_answer(owner->get(), {{"error", "bad request"}});
    }
    read_next(*owner);
}

void read_next(const std::shared_ptr<Connection>& connection) {
    g_data_input_stream_read_line_async(connection->input.get(), G_PRIORITY_DEFAULT, nullptr, line_ready_cb,
                                        new std::shared_ptr<Connection>(connection));
}

gboolean incoming_cb(GSocketService*, GSocketConnection* socket, GObject*, gpointer self) {
    auto connection = std::make_shared<Connection>();
    connection->app = static_cast<GtkApp*>(self);
    connection->socket = GObjectPtr<GSocketConnection>::ref(socket);
    connection->input =
        GObjectPtr<GDataInputStream>(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket))));
    read_next(connection);
    return TRUE;
}

}  // namespace

void start_test_control(GtkApp& app) {
    const char* path = std::getenv("ORVELLE_TEST_CONTROL");
    if (!path || !*path) return;
    g_unlink(path);
    GSocketService* service = g_socket_service_new();
    GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(path));
    GErrorPtr error;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, error.out())) {
        g_printerr("test control socket: %s\n", error.message());
        return;
    }
    g_signal_connect(service, "incoming", G_CALLBACK(incoming_cb), &app);
    g_socket_service_start(service);
    // The service lives as long as the process.
}

}  // namespace orvelle::platform::gtk
