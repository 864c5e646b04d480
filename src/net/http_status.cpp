/*
 * Gives each status code its registered reason phrase by binary search over a sorted table, and
 * builds the "code phrase" text that messages show from that lookup.
 */
#include "net/http_status.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

namespace orvelle::net {
namespace {

// The HTTP Status Code Registry as RFC 9110 and its companions leave it.
// 306 and 418 are registered as "(Unused)", which is no phrase, so they
// count as unknown like every unregistered code.
constexpr std::pair<int, std::string_view> k_reason_phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The lookup below needs the table in ascending order of code. Comparing pairs compares codes
// first, so an entry added out of order fails the build instead of making lookups silently miss.
static_assert(std::is_sorted(std::begin(k_reason_phrases), std::end(k_reason_phrases)));

}  // namespace

std::string_view reason_phrase(int status) {
    // Finds the first entry whose code is not below status. For 306, which has no entry, that is
    // the entry for 307.
    auto found = std::lower_bound(std::begin(k_reason_phrases), std::end(k_reason_phrases), status,
                                  [](const auto& entry, int code) { return entry.first < code; });
    // Empty for an unregistered code. 306 lands on 307 and does not match; 600 runs past the last
    // entry, 511.
    if (found == std::end(k_reason_phrases) || found->first != status) return {};
    return found->second;
}

std::string status_text(int status) {
    std::string_view phrase = reason_phrase(status);
    // The number is always shown, so a code without a phrase still reads clearly. 404 gives "404
    // Not Found", and 306 gives "306 <unknown status code>".
    return std::to_string(status) + " " + std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

}  // namespace orvelle::net
