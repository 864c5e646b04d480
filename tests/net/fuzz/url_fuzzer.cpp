// Arbitrary bytes into the URL parser. Besides crashes and sanitizer
// reports, it checks that a serialisation reads back as itself: the chart
// and update checks see the parsed URL, the engine later loads its href,
// so both must name the same thing.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "net/url.h"

namespace {

using orvelle::net::parse_url;
using orvelle::net::Url;

// The first byte picks a base, so relative resolution is fuzzed too.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view base_text = bases[data[0] % (sizeof bases / sizeof bases[0])];
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto base = parse_url(base_text);
    const auto url = parse_url(input, base.ok() ? &base.value() : nullptr);
    if (url.ok()) check_round_trip(*url);
    return 0;
}
