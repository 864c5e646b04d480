// The GTK backend's core: the application object, its lookups, the event
// loop with the runtime's mailbox, and the web engine's two data stores.
#include "platform/gtk/gtk_app.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/gtk/downloads.h"
#include "platform/gtk/gtk_app_internal.h"

namespace orvelle::platform::gtk {

namespace {

constexpr const char LABEL_KEY[] = "orvelle-label";
// Chart views keep their browsing data apart from the shell's, in this
// folder below the program's data folder, so clearing them spares the
// shell page's local storage.
constexpr const char CHART_DATA_FOLDER[] = "chart-views";

}  // namespace

// Every window and web view carries its label as a std::string, so a label
// is never cut short at a NUL on its way through GLib.
void set_label(gpointer widget, const std::string& label) {
    g_object_set_data_full(G_OBJECT(widget), LABEL_KEY, new std::string(label),
                           [](gpointer text) { delete static_cast<std::string*>(text); });
}

std::unique_ptr<App> make_gtk_app(std::shared_ptr<Runtime> runtime) {
    return std::make_unique<GtkApp>(std::move(runtime));
}

// ---------------------------------------------------------------- UI mailbox

namespace {

// One drain of the runtime's mailbox on the GLib main loop. The source holds
// the mailbox, so a drain scheduled just before the end finds it alive.
gboolean drain_mailbox_cb(gpointer data) {
    (*static_cast<std::shared_ptr<Mailbox>*>(data))->drain();
    return G_SOURCE_REMOVE;
}

void wake_loop(const std::shared_ptr<Mailbox>& mailbox) {
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_mailbox_cb, new std::shared_ptr<Mailbox>(mailbox),
                    [](gpointer data) { delete static_cast<std::shared_ptr<Mailbox>*>(data); });
}

}  // namespace

// The process's end at the exit's bound, whatever is left running: a worker
// that does not stop, a join or a teardown that hangs. What the user made is
// on the disk or given up by then (the rule's steps end before it). A
// backend that has gone in time calls it off.
struct GtkApp::HardEnd {
    std::mutex mutex;
    std::condition_variable wake;
    bool called_off = false;
};

// ---------------------------------------------------------------- the display

namespace {

// The backend whose loop runs; the display's end reaches it through Xlib,
// which knows no user data.
GtkApp* running_app = nullptr;
// The code the loop ended with, for a display lost after the backend went.
int ended_with = 1;

// Xlib calls this on the UI thread when the display connection breaks (a
// logout that ends the display first, an X server that crashed or was
// restarted, a lost forwarding). The toolkit's own handler ends the process
// at once, without the exit; this one runs what remains of it, as far as
// anything can go without a display, and must not return: Xlib would end
// the process itself.
int display_lost_cb(Display* /*display*/) {
    std::fprintf(stderr, "The connection to the display was lost; ending.\n");
    const int code = running_app ? running_app->exit_for_lost_display() : ended_with;
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace

// ---------------------------------------------------------------- lookups

GtkApp::~GtkApp() {
    // Normally stopped when the loop ended; a backend that never ran stops here.
    runtime().stop();
    m_self.reset();
    if (running_app == this) running_app = nullptr;
    if (m_stall_check) g_source_remove(m_stall_check);
    for (guint source : m_exit_signals) g_source_remove(source);
    if (m_stall_dialog) g_signal_handlers_disconnect_by_data(m_stall_dialog, this);
    // The display may have gone first, and its screen with it.
    if (auto* screen = gdk_screen_get_default(); m_title_tooltip_css && screen) {
        gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(m_title_tooltip_css.get()));
    }
    if (m_warm_drop) g_source_remove(m_warm_drop);
    for (bool ended : {false, true}) {
        if (auto* warm = find_warm_view(ended)) g_signal_handlers_disconnect_by_data(warm, this);
    }
    // The loop can end with windows and views still open. None may outlive
    // this object, and none of their handlers may run into it on the way out;
    // what their pages still wait for goes before they do.
    for (const auto& [label, record] : m_webviews) {
        g_signal_handlers_disconnect_by_data(record->view, this);
        drop_open_replies(*record);
    }
    std::vector<GtkWidget*> windows;
    for (const auto& [label, record] : m_windows) {
        g_signal_handlers_disconnect_by_data(record->window, this);
        g_signal_handlers_disconnect_by_data(record->overlay, this);
        windows.push_back(GTK_WIDGET(record->window));
    }
    m_webviews.clear();
    m_windows.clear();
    for (auto* window : windows) gtk_widget_destroy(window);
}

WindowRecord* GtkApp::find_window(std::string_view label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

WebViewRecord* GtkApp::find_webview(std::string_view label) const {
    auto it = m_webviews.find(label);
    return it == m_webviews.end() ? nullptr : it->second.get();
}

std::string GtkApp::label_of(gpointer widget) {
    auto* label = static_cast<const std::string*>(g_object_get_data(G_OBJECT(widget), LABEL_KEY));
    return label ? *label : std::string();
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
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        running_app = this;
        XSetIOErrorHandler(display_lost_cb);
    }
    if (default_icon && default_icon->width > 0 && default_icon->height > 0) {
        GBytes* bytes = g_bytes_new(default_icon->pixels.data(), default_icon->pixels.size());
        GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(
            bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(default_icon->width),
            static_cast<int>(default_icon->height), static_cast<int>(default_icon->width * 4)));
        g_bytes_unref(bytes);
        gtk_window_set_default_icon(icon.get());
    }
    create_web_contexts();
    runtime().mailbox().set_waker([mailbox = std::weak_ptr<Mailbox>(runtime().shared_mailbox())] {
        if (auto alive = mailbox.lock()) wake_loop(alive);
    });
    if (on_setup) {
        auto ready = on_setup(*this);
        if (!ready) return fail(ready.error());
    }
#ifdef ORVELLE_TEST_BUILD
    start_test_control(*this);
#endif
    // A logout, a shutdown or a terminal's Ctrl+C ends the program the way
    // closing its window does, so that nothing the user made is lost.
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        m_exit_signals.push_back(g_unix_signal_add(number, exit_signal_cb, this));
    m_loop_running = true;
    gtk_main();
    m_loop_running = false;
    return m_exit_code;
}

