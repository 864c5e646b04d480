#pragma once

#include <gtk/gtk.h>

#include <chrono>

namespace orvelle::test {

// What may bring a wait's state about besides the main loop's own events.
struct Wake {
    // Flushes X requests before each turn, for states the X server reports
    // (mapping, unmapping) only after a round trip.
    bool sync_display = false;
    // Looks again at this interval, for states no event announces (the
    // engine's processes as /proc lists them). Zero: only events wake.
    std::chrono::milliseconds poll{0};
};

// Runs the main loop until `done` holds or `limit` has passed. The loop
// sleeps until something happens, so a test waits for the state rather than
// a fixed time; the engine's processes start and end in their own time.
template <typename Done>
bool run_until(std::chrono::milliseconds limit, Done done, Wake wake = {}) {
    bool out_of_time = false;
    const guint deadline = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &out_of_time);
    const guint poll = wake.poll.count() > 0 ? g_timeout_add(
                                                   static_cast<guint>(wake.poll.count()),
                                                   [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr)
                                             : 0;
    bool held = done();
    while (!held && !out_of_time) {
        if (wake.sync_display) gdk_display_sync(gdk_display_get_default());
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    if (!out_of_time) g_source_remove(deadline);
    if (poll) g_source_remove(poll);
    return held;
}

}  // namespace orvelle::test
