#pragma once
// Operating-system failures as messages show them: the C-locale text of the
// error number and the number itself, whatever language the user reads.

#include <optional>
#include <string>
#include <string_view>

namespace orvelle::update {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
// "No such file or directory": the text alone, for messages that place the
// number themselves.
std::string os_error_reason(int error_number);

// The error number behind a failure text that is exactly os_error_text of
// it; nothing for any other text (a refusal of the program's own, or a text
// with more around it).
std::optional<int> os_error_number(std::string_view failure);

}  // namespace orvelle::update
