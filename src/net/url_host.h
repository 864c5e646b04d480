#pragma once
// Host parsing shared by the URL parser and the public parse_host entry.
// Internal: failures are static texts so the hot path never allocates for
// them; the public functions turn them into Result failures.

#include <string>
#include <string_view>

#include "net/url.h"

namespace orvelle::net::detail {

// A failure text, or nullptr for success.
using Fault = const char*;

inline constexpr Fault fault_relative_without_base = "relative URL without a base";
inline constexpr Fault fault_opaque_base = "relative URL with a cannot-be-a-base base";
inline constexpr Fault fault_empty_host = "empty host";
inline constexpr Fault fault_port = "invalid port number";
inline constexpr Fault fault_ipv4 = "invalid IPv4 address";
inline constexpr Fault fault_ipv6 = "invalid IPv6 address";
inline constexpr Fault fault_domain_char = "invalid domain character";
inline constexpr Fault fault_idna = "invalid international domain name";
inline constexpr Fault fault_too_long = "URLs more than 4 GB are not supported";

// Appends the serialised host of `input` to `out` and stores its kind.
// `special` selects domain parsing; other schemes get opaque hosts.
Fault parse_host_into(std::string_view input, bool special, std::string& out, HostKind& kind);

// The same for a special URL's host whose bytes are already known to be
// those of a plain ASCII domain: no '%', nothing non-ASCII or forbidden.
// `has_upper` says whether any is an upper-case letter.
Fault parse_plain_domain_into(std::string_view input, bool has_upper, std::string& out, HostKind& kind);

Fault domain_to_ascii_into(std::string_view domain, std::string& out);

}  // namespace orvelle::net::detail
