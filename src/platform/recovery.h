#pragma once
// What a web view does when the web process that served it ends. Chart views
// share one process, so one hostile page that makes the engine end it (a
// redirect to a local file, for one) takes every chart view down with it.
// Each view shows its last page again, but a view whose process ended while it
// was loading, and that ends it again while loading after that reload, is the
// likely cause: it gets the failed-load page instead, so the loop stops and
// the other views recover. Waiting between the two ends does not help such a
// page: a page that ends the process a while after each load is caught on its
// second end as surely as one that ends it at once. A view reloaded too often
// within a long window gets the same page, whatever the cause.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace orvelle::platform {

enum class Recovery {
    nothing,           // it never showed a page: nothing to show again
    reload,            // load its last page again
    show_failed_page,  // show the failed-load page for its last page
};

// A view's record of the ends of its process it went through.
struct RecoveryHistory {
    // The ends it was reloaded after, those of the last RECOVERY_WINDOW.
    std::vector<std::chrono::steady_clock::time_point> recent_reloads;
    // Whether it was loading at the last end it was reloaded after.
    bool reloaded_after_end_while_loading = false;
};

// Reloads within this time count together against MAX_RECENT_RELOADS.
inline constexpr std::chrono::minutes RECOVERY_WINDOW{10};
inline constexpr std::size_t MAX_RECENT_RELOADS = 3;

// Decides, and records the reload it decides on.
Recovery recover_after_process_end(RecoveryHistory& history, bool has_page, bool was_loading,
                                   std::chrono::steady_clock::time_point now);

// A web process that stops responding holds up every view it serves; one
// that stays so this long after the engine noticed (the engine waits some
// seconds itself before it says so) is ended, and its views recover as after
// any end of their process. A page that only works hard for a moment is
// left alone.
inline constexpr std::chrono::seconds UNRESPONSIVE_GRACE{5};

// What the program knows of a view whose web process stopped responding.
struct StalledView {
    bool has_page = false;   // it has shown a page
    bool loading = false;    // a load is under way in it...
    bool committed = false;  // ...and that load's document exists, its scripts run
    std::chrono::steady_clock::time_point committed_at;
    bool visible = false;
};

// Which of the views of a stalled process most likely stalled it, or
// nothing when none stands out. The engine says only that the process as a
// whole stopped, for every view it serves at once, so this is a judgement:
// a page that is still loading though its document exists is running the
// scripts that hold the load up (the newest such document first); failing
// that, the one view on show is the one the user was using, whose input
// the engine was waiting on. A view that shows no page yet runs no script.
std::optional<std::size_t> likely_cause_of_stall(const std::vector<StalledView>& views);

}  // namespace orvelle::platform
