#include "update/files/os_error.h"

#include <locale.h>
#include <string.h>

namespace orvelle::update {

std::string os_error_reason(int error_number) {
    // The C locale's text, so the message reads the same in every language
    // the user may have chosen.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    std::string text = c_locale ? strerror_l(error_number, c_locale) : "Unknown error";
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
        text.pop_back();
    return text;
}

std::string os_error_text(int error_number) {
    return os_error_reason(error_number) + " (os error " + std::to_string(error_number) + ")";
}

Failure os_failure(int error_number) {
    return Failure{os_error_text(error_number), error_number};
}

std::string os_error_text(int error_number, const std::string& path) {
    return path + ": " + os_error_text(error_number);
}

Failure os_failure(int error_number, const std::string& path) {
    return Failure{os_error_text(error_number, path), error_number};
}

}  // namespace orvelle::update
