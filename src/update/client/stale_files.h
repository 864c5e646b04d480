#pragma once
// What interrupted updates leave behind: helper copies of the program (one
// per update, each the size of the program, and partial ones when staging
// failed) and the temporary files of identity writes that were killed.
// Nothing removes them otherwise, so they pile up.

#include <chrono>
#include <string>
#include <string_view>

namespace orvelle::update {

// A matching file changed less than this long ago stays. It may be a helper
// copy that another instance has staged and is about to start, or an
// identity's temporary that an overlapping heartbeat has written and is
// about to rename; neither is held open or run at that moment, so only its
// age tells. The age needs nothing from whoever made the file (any instance,
// any version, a process /proc does not show) and comes from the change
// time, which the kernel sets and no one can set back; a change time ahead
// of the clock counts as recent.
inline constexpr std::chrono::seconds SETTLING_TIME{60};

struct Sweep {
    int removed = 0;
    int in_use = 0;  // matching files that a process still runs or holds open
    int recent = 0;  // matching files changed within SETTLING_TIME of `now`
};

// Removes the regular files of the user in `folder` whose names start with
// `prefix` and end with `suffix`, except those starting with `keep`, those
// changed within SETTLING_TIME before `now`, and those that a running
// process runs or holds open.
Sweep remove_unused_files(const std::string& folder, std::string_view prefix, std::string_view suffix,
                          std::string_view keep = {},
                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The stale helper copies in the private temporary folder and the stale
// identity temporaries beside "client-id.txt", never this process's own
// helper copy, and only in folders that pass the rule of private folders.
// Once nothing is left in use or settling, later calls do nothing; until
// then (a helper that still ran, say) each call looks again. Folders that
// do not exist are not made.
void remove_stale_update_files(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace orvelle::update
