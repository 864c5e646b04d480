/*
 * Tests the chart-view commands against the fake platform app that the fixture sets up with a main
 * window and a shell view. Commands act through the app, which logs each platform call and can be
 * made to fail the next named one with fail_next, and through the layout store returned by
 * layouts(), which keeps each view's unrounded origin. Bounds, relayout and closing read and write
 * that store, and poison() makes it unavailable. The cases check URL checks and normalisation, the
 * geometry arithmetic, and which partial changes remain after a failure.
 */
#include <gtest/gtest.h>

#include "build_config.h"
#include "chart_views/chart_commands.h"
#include "config/embedded_assets.h"
#include "tests/support/fake_app_fixture.h"

using namespace orvelle;
using namespace orvelle::chart_views;
using orvelle::testing::is_null_success;
using orvelle::testing::is_rejection;
using platform::Rect;
using platform::WindowEvent;

namespace {

// The chart host comes from the build configuration, so every expected URL and error text is built
// from it, never written out.
const std::string HOST = build::CHART_HOST;
// The single refusal text shared by every host, scheme, subdomain and userinfo rejection in the
// creation and navigation cases.
const std::string HOST_MESSAGE = "chart URL must use the " + HOST + " host";

// Each test gets a fresh fake app with the main window and shell view, and its own layout store.
class ChartCommands : public orvelle::testing::FakeAppTest {};

// Turns a result into "ok" or its error text, so a success and each distinct failure compare as
// plain strings.
std::string outcome(const Result<void>& result) {
    return result ? "ok" : result.error();
}

}  // namespace

// ---------------------------------------------------------------- bounds

TEST_F(ChartCommands, SetChartBoundsRoundsRaisesAndRecords) {
    // The default add_chart geometry is replaced by every case below, so it does not matter here.
    add_chart("chart-1");
    struct Case {
        double x, y, width, height;
        Rect placed;
    };
    // Rounding goes half away from zero, and sizes below 1 become 1. For example 10.5→11, -0.5→-1,
    // widths 0 and -20 → 1, 2.5→3, and 0.4 rounds to 0 and is then raised to 1.
    const Case cases[] = {
        {10.5, -0.5, 0, -20, {11, -1, 1, 1}},
        {48, 32, 2.5, 1.4, {48, 32, 3, 1}},
        {-2.5, 2.5, 1.6, 0.4, {-3, 3, 2, 1}},
        // Beyond what the window system takes: clamped, never undefined.
        {1e300, -1e300, 1e300, 1e300, {16384, -16384, 16384, 16384}},
    };
    // Every case reuses chart-1, so each call overwrites the previous geometry and the recorded
    // origin.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        ASSERT_TRUE(set_chart_bounds(app, "chart-1", c.x, c.y, c.width, c.height));
        EXPECT_EQ(app.webviews.at("chart-1").rect, c.placed);
        // The store keeps the unrounded origin (10.5, -0.5), not the placed pixels, so later
        // relayouts start from the exact value.
        EXPECT_EQ(layouts()->find("chart-1"), (Origin{c.x, c.y}));
    }
}

