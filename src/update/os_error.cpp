#include "update/os_error.h"

#include <cstring>

namespace orvelle::update {

std::string os_error_text(int error_number) {
    // The GNU strerror_r returns a pointer that need not be the buffer.
    char buffer[256] = {};
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    std::string message(text ? text : "Unknown error");
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ' || message.back() == '\r'))
        message.pop_back();
    return message + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace orvelle::update
