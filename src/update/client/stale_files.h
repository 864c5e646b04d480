#pragma once
// What interrupted updates leave behind: helper copies of the program (one
// per update, each the size of the program, and partial ones when staging
// failed) and the temporary files of identity writes that were killed.
// Nothing removes them otherwise, so they pile up.

#include <string>
#include <string_view>

namespace orvelle::update {

struct Sweep {
    int removed = 0;
    int in_use = 0;  // matching files that a process still runs or holds open
};

// Removes the regular files of the user in `folder` whose names start with
// `prefix` and end with `suffix`, except those starting with `keep`, and
// that no running process runs or holds open.
Sweep remove_unused_files(const std::string& folder, std::string_view prefix, std::string_view suffix,
                          std::string_view keep = {});

// The stale helper copies in the private temporary folder and the stale
// identity temporaries beside "client-id.txt", never this process's own
// helper copy. Once nothing is left in use, later calls do nothing; until
// then (a helper that still ran, say) each call looks again. Folders that
// do not exist are not made.
void remove_stale_update_files();

}  // namespace orvelle::update
