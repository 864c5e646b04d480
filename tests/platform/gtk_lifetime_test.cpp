// The GTK backend's end while windows and web views are still open: the loop
// can end before they close (an exit request, a failed start-up step), and
// destroying the backend then must leave nothing that calls back into it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/gtk/gtk_app.h"

using namespace orvelle;
using namespace orvelle::platform;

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
