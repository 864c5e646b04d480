/*
 * Implements the chart-view commands on top of platform::App: most check that the main window or
 * the named view exists, then make one call on the app and pass on its result or a sentence for
 * the shell page. Views whose label starts with "chart-" count as chart views, and the full-screen
 * notice and cache clearing go to those alone. open_chart is the one command that crosses threads:
 * it checks the URL on its caller's thread, then creates the view and records its layout in a
 * single UI-thread step that honours a stop token. The theme and history commands build small page
 * scripts, with native fallbacks for a view showing the failed-load page.
 */
#include "chart_views/chart_commands.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "build_config.h"
#include "chart_views/chart_layouts.h"
#include "config/embedded_assets.h"

namespace orvelle::chart_views {

namespace {

constexpr std::string_view CHART_PREFIX = "chart-";

bool is_chart_label(std::string_view label) {
    return label.starts_with(CHART_PREFIX);
}

}  // namespace

platform::Rgba chart_background_color(std::string_view url, std::string_view theme) {
    const std::string root = std::string("https://") + build::CHART_HOST;
    const bool site_root = url == root || url == root + "/" || url == root + "/index.html";
    std::string lower(url);
    // Lower-cases ASCII letters only, by adding 32; other bytes pass through unchanged.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    if (lower.find("_light.html") != std::string::npos) return LIGHT;
    if (theme == "light" && site_root) return LIGHT;
    return DARK;
}

std::string theme_script(std::string_view theme) {
    // Any theme but "light" becomes "dark", so only these two words ever enter the script.
    const char* word = theme == "light" ? "light" : "dark";
    // The page gets up to 50 retries 100 ms apart (about five seconds) to define its setter; after
    // that the theme is silently not applied.
    return std::string("(()=>{let retries=0;const apply=()=>{if(window.ORV_THEME?.set)window.ORV_THEME.set('") + word +
           "');else if(retries++<50)setTimeout(apply,100)};apply()})() ";
}

std::string fullscreen_notice(bool enabled) {
    return std::string("window.__orvSetNativeFullscreen?.(") + (enabled ? "true" : "false") + ");";
}

std::string history_script(std::string_view action) {
    // Anything other than "back" or "forward", including unknown text, reloads; history_step below
    // makes the same choice.
    if (action == "back") return "history.back()";
    if (action == "forward") return "history.forward()";
    return "location.reload()";
}

platform::HistoryStep history_step(std::string_view action) {
    if (action == "back") return platform::HistoryStep::back;
    if (action == "forward") return platform::HistoryStep::forward;
    return platform::HistoryStep::reload;
}

Result<void> open_chart(platform::App& app, const std::string& label, const std::string& url, const std::string& theme,
                        double x, double y, double width, double height, std::stop_token stop, bool visible) {
    // The window check runs on the UI thread, and this worker thread blocks on its answer.
    if (!app.run_on_ui([&app] { return app.has_window("main"); }).get()) return fail("main window missing");
    auto parsed = check_chart_url(url);
    if (!parsed) return fail(parsed.error());

    platform::WebViewSpec spec;
    spec.label = label;
    spec.url = parsed->href();
    // The URL as given, not the parsed href, decides the background, and the theme is narrowed to
    // the same two words.
    spec.background = chart_background_color(url, theme == "light" ? "light" : "dark");
    spec.store = platform::DataStore::charts;
    spec.init_script = std::string(config::generated::CHART_PAGE_SCRIPT);
    spec.style_sheet = std::string(config::generated::CHART_PAGE_STYLE);
    spec.style_sheet_pages = chart_site_pages();
    // The label is copied because the callback can run long after open_chart has returned; app is
    // held by reference.
    spec.on_new_window = [&app, label](const std::string& target) {
        return handle_chart_new_window(app, label, target);
    };
    spec.shown = visible;
    const auto r = rounded_rect(x, y, width, height);
    auto layouts = chart_layouts_state(app);
    // The lambda captures locals by reference, which holds only because .get() waits for it to
    // finish.
    return app
        .run_on_ui([&]() -> Result<void> {
            // The tab was closed while this view was on its way: create nothing.
            if (stop.stop_requested()) return fail("chart was closed before it opened");
            if (auto added = app.add_webview("main", spec, r.x, r.y, r.width, r.height); !added) return added;
            // Recorded in the same step, so no close or resize can come between.
            if (!layouts->insert(label, Origin{x, y})) return fail(ChartLayouts::UNAVAILABLE);
            return {};
        })
        .get();
}

platform::NewWindowDecision handle_chart_new_window(platform::App& app, const std::string& label,
                                                    const std::string& url) {
    // Every new-window request is denied; a valid chart URL is loaded in the requesting view
    // instead, and any other URL is dropped.
    if (check_chart_url(url) && app.has_webview(label)) (void)app.navigate_webview(label, url);
    return platform::NewWindowDecision::deny;
}

Result<void> close_chart(platform::App& app, const std::string& label) {
    // A pending opening is cancelled before anything is closed, and missing state is skipped.
    // Failed cancels and layout removals are ignored, so closing a label with no view still
    // succeeds.
    if (auto openings = app.try_state<ChartOpenings>()) (void)openings->cancel(label);
    if (app.has_webview(label)) {
        if (auto closed = app.close_webview(label); !closed) return closed;
    }
    if (auto layouts = app.try_state<ChartLayouts>()) (void)layouts->remove(label);
    return {};
}

Result<void> set_chart_visible(platform::App& app, const std::string& label, bool visible) {
    if (!app.has_webview(label)) return fail("chart missing");
    return app.set_webview_visible(label, visible);
}

Result<void> set_chart_zoom(platform::App& app, const std::string& label, double factor) {
    if (!app.has_webview(label)) return fail("chart missing");
    return app.set_webview_zoom(label, factor);
}

Result<void> navigate_chart(platform::App& app, const std::string& label, const std::string& url) {
    auto parsed = check_chart_url(url);
    if (!parsed) return fail(parsed.error());
    // The URL is checked first, so a bad URL reports its own error even when the view is missing.
    if (!app.has_webview(label)) return fail("chart missing");
    return app.navigate_webview(label, parsed->href());
}

Result<void> chart_action(platform::App& app, const std::string& label, const std::string& action) {
    if (!app.has_webview(label)) return fail("chart missing");
    // In the failed-load page, location.reload() would reload that page and
    // leave the view blank; the view itself still knows the failed address.
    auto failed = app.shows_failed_load(label);
    // If the view cannot say which page it shows, the action fails and nothing runs.
    if (!failed) return fail(failed.error());
    if (*failed) return app.step_history(label, history_step(action));
    return app.eval_script(label, history_script(action));
}

Result<void> set_window_theme(platform::App& app, const std::string& theme) {
    if (!app.has_window("main")) return fail("main window missing");
    return app.set_window_background("main", theme == "light" ? LIGHT : DARK);
}

Result<void> sync_chart_theme(platform::App& app, const std::string& label, const std::string& theme) {
    auto script = theme_script(theme);
    if (!app.has_webview(label)) return fail("chart missing");
    // The start page's background in the new theme, as a view opened now
    // would have it: the program's failed-load page shown in its place takes
    // it too, and so does the next one.
    const auto start_page = std::string("https://") + build::CHART_HOST + "/";
    // When the background cannot be set, the theme script is not run.
    if (auto set = app.set_webview_background(label, chart_background_color(start_page, theme)); !set) return set;
    return app.eval_script(label, script);
}

Result<void> set_window_fullscreen(platform::App& app, bool enabled) {
    if (!app.has_window("main")) return fail("main window missing");
    // Notices go out only once the window has switched. Each chart view's script failure is
    // ignored, so one broken view cannot fail the command.
    if (auto set = app.set_window_fullscreen("main", enabled); !set) return set;
    const auto notice = fullscreen_notice(enabled);
    for (const auto& label : app.webview_labels()) {
        if (is_chart_label(label)) (void)app.eval_script(label, notice);
    }
    return {};
}

void notify_loaded_chart_of_fullscreen(platform::App& app, const std::string& label) {
    // Without the notice such a page shows no exit button and keeps Escape
    // and F11 to itself, which would leave the user no way out of full screen.
    if (!is_chart_label(label)) return;
    auto fullscreen = app.is_window_fullscreen("main");
    // If the window is not in full screen, or its state cannot be read, nothing is sent.
    if (fullscreen && *fullscreen) (void)app.eval_script(label, fullscreen_notice(true));
}

Result<void> set_always_on_top(platform::App& app, bool enabled) {
    if (!app.has_window("main")) return fail("main window missing");
    return app.set_window_always_on_top("main", enabled);
}

Result<void> focus_shell(platform::App& app) {
    if (!app.has_webview("shell")) return fail("interface webview missing");
    return app.focus_webview("shell");
}

namespace {

// Clears the listed views one after the other, stopping at the first failure.
void clear_next(platform::App& app, const std::shared_ptr<std::vector<std::string>>& labels, std::size_t next,
                const std::function<void(Result<void>)>& done) {
    // The recursion ends here, so an empty list calls done with success at once.
    if (next == labels->size()) {
        done(Result<void>{});
        return;
    }
    // The next view starts only from the previous view's callback. The callback's copies of the
    // labels pointer and of done keep both alive until the chain ends.
    app.clear_browsing_data((*labels)[next], [&app, labels, next, done](const Result<void>& outcome) {
        if (!outcome) {
            done(outcome);
        } else {
            clear_next(app, labels, next + 1, done);
        }
    });
}

}  // namespace

void clear_cache(platform::App& app, const std::function<void(Result<void>)>& done) {
    // The chart views are listed at the time of the call; a view opened while clearing runs is not
    // cleared.
    auto labels = std::make_shared<std::vector<std::string>>();
    for (auto& label : app.webview_labels()) {
        if (is_chart_label(label)) labels->push_back(std::move(label));
    }
    clear_next(app, labels, 0, done);
}

}  // namespace orvelle::chart_views