// The steps run in order: find the view, set the position, set the size, then record the origin. A
// failure stops the later steps but does not undo the earlier ones.
TEST_F(ChartCommands, SetChartBoundsFailuresChangeOnlyWhatWasApplied) {
    add_chart("chart-1", 48, 32, 100, 100);
    // A missing view fails before anything else runs, and no origin entry is created for it.
    EXPECT_EQ(outcome(set_chart_bounds(app, "chart-9", 1, 1, 1, 1)), "chart missing");
    EXPECT_FALSE(layouts()->find("chart-9"));

    app.fail_next("set_webview_position", "position refused");
    EXPECT_EQ(outcome(set_chart_bounds(app, "chart-1", 5, 6, 7, 8)), "position refused");
    // A refused position fails before the size step, so the rect is left exactly as it was.
    EXPECT_EQ(app.webviews.at("chart-1").rect, (Rect{48, 32, 100, 100}));

    app.fail_next("set_webview_size", "size refused");
    EXPECT_EQ(outcome(set_chart_bounds(app, "chart-1", 5, 6, 7, 8)), "size refused");
    // The position (5, 6) was already applied when the size was refused, so the rect is
    // half-updated while the recorded origin stays (48, 32).
    EXPECT_EQ(app.webviews.at("chart-1").rect, (Rect{5, 6, 100, 100}));
    EXPECT_EQ(layouts()->find("chart-1"), (Origin{48, 32}));

    layouts()->poison();
    EXPECT_EQ(outcome(set_chart_bounds(app, "chart-1", 9, 9, 9, 9)), "chart layout state is unavailable");
    // With the store poisoned, both geometry calls still land; only recording the origin fails.
    EXPECT_EQ(app.webviews.at("chart-1").rect, (Rect{9, 9, 9, 9}));
}

TEST_F(ChartCommands, SetChartBoundsActsOnTheShellToo) {
    // Any label is accepted, so the shell's origin is recorded and it is stretched like a chart.
    ASSERT_TRUE(set_chart_bounds(app, "shell", 0, 10, 500, 400));
    EXPECT_EQ(app.webviews.at("shell").rect, (Rect{0, 10, 500, 400}));
    relayout_charts(app, "main", 1000, 700, 1.0);
    // 1000 − 0 = 1000 wide and 700 − 10 = 690 high, measured from the recorded origin (0, 10).
    EXPECT_EQ(app.webviews.at("shell").rect, (Rect{0, 10, 1000, 690}));
}

// ---------------------------------------------------------------- relayout

