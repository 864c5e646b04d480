// The chart web process is started beside the shell page's own, ahead of the
// first chart view, which then loads its page in that process instead of
// waiting for one of its own. The blank view that holds the process is no
// web view of the program's, and keeps nothing alive that the chart views do
// not.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/gtk/gtk_app.h"
#include "tests/support/loopback_server.h"
#include "tests/support/main_loop.h"

using namespace orvelle;
using namespace orvelle::platform;
using namespace orvelle::test;

namespace {

constexpr char WINDOW_TITLE[] = "chart process";
constexpr char SHELL_PAGE[] = "<!doctype html><title>shell</title><p>shell";
constexpr char CHART_PAGE[] = "<!doctype html><title>chart</title><p>chart";

// The engine's web processes below this one, as the system lists them.
std::set<int> web_processes() {
    std::map<int, int> parents;
    std::map<int, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (!std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        // State, then parent; a process that has ended but is not yet reaped
        // runs nothing.
        const char state = line[close + 2];
        if (state == 'Z' || state == 'X') continue;
        parents[std::stoi(pid)] = std::stoi(line.substr(close + 4));
        names[std::stoi(pid)] = line.substr(open + 1, close - open - 1);
    }
    std::set<int> below{::getpid()};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (below.contains(parent) && below.insert(pid).second) grew = true;
        }
    }
    std::set<int> found;
    for (int pid : below) {
        if (names[pid].starts_with("WebKitWebProces")) found.insert(pid);
    }
    return found;
}

// The engine's processes start and end in their own time, and nothing tells
// the program when /proc lists them: waits on them look again every 20 ms.
constexpr auto kProcessWait = std::chrono::seconds(20);
constexpr Wake kProcessList{.poll = std::chrono::milliseconds(20)};

class ChartProcess : public ::testing::Test {
protected:
    void SetUp() override {
        keep_loopback_off_proxies();
        m_site.on("GET", "/chart.html", [](const RecordedRequest&) {
            ScriptedResponse response;
            response.headers.emplace_back("Content-Type", "text/html");
            response.body = CHART_PAGE;
            return response;
        });
        m_app = gtk::make_gtk_app(std::make_shared<Runtime>());
        m_app->serve_asset = [](const std::string&) -> std::optional<AssetResponse> {
            const std::string page = SHELL_PAGE;
            return AssetResponse{{page.begin(), page.end()}, "text/html"};
        };
        m_app->on_setup = [](App& app) -> Result<void> {
            WindowSpec window;
            window.label = "main";
            window.title = WINDOW_TITLE;
            if (auto made = app.create_window(window); !made) return made;
            WebViewSpec shell;
            shell.label = "shell";
            shell.url = app.asset_scheme + "://localhost/index.html";
            return app.add_webview("main", shell, 0, 0, 400, 300);
        };
        // The loop ends as the shell page's document comes, before anything
        // that comes after it has had its turn.
        m_app->on_page_committed = [this](App& app, const std::string& label) {
            m_committed.insert(label);
            if (label == "shell" && !m_shell_committed) {
                m_shell_committed = true;
                m_at_shell_commit = web_processes();
                app.request_exit(0);
            }
        };
        auto code = m_app->run();
        ASSERT_TRUE(code) << code.error();
        ASSERT_TRUE(m_shell_committed);
    }

    // The shell page's process and the one kept for the chart views, once
    // both run.
    std::set<int> both_processes() {
        std::set<int> both;
        EXPECT_TRUE(run_until(
            kProcessWait, [&] { return (both = web_processes()).size() == 2; }, kProcessList))
            << "no web process started beside the shell page's before any chart view was made";
        return both;
    }

    void open_chart(const std::string& label) {
        WebViewSpec chart;
        chart.label = label;
        chart.url = m_site.url("/chart.html");
        chart.store = DataStore::charts;
        ASSERT_TRUE(m_app->add_webview("main", chart, 0, 40, 400, 260));
        ASSERT_TRUE(run_until(kProcessWait, [&] { return m_committed.contains(label); }))
            << label << " never committed its page";
    }

    LoopbackServer m_site;
    std::unique_ptr<App> m_app;
    bool m_shell_committed = false;
    std::set<int> m_at_shell_commit;
    std::set<std::string> m_committed;
};

