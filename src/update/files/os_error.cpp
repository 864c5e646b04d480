#include "update/files/os_error.h"

#include <locale.h>
#include <string.h>

#include <charconv>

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

std::optional<int> os_error_number(std::string_view failure) {
    constexpr std::string_view MARK = " (os error ";
    std::size_t mark = failure.rfind(MARK);
    if (mark == std::string_view::npos || !failure.ends_with(')')) return std::nullopt;
    std::string_view digits = failure.substr(mark + MARK.size(), failure.size() - 1 - mark - MARK.size());
    int number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (os_error_text(number) != failure) return std::nullopt;
    return number;
}

}  // namespace orvelle::update
