// The GTK backend's end while windows and web views are still open: the loop
// can end before they close (an exit request, a failed start-up step), and
// destroying the backend then must leave nothing that calls back into it,
// nor any window of its own on the screen. And the window's tooltip, a
// window of its own, goes when the window leaves the screen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ui_thread.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/gtk/gtk_app.h"
#include "tests/support/main_loop.h"

using namespace orvelle;
using namespace orvelle::platform;
using orvelle::test::run_until;

namespace {

constexpr char WINDOW_TITLE[] = "lifetime";
constexpr char SHELL_PAGE[] = "<!doctype html><title>shell</title><p>shell";

// Runs what the main loop has pending, without waiting for more.
void run_pending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

Result<void> open_window_with_views(App& app) {
    WindowSpec window;
    window.label = "main";
    window.title = WINDOW_TITLE;
    if (auto made = app.create_window(window); !made) return made;
    WebViewSpec shell;
    shell.label = "shell";
    shell.url = app.asset_scheme + "://localhost/index.html";
    if (auto added = app.add_webview("main", shell, 0, 0, 400, 300); !added) return added;
    WebViewSpec chart;
    chart.label = "chart-1";
    chart.url = "about:blank";
    chart.store = DataStore::charts;
    return app.add_webview("main", chart, 0, 40, 400, 260);
}

constexpr char TOOLTIP_TEXT[] = "lifetime tooltip";
constexpr TooltipStyle TOOLTIP_STYLE{DARK_BACKGROUND, {255, 255, 255, 255}, {0, 0, 0, 255}};

// The backend with its window and views, its loop ended once the shell
// page's document exists, and the window's tooltip shown.
std::unique_ptr<App> app_with_tooltip() {
    auto app = gtk::make_gtk_app(std::make_shared<Runtime>());
    app->serve_asset = [](const std::string&) -> std::optional<AssetResponse> {
        const std::string page = SHELL_PAGE;
        return AssetResponse{{page.begin(), page.end()}, "text/html"};
    };
    app->on_setup = open_window_with_views;
    app->on_page_committed = [](App& committed, const std::string& label) {
        if (label == "shell") committed.request_exit(0);
    };
    auto code = app->run();
    EXPECT_TRUE(code) << code.error();
    auto shown = app->show_tooltip("shell", TOOLTIP_TEXT, 20, 20, TOOLTIP_STYLE);
    EXPECT_TRUE(shown) << shown.error();
    return app;
}

// A toplevel of the program's, found by the text it shows.
GtkWidget* find_label(GtkWidget* widget, const char* text) {
    if (GTK_IS_LABEL(widget)) return g_strcmp0(gtk_label_get_text(GTK_LABEL(widget)), text) == 0 ? widget : nullptr;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* it = children; it && !found; it = it->next) found = find_label(GTK_WIDGET(it->data), text);
    g_list_free(children);
    return found;
}

GtkWindow* toplevel_showing(const char* text) {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* it = toplevels; it && !found; it = it->next) {
        if (find_label(GTK_WIDGET(it->data), text)) found = GTK_WINDOW(it->data);
    }
    g_list_free(toplevels);
    return found;
}

GtkWindow* toplevel_titled(const char* title) {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* it = toplevels; it && !found; it = it->next) {
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(it->data)), title) == 0) found = GTK_WINDOW(it->data);
    }
    g_list_free(toplevels);
    return found;
}

}  // namespace

TEST(GtkAppLifetime, DestroyingTheBackendWithWindowsAndViewsOpenLeavesNothingBehind) {
    auto app = gtk::make_gtk_app(std::make_shared<Runtime>());
    app->serve_asset = [](const std::string&) -> std::optional<AssetResponse> {
        const std::string page = SHELL_PAGE;
        return AssetResponse{{page.begin(), page.end()}, "text/html"};
    };
    app->on_setup = open_window_with_views;
    // The loop ends once the shell page's document exists, with every window
    // still open.
    app->on_page_committed = [](App& committed, const std::string& label) {
        if (label == "shell") committed.request_exit(0);
    };
    auto code = app->run();
    ASSERT_TRUE(code) << code.error();
    ASSERT_EQ(*code, 0);
    ASSERT_TRUE(app->has_window("main"));
    ASSERT_TRUE(app->has_webview("shell"));
    ASSERT_TRUE(app->has_webview("chart-1"));

    app.reset();

    // GTK keeps windows of its own (a tooltip window); only the program's count.
    GList* toplevels = gtk_window_list_toplevels();
    guint count = 0;
    for (GList* it = toplevels; it; it = it->next) {
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(it->data)), WINDOW_TITLE) != 0) continue;
        ++count;
        // Closed, as the desktop would close a window left behind: its
        // handlers must not reach the destroyed backend.
        gtk_widget_destroy(GTK_WIDGET(it->data));
    }
    g_list_free(toplevels);
    run_pending();
    EXPECT_EQ(count, 0u) << "windows outlived the backend";
}

