#pragma once
// What a web view does when the web process that served it ends. Chart views
// share one process, so one hostile page that makes the engine end it (a
// redirect to a local file, for one) takes every chart view down with it.
// Each view shows its last page again, but a view whose process ended while it
// was loading, and that ends it again while loading right after that reload,
// is the likely cause: it gets the failed-load page instead, so the loop
// stops and the other views recover. A view reloaded too often in a short
// time gets the same page, whatever the cause.

#include <chrono>
#include <optional>

namespace orvelle::platform {

enum class Recovery {
    nothing,           // it never showed a page: nothing to show again
    reload,            // load its last page again
    show_failed_page,  // show the failed-load page for its last page
};

// A view's record of its reloads after ends of its process.
struct RecoveryHistory {
    std::optional<std::chrono::steady_clock::time_point> last_reload;
    int recent_reloads = 0;
    bool reloaded_after_end_while_loading = false;
};

// Reloads within this time of each other count as one run.
inline constexpr std::chrono::seconds RECOVERY_WINDOW{30};
inline constexpr int MAX_RECENT_RELOADS = 3;

// Decides, and records the reload it decides on.
Recovery recover_after_process_end(RecoveryHistory& history, bool has_page, bool was_loading,
                                   std::chrono::steady_clock::time_point now);

}  // namespace orvelle::platform
