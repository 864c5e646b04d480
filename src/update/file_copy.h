#pragma once
// Whole-file copies for the hand-off and the executable replacement.

#include <sys/types.h>

#include <string>

#include "common/result.h"

namespace orvelle::update {

// Copies `source` to `target`, replacing a file of that name, and gives the
// copy `mode`. Neither path is followed through a final link. Failure texts
// are the system's.
Result<void> copy_file(const std::string& source, const std::string& target, mode_t mode);

// Puts a copy of `source` in place of `target` without ever leaving a
// half-written target: the bytes go to a new file beside it, which is then
// renamed over it. The copy keeps the old target's permissions, or 0755 when
// there was none.
Result<void> replace_file(const std::string& source, const std::string& target);

}  // namespace orvelle::update
