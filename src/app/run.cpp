#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

#include "app/dispatcher.h"
#include "app/shell_tooltip.h"
#include "app/single_instance.h"
#include "app/window_keys.h"
#include "chart_views/chart_commands.h"
#include "chart_views/chart_layouts.h"
#include "config/app_context.h"
#include "config/asset_origin.h"
#include "platform/gtk/gtk_app.h"
#include "update/client/status_report_queue.h"

namespace orvelle::app {

namespace {

constexpr std::size_t CONTEXT_STACK_SIZE = std::size_t{8} * 1024 * 1024;

struct ContextJob {
    config::ShellAssets assets;
    std::optional<config::AppContext> context;
    std::string error;
};

void* context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = config::context_thread_main(std::move(job->assets));
    } catch (const std::exception& error) {
        job->error = error.what();
    }
    return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits.
Result<config::AppContext> build_context_on_thread(config::ShellAssets assets) {
    ContextJob job{std::move(assets), std::nullopt, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_STACK_SIZE);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, context_thread, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) return fail(std::string(THREAD_ERROR) + ": " + std::system_category().message(created));
    pthread_setname_np(thread, "gen-context");
    pthread_join(thread, nullptr);
    if (!job.context) return fail(std::string(CONTEXT_ERROR) + ": " + job.error);
    return std::move(*job.context);
}

int fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return EXIT_FATAL;
}

}  // namespace

Result<void> setup_shell_window(platform::App& app) {
    platform::WindowSpec window{"main", WINDOW_TITLE, 1280, 800, 800, 520, false, platform::DARK_BACKGROUND};
    if (auto created = app.create_window(window); !created) return created;

    platform::WebViewSpec shell;
    shell.label = "shell";
    shell.url = std::string(config::ASSET_ORIGIN) + "/index.html";
    shell.background = platform::DARK_BACKGROUND;
    shell.store = platform::DataStore::shell;
    shell.auto_resize = true;
    return app.add_webview("main", shell, 0, 0, 1280, 800);
}

void handle_window_event(platform::App& app, const std::string& window, const platform::WindowEvent& event) {
    // The shell web view follows the window by itself; chart views are
    // stretched from their recorded origins.
    chart_views::relayout_charts(app, window, event.width, event.height, event.scale_factor);
}

int run() {
    switch (acquire_single_instance_guard(single_instance_lock_path())) {
        case GuardOutcome::already_running:
            return 0;
        case GuardOutcome::unavailable:
            std::fprintf(stderr, "%s\n", GUARD_WARNING);
            break;
        case GuardOutcome::first_instance:
            break;
    }

    // Declared first, so it is destroyed last: the application stops it when
    // its loop ends and it outlives every platform object.
    auto runtime = std::make_shared<Runtime>();
    auto app = platform::gtk::make_gtk_app(runtime);
    app->manage(std::make_shared<chart_views::ChartLayouts>());
    app->manage(std::make_shared<chart_views::ChartOpenings>());
    app->manage(std::make_shared<update::StatusReportQueue>());
    app->on_invoke = [&app = *app](platform::Invocation& call) { return dispatch_command(app, call); };
    app->on_setup = setup_shell_window;
    app->on_window_event = handle_window_event;
    app->on_page_committed = chart_views::notify_loaded_chart_of_fullscreen;
    app->on_key_press = handle_window_key;
    app->on_page_event = handle_page_event;

    auto context = build_context_on_thread(config::ShellAssets::embedded());
    if (!context) return fatal(context.error());

    app->data_folder_name = context->configuration.identifier;
    app->asset_scheme = std::string(config::ASSET_SCHEME);
    app->default_icon = context->default_icon;
    app->call_gate = [permissions = context->permissions](const Caller& caller,
                                                          const std::string& command) -> std::optional<std::string> {
        auto allowed = config::check_call(*permissions, caller, command);
        if (allowed) return std::nullopt;
        return allowed.error();
    };
    // Chart pages may leave full screen, never enter it: a page that could
    // would hold the user there at every start.
    app->may_enter_fullscreen = [](const Caller& caller) { return config::is_local_caller(caller); };
    app->may_call_any = [permissions = context->permissions](const Caller& caller) {
        return config::may_call_any(*permissions, caller);
    };
    app->serve_asset = [assets = context->assets](const std::string& path) -> std::optional<platform::AssetResponse> {
        auto served = config::serve_app_path(*assets, path);
        if (!served) return std::nullopt;
        return platform::AssetResponse{std::move(served->body), std::move(served->content_type)};
    };

    auto exit_code = app->run();
    if (!exit_code) return fatal(std::string(RUN_ERROR) + ": " + exit_code.error());
    return *exit_code;
}

}  // namespace orvelle::app
