// The fast path for simple absolute URLs (see url_fast_path.h). Such a URL
// serialises as itself, but for an international host's ASCII form and a
// '/' added when it has no path, so the work is one check of every byte
// against a table and one copy. The tests and the fuzzer compare every URL
// it takes with the state machine's reading.

#include "net/url_fast_path.h"

#include <array>
#include <cstdint>
#include <optional>

#include "net/url_encode.h"
#include "net/url_host.h"

namespace orvelle::net {

using namespace detail;

namespace {

// Far longer inputs than any simple URL are left to the state machine,
// which keeps the serialisation within Url's 32-bit offsets.
constexpr std::size_t max_fast_input = std::size_t{1} << 31;

// What a byte may be, one bit per part of the URL, where the state machine
// would copy it unchanged.
enum FastClass : std::uint8_t {
    fast_host = 1,        // of a lower-case ASCII domain: a-z, 0-9, '-', '.', '_'
    fast_segment = 2,     // inside a path segment: not '/', '\', '?', '#', nothing escaped
    fast_query = 4,       // in a special URL's query: not '#', nothing escaped
    fast_fragment = 8,    // in a fragment: nothing escaped
    fast_non_ascii = 16,  // a byte of an international domain's UTF-8
};

constexpr std::array<std::uint8_t, 256> make_fast_table() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const auto b = static_cast<unsigned char>(c);
        const char ch = static_cast<char>(c);
        if ((ch >= 'a' && ch <= 'z') || is_ascii_digit(ch) || ch == '-' || ch == '.' || ch == '_') t[c] |= fast_host;
        // Every byte at or below ' ' and from 0x7F up is escaped in every
        // part, so none of the bytes the input cleaning trims, drops or
        // replaces gets through.
        if (!needs_encoding(b, path_set) && ch != '/' && ch != '\\') t[c] |= fast_segment;
        if (!needs_encoding(b, special_query_set) && ch != '#') t[c] |= fast_query;
        if (!needs_encoding(b, fragment_set)) t[c] |= fast_fragment;
        if (c >= 0x80) t[c] |= fast_non_ascii;
    }
    return t;
}

constexpr std::array<std::uint8_t, 256> fast_table = make_fast_table();

std::uint8_t class_of(char c) {
    return fast_table[static_cast<unsigned char>(c)];
}

bool is(char c, unsigned parts) {
    return (class_of(c) & parts) != 0;
}

// The index of the first byte from `i` on that is none of `parts`, four
// bytes at a time while all four share one of them, as most do.
std::size_t skip(std::string_view in, std::size_t i, unsigned parts) {
    const std::size_t n = in.size();
    while (i + 4 <= n && (class_of(in[i]) & class_of(in[i + 1]) & class_of(in[i + 2]) & class_of(in[i + 3]) & parts)) {
        i += 4;
    }
    while (i < n && is(in[i], parts)) ++i;
    return i;
}

struct FastScheme {
    std::size_t length;  // 0: not one the fast path takes
    std::uint32_t default_port;
};

// A special scheme other than "file", in lower case, and "://".
FastScheme fast_scheme(std::string_view in) {
    if (in.size() < 6) return {0, 0};
    switch (in[0]) {
        case 'h':
            if (in.starts_with("https://")) return {5, 443};
            if (in.starts_with("http://")) return {4, 80};
            break;
        case 'w':
            if (in.starts_with("wss://")) return {3, 443};
            if (in.starts_with("ws://")) return {2, 80};
            break;
        case 'f':
            if (in.starts_with("ftp://")) return {3, 21};
            break;
        default:
            break;
    }
    return {0, 0};
}

// A host whose last label (after one trailing dot) starts with a digit is
// read as an IPv4 address, or refused; every other host of fast_host bytes
// is a domain written as it stands.
bool is_plain_domain(std::string_view host) {
    if (host.back() == '.') host.remove_suffix(1);
    const std::size_t dot = host.rfind('.');
    const std::size_t last = dot == std::string_view::npos ? 0 : dot + 1;
    return last == host.size() || !is_ascii_digit(host[last]);
}

