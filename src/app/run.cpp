#include "app/run.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

#include "app/dispatcher.h"
#include "app/shell_page.h"
#include "app/shell_tooltip.h"
#include "app/single_instance.h"
#include "app/user_records.h"
#include "app/window_keys.h"
#include "chart_views/chart_commands.h"
#include "chart_views/chart_layouts.h"
#include "config/app_context.h"
#include "config/asset_origin.h"
#include "platform/gtk/glib_ptr.h"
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

std::string records_path(const std::string& data_folder_name) {
    platform::gtk::GCharPtr path(
        g_build_filename(g_get_user_data_dir(), data_folder_name.c_str(), RECORDS_FILE_NAME, nullptr));
    return path.get();
}

// The program's part of the exit: the shell page's last messages, the
// records written (once more if that failed) and the single-instance lock
// let go, in the order and within the bound of the exit's rule.
platform::App::ExitSteps exit_steps(platform::App& app, const std::shared_ptr<UserRecords>& records) {
    platform::App::ExitSteps steps;
    steps.stopping = mark_instance_ending;
    steps.hear_page = [&app](std::chrono::milliseconds limit, std::function<void(bool)> done) {
        app.when_messages_handled("shell", limit, std::move(done));
    };
    steps.write = [records](bool again, std::function<void(bool)> done) {
        if (again) {
            records->retry(std::move(done));
        } else {
            records->flush(std::move(done));
        }
    };
    steps.write_now = [records](bool again, platform::ExitClock::time_point until) {
        return records->write_now(again, until);
    };
    steps.release_lock = release_single_instance_guard;
    return steps;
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
    // An instance in its exit ends within the exit's bound; a start waits
    // for it a little longer than that, as a loaded machine runs late.
    switch (acquire_single_instance_guard(single_instance_lock_path(), 2 * platform::EXIT_BUDGET)) {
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
    app->on_window_event = handle_window_event;
    app->on_page_committed = chart_views::notify_loaded_chart_of_fullscreen;
    app->on_key_press = handle_window_key;
    app->on_page_event = handle_page_event;

    auto context = build_context_on_thread(config::ShellAssets::embedded());
    if (!context) return fatal(context.error());

    const std::string path = records_path(context->configuration.identifier);
    auto loaded = load_records(path);
    std::optional<std::string> load_notice = loaded.notice;
    if (load_notice) std::fprintf(stderr, "%s\n", load_notice->c_str());
    auto records = std::make_shared<UserRecords>(path, std::move(loaded), runtime->shared_mailbox());
    records->on_write_failed = [&app = *app](const std::string& text) { app.show_notice("main", text); };
    app->manage(records);
    app->exit_steps = exit_steps(*app, records);
    app->on_setup = [load_notice](platform::App& app) -> Result<void> {
        auto ready = setup_shell_window(app);
        if (ready && load_notice) app.show_notice("main", *load_notice);
        return ready;
    };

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
    // The shell page gets the user's records in its document, current at
    // every load, so that its script reads them before anything else runs.
    app->serve_asset = [assets = context->assets, records](const std::string& asset_path) {
        return serve_shell_asset(*assets, *records, asset_path);
    };

    auto exit_code = app->run();
    if (!exit_code) return fatal(std::string(RUN_ERROR) + ": " + exit_code.error());
    return *exit_code;
}

}  // namespace orvelle::app
