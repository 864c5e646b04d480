#pragma once
// The operating system's description of an error number, in the form every
// update message carries it: "No space left on device (os error 28)".

#include <string>

namespace orvelle::update {

std::string os_error_text(int error_number);

}  // namespace orvelle::update
