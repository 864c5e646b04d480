#pragma once
// Operating-system failures as messages show them: the C-locale text of the
// error number and the number itself, whatever language the user reads.

#include <string>

#include "common/result.h"

namespace orvelle::update {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
// "No such file or directory": the text alone, for messages that place the
// number themselves.
std::string os_error_reason(int error_number);

// The failure of a call that set `error_number`: os_error_text of it as the
// message, and the number itself for callers that decide by it.
Failure os_failure(int error_number);

// The same for a call on a file: "{path}: " goes first, so that a message
// such as "No such file or directory" says which file it means.
std::string os_error_text(int error_number, const std::string& path);
Failure os_failure(int error_number, const std::string& path);

}  // namespace orvelle::update