TEST_F(ChartCommands, RelayoutStretchesFromRecordedOrigins) {
    // The window size is in physical pixels. It is divided by the scale, then the origin is
    // subtracted, and the result is rounded and kept at 1 or more.
    struct Case {
        const char* name;
        std::uint32_t width, height;
        std::optional<double> scale;  // absent: a resize, read from the window
        double window_scale;
        Origin origin;
        Rect placed;
    };
    // The numbers: 800/1.25 − 48 = 592 and 600/1.25 − 32 = 448. 40 − 48 and 20 − 32 are negative,
    // giving 1. 2560/2 − 48 = 1232 and 1600/2 − 32 = 768, where the given 2.0 overrides the
    // window's 1.0. Origin 0.5 places at 1, but the width is 1280 − 0.5 = 1279.5, which rounds to
    // 1280.
    const Case cases[] = {
        {"resize at 1.25", 800, 600, std::nullopt, 1.25, {48, 32}, {48, 32, 592, 448}},
        {"smaller than the origin", 40, 20, std::nullopt, 1.0, {48, 32}, {48, 32, 1, 1}},
        {"scale change wins over the window's", 2560, 1600, 2.0, 1.0, {48, 32}, {48, 32, 1232, 768}},
        {"origin used unrounded", 1280, 800, std::nullopt, 1.0, {0.5, 32}, {1, 32, 1280, 768}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        add_chart("chart-1");
        layouts()->insert("chart-1", c.origin);
        app.windows.at("main").scale_factor = c.window_scale;
        relayout_charts(app, "main", c.width, c.height, c.scale);
        EXPECT_EQ(app.webviews.at("chart-1").rect, c.placed);
        // Closing the view lets the next case add chart-1 again; the store entry is replaced by
        // the insert.
        ASSERT_TRUE(app.close_webview("chart-1"));
    }
}

TEST_F(ChartCommands, RelayoutSkipsAndTolerates) {
    // chart-gone has an origin in the store but no view, which tests an entry left behind after
    // its view is gone.
    add_chart("chart-1", 48, 32, 10, 10);
    layouts()->insert("chart-gone", {1, 1});

    // A window other than main is ignored before any platform call is made.
    relayout_charts(app, "other", 1000, 700, std::nullopt);
    EXPECT_TRUE(app.log().empty());

    // A failed position is ignored and the size is still set; a view-less
    // entry is skipped and kept.
    app.fail_next("set_webview_position", "nope");
    relayout_charts(app, "main", 1000, 700, std::nullopt);
    // The refused position is skipped, and the size 1000 − 48 = 952 by 700 − 32 = 668 is still
    // applied.
    EXPECT_EQ(app.webviews.at("chart-1").rect, (Rect{48, 32, 952, 668}));
    // An entry without a view is skipped but not removed from the store.
    EXPECT_TRUE(layouts()->find("chart-gone"));

    // An unreadable scale factor counts as 1.
    app.windows.at("main").scale_factor = 2.0;
    app.fail_next("window_scale_factor", "unknown");
    relayout_charts(app, "main", 900, 600, std::nullopt);
    // The window's 2.0 is unreadable, so scale 1 is used: 900 − 48 = 852 by 600 − 32 = 568.
    EXPECT_EQ(app.webviews.at("chart-1").rect, (Rect{48, 32, 852, 568}));

    layouts()->poison();
    app.clear_log();
    relayout_charts(app, "main", 700, 500, std::nullopt);
    // With the store poisoned there are no origins to read, so relayout makes no platform call at
    // all.
    EXPECT_TRUE(app.log().empty());
}

TEST_F(ChartCommands, WindowEventsOfMainStretchChartViews) {
    add_chart("chart-1", 220, 32, 10, 10);
    // Passes the event's optional scale straight through; a resize carries none, so the window's
    // own scale is read.
    app.on_window_event = [](platform::App& a, const std::string& window, const WindowEvent& event) {
        relayout_charts(a, window, event.width, event.height, event.scale_factor);
    };
    app.fire_window_event("main", {WindowEvent::Kind::resized, 1600, 900, std::nullopt});
    // 1600 − 220 = 1380 by 900 − 32 = 868, at the window's default scale.
    EXPECT_EQ(app.webviews.at("chart-1").rect, (Rect{220, 32, 1380, 868}));
}

// ---------------------------------------------------------------- colours

TEST(ChartBackground, FollowsTheUrlThenTheTheme) {
    const std::string root = "https://" + HOST;
    struct Case {
        std::string url, theme;
        platform::Rgba expected;
    };
    // The root page ("/", empty path or /index.html) over https with no query follows the theme,
    // and only the exact "light" is light. A chart file named *_light.html or *_dark.html chooses
    // its own colour, ignoring case in the name, whatever the theme. Everything else, including
    // plain http, a query or an unsuffixed chart, is dark.
    const Case cases[] = {
        {root + "/", "light", LIGHT},
        {root, "light", LIGHT},
        {root + "/index.html", "light", LIGHT},
        {root + "/", "dark", DARK},
        {"http://" + HOST + "/", "light", DARK},
        {root + "/?x", "light", DARK},
        {root + "/charts/MVRV_LIGHT.HTML", "dark", LIGHT},
        {root + "/charts/mvrv_dark.html", "light", DARK},
        {root + "/charts/mvrv.html", "light", DARK},
        {root + "/", "Light", DARK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.theme);
        EXPECT_EQ(chart_background_color(c.url, c.theme), c.expected);
    }
}

// ---------------------------------------------------------------- creation

TEST_F(ChartCommands, OpenChartChecksInOrder) {
    struct Case {
        const char* name;
        std::string url;
        std::string expected;
    };
    // Host and scheme are checked on the parsed URL, so a trailing dot, a subdomain or a userinfo
    // prefix is refused with the host text. Parse failures keep the parser's message after
    // "invalid URL: ".
    const Case cases[] = {
        {"another host", "https://evil.example/", HOST_MESSAGE},
        {"ftp on the chart host", "ftp://" + HOST + "/", HOST_MESSAGE},
        {"a subdomain", "https://sub." + HOST + "/", HOST_MESSAGE},
        {"a trailing dot", "https://" + HOST + "./", HOST_MESSAGE},
        {"user information trick", "https://" + HOST + "@evil.example/", HOST_MESSAGE},
        {"relative", "/charts/a.html", "invalid URL: relative URL without a base"},
        {"bad port", "https://" + HOST + ":99999/", "invalid URL: invalid port number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(open_chart(app, "chart-x", c.url, "dark", 0, 0, 10, 10)), c.expected);
        // A refused URL creates no view.
        EXPECT_FALSE(app.has_webview("chart-x"));
    }
    // The window is looked for first.
    auto no_window = std::make_unique<platform::fake::FakeApp>();
    // The fake app has no main window. Its error shows that the window is checked before the URL,
    // since "nonsense" would otherwise fail to parse.
    EXPECT_EQ(outcome(open_chart(*no_window, "chart-x", "nonsense", "dark", 0, 0, 1, 1)), "main window missing");
}

TEST_F(ChartCommands, OpenChartBuildsThePlacedView) {
    std::string upper_host = HOST;
    for (auto& c : upper_host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The scheme and host are in capitals and the port is not the default, which tests what
    // normalisation changes and what it keeps.
    const std::string url = "HTTPS://" + upper_host + ":8443/Charts/A.html";
    ASSERT_TRUE(open_chart(app, "chart-1", url, "Light", 48.5, 32.5, 0, 0.4));
    const auto& view = app.webviews.at("chart-1");
    // 48.5→49 and 32.5→33; width 0 and height 0.4 both become 1.
    EXPECT_EQ(view.rect, (Rect{49, 33, 1, 1}));
    // Parsing lowercases the scheme and host but keeps the port and the case of the path.
    EXPECT_EQ(view.url, "https://" + HOST + ":8443/Charts/A.html");
    EXPECT_EQ(view.spec.background, DARK);  // only the exact "light" is light
    EXPECT_EQ(view.spec.store, platform::DataStore::charts);
    EXPECT_EQ(view.spec.init_script, config::generated::CHART_PAGE_SCRIPT);
    EXPECT_EQ(view.spec.style_sheet, config::generated::CHART_PAGE_STYLE);
    // The sheet is for the chart site's pages on any port, and no others.
    EXPECT_EQ(view.spec.style_sheet_pages,
              (std::vector<std::string>{"http://" + HOST + "/*", "https://" + HOST + "/*"}));
    EXPECT_FALSE(view.spec.auto_resize);
    EXPECT_EQ(layouts()->find("chart-1"), (Origin{48.5, 32.5}));

    // A label in use is the platform's refusal; the state is untouched.
    auto again = open_chart(app, "chart-1", "https://" + HOST + "/", "dark", 1, 1, 1, 1);
    EXPECT_FALSE(again);
    EXPECT_EQ(layouts()->find("chart-1"), (Origin{48.5, 32.5}));

    layouts()->poison();
    EXPECT_EQ(outcome(open_chart(app, "chart-2", "https://" + HOST + "/", "dark", 1, 1, 1, 1)),
              "chart layout state is unavailable");
    // With the store poisoned, the view is still created and only the result reports the failure.
    EXPECT_TRUE(app.has_webview("chart-2"));
}

TEST_F(ChartCommands, NewWindowRequestsStayInTheView) {
    add_chart("chart-1");
    const std::string same_site = "https://" + HOST + "/charts/b.html";
    // A same-site popup is loaded in the requesting view and still denied as a new window.
    EXPECT_EQ(handle_chart_new_window(app, "chart-1", same_site), platform::NewWindowDecision::deny);
    EXPECT_EQ(app.webviews.at("chart-1").url, same_site);
    app.clear_log();
    EXPECT_EQ(handle_chart_new_window(app, "chart-1", "https://evil.example/"), platform::NewWindowDecision::deny);
    EXPECT_EQ(handle_chart_new_window(app, "chart-gone", same_site), platform::NewWindowDecision::deny);
    // A foreign URL or a missing view is denied without any platform call.
    EXPECT_TRUE(app.log().empty());
}

// ---------------------------------------------------------------- one view

TEST_F(ChartCommands, VisibilityZoomAndClosing) {
    add_chart("chart-1");
    ASSERT_TRUE(set_chart_visible(app, "chart-1", false));
    EXPECT_FALSE(app.webviews.at("chart-1").visible);
    ASSERT_TRUE(set_chart_zoom(app, "chart-1", 1.25));
    EXPECT_EQ(app.webviews.at("chart-1").zoom, 1.25);
    // Zero and negative factors are refused with the engine's range in the message, and the
    // previous zoom of 1.25 is kept.
    EXPECT_EQ(outcome(set_chart_zoom(app, "chart-1", 0)),
              "zoom factor 0 is outside the range the web engine supports (0.01 to 100)");
    EXPECT_EQ(outcome(set_chart_zoom(app, "chart-1", -1)),
              "zoom factor -1 is outside the range the web engine supports (0.01 to 100)");
    EXPECT_EQ(app.webviews.at("chart-1").zoom, 1.25);

    app.fail_next("close_webview", "busy");
    // The store entry is removed only after the platform closes the view, so a refused close keeps
    // it.
    EXPECT_EQ(outcome(close_chart(app, "chart-1")), "busy");
    EXPECT_TRUE(layouts()->find("chart-1"));

    EXPECT_TRUE(close_chart(app, "chart-1"));
    EXPECT_FALSE(app.has_webview("chart-1"));
    EXPECT_FALSE(layouts()->find("chart-1"));
    // Closing a view that is already closed, or that never existed, counts as success.
    EXPECT_TRUE(close_chart(app, "chart-1"));
    EXPECT_TRUE(close_chart(app, "chart-never"));
    EXPECT_EQ(outcome(set_chart_visible(app, "chart-1", true)), "chart missing");
    EXPECT_EQ(outcome(set_chart_zoom(app, "chart-1", 1)), "chart missing");

    // The label is not restricted to chart views.
    EXPECT_TRUE(set_chart_visible(app, "shell", false));
    EXPECT_FALSE(app.webviews.at("shell").visible);
}

TEST_F(ChartCommands, ClosingWithPoisonedStateKeepsTheEntry) {
    add_chart("chart-1");
    layouts()->poison();
    // Closing still succeeds with the store poisoned; only the store update is lost.
    EXPECT_TRUE(close_chart(app, "chart-1"));
    EXPECT_FALSE(app.has_webview("chart-1"));
}

TEST_F(ChartCommands, NavigateAndHistory) {
    add_chart("chart-1");
    struct Case {
        std::string label, url, expected;
        std::string loaded;  // the address handed to the view
    };
    // The URL is checked before the label is looked up, which is why chart-9 with "nonsense"
    // reports the parse error rather than "chart missing". Accepted URLs reach the view in their
    // normalised form.
    const Case cases[] = {
        {"chart-1", "https://" + HOST + ":444/a.html", "ok", "https://" + HOST + ":444/a.html"},
        {"chart-1", "HTTP://" + HOST + "/B.html", "ok", "http://" + HOST + "/B.html"},
        {"chart-1", "https://" + HOST + "./", HOST_MESSAGE, ""},
        {"chart-1", "https://www." + HOST + "/", HOST_MESSAGE, ""},
        {"chart-1", "a.html", "invalid URL: relative URL without a base", ""},
        {"chart-9", "https://" + HOST + "/", "chart missing", ""},
        {"chart-9", "nonsense", "invalid URL: relative URL without a base", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        app.clear_log();
        EXPECT_EQ(outcome(navigate_chart(app, c.label, c.url)), c.expected);
        if (c.loaded.empty()) {
            // Every rejected case stops before any platform call.
            EXPECT_TRUE(app.log().empty());
        } else {
            EXPECT_EQ(app.webviews.at("chart-1").url, c.loaded);
        }
    }

    // Only the exact lowercase "back" and "forward" step history; anything else, "Forward" and
    // empty included, reloads.
    const std::pair<const char*, const char*> actions[] = {{"back", "history.back()"},
                                                           {"forward", "history.forward()"},
                                                           {"Forward", "location.reload()"},
                                                           {"", "location.reload()"},
                                                           {"reload", "location.reload()"}};
    for (const auto& [action, script] : actions) {
        ASSERT_TRUE(chart_action(app, "chart-1", action));
        EXPECT_EQ(app.webviews.at("chart-1").scripts.back(), script);
    }
    EXPECT_EQ(outcome(chart_action(app, "chart-9", "back")), "chart missing");

    // A view showing the failed-load page steps natively, with the same choice.
    const std::pair<const char*, platform::HistoryStep> steps[] = {{"back", platform::HistoryStep::back},
                                                                   {"forward", platform::HistoryStep::forward},
                                                                   {"Forward", platform::HistoryStep::reload},
                                                                   {"", platform::HistoryStep::reload},
                                                                   {"reload", platform::HistoryStep::reload}};
    auto& view = app.webviews.at("chart-1");
    // Once a view has failed to load, the same choice is made through the platform's native
    // history steps instead of a script.
    view.failed_load = true;
    const auto scripts = view.scripts.size();
    for (const auto& [action, step] : steps) {
        ASSERT_TRUE(chart_action(app, "chart-1", action));
        EXPECT_EQ(view.steps.back(), step) << action;
    }
    EXPECT_EQ(view.scripts.size(), scripts) << "no script reaches the failed-load page";
}

// ---------------------------------------------------------------- window

TEST_F(ChartCommands, WindowThemeAndChartTheme) {
    const std::pair<const char*, platform::Rgba> themes[] = {
        {"light", LIGHT}, {"dark", DARK}, {"system", DARK}, {"", DARK}, {"Light", DARK}};
    for (const auto& [theme, colour] : themes) {
        // Only the exact "light" gives the light window background; "system", empty and "Light"
        // are dark.
        ASSERT_TRUE(set_window_theme(app, theme));
        EXPECT_EQ(app.windows.at("main").background, colour) << theme;
    }

    add_chart("chart-1");
    ASSERT_TRUE(sync_chart_theme(app, "chart-1", "light"));
    // The script retries up to 50 times at 100 ms intervals until the page's theme setter exists.
    EXPECT_EQ(app.webviews.at("chart-1").scripts.back(),
              "(()=>{let retries=0;const apply=()=>{if(window.ORV_THEME?.set)window.ORV_THEME.set('light');"
              "else if(retries++<50)setTimeout(apply,100)};apply()})() ");
    // The view's own background follows, which its failed-load page takes.
    EXPECT_EQ(app.webviews.at("chart-1").spec.background, LIGHT);
    ASSERT_TRUE(sync_chart_theme(app, "chart-1", "system"));
    // "system" is sent to the page as 'dark'.
    EXPECT_NE(app.webviews.at("chart-1").scripts.back().find("set('dark')"), std::string::npos);
    EXPECT_EQ(app.webviews.at("chart-1").spec.background, DARK);
    app.clear_log();
    EXPECT_EQ(outcome(sync_chart_theme(app, "chart-9", "light")), "chart missing");
    // A missing view is reported before any script is sent.
    EXPECT_TRUE(app.log().empty());
}

TEST_F(ChartCommands, FullscreenNoticesEveryChartView) {
    add_chart("chart-a");
    add_chart("chart-b");
    add_chart("chart-c");
    // The first chart view's notice fails, but the switch still succeeds and the remaining views
    // are still told.
    app.fail_next("eval_script", "cannot evaluate");  // the first chart view served
    ASSERT_TRUE(set_window_fullscreen(app, true));
    EXPECT_TRUE(app.windows.at("main").fullscreen);
    int told = 0;
    for (const auto& [label, view] : app.webviews) {
        if (!view.scripts.empty()) {
            EXPECT_EQ(view.scripts.back(), "window.__orvSetNativeFullscreen?.(true);");
            ++told;
        }
    }
    // Two of the three chart views are told, and the shell never is.
    EXPECT_EQ(told, 2);
    EXPECT_TRUE(app.webviews.at("shell").scripts.empty());

    app.fail_next("set_window_fullscreen", "no window manager");
    app.clear_log();
    EXPECT_EQ(outcome(set_window_fullscreen(app, false)), "no window manager");
    // Only the failed switch is logged; no notices are sent after it.
    EXPECT_EQ(app.log().size(), 1u);  // no notices after a failed switch
}

TEST_F(ChartCommands, AChartPageLoadedInFullScreenIsToldOnce) {
    add_chart("chart-a");
    notify_loaded_chart_of_fullscreen(app, "chart-a");
    // Outside full screen a loaded chart is not told anything.
    EXPECT_TRUE(app.webviews.at("chart-a").scripts.empty()) << "not in full screen";

    ASSERT_TRUE(set_window_fullscreen(app, true));
    add_chart("chart-new");  // created, or navigated, after the switch
    notify_loaded_chart_of_fullscreen(app, "chart-new");
    // The shell is passed over even in full screen, so only the chart view gets the single notice.
    notify_loaded_chart_of_fullscreen(app, "shell");
    EXPECT_EQ(app.webviews.at("chart-new").scripts,
              std::vector<std::string>{"window.__orvSetNativeFullscreen?.(true);"});
    EXPECT_TRUE(app.webviews.at("shell").scripts.empty());
    // A label with no view is skipped silently, with nothing to check.
    notify_loaded_chart_of_fullscreen(app, "chart-gone");  // closed meanwhile: nothing to tell
}

TEST_F(ChartCommands, MissingWindowAndShell) {
    platform::fake::FakeApp empty;
    EXPECT_EQ(outcome(set_window_theme(empty, "dark")), "main window missing");
    EXPECT_EQ(outcome(set_window_fullscreen(empty, true)), "main window missing");
    EXPECT_EQ(outcome(set_always_on_top(empty, true)), "main window missing");
    EXPECT_EQ(outcome(focus_shell(empty)), "interface webview missing");

    ASSERT_TRUE(set_always_on_top(app, true));
    EXPECT_TRUE(app.windows.at("main").always_on_top);
    ASSERT_TRUE(focus_shell(app));
    EXPECT_TRUE(app.webviews.at("shell").focused);
}

TEST_F(ChartCommands, ClearCacheServesChartViewsOnlyAndStopsAtTheFirstFailure) {
    std::optional<Result<void>> done;
    // With no chart views the callback reports success at once, without any platform call.
    clear_cache(app, [&](const Result<void>& r) { done = r; });
    ASSERT_TRUE(done && *done);
    EXPECT_TRUE(app.log().empty());

    add_chart("chart-a");
    add_chart("chart-b");
    done.reset();
    clear_cache(app, [&](const Result<void>& r) { done = r; });
    ASSERT_TRUE(done && *done);
    // Chart views are cleared one after another in label order, and the shell is not cleared.
    EXPECT_EQ(app.log(), (std::vector<std::string>{"clear_browsing_data chart-a", "clear_browsing_data chart-b"}));

    app.clear_log();
    app.fail_next("clear_browsing_data", "storage busy");
    done.reset();
    clear_cache(app, [&](const Result<void>& r) { done = r; });
    ASSERT_TRUE(done);
    EXPECT_EQ(outcome(*done), "storage busy");
    // The first failure goes to the callback, and no later view is cleared.
    EXPECT_EQ(app.log().size(), 1u);
}