// Four decimal numbers up to 255 without leading zeros: an IPv4 address
// written as it is serialised.
bool is_serialised_ipv4(std::string_view host) {
    std::size_t i = 0;
    for (int part = 1;; ++part) {
        const std::size_t begin = i;
        unsigned value = 0;
        for (; i < host.size() && i - begin < 3 && is_ascii_digit(host[i]); ++i) {
            value = value * 10 + static_cast<unsigned>(host[i] - '0');
        }
        if (i == begin || value > 255 || (i - begin > 1 && host[begin] == '0')) return false;
        if (part == 4) return i == host.size();
        if (i == host.size() || host[i] != '.') return false;
        ++i;
    }
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const int n = utf8_sequence(s.substr(i));
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

UrlFastPath::Outcome UrlFastPath::parse(std::string_view in, Url& url, const char*& fault) {
    const FastScheme scheme = fast_scheme(in);
    if (scheme.length == 0 || in.size() >= max_fast_input) return Outcome::declined;
    const std::size_t n = in.size();
    const std::size_t host_begin = scheme.length + 3;
    std::size_t i = skip(in, host_begin, fast_host);
    // A host with non-ASCII bytes is left to the host parser, the one the
    // state machine calls on the same bytes, once the rest has passed.
    const bool international = i < n && is(in[i], fast_non_ascii);
    if (international) i = skip(in, i, fast_host | fast_non_ascii);
    const std::size_t host_end = i;
    if (host_end == host_begin) return Outcome::declined;
    const std::string_view host = in.substr(host_begin, host_end - host_begin);
    HostKind kind = HostKind::domain;
    if (!international && !is_plain_domain(host)) {
        if (!is_serialised_ipv4(host)) return Outcome::declined;
        kind = HostKind::ipv4;
    }
    // A port as it is serialised: one to five digits without a leading
    // zero, at most 65535, not the scheme's default (which is dropped).
    std::optional<std::uint16_t> port;
    if (i < n && in[i] == ':') {
        const std::size_t begin = ++i;
        std::uint32_t value = 0;
        for (; i < n && i - begin < 5 && is_ascii_digit(in[i]); ++i) {
            value = value * 10 + static_cast<std::uint32_t>(in[i] - '0');
        }
        if (i == begin || in[begin] == '0' || value > 65535 || value == scheme.default_port) return Outcome::declined;
        port = static_cast<std::uint16_t>(value);
    }
    const std::size_t path_begin = i;
    // Any other byte after the host or port (a sixth digit, '@', an
    // upper-case letter, '%', '\') stops every loop below and is declined
    // at the end.
    const bool has_path = i < n && in[i] == '/';
    while (i < n && in[i] == '/') {
        ++i;
        if (i < n && (in[i] == '.' || in[i] == '%')) return Outcome::declined;
        i = skip(in, i, fast_segment);
    }
    std::size_t query = Url::absent;
    std::size_t fragment = Url::absent;
    if (i < n && in[i] == '?') {
        query = i;
        i = skip(in, i + 1, fast_query);
    }
    if (i < n && in[i] == '#') {
        fragment = i;
        i = skip(in, i + 1, fast_fragment);
    }
    if (i != n) return Outcome::declined;

    // The serialisation: the input, with the ASCII form of an international
    // host and the '/' of an empty path where there is none.
    std::string& href = url.m_href;
    std::size_t host_end_out = host_end;
    const std::size_t shift = has_path ? 0 : 1;
    if (!international) {
        if (has_path) {
            href.assign(in);
        } else {
            href.reserve(n + 1);
            href.assign(in.data(), path_begin);
            href.push_back('/');
            href.append(in.data() + path_begin, n - path_begin);
        }
    } else {
        // Built apart, so that a refused host leaves `url` as it was. An
        // A-label is rarely much longer than the UTF-8 it stands for.
        std::string built;
        built.reserve(n + 1 + 16);
        built.append(in.data(), host_begin);
        // The state machine sees these very bytes, reads nothing before
        // them that could fail, and hands them to the same host parser, so
        // its refusal is the state machine's too; unless they are not
        // UTF-8, which the state machine would have replaced first.
        if (Fault f = parse_host_into(host, true, built, kind)) {
            if (f == fault_idna && !is_valid_utf8(host)) return Outcome::declined;
            fault = f;
            return Outcome::refused;
        }
        host_end_out = built.size();
        built.append(in.data() + host_end, path_begin - host_end);
        if (!has_path) built.push_back('/');
        built.append(in.data() + path_begin, n - path_begin);
        href = std::move(built);
    }
    const std::size_t path_begin_out = host_end_out + (path_begin - host_end);
    // From the path on the input is copied as it stands.
    const auto out = [&](std::size_t at) {
        return at == Url::absent ? Url::absent : static_cast<std::uint32_t>(at - path_begin + path_begin_out + shift);
    };
    url.m_scheme_end = static_cast<std::uint32_t>(scheme.length);
    url.m_username_end = url.m_host_begin = static_cast<std::uint32_t>(host_begin);
    url.m_host_end = static_cast<std::uint32_t>(host_end_out);
    url.m_path_begin = static_cast<std::uint32_t>(path_begin_out);
    url.m_query_begin = out(query);
    url.m_fragment_begin = out(fragment);
    url.m_port = port;
    url.m_host_kind = kind;
    url.m_opaque_path = false;
    return Outcome::parsed;
}

}  // namespace orvelle::net
