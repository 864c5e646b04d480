#include "app/dispatcher.h"

#include "app/command_args.h"

#include <cstdint>
#include <exception>
#include <tuple>

#include "chart_views/chart_commands.h"
#include "chart_views/chart_layouts.h"
#include "chart_views/chart_variant_probe.h"
#include "update/update_commands.h"

namespace orvelle::app {

using platform::App;
using platform::Invocation;
using platform::Responder;

namespace {

// ---------------------------------------------------------------- arguments

struct OpenChartArgs {
    std::string label, url, theme;
    double x = 0, y = 0, width = 0, height = 0;
    static constexpr auto fields = std::make_tuple(
        Field{"label", &OpenChartArgs::label}, Field{"url", &OpenChartArgs::url}, Field{"theme", &OpenChartArgs::theme},
        Field{"x", &OpenChartArgs::x}, Field{"y", &OpenChartArgs::y}, Field{"width", &OpenChartArgs::width},
        Field{"height", &OpenChartArgs::height});
};
struct CloseChartArgs {
    std::string label;
    static constexpr auto fields = std::make_tuple(Field{"label", &CloseChartArgs::label});
};
struct SetChartBoundsArgs {
    std::string label;
    double x = 0, y = 0, width = 0, height = 0;
    static constexpr auto fields = std::make_tuple(
        Field{"label", &SetChartBoundsArgs::label}, Field{"x", &SetChartBoundsArgs::x},
        Field{"y", &SetChartBoundsArgs::y}, Field{"width", &SetChartBoundsArgs::width},
        Field{"height", &SetChartBoundsArgs::height});
};
struct SetChartZoomArgs {
    std::string label;
    double factor = 1;
    static constexpr auto fields =
        std::make_tuple(Field{"label", &SetChartZoomArgs::label}, Field{"factor", &SetChartZoomArgs::factor});
};
struct ChartActionArgs {
    std::string label, action;
    static constexpr auto fields =
        std::make_tuple(Field{"label", &ChartActionArgs::label}, Field{"action", &ChartActionArgs::action});
};
struct NavigateChartArgs {
    std::string label, url;
    static constexpr auto fields =
        std::make_tuple(Field{"label", &NavigateChartArgs::label}, Field{"url", &NavigateChartArgs::url});
};
struct SyncChartThemeArgs {
    std::string label, theme;
    static constexpr auto fields =
        std::make_tuple(Field{"label", &SyncChartThemeArgs::label}, Field{"theme", &SyncChartThemeArgs::theme});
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
    static constexpr auto fields =
        std::make_tuple(Field{"label", &SetChartVisibleArgs::label}, Field{"visible", &SetChartVisibleArgs::visible});
};
struct SetAlwaysOnTopArgs {
    bool enabled = false;
    static constexpr auto fields = std::make_tuple(Field{"enabled", &SetAlwaysOnTopArgs::enabled});
};
struct ChartVariantExistsArgs {
    std::string url;
    static constexpr auto fields = std::make_tuple(Field{"url", &ChartVariantExistsArgs::url});
};

struct NoArgs {
    static constexpr auto fields = std::make_tuple();
};

void answer(Responder& responder, const Result<void>& outcome) {
    if (outcome) {
        responder.resolve();
    } else {
        responder.reject(outcome.error());
    }
}

void answer(Responder& responder, const Result<bool>& outcome) {
    if (outcome) {
        responder.resolve(*outcome);
    } else {
        responder.reject(outcome.error());
    }
}

// Reads the command's arguments and answers with what its body returns; a
// refused argument answers at once and the body does not run.
template <class Args, auto Body>
void run_command(App& app, Invocation& call, std::string_view name) {
    auto args = read_args<Args>(name, call);
    if (!args) {
        call.responder.reject(args.error());
        return;
    }
    answer(call.responder, Body(app, *args));
}

// ---------------------------------------------------------------- the table

enum class Runs { ui, task };

struct Command {
    std::string_view name;
    Runs runs;
    void (*run)(App&, Invocation&, std::string_view name);
};

namespace cv = chart_views;

constexpr Command COMMANDS[] = {
    {"open_chart", Runs::task,
     run_command<OpenChartArgs, [](App& app, const OpenChartArgs& a) {
         return cv::open_chart(app, a.label, a.url, a.theme, a.x, a.y, a.width, a.height);
     }>},
    {"close_chart", Runs::ui,
     run_command<CloseChartArgs, [](App& app, const CloseChartArgs& a) { return cv::close_chart(app, a.label); }>},
    {"set_chart_bounds", Runs::ui,
     run_command<SetChartBoundsArgs, [](App& app, const SetChartBoundsArgs& a) {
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
                 [](App& app, const SetWindowThemeArgs& a) { return cv::set_window_theme(app, a.theme); }>},
    {"set_window_fullscreen", Runs::ui,
     run_command<SetWindowFullscreenArgs, [](App& app, const SetWindowFullscreenArgs& a) {
         return cv::set_window_fullscreen(app, a.enabled);
     }>},
    {"set_chart_visible", Runs::ui,
     run_command<SetChartVisibleArgs, [](App& app, const SetChartVisibleArgs& a) {
         return cv::set_chart_visible(app, a.label, a.visible);
     }>},
    {"set_always_on_top", Runs::ui,
     run_command<SetAlwaysOnTopArgs,
                 [](App& app, const SetAlwaysOnTopArgs& a) { return cv::set_always_on_top(app, a.enabled); }>},
    // The engine clears asynchronously: the answer follows from its callback.
    {"clear_cache", Runs::ui,
     [](App& app, Invocation& call, std::string_view) {
         cv::clear_cache(app, [out = call.responder](Result<void> outcome) mutable { answer(out, outcome); });
     }},
    {"chart_variant_exists", Runs::task,
     run_command<ChartVariantExistsArgs,
                 [](App&, const ChartVariantExistsArgs& a) { return cv::chart_variant_probe(a.url); }>},
    // The update commands read their own arguments inside their task.
    {"report_update_client", Runs::task,
     [](App& app, Invocation& call, std::string_view) { update::report_update_client(app, call); }},
    {"report_update_status", Runs::task,
     [](App& app, Invocation& call, std::string_view) { update::report_update_status(app, call); }},
    {"install_assigned_update", Runs::task,
     [](App& app, Invocation& call, std::string_view) { update::invoke_install_assigned_update(app, call); }},
};

const Command* find_command(std::string_view name) {
    for (const auto& command : COMMANDS) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

}  // namespace

bool dispatch_command(App& app, Invocation& invocation) {
    const Command* command = find_command(invocation.command);
    if (!command) return false;
    if (command->runs == Runs::ui) {
        command->run(app, invocation, command->name);
        return true;
    }

    // A tab closed before its view exists must not leave the view behind:
    // the opening is known from the moment the call arrives, and forgotten
    // on the UI thread just before its answer reaches the page.
    auto openings = app.try_state<chart_views::ChartOpenings>();
    if (command->name == "open_chart" && openings && invocation.args.is_object()) {
        auto label = invocation.args.find("label");
        if (label != invocation.args.end() && label->is_string()) {
            openings->begin(label->get<std::string>());
            invocation.responder = platform::Responder(
                &app, [openings, label = label->get<std::string>(), page = invocation.responder](
                          bool ok, const nlohmann::json& value) mutable {
                    openings->cancelled_on_finish(label);
                    if (ok) {
                        page.resolve(value);
                    } else {
                        page.reject(value.get<std::string>());
                    }
                });
        }
    }
    auto runtime = app.state<TaskRuntime>("orvelle_lib::TaskRuntime");
    runtime->pool.spawn([&app, command, call = std::move(invocation)]() mutable {
        try {
            command->run(app, call, command->name);
        } catch (const std::exception& error) {
            // The UI thread went away under the task (the loop ended).
            call.responder.reject(std::string("the application is shutting down: ") + error.what());
        }
    });
    return true;
}

}  // namespace orvelle::app
