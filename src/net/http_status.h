#pragma once
// Status codes as messages show them: the number and its registered reason
// phrase, never the phrase a server happened to send.

#include <string>
#include <string_view>

namespace orvelle::net {

// The reason phrase registered with IANA for a status code ("Not Found"),
// or empty for a code without one.
std::string_view reason_phrase(int status);

// "404 Not Found", or "599 <unknown status code>" for a code without a phrase.
std::string status_text(int status);

}  // namespace orvelle::net
