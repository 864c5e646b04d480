#pragma once
// What interrupted updates leave behind: helper copies of the program (one
// per update, each the size of the program, and partial ones when staging
// failed) and the temporary files of identity writes that were killed.
// Nothing removes them otherwise, so they pile up.

#include <string>
#include <string_view>

namespace orvelle::update {

// Removes the regular files in `folder` whose names start with `prefix` and
// end with `suffix` and that no running process runs or holds open. Gives
// how many went.
int remove_unused_files(const std::string& folder, std::string_view prefix, std::string_view suffix);

// Once per process: the stale helper copies in the private temporary folder
// and the stale identity temporaries beside "client-id.txt". Folders that do
// not exist are not made.
void remove_stale_update_files();

}  // namespace orvelle::update