TEST(GtkAppLifetime, TheWindowsTooltipGoesWithTheBackendThatShowedIt) {
    auto app = app_with_tooltip();
    ASSERT_NE(toplevel_showing(TOOLTIP_TEXT), nullptr);

    app.reset();
    run_pending();
    // Still there, it would float on the screen with nothing to hide it.
    EXPECT_EQ(toplevel_showing(TOOLTIP_TEXT), nullptr) << "the tooltip outlived its window";
}

TEST(GtkAppLifetime, TheWindowsTooltipHidesWhenTheWindowLeavesTheScreenAndStaysHidden) {
    auto app = app_with_tooltip();
    GtkWindow* tooltip = toplevel_showing(TOOLTIP_TEXT);
    ASSERT_NE(tooltip, nullptr);
    ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(tooltip)));
    GtkWindow* window = toplevel_titled(WINDOW_TITLE);
    ASSERT_NE(window, nullptr);
    bool unmapped = false;
    g_signal_connect(window, "unmap-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer seen) -> gboolean {
                         *static_cast<bool*>(seen) = true;
                         return FALSE;
                     }),
                     &unmapped);

    gtk_widget_hide(GTK_WIDGET(window));
    ASSERT_TRUE(run_until(std::chrono::seconds(10), [&] { return unmapped; }, {.sync_display = true}))
        << "the window was never unmapped";
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(tooltip)));

    // A request the page sent before it saw the window go.
    auto late = app->show_tooltip("shell", TOOLTIP_TEXT, 20, 20, TOOLTIP_STYLE);
    EXPECT_FALSE(late);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(tooltip)));
}

namespace {

constexpr std::size_t HELD_CALLS = 8;
// Calls the program, which holds every call unanswered, as a slow command
// would be held on a worker.
std::string calling_page() {
    return "<!doctype html><title>calling</title><script>for (let i = 0; i < " + std::to_string(HELD_CALLS) +
           "; i++) window.webkit.messageHandlers.orvelle.postMessage(JSON.stringify({ cmd: 'held', args: {} }));"
           "</script>";
}

}  // namespace

// A window closed while its page waits for answers: what the page waits for
// is let go with the views (the close ends the loop with the window hidden,
// and the views go with the backend), and the answers that come later (as a
// worker's comes once the loop has ended) reach nothing. Test builds end the process
// when a reply is let go after its view.
TEST(GtkAppLifetime, RepliesStillOpenWhenTheWindowClosesGoWithTheirViews) {
    auto app = gtk::make_gtk_app(std::make_shared<Runtime>());
    app->serve_asset = [](const std::string&) -> std::optional<AssetResponse> {
        const std::string page = calling_page();
        return AssetResponse{{page.begin(), page.end()}, "text/html"};
    };
    app->on_setup = open_window_with_views;
    std::vector<Invocation> held;
    app->on_invoke = [&](Invocation& call) {
        held.push_back(std::move(call));
        if (held.size() == HELD_CALLS) (void)app->close_window("main");
        return true;
    };
    auto code = app->run();
    ASSERT_TRUE(code) << code.error();
    ASSERT_EQ(held.size(), HELD_CALLS);

    for (auto& call : held) call.responder.resolve("too late");
    held.clear();
    app.reset();
}

// Test builds check where GLib and engine objects are let go: off the UI
// thread, where the engine's heaps are corrupted silently, the program ends
// at once, naming what was let go.
TEST(GtkAppLifetimeDeathTest, AnObjectLetGoOffTheUiThreadEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ui_thread::bind();
            gtk::GObjectPtr<GObject> object(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
            std::thread([held = std::move(object)]() mutable { held.reset(); }).join();
        },
        "GObject was released off the UI thread");
    // On the UI thread it goes quietly.
    ui_thread::bind();
    gtk::GObjectPtr<GObject> object(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    object.reset();
}
