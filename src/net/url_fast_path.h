#pragma once
// The parser's two ways through a URL, each on its own: parse_url tries the
// fast path first and gives the state machine whatever it declines. They
// are declared here so that the tests and the fuzzer can hold one to the
// other; callers use parse_url.

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "net/url.h"

namespace orvelle::net {

// Simple absolute URLs, the kind the program parses most: a special scheme
// other than "file" in lower case, "://", no user information, a host that
// is a lower-case ASCII domain of letters, digits, '-', '.' and '_' whose
// last label does not start with a digit, or an IPv4 address in dotted
// decimal as it is serialised, or such a domain with non-ASCII bytes too
// (which the state machine's own host parser reads), and perhaps a port as
// it is serialised (not the scheme's default); then a path, query and
// fragment that need no escapes, without backslashes and without a path
// segment that starts with '.' or '%' (every dot segment does). Anything
// else, including any byte the input cleaning would drop or replace, is
// declined. What it takes it reads exactly as the state machine does: such
// a URL is its own serialisation, but for the ASCII form of an
// international host and a '/' added when it has no path. An international
// host the host parser refuses makes it refuse the input with the parser's
// text, as the state machine would.
class UrlFastPath {
public:
    enum class Outcome : std::uint8_t {
        declined,  // the state machine must read the input; `url` is untouched
        parsed,    // `url` holds the URL
        // The host parser refused the host, as the state machine would refuse
        // the input: `fault` holds its failure text.
        refused,
    };

    static Outcome parse(std::string_view input, Url& url, const char*& fault);
};

namespace detail {

// The general state machine alone, without the fast path in front.
Result<Url> parse_url_with_state_machine(std::string_view input, const Url* base);

}  // namespace detail
}  // namespace orvelle::net
