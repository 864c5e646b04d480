#include "platform/gtk/gtk_app.h"

#include <cmath>
#include <cstring>

#include "platform/gtk/downloads.h"
#include "platform/gtk/gtk_app_internal.h"
#include "platform/gtk/resize_edges.h"

namespace orvelle::platform::gtk {

namespace {

constexpr const char LABEL_KEY[] = "orvelle-label";
constexpr const char BRIDGE_HANDLER[] = "orvelle";
// Chart views keep their browsing data apart from the shell's, in this
// folder below the program's data folder, so clearing them spares the
// shell page's local storage.
constexpr const char CHART_DATA_FOLDER[] = "chart-views";

GdkRGBA to_gdk(Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

std::string window_css(Rgba c) {
    return "window { background-color: rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
           std::to_string(c.b) + "," + std::to_string(c.a / 255.0) + "); }";
}

// Holds a script message reply and the script context of the message it
// answers: reply values must be built in that context.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

struct BridgeTag {
    GtkApp* app;
    std::string label;
};

#ifdef ORVELLE_TEST_BUILD
// Test builds only: a handler that answers at once with the message it got,
// the floor that benchmarks hold the command bridge against.
constexpr const char ECHO_HANDLER[] = "orvelle-echo";

gboolean echo_message_cb(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    // Answered the way the command bridge answers: text in, a new string out.
    GCharPtr text(jsc_value_to_string(message));
    GObjectPtr<JSCValue> answer(jsc_value_new_string(jsc_value_get_context(message), text.get()));
    webkit_script_message_reply_return_value(reply, answer.get());
    return TRUE;
}
#endif

}  // namespace

std::unique_ptr<App> make_gtk_app() { return std::make_unique<GtkApp>(); }

// ---------------------------------------------------------------- UI queue

bool UiQueue::post(std::function<void()> fn) {
    std::lock_guard lock(m_mutex);
    if (!m_open) return false;
    m_queue.push_back(std::move(fn));
    if (!m_scheduled) {
        m_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain_cb, this, nullptr);
    }
    return true;
}

void UiQueue::open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
}

void UiQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
        dropped.swap(m_queue);
    }
    // Destroying the queued work here breaks the promises it carries.
}

gboolean UiQueue::drain_cb(gpointer self) {
    auto* queue = static_cast<UiQueue*>(self);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(queue->m_mutex);
        batch.swap(queue->m_queue);
        queue->m_scheduled = false;
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
}

// ---------------------------------------------------------------- lookups

GtkApp::~GtkApp() { m_queue.close(); }

WindowRecord* GtkApp::find_window(std::string_view label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

WebViewRecord* GtkApp::find_webview(std::string_view label) const {
    auto it = m_webviews.find(label);
    return it == m_webviews.end() ? nullptr : it->second.get();
}

std::string GtkApp::label_of(gpointer widget) {
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), LABEL_KEY));
    return label ? label : "";
}

std::vector<std::string> GtkApp::webview_labels_impl() const {
    std::vector<std::string> labels;
    labels.reserve(m_webviews.size());
    for (const auto& [label, record] : m_webviews) labels.push_back(label);
    return labels;
}

// ---------------------------------------------------------------- run

namespace {

bool has_gpu_render_node() {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir) return false;
    bool found = false;
    while (const gchar* name = g_dir_read_name(dir)) found = found || g_str_has_prefix(name, "renderD");
    g_dir_close(dir);
    return found;
}

}  // namespace

Result<int> GtkApp::run_impl() {
    // Without a GPU the engine's DMA-BUF renderer falls back to shared-memory
    // buffers per web view, about 35 MB each under software rendering, with
    // nothing gained. A choice the user made in the environment stands.
    if (!has_gpu_render_node()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialize GTK: cannot open display");
    if (default_icon && default_icon->width > 0 && default_icon->height > 0) {
        GBytes* bytes = g_bytes_new(default_icon->pixels.data(), default_icon->pixels.size());
        GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                             static_cast<int>(default_icon->width),
                                                             static_cast<int>(default_icon->height),
                                                             static_cast<int>(default_icon->width * 4)));
        g_bytes_unref(bytes);
        gtk_window_set_default_icon(icon.get());
    }
    create_web_contexts();
    m_queue.open();
    if (on_setup) {
        auto ready = on_setup(*this);
        if (!ready) {
            m_queue.close();
            return fail(ready.error());
        }
    }
