#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <thread>

namespace orvelle::test {

// Runs the main loop until `done` holds or `limit` has passed. The engine's
// processes start and end in their own time, and an X server answers only
// after a round trip, so a test waits for the state rather than a fixed time.
// `sync_display` flushes X requests each turn, for waits on what the X server
// itself reports (mapping, unmapping).
template <typename Done>
bool run_until(std::chrono::seconds limit, Done done, bool sync_display = false) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (sync_display) gdk_display_sync(gdk_display_get_default());
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace orvelle::test