void GtkApp::request_exit_impl(int code) {
    post_to_ui([this, code] { leave(ExitWay::requested, code); });
}

void GtkApp::leave(ExitWay way, int code) {
    if (exiting()) return;
    m_exit_code = code;
    // The pages live on unseen until the program has what they sent.
    if (way != ExitWay::requested) {
        for (const auto& [label, record] : m_windows) gtk_widget_hide(GTK_WIDGET(record->window));
    }
    begin_exit(way, code);
}

namespace {

struct ExitTimer {
    std::function<void()> fire;
};

}  // namespace

void GtkApp::end_process_at(ExitClock::time_point latest, int code) {
    if (m_hard_end) return;
    m_hard_end = std::make_shared<HardEnd>();
    std::thread([end = m_hard_end, latest, code] {
        std::unique_lock lock(end->mutex);
        if (end->wake.wait_until(lock, latest, [&end] { return end->called_off; })) return;
        std::fprintf(stderr, "Ending at the exit's bound of %lld ms with work still running.\n",
                     static_cast<long long>(EXIT_BUDGET.count()));
        std::fflush(stderr);
        std::_Exit(code);
    }).detach();
}

void GtkApp::exit_timer_impl(std::chrono::milliseconds after, std::function<void()> fire) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(after.count()),
        [](gpointer data) -> gboolean {
            static_cast<ExitTimer*>(data)->fire();
            return G_SOURCE_REMOVE;
        },
        new ExitTimer{std::move(fire)}, [](gpointer data) { delete static_cast<ExitTimer*>(data); });
}

void GtkApp::end_loop_impl(int code, ExitClock::time_point latest) {
    m_exit_code = code;
    ended_with = code;
    end_process_at(latest, code);
    if (m_loop_running) gtk_main_quit();
}

void GtkApp::ended_in_time_impl() {
    if (!m_hard_end) return;
    std::lock_guard lock(m_hard_end->mutex);
    m_hard_end->called_off = true;
    m_hard_end->wake.notify_all();
}

gboolean GtkApp::exit_signal_cb(gpointer self) {
    static_cast<GtkApp*>(self)->leave(ExitWay::signal, 0);
    return G_SOURCE_CONTINUE;
}

namespace {

GObjectPtr<WebKitWebContext> make_web_context(const gchar* data, const gchar* cache, bool process_per_site) {
    GObjectPtr<WebKitWebsiteDataManager> manager(
        webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr));
    GObjectPtr<WebKitWebContext> context(WEBKIT_WEB_CONTEXT(g_object_new(
        WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), "process-swap-on-cross-site-navigation-enabled",
        static_cast<gboolean>(process_per_site), nullptr)));
    GCharPtr cookies(g_build_filename(data, "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return context;
}

}  // namespace

void GtkApp::create_web_contexts() {
    GCharPtr shell_data(g_build_filename(g_get_user_data_dir(), data_folder_name.c_str(), nullptr));
    GCharPtr shell_cache(g_build_filename(g_get_user_cache_dir(), data_folder_name.c_str(), nullptr));
    m_shell_context = make_web_context(shell_data.get(), shell_cache.get(), false);
    save_downloads_to_folder(m_shell_context.get());

    webkit_web_context_register_uri_scheme(m_shell_context.get(), asset_scheme.c_str(), asset_request_cb,
                                           new std::weak_ptr<GtkApp>(m_self),
                                           [](gpointer app) { delete static_cast<std::weak_ptr<GtkApp>*>(app); });
    auto* security = webkit_web_context_get_security_manager(m_shell_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, asset_scheme.c_str());
}

WebKitWebContext* GtkApp::context_for(DataStore store) {
    if (store == DataStore::shell) return m_shell_context.get();
    // Made with the first shell view, once that has set out for its page
    // (see add_webview_impl): its cookie store starts a network process of
    // its own, which the shell page's load does not wait for. The chart
    // views share one web process for the chart site; a page of any other
    // site they are sent to runs in a process of its own, so that it cannot
    // stall or end the chart site's.
    if (!m_chart_context) {
        GCharPtr chart_data(
            g_build_filename(g_get_user_data_dir(), data_folder_name.c_str(), CHART_DATA_FOLDER, nullptr));
        GCharPtr chart_cache(
            g_build_filename(g_get_user_cache_dir(), data_folder_name.c_str(), CHART_DATA_FOLDER, nullptr));
        m_chart_context = make_web_context(chart_data.get(), chart_cache.get(), true);
    }
    return m_chart_context.get();
}

}  // namespace orvelle::platform::gtk