#ifdef ORVELLE_TEST_BUILD
    start_test_control(*this);
#endif
    m_loop_running = true;
    gtk_main();
    m_loop_running = false;
    m_queue.close();
    return m_exit_code;
}

void GtkApp::request_exit_impl(int code) {
    post_to_ui_impl([this, code] {
        m_exit_code = code;
        if (m_loop_running) gtk_main_quit();
    });
}

void GtkApp::create_web_contexts() {
    GCharPtr shell_data(g_build_filename(g_get_user_data_dir(), data_folder_name.c_str(), nullptr));
    GCharPtr shell_cache(g_build_filename(g_get_user_cache_dir(), data_folder_name.c_str(), nullptr));
    GCharPtr chart_data(g_build_filename(shell_data.get(), CHART_DATA_FOLDER, nullptr));
    GCharPtr chart_cache(g_build_filename(shell_cache.get(), CHART_DATA_FOLDER, nullptr));

    auto make = [](const gchar* data, const gchar* cache) {
        GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
            "base-data-directory", data, "base-cache-directory", cache, nullptr));
        GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(manager.get()));
        GCharPtr cookies(g_build_filename(data, "cookies.sqlite", nullptr));
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                     cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        return context;
    };
    m_shell_context = make(shell_data.get(), shell_cache.get());
    m_chart_context = make(chart_data.get(), chart_cache.get());
    save_downloads_to_folder(m_shell_context.get());

    webkit_web_context_register_uri_scheme(m_shell_context.get(), asset_scheme.c_str(), asset_request_cb, this,
                                           nullptr);
    auto* security = webkit_web_context_get_security_manager(m_shell_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, asset_scheme.c_str());
}

WebKitWebContext* GtkApp::context_for(DataStore store) const {
    return store == DataStore::shell ? m_shell_context.get() : m_chart_context.get();
}

// ---------------------------------------------------------------- windows

namespace {
void keep_focus_cb(GtkWindow* window, GtkDirectionType, gpointer) {
    g_signal_stop_emission_by_name(window, "move-focus");
}
}  // namespace

Result<void> GtkApp::create_window_impl(const WindowSpec& spec) {
    auto record = std::make_unique<WindowRecord>();
    record->label = spec.label;
    record->initial_width = spec.width;
    record->initial_height = spec.height;

    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_set_data_full(G_OBJECT(window), LABEL_KEY, g_strdup(spec.label.c_str()), g_free);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    gtk_window_set_decorated(window, spec.decorations);
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = spec.min_width;
        hints.min_height = spec.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    record->css = GObjectPtr<GtkCssProvider>(gtk_css_provider_new());
    gtk_css_provider_load_from_data(record->css.get(), window_css(spec.background).c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(record->css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    auto* overlay = GTK_OVERLAY(gtk_overlay_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(overlay));
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(child_position_cb), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(configure_cb), this);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(scale_factor_cb), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(window_state_cb), this);
    g_signal_connect(window, "destroy", G_CALLBACK(window_destroy_cb), this);
    // The engine hands back keys a page has already acted on (Ctrl+Tab among
    // them); the window's own Tab bindings would then move the keyboard focus
    // from the shell page into a chart view. The web views are no focus chain.
    g_signal_connect(window, "move-focus", G_CALLBACK(keep_focus_cb), nullptr);

    if (!spec.decorations) add_resize_edges(window, overlay);
    record->window = window;
    record->overlay = overlay;
    record->last_scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    m_windows.emplace(spec.label, std::move(record));
    gtk_widget_show_all(GTK_WIDGET(window));
    return {};
}

gboolean GtkApp::configure_cb(GtkWidget* window, GdkEventConfigure* event, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    auto* record = app->find_window(label_of(window));
    if (!record) return FALSE;
    // Moves arrive here too; only a new size is a resize.
    if (event->width == record->last_width && event->height == record->last_height) return FALSE;
    record->last_width = event->width;
    record->last_height = event->height;
    const int scale = gtk_widget_get_scale_factor(window);
    WindowEvent resized{WindowEvent::Kind::resized, static_cast<std::uint32_t>(event->width * scale),
                        static_cast<std::uint32_t>(event->height * scale), std::nullopt};
    app->deliver_window_event(record->label, resized);
    return FALSE;
}