const std::vector<std::string> SHELL_ONLY{"shell"};

struct ViewsInWindow {
    int all = 0;
    int shown = 0;
    bool operator==(const ViewsInWindow&) const = default;
};

void PrintTo(const ViewsInWindow& views, std::ostream* out) {
    *out << views.all << " web views, " << views.shown << " shown";
}

// The web views the backend has placed in its window, hidden or not.
std::vector<WebKitWebView*> web_views_in_window() {
    std::vector<WebKitWebView*> views;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* window = toplevels; window; window = window->next) {
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(window->data)), WINDOW_TITLE) != 0) continue;
        GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(window->data));
        GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
        for (GList* child = children; child; child = child->next) {
            if (WEBKIT_IS_WEB_VIEW(child->data)) views.push_back(WEBKIT_WEB_VIEW(child->data));
        }
        g_list_free(children);
    }
    g_list_free(toplevels);
    return views;
}

ViewsInWindow views_in_window() {
    ViewsInWindow views;
    for (auto* view : web_views_in_window()) {
        ++views.all;
        if (gtk_widget_get_visible(GTK_WIDGET(view))) ++views.shown;
    }
    return views;
}

WebKitWebView* hidden_view() {
    for (auto* view : web_views_in_window()) {
        if (!gtk_widget_get_visible(GTK_WIDGET(view))) return view;
    }
    return nullptr;
}

TEST_F(ChartProcess, RunsByTheTimeTheShellPageHasCommitted) {
    // Started only after the shell page, it would leave the first chart view
    // waiting for its launch, however early the page asks for that view.
    EXPECT_EQ(m_at_shell_commit.size(), 2u) << "only the shell page's process ran as its page committed";
}

TEST_F(ChartProcess, TheFirstChartViewLoadsInTheProcessStartedBeforeIt) {
    const std::set<int> both = both_processes();
    ASSERT_EQ(both.size(), 2u);
    // The blank view is the backend's own: no command sees or reaches it,
    // and it is never shown.
    EXPECT_EQ(m_app->webview_labels(), SHELL_ONLY);
    EXPECT_EQ(views_in_window(), (ViewsInWindow{2, 1}));

    open_chart("chart-1");
    // From here on only the chart views hold the process: the engine ends it
    // with the last of them, not with the window.
    EXPECT_EQ(views_in_window(), (ViewsInWindow{2, 2}));
    EXPECT_EQ(web_processes(), both) << "the first chart view started a process of its own";
    open_chart("chart-2");
    EXPECT_EQ(web_processes(), both);
    EXPECT_EQ(m_app->webview_labels(), (std::vector<std::string>{"chart-1", "chart-2", "shell"}));
}

TEST_F(ChartProcess, AChartViewMadeAfterTheReadyProcessEndedGetsOneOfItsOwn) {
    const std::set<int> both = both_processes();
    ASSERT_EQ(both.size(), 2u);
    // Ended while the engine still waits to hear from it, it would take the
    // program with it, as any web process would: end it once it has shown
    // its blank page. Which of the two it is only the engine knows.
    WebKitWebView* blank = nullptr;
    ASSERT_TRUE(run_until(kProcessWait, [&] {
        blank = hidden_view();
        return blank && !webkit_web_view_is_loading(blank) &&
               g_strcmp0(webkit_web_view_get_uri(blank), "about:blank") == 0;
    }));
    webkit_web_view_terminate_web_process(blank);
    std::set<int> shell;
    ASSERT_TRUE(run_until(
        kProcessWait, [&] { return (shell = web_processes()).size() == 1; }, kProcessList));
    ASSERT_TRUE(both.contains(*shell.begin()));
    ASSERT_TRUE(run_until(kProcessWait, [&] {
        return views_in_window() == ViewsInWindow{1, 1};
    })) << "the blank view outlived its process";

    open_chart("chart-1");
    std::set<int> later;
    for (int pid : web_processes()) {
        if (!shell.contains(pid)) later.insert(pid);
    }
    EXPECT_EQ(later.size(), 1u);
    EXPECT_FALSE(both.contains(*later.begin())) << "the chart view was given the process that had ended";
    EXPECT_EQ(m_app->webview_labels(), (std::vector<std::string>{"chart-1", "shell"}));
}

}  // namespace
