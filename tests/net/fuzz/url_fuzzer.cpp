// Arbitrary bytes into the URL parser. Besides crashes and sanitizer
// reports, it checks that a serialisation reads back as itself: the chart
// and update checks see the parsed URL, the engine later loads its href,
// so both must name the same thing. And every URL the fast path takes must
// read exactly as the state machine reads it, with every base.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../url_fields.h"
#include "net/url.h"
#include "net/url_fast_path.h"

namespace {

using orvelle::net::parse_url;
using orvelle::net::Url;
using orvelle::net::UrlFastPath;
using orvelle::net::detail::parse_url_with_state_machine;
using orvelle::net::testing::url_fields;

// The first byte's low three bits pick a base, so relative resolution is
// fuzzed too.
constexpr std::string_view bases[] = {
    "",
    "https://charts.velmaro.example/charts/mvrv_zscore.html?x=1#y",
    "file:///C:/dir/file",
    "file://host/dir/file",
    "sc://user:pass@host:99/a/b?q#f",
    "sc:opaque?q#f",
    "sc:/a/b",
    "http://[::1]:8080/a/../b/./c",
};

// Its next two bits pick a start put before the input, so that much of
// the fuzzing happens at the edges of the fast path. The seeds' first
// bytes are 0 and 1: no start.
constexpr std::string_view starts[] = {
    "",
    "https://",
    "http://charts.velmaro.example",
    "ws://127.0.0.1:",
};

[[noreturn]] void fail_check(const char* what, std::string_view first, std::string_view second) {
    std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(first.size()), first.data(),
                 static_cast<int>(second.size()), second.data());
    std::abort();
}

void check_round_trip(const Url& url) {
    const auto again = parse_url(url.href());
    if (!again.ok()) fail_check("href does not parse", url.href(), again.error());
    if (again->href() != url.href()) fail_check("href changes when parsed again", url.href(), again->href());
    if (again->hostname() != url.hostname() || again->pathname() != url.pathname() || again->origin() != url.origin()) {
        fail_check("components change when parsed again", url.href(), again->href());
    }
}

void check_fast_path(std::string_view input, const Url* base) {
    Url fast;
    const char* fault = nullptr;
    const auto outcome = UrlFastPath::parse(input, fast, fault);
    if (outcome == UrlFastPath::Outcome::declined) return;
    const auto general = parse_url_with_state_machine(input, base);
    if (outcome == UrlFastPath::Outcome::refused) {
        if (general.ok()) fail_check("the fast path refuses what the state machine reads", input, general->href());
        if (general.error() != fault) fail_check("the fast path refuses with another text", fault, general.error());
        return;
    }
    if (!general.ok()) fail_check("the fast path takes what the state machine refuses", input, general.error());
    const std::string fast_fields = url_fields(fast);
    const std::string general_fields = url_fields(*general);
    if (fast_fields != general_fields) fail_check("the fast path reads differently", fast_fields, general_fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view base_text = bases[data[0] % (sizeof bases / sizeof bases[0])];
    const std::string_view start = starts[(data[0] >> 3) % (sizeof starts / sizeof starts[0])];
    std::string input(start);
    input.append(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto base = parse_url(base_text);
    const Url* base_url = base.ok() ? &base.value() : nullptr;
    const auto url = parse_url(input, base_url);
    if (url.ok()) check_round_trip(*url);
    check_fast_path(input, base_url);
    return 0;
}