void GtkApp::scale_factor_cb(GObject* window, GParamSpec*, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    auto* record = app->find_window(label_of(window));
    if (!record) return;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    if (scale == record->last_scale) return;
    record->last_scale = scale;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    WindowEvent changed{WindowEvent::Kind::scale_factor_changed, static_cast<std::uint32_t>(width * scale),
                        static_cast<std::uint32_t>(height * scale), static_cast<double>(scale)};
    app->deliver_window_event(record->label, changed);
}

gboolean GtkApp::window_state_cb(GtkWidget* window, GdkEventWindowState* event, gpointer self) {
    if (auto* record = static_cast<GtkApp*>(self)->find_window(label_of(window))) {
        record->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    return FALSE;
}

void GtkApp::window_destroy_cb(GtkWidget* window, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    app->m_windows.erase(label_of(window));
    // The last window closing ends the program normally.
    if (app->m_windows.empty() && app->m_loop_running) gtk_main_quit();
}

Result<void> GtkApp::set_window_background_impl(std::string_view window, Rgba color) {
    auto* record = find_window(window);
    gtk_css_provider_load_from_data(record->css.get(), window_css(color).c_str(), -1, nullptr);
    return {};
}

Result<void> GtkApp::set_window_fullscreen_impl(std::string_view window, bool enabled) {
    auto* record = find_window(window);
    if (enabled) {
        gtk_window_fullscreen(record->window);
    } else {
        gtk_window_unfullscreen(record->window);
    }
    return {};
}

Result<bool> GtkApp::is_window_fullscreen_impl(std::string_view window) const {
    return find_window(window)->fullscreen;
}

Result<void> GtkApp::set_window_always_on_top_impl(std::string_view window, bool enabled) {
    gtk_window_set_keep_above(find_window(window)->window, enabled);
    return {};
}

Result<void> GtkApp::minimize_window_impl(std::string_view window) {
    gtk_window_iconify(find_window(window)->window);
    return {};
}

Result<void> GtkApp::toggle_maximize_window_impl(std::string_view window) {
    auto* gtk_window = find_window(window)->window;
    if (gtk_window_is_maximized(gtk_window)) {
        gtk_window_unmaximize(gtk_window);
    } else {
        gtk_window_maximize(gtk_window);
    }
    return {};
}

Result<void> GtkApp::close_window_impl(std::string_view window) {
    gtk_window_close(find_window(window)->window);
    return {};
}

Result<void> GtkApp::start_window_drag_impl(std::string_view window) {
    auto* gtk_window = find_window(window)->window;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(gtk_window)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer device to drag the window with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk_window, 1, x, y, GDK_CURRENT_TIME);
    return {};
}

Result<double> GtkApp::window_scale_factor_impl(std::string_view window) const {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(find_window(window)->window)));
}

// ---------------------------------------------------------------- web views

WebKitWebView* GtkApp::new_web_view(const WebViewSpec& spec) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), BRIDGE_HANDLER, nullptr);
    g_signal_connect_data(content.get(), (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
                          G_CALLBACK(script_message_cb), new BridgeTag{this, spec.label},
                          [](gpointer tag, GClosure*) { delete static_cast<BridgeTag*>(tag); }, GConnectFlags(0));
#ifdef ORVELLE_TEST_BUILD
    if (spec.store == DataStore::shell) {
        webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), ECHO_HANDLER, nullptr);
        g_signal_connect(content.get(), (std::string("script-message-with-reply-received::") + ECHO_HANDLER).c_str(),
                         G_CALLBACK(echo_message_cb), nullptr);
    }
