#pragma once
// URLs read exactly as the web engine reads them. The chart-host check and
// the update download policy compare what this parser produces, so any
// difference from the engine's reading (backslashes, stripped tabs, user
// information, numeric or percent-encoded hosts, IDNA) would let a page on
// another host through.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvelle::net {

// What kind of host a URL has; `none` is the null host of URLs such as
// "mailto:x" or "foo:/path".
enum class HostKind : std::uint8_t { none, empty, domain, ipv4, ipv6, opaque };

class Url {
public:
    // The serialisation. Every other getter reads a slice of it.
    const std::string& href() const { return m_href; }
    std::string protocol() const;     // "https:"
    std::string_view scheme() const;  // "https"
    std::string_view username() const;
    std::string_view password() const;
    std::string host() const;                                            // host[:port]
    std::string hostname() const;                                        // "" when there is no host
    std::string port() const;                                            // "" or digits
    std::optional<std::uint16_t> port_number() const { return m_port; }  // explicit, non-default
    std::optional<std::uint16_t> port_or_default() const;                // explicit port or the scheme's default
    std::string pathname() const;
    std::string search() const;  // "" or "?query"
    std::string hash() const;    // "" or "#fragment"
    std::string origin() const;  // "null" for opaque origins

    bool has_host() const { return m_host_kind != HostKind::none; }
    bool has_credentials() const { return has_host() && m_host_begin != m_scheme_end + 3; }
    HostKind host_kind() const { return m_host_kind; }
    bool has_opaque_path() const { return m_opaque_path; }
    bool is_special() const;
    // Null and empty differ: "a:b?" has an empty query, "a:b" none.
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;

private:
    friend class UrlParser;
    friend class UrlFastPath;

    static constexpr std::uint32_t absent = UINT32_MAX;

    std::string_view slice(std::uint32_t begin, std::uint32_t end) const;
    std::uint32_t path_end() const;

    // Layout of m_href: scheme ":" ["//" [user [":" pass] "@"] host [":" port]]
    // ["/."] path ["?" query] ["#" fragment].
    std::string m_href;
    std::uint32_t m_scheme_end = 0;    // index of the ':' after the scheme
    std::uint32_t m_username_end = 0;  // == host begin when there are no credentials
    std::uint32_t m_host_begin = 0;
    std::uint32_t m_host_end = 0;
    std::uint32_t m_path_begin = 0;
    std::uint32_t m_query_begin = absent;     // index of '?'
    std::uint32_t m_fragment_begin = absent;  // index of '#'
    std::optional<std::uint16_t> m_port;
    HostKind m_host_kind = HostKind::none;
    bool m_opaque_path = false;
};

// Parses `input`, resolved against `base` when it is relative. The failure
// texts are part of the program's messages and are shown unchanged.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// Host parsing on its own, as a URL of a special scheme (or, with
// `special` false, of any other scheme) reads its host: the serialised
// host, e.g. "xn--bcher-kva.de", "127.0.0.1" or "[::1]".
Result<std::string> parse_host(std::string_view input, bool special = true);

// A domain to its ASCII form: lower case, IDNA for non-ASCII labels.
// Forbidden characters are not checked here; parse_host does that.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace orvelle::net
