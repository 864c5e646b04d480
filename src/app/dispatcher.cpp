#include "app/dispatcher.h"

#include "app/shell_tooltip.h"
#include "app/user_records.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <stop_token>
#include <tuple>
#include <type_traits>

#include "chart_views/chart_commands.h"
#include "chart_views/chart_layouts.h"
#include "chart_views/chart_variant_probe.h"
#include "platform/command_args.h"
#include "update/commands/update_commands.h"
#ifdef ORVELLE_TEST_BUILD
#include "app/bench_post.h"
#endif

namespace orvelle::app {

using platform::answer;
using platform::App;
using platform::check_label;
using platform::Field;
using platform::Invocation;
using platform::read_args;
using platform::Responder;

namespace {

// ---------------------------------------------------------------- arguments

struct OpenChartArgs {
    std::string label, url, theme;
    double x = 0, y = 0, width = 0, height = 0;
    // Absent: the view is made shown.
    std::optional<bool> visible;
    static constexpr auto fields =
        std::make_tuple(Field{"label", &OpenChartArgs::label, check_label}, Field{"url", &OpenChartArgs::url},
                        Field{"theme", &OpenChartArgs::theme}, Field{"x", &OpenChartArgs::x},
                        Field{"y", &OpenChartArgs::y}, Field{"width", &OpenChartArgs::width},
                        Field{"height", &OpenChartArgs::height}, Field{"visible", &OpenChartArgs::visible});
};
struct CloseChartArgs {
    std::string label;
    static constexpr auto fields = std::make_tuple(Field{"label", &CloseChartArgs::label, check_label});
};
struct SetChartBoundsArgs {
    std::string label;
    double x = 0, y = 0, width = 0, height = 0;
    static constexpr auto fields =
        std::make_tuple(Field{"label", &SetChartBoundsArgs::label, check_label}, Field{"x", &SetChartBoundsArgs::x},
                        Field{"y", &SetChartBoundsArgs::y}, Field{"width", &SetChartBoundsArgs::width},
                        Field{"height", &SetChartBoundsArgs::height});
};
struct SetChartZoomArgs {
    std::string label;
    double factor = 1;
    static constexpr auto fields = std::make_tuple(Field{"label", &SetChartZoomArgs::label, check_label},
                                                   Field{"factor", &SetChartZoomArgs::factor});
};
struct ChartActionArgs {
    std::string label, action;
    static constexpr auto fields = std::make_tuple(Field{"label", &ChartActionArgs::label, check_label},
                                                   Field{"action", &ChartActionArgs::action});
};
struct NavigateChartArgs {
    std::string label, url;
    static constexpr auto fields =
        std::make_tuple(Field{"label", &NavigateChartArgs::label, check_label}, Field{"url", &NavigateChartArgs::url});
};
struct SyncChartThemeArgs {
    std::string label, theme;
    static constexpr auto fields = std::make_tuple(Field{"label", &SyncChartThemeArgs::label, check_label},
                                                   Field{"theme", &SyncChartThemeArgs::theme});
};
struct SetWindowThemeArgs {
    std::string theme;
    static constexpr auto fields = std::make_tuple(Field{"theme", &SetWindowThemeArgs::theme});
};
struct SetWindowFullscreenArgs {
    bool enabled = false;
    static constexpr auto fields = std::make_tuple(Field{"enabled", &SetWindowFullscreenArgs::enabled});
};
struct SetChartVisibleArgs {
    std::string label;
    bool visible = false;
    static constexpr auto fields = std::make_tuple(Field{"label", &SetChartVisibleArgs::label, check_label},
                                                   Field{"visible", &SetChartVisibleArgs::visible});
};
struct SetAlwaysOnTopArgs {
    bool enabled = false;
    static constexpr auto fields = std::make_tuple(Field{"enabled", &SetAlwaysOnTopArgs::enabled});
};
struct ChartVariantExistsArgs {
    std::string url;
    static constexpr auto fields = std::make_tuple(Field{"url", &ChartVariantExistsArgs::url});
};

struct ReportUpdateClientArgs {
    std::string client_id, app_session_id;
    static constexpr auto fields = std::make_tuple(Field{"clientId", &ReportUpdateClientArgs::client_id},
                                                   Field{"appSessionId", &ReportUpdateClientArgs::app_session_id});
};
struct ReportUpdateStatusArgs {
    std::string client_id, phase;
    std::uint8_t progress = 0;
    std::string message;
    static constexpr auto fields = std::make_tuple(
        Field{"clientId", &ReportUpdateStatusArgs::client_id}, Field{"phase", &ReportUpdateStatusArgs::phase},
        Field{"progress", &ReportUpdateStatusArgs::progress}, Field{"message", &ReportUpdateStatusArgs::message});
};
struct InstallAssignedUpdateArgs {
    std::string client_id;
    static constexpr auto fields = std::make_tuple(Field{"clientId", &InstallAssignedUpdateArgs::client_id});
};

struct NoArgs {
    static constexpr auto fields = std::make_tuple();
};

#ifdef ORVELLE_TEST_BUILD
struct BenchPostArgs {
    std::string url, body;
    static constexpr auto fields =
        std::make_tuple(Field{"url", &BenchPostArgs::url}, Field{"body", &BenchPostArgs::body});
};
#endif

// Reads the command's arguments and answers with what its body returns; a
// refused argument answers at once and the body does not run. A body that
// takes a stop token gets the one of its task: it is stopped when the
// program ends (or, for an opening, when its tab closes).
template <class Args, auto Body>
void run_command(App& app, Invocation& call, std::string_view name, const std::stop_token& stop) {
    auto args = read_args<Args>(name, call);
    if (!args) {
        call.responder.reject(args.error());
        return;
    }
    if constexpr (std::is_invocable_v<decltype(Body), App&, const Args&, std::stop_token>) {
        answer(call.responder, Body(app, *args, stop));
    } else {
        answer(call.responder, Body(app, *args));
    }
}

// ---------------------------------------------------------------- the table

// `background` is a task of the update client, which may wait long on its
// server: it runs in the pool's background lane, so that the chart commands
// never wait behind it.
enum class Runs { ui, task, background };

struct Command {
    std::string_view name;
    Runs runs;
    void (*run)(App&, Invocation&, std::string_view name, const std::stop_token& stop);
};

namespace cv = chart_views;

// The shell page's theme is the window's: its background, and the engine's
// title tooltips, which lie above the chart views, in the page's own
// tooltip colours.
Result<void> set_shell_theme(App& app, const std::string& theme) {
    if (auto set = cv::set_window_theme(app, theme); !set) return set;
    return app.set_title_tooltip_style(sidebar_tooltip_style(theme == "light"));
}

constexpr Command COMMANDS[] = {
    {"open_chart", Runs::task,
     run_command<OpenChartArgs,
                 [](App& app, const OpenChartArgs& a, const std::stop_token& stop) {
                     return cv::open_chart(app, a.label, a.url, a.theme, a.x, a.y, a.width, a.height, stop,
                                           a.visible.value_or(true));
                 }>},
    {"close_chart", Runs::ui,
     run_command<CloseChartArgs, [](App& app, const CloseChartArgs& a) { return cv::close_chart(app, a.label); }>},
    {"set_chart_bounds", Runs::ui,
     run_command<SetChartBoundsArgs,
                 [](App& app, const SetChartBoundsArgs& a) {
                     return cv::set_chart_bounds(app, a.label, a.x, a.y, a.width, a.height);
                 }>},
    {"set_chart_zoom", Runs::ui,
     run_command<SetChartZoomArgs,
                 [](App& app, const SetChartZoomArgs& a) { return cv::set_chart_zoom(app, a.label, a.factor); }>},
    {"focus_shell", Runs::ui, run_command<NoArgs, [](App& app, const NoArgs&) { return cv::focus_shell(app); }>},
    {"chart_action", Runs::ui,
     run_command<ChartActionArgs,
                 [](App& app, const ChartActionArgs& a) { return cv::chart_action(app, a.label, a.action); }>},
    {"navigate_chart", Runs::ui,
     run_command<NavigateChartArgs,
                 [](App& app, const NavigateChartArgs& a) { return cv::navigate_chart(app, a.label, a.url); }>},
    {"sync_chart_theme", Runs::ui,
     run_command<SyncChartThemeArgs,
                 [](App& app, const SyncChartThemeArgs& a) { return cv::sync_chart_theme(app, a.label, a.theme); }>},
    {"set_window_theme", Runs::ui,
     run_command<SetWindowThemeArgs,
                 [](App& app, const SetWindowThemeArgs& a) { return set_shell_theme(app, a.theme); }>},
    {"set_window_fullscreen", Runs::ui,
     run_command<SetWindowFullscreenArgs,
                 [](App& app, const SetWindowFullscreenArgs& a) { return cv::set_window_fullscreen(app, a.enabled); }>},
    {"set_chart_visible", Runs::ui,
     run_command<SetChartVisibleArgs, [](App& app, const SetChartVisibleArgs&
                                                       a) { return cv::set_chart_visible(app, a.label, a.visible); }>},
    {"set_always_on_top", Runs::ui,
     run_command<SetAlwaysOnTopArgs,
                 [](App& app, const SetAlwaysOnTopArgs& a) { return cv::set_always_on_top(app, a.enabled); }>},
    // The engine clears asynchronously: the answer follows from its callback.
    {"clear_cache", Runs::ui,
     [](App& app, Invocation& call, std::string_view, const std::stop_token&) {
         cv::clear_cache(app, [out = call.responder](const Result<void>& outcome) mutable { answer(out, outcome); });
     }},
    {"chart_variant_exists", Runs::task,
     run_command<ChartVariantExistsArgs,
                 [](App&, const ChartVariantExistsArgs& a, const std::stop_token& stop) {
                     return cv::chart_variant_probe(a.url, stop);
                 }>},
    {"report_update_client", Runs::background,
     run_command<ReportUpdateClientArgs,
                 [](App& app, const ReportUpdateClientArgs& a, const std::stop_token& stop) {
                     return update::report_update_client(app, a.client_id, a.app_session_id, stop);
                 }>},
    {"report_update_status", Runs::background,
     run_command<ReportUpdateStatusArgs,
                 [](App& app, const ReportUpdateStatusArgs& a, const std::stop_token& stop) {
                     return update::report_update_status(app, a.client_id, a.phase, a.progress, a.message, stop);
                 }>},
    {"install_assigned_update", Runs::background,
     run_command<InstallAssignedUpdateArgs,
                 [](App& app, const InstallAssignedUpdateArgs& a, const std::stop_token& stop) {
                     return update::invoke_install_assigned_update(app, a.client_id, stop);
                 }>},
    // The page's changes of the user's records, in the order it made them:
    // applied at once on the UI thread, written by the records' own thread.
    {"store_records", Runs::ui,
     [](App& app, Invocation& call, std::string_view, const std::stop_token&) {
         auto records = app.try_state<UserRecords>();
         if (!records) {
             call.responder.reject("store_records: this program keeps no records");
             return;
         }
         answer(call.responder, records->receive(call.args));
     }},
#ifdef ORVELLE_TEST_BUILD
    // Test builds only: a heartbeat's bare POST on a worker, answered through
    // the bridge, the floor the heartbeat benchmark compares with.
    {"bench_post_echo", Runs::task,
     run_command<BenchPostArgs, [](App&, const BenchPostArgs& a) { return bare_post(a.url, a.body); }>},
#endif
};

const Command* find_command(std::string_view name) {
    for (const auto& command : COMMANDS) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// An opening of a chart view is known from the moment its call arrives, so
// that a close arriving before the view exists stops that opening (and no
// later one of the same label). It is forgotten on the UI thread just before
// its answer reaches the page.
void track_opening(App& app, Invocation& invocation, const std::stop_source& stop) {
    auto openings = app.try_state<chart_views::ChartOpenings>();
    if (!openings || !invocation.args.is_object()) return;
    auto label = invocation.args.find("label");
    if (label == invocation.args.end() || !label->is_string()) return;
    const auto id = openings->begin(label->get<std::string>(), stop);
    invocation.responder = platform::Responder(
        &app, [openings, id, page = invocation.responder](bool ok, const nlohmann::json& value) mutable {
            openings->finish(id);
            if (ok) {
                page.resolve(value);
            } else {
                page.reject(value.get<std::string>());
            }
        });
}

}  // namespace

bool dispatch_command(App& app, Invocation& invocation) {
    const Command* command = find_command(invocation.command);
    if (!command) return false;
    if (command->runs == Runs::ui) {
        command->run(app, invocation, command->name, {});
        return true;
    }

    // Each task has a stop source of its own, stopped with the runtime.
    std::stop_source stop;
    if (command->name == "open_chart") track_opening(app, invocation, stop);
    auto call = std::make_shared<Invocation>(std::move(invocation));
    const Lane lane = command->runs == Runs::background ? Lane::background : Lane::general;
    auto spawned = app.runtime().spawn(
        [&app, command, call, stop](const std::stop_token& runtime_stop) mutable {
            const std::stop_callback link(runtime_stop, [&stop] { stop.request_stop(); });
            try {
                command->run(app, *call, command->name, stop.get_token());
            } catch (const std::exception& error) {
                // The UI thread went away under the task (the program is ending).
                call->responder.reject(std::string("the application is shutting down: ") + error.what());
            }
        },
        lane);
    if (!spawned) call->responder.reject(spawned.error());
    return true;
}

}  // namespace orvelle::app