#endif
    if (!spec.init_script.empty()) {
        auto* script = webkit_user_script_new(spec.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }

    // Chart views all show one site: letting them share one web process
    // saves a whole process per tab.
    WebKitWebView* related = nullptr;
    if (spec.store == DataStore::charts) {
        for (const auto& [label, record] : m_webviews) {
            if (record->store == DataStore::charts) {
                related = record->view;
                break;
            }
        }
    }
    GtkWidget* widget = related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                          "user-content-manager", content.get(), nullptr))
                                : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                          context_for(spec.store), "user-content-manager",
                                                          content.get(), nullptr));
    if (spec.on_new_window) {
        // Let scripted window.open requests through to "create", where the
        // handler answers them, instead of the engine's popup blocker
        // dropping them unseen.
        webkit_settings_set_javascript_can_open_windows_automatically(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget)), TRUE);
    }
    return WEBKIT_WEB_VIEW(widget);
}

Result<void> GtkApp::add_webview_impl(std::string_view window, const WebViewSpec& spec, Rect rect) {
    auto* window_record = find_window(window);
    auto record = std::make_unique<WebViewRecord>();
    record->label = spec.label;
    record->window = std::string(window);
    record->rect = rect;
    record->auto_resize = spec.auto_resize;
    record->store = spec.store;
    record->on_new_window = spec.on_new_window;

    WebKitWebView* view = new_web_view(spec);
    record->view = view;
    g_object_set_data_full(G_OBJECT(view), LABEL_KEY, g_strdup(spec.label.c_str()), g_free);
    GdkRGBA background = to_gdk(spec.background);
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), this);
    g_signal_connect(view, "create", G_CALLBACK(create_cb), this);
    g_signal_connect(view, "destroy", G_CALLBACK(webview_destroy_cb), this);

    m_webviews.emplace(spec.label, std::move(record));
    gtk_overlay_add_overlay(window_record->overlay, GTK_WIDGET(view));
    raise_resize_edges(window_record->overlay);
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, spec.url.c_str());
    return {};
}

void GtkApp::webview_destroy_cb(GtkWidget* view, gpointer self) {
    static_cast<GtkApp*>(self)->m_webviews.erase(label_of(view));
}

gboolean GtkApp::child_position_cb(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    auto* record = app->find_webview(label_of(child));
    if (!record) return FALSE;
    Rect r = record->rect;
    if (record->auto_resize) {
        // Keep the view's proportions of the window it was added to.
        auto* window = app->find_window(record->window);
        GtkAllocation area;
        gtk_widget_get_allocation(GTK_WIDGET(overlay), &area);
        if (window && window->initial_width > 0 && window->initial_height > 0) {
            const double sx = static_cast<double>(area.width) / window->initial_width;
            const double sy = static_cast<double>(area.height) / window->initial_height;
            r = Rect{static_cast<int>(std::lround(r.x * sx)), static_cast<int>(std::lround(r.y * sy)),
                     std::max(1, static_cast<int>(std::lround(r.width * sx))),
                     std::max(1, static_cast<int>(std::lround(r.height * sy)))};
        }
    }
    *allocation = GdkRectangle{r.x, r.y, r.width, r.height};
    return TRUE;
}

void GtkApp::relayout_overlay(const WebViewRecord& record) {
    // Overlay children do not change the overlay's own size: placing them
    // again is enough.
    if (auto* window = find_window(record.window)) gtk_widget_queue_allocate(GTK_WIDGET(window->overlay));
}

Result<std::string> GtkApp::webview_url_impl(std::string_view label) const {
    const gchar* uri = webkit_web_view_get_uri(find_webview(label)->view);
    return std::string(uri ? uri : "");
}

Result<void> GtkApp::set_webview_position_impl(std::string_view label, int x, int y) {
    auto* record = find_webview(label);
    // The shell page places every tab on each layout pass; most stay put.
    if (record->rect.x == x && record->rect.y == y) return {};
    record->rect.x = x;
    record->rect.y = y;
    relayout_overlay(*record);
    return {};
}

Result<void> GtkApp::set_webview_size_impl(std::string_view label, int width, int height) {
    auto* record = find_webview(label);
    if (record->rect.width == width && record->rect.height == height) return {};
    record->rect.width = width;
    record->rect.height = height;
    relayout_overlay(*record);
    return {};
}

