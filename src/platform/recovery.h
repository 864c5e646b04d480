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
#include <vector>

namespace orvelle::platform {

enum class Recovery {
    nothing,            // it never showed a page: nothing to show again
    reload,             // load its last page again
    show_failed_page,   // show the failed-load page for its last page
    show_stopped_page,  // show the failed-load page saying that its page was stopped
    load_when_shown,    // load its last page when it is next shown
};

// A view's record of the ends of its process it went through.
struct RecoveryHistory {
    // The ends it was reloaded after, those of the last RECOVERY_WINDOW.
    std::vector<std::chrono::steady_clock::time_point> recent_reloads;
    // Whether it was loading at the last end it was reloaded after.
    bool reloaded_after_end_while_loading = false;
    // Its loads lost with the engine's network process since its last
    // document came.
    unsigned lost_loads = 0;
};

// Reloads within this time count together against MAX_RECENT_RELOADS.
inline constexpr std::chrono::minutes RECOVERY_WINDOW{10};
inline constexpr std::size_t MAX_RECENT_RELOADS = 3;

// Decides, and records the reload it decides on.
Recovery recover_after_process_end(RecoveryHistory& history, bool has_page, bool was_loading,
                                   std::chrono::steady_clock::time_point now);

// A view's part in a hung web process that the user chose to stop (see
// stall_watch.h).
enum class StoppedAs {
    cause,      // its page was the one the process served: it held it up
    bystander,  // it only waited on another page that was known to hold the process up
    unknown,    // the process served several pages, and nothing tells which held it up
};

// Decides for a view whose process was stopped. A page known to have held the
// process up is not loaded again, which would only hold it up once more. Any
// other page is loaded again at no cost to its recovery budget, which is kept
// for processes that end on their own: the user chose this end. Only the tab
// on show loads at once; the others load when they are shown, as a browser
// loads a tab it has discarded. So a page that holds the process up again
// does so alone in it, or beside the few tabs the user has looked at since,
// and is then known as the cause.
Recovery recover_after_stop(RecoveryHistory& history, StoppedAs part, bool has_page, bool shown);

// Loads lost in a row with the engine's network process that are made
// again before the view gives up on its page.
inline constexpr unsigned MAX_LOST_LOADS = 3;

// Decides for a view whose load the engine lost with its network process.
// The engine ends that process when it does not answer within a few seconds,
// which on a busy machine it may not, and every load under way fails with it;
// nothing was wrong with the page, and the engine starts the process again
// for the next load. So the view loads its page again: at once when it is on
// show, when it is next shown otherwise, as after a stop (a restore's hidden
// tabs so wait for a machine with time to load them). A process that keeps
// ending is not tried for ever: the load lost the (MAX_LOST_LOADS + 1)th time
// in a row gets the failed-load page. A document that comes ends the run.
Recovery recover_lost_load(RecoveryHistory& history, bool shown);

}  // namespace orvelle::platform
