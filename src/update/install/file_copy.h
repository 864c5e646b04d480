#pragma once
// Whole-file copies for the hand-off and the executable replacement.

#include <sys/types.h>

#include <string>

#include "common/result.h"

namespace orvelle::update {

// Copies `source`, a regular file, to `target`, replacing the user's own
// file of that name, and gives the copy `mode`. The target is never followed
// through a final link, nor cut when it is anything but the user's regular
// file with one name. Failure texts are the system's or say which rule the
// file broke.
Result<void> copy_file(const std::string& source, const std::string& target, mode_t mode);

// Puts a copy of `source` in place of `target` without ever leaving a
// half-written target: the bytes go to a new file beside it, which is then
// renamed over it. The copy keeps the old target's permissions, or 0755 when
// there was none.
// The source must be the user's own regular file with one name.
Result<void> replace_file(const std::string& source, const std::string& target);
// The same from a file already open and checked, read from its start.
Result<void> replace_file_from(int source, const std::string& target);

}  // namespace orvelle::update