Result<void> GtkApp::set_webview_visible_impl(std::string_view label, bool visible) {
    auto* view = GTK_WIDGET(find_webview(label)->view);
    if (visible) {
        gtk_widget_show(view);
    } else {
        gtk_widget_hide(view);
    }
    return {};
}

Result<void> GtkApp::set_webview_zoom_impl(std::string_view label, double factor) {
    webkit_web_view_set_zoom_level(find_webview(label)->view, factor);
    return {};
}

Result<void> GtkApp::navigate_webview_impl(std::string_view label, std::string_view url) {
    webkit_web_view_load_uri(find_webview(label)->view, std::string(url).c_str());
    return {};
}

Result<void> GtkApp::eval_script_impl(std::string_view label, std::string_view script) {
    webkit_web_view_evaluate_javascript(find_webview(label)->view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
}

Result<void> GtkApp::focus_webview_impl(std::string_view label) {
    gtk_widget_grab_focus(GTK_WIDGET(find_webview(label)->view));
    return {};
}

void GtkApp::clear_browsing_data_impl(std::string_view label, std::function<void(Result<void>)> done) {
    auto* manager = webkit_web_view_get_website_data_manager(find_webview(label)->view);
    auto* callback = new std::function<void(Result<void>)>(std::move(done));
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<void>)>> done(static_cast<std::function<void(Result<void>)>*>(data));
            GErrorPtr error;
            if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out())) {
                (*done)(Result<void>{});
            } else {
                (*done)(fail(error.message()));
            }
        },
        callback);
}

Result<void> GtkApp::close_webview_impl(std::string_view label) {
    // The destroy handler forgets the record.
    gtk_widget_destroy(GTK_WIDGET(find_webview(label)->view));
    return {};
}

// ---------------------------------------------------------------- policies

gboolean GtkApp::decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    auto* record = app->find_webview(label_of(view));
    if (!record) return FALSE;
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (record->on_new_window) (void)record->on_new_window(target);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Only the shell may show the program's own pages.
    if (record->store != DataStore::shell && g_str_has_prefix(target.c_str(), (app->asset_scheme + ":").c_str())) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* GtkApp::create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
    // A script's window.open arrives here rather than as a new-window policy
    // decision; the view's handler decides where, if anywhere, it loads.
    auto* record = static_cast<GtkApp*>(self)->find_webview(label_of(view));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (record && record->on_new_window) (void)record->on_new_window(uri ? uri : "");
    // No page ever gets a second window.
    return nullptr;
}

// ---------------------------------------------------------------- bridge

gboolean GtkApp::script_message_cb(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                   gpointer data) {
    auto* tag = static_cast<BridgeTag*>(data);
    GtkApp* app = tag->app;
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    Responder responder(app, [pending](bool ok, const nlohmann::json& value) {
        const std::string text = nlohmann::json{{"ok", ok}, {"value", value}}.dump();
        GObjectPtr<JSCValue> answer(jsc_value_new_string(pending->context, text.c_str()));
        webkit_script_message_reply_return_value(pending->reply, answer.get());
    });

    Invocation call;
    call.responder = std::move(responder);
    auto* record = app->find_webview(tag->label);
    if (!record) {
        call.responder.reject("the calling webview is gone");
        return TRUE;
    }
    const gchar* uri = webkit_web_view_get_uri(record->view);
    call.caller = Caller{record->window, record->label, uri ? uri : ""};
    if (!jsc_value_is_string(message)) {
        call.responder.reject("invalid IPC message: expected JSON text");
        return TRUE;
    }
    GCharPtr text(jsc_value_to_string(message));
    auto parsed = nlohmann::json::parse(text.get(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        call.responder.reject("invalid IPC message: expected {cmd, args}");
        return TRUE;
    }
    call.command = parsed["cmd"].get<std::string>();
    if (auto args = parsed.find("args"); args != parsed.end()) call.args = std::move(*args);
    app->handle_page_call(std::move(call));
    return TRUE;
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

// ---------------------------------------------------------------- assets

void GtkApp::asset_request_cb(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (!view || label_of(view) != "shell" || !app->serve_asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                            "the program's assets are served to the shell only");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    auto asset = app->serve_asset(path ? path : "");
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::vector<std::uint8_t>(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                               body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace orvelle::platform::gtk
