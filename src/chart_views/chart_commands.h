#pragma once
// The shell commands that create, place, show, zoom, navigate, theme and close
// chart views, and those that change the main window as a whole. Each returns
// success or the English sentence the shell page receives.

#include <functional>
#include <stop_token>
#include <string>

#include "chart_views/chart_url.h"
#include "common/result.h"
#include "platform/app.h"

namespace orvelle::chart_views {

inline constexpr platform::Rgba DARK = platform::DARK_BACKGROUND;
inline constexpr platform::Rgba LIGHT{255, 255, 255, 255};

platform::Rgba chart_background_color(std::string_view url, std::string_view theme);

// The script that hands the site's theme setter its theme, retrying while the
// page has not defined it yet.
std::string theme_script(std::string_view theme);
std::string fullscreen_notice(bool enabled);
std::string history_script(std::string_view action);
// The same choice, made natively, for a view showing the failed-load page.
platform::HistoryStep history_step(std::string_view action);

// Runs on a worker thread; creates the view on the UI thread and waits. A
// stop requested before the view exists (the tab closed, the program
// ending) creates nothing. A view made hidden is one of many made at once
// (a restore), which would otherwise each be drawn before the page could
// hide it.
Result<void> open_chart(platform::App& app, const std::string& label, const std::string& url, const std::string& theme,
                        double x, double y, double width, double height, std::stop_token stop = {},
                        bool visible = true);
platform::NewWindowDecision handle_chart_new_window(platform::App& app, const std::string& label,
                                                    const std::string& url);

Result<void> close_chart(platform::App& app, const std::string& label);
Result<void> set_chart_visible(platform::App& app, const std::string& label, bool visible);
Result<void> set_chart_zoom(platform::App& app, const std::string& label, double factor);
Result<void> navigate_chart(platform::App& app, const std::string& label, const std::string& url);
Result<void> chart_action(platform::App& app, const std::string& label, const std::string& action);

Result<void> set_window_theme(platform::App& app, const std::string& theme);
Result<void> sync_chart_theme(platform::App& app, const std::string& label, const std::string& theme);
Result<void> set_window_fullscreen(platform::App& app, bool enabled);
// A chart page that loads while the window is in full screen missed the
// notice sent at the switch; it gets it as soon as its document exists, so a
// slow page offers the way out while it still loads.
void notify_loaded_chart_of_fullscreen(platform::App& app, const std::string& label);
Result<void> set_always_on_top(platform::App& app, bool enabled);
Result<void> focus_shell(platform::App& app);
// Clearing is asynchronous in the engine: done is called on the UI thread.
void clear_cache(platform::App& app, const std::function<void(Result<void>)>& done);

}  // namespace orvelle::chart_views
