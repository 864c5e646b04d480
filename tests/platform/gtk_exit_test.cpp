// The GTK backend's end at the exit's bound: a worker that does not heed the
// stop (stalled update work) keeps the process no longer than the bound
// after the exit begins, and the process ends with the exit's code.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/exit_rule.h"
#include "platform/gtk/gtk_app.h"

using namespace orvelle;
using namespace orvelle::platform;

namespace {

constexpr auto STALLED_FOR = std::chrono::seconds(30);

// Runs the backend with one worker that ignores its stop, asks it to end
// once the loop runs, and ends the process as the program's entry does.
[[noreturn]] void run_with_stalled_worker() {
    auto runtime = std::make_shared<Runtime>();
    auto app = gtk::make_gtk_app(runtime);
    // The worker asks for the end itself once it runs: asked for at once, the
    // exit could come before a loaded machine started the worker, and a task
    // not yet begun is dropped, not waited for.
    app->on_setup = [](App& ready) -> Result<void> {
        return ready.runtime().spawn(
            [&ready](const std::stop_token&) {
                ready.request_exit(7);
                std::this_thread::sleep_for(STALLED_FOR);
            },
            Lane::background);
    };
    auto code = app->run();
    std::_Exit(code ? *code : 1);
}

TEST(GtkExitDeathTest, StalledWorkEndsTheProcessAtTheBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(run_with_stalled_worker(), ::testing::ExitedWithCode(7), "Ending at the exit's bound");
    const auto took = std::chrono::steady_clock::now() - started;
    // Start-up included; a stalled worker would otherwise hold it for its 30 s.
    EXPECT_LT(took, EXIT_BUDGET + std::chrono::seconds(10));
}

}  // namespace
