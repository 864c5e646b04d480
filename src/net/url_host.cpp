// Hosts: domains (IDNA in url_idna.cpp), IPv4 in every numeric form the
// engine accepts, IPv6 with compression on output, and opaque hosts.

#include "net/url_host.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "net/url_encode.h"

namespace orvelle::net::detail {
namespace {

constexpr bool is_forbidden_host_char(unsigned char c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

constexpr bool is_forbidden_domain_char(unsigned char c) {
    return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The same as a table, for the check of every byte of an IDNA result.
constexpr std::array<bool, 256> make_forbidden_domain_table() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = is_forbidden_domain_char(static_cast<unsigned char>(c));
    return t;
}

constexpr std::array<bool, 256> forbidden_domain_table = make_forbidden_domain_table();

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// --- IPv4 -------------------------------------------------------------

// Numbers past this cannot be valid anywhere, so parsing saturates here
// instead of overflowing on long digit strings.
constexpr std::uint64_t ipv4_saturated = std::uint64_t{1} << 40;

// Parses one dotted part: decimal, octal with a leading 0, or hex with 0x.
bool parse_ipv4_number(std::string_view part, std::uint64_t& value) {
    if (part.empty()) return false;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    value = 0;
    for (char c : part) {
        const int digit = hex_value(c);
        if (digit < 0 || digit >= radix) return false;
        value = value * radix + digit;
        if (value > ipv4_saturated) value = ipv4_saturated;
    }
    return true;
}

// True when the last non-empty dotted part is a number, which makes the
// whole host an IPv4 address (or an invalid one) rather than a domain.
bool ends_in_number(std::string_view host) {
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
        if (host.empty()) return false;  // "." alone is one empty part
    }
    const auto dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    // Decimal, octal and hexadecimal numbers all start with a digit.
    if (last.empty() || !is_ascii_digit(last[0])) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    std::uint64_t ignored = 0;
    return all_digits || parse_ipv4_number(last, ignored);
}

Fault parse_ipv4(std::string_view host, std::uint32_t& address) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    while (true) {
        const auto dot = host.find('.');
        const std::string_view part = host.substr(0, dot);
        if (count == 4 || !parse_ipv4_number(part, numbers[count])) return fault_ipv4;
        ++count;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return fault_ipv4;
    }
    const std::uint64_t last = numbers[count - 1];
    if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return fault_ipv4;
    std::uint64_t value = last;
    for (std::size_t i = 0; i + 1 < count; ++i) value += numbers[i] << (8 * (3 - i));
    address = static_cast<std::uint32_t>(value);
    return nullptr;
}

void append_ipv4(std::string& out, std::uint32_t address) {
    // Each byte goes straight into `out`: nothing is written through the
    // pointer to_chars returns, which is the buffer's end when it fails.
    for (int shift = 24; shift >= 0; shift -= 8) {
        char digits[3];  // a byte has at most three decimal digits
        const char* end = std::to_chars(digits, digits + sizeof digits, (address >> shift) & 0xFF).ptr;
        out.append(digits, static_cast<std::size_t>(end - digits));
        if (shift != 0) out += '.';
    }
}

// --- IPv6 -------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// The dotted IPv4 tail of an IPv6 address ("::ffff:1.2.3.4") fills two pieces.
Fault parse_ipv6_v4_tail(std::string_view in, std::size_t& p, Ipv6& a, int& piece) {
    if (piece > 6) return fault_ipv6;
    int numbers_seen = 0;
    while (p < in.size()) {
        if (numbers_seen > 0) {
            if (in[p] != '.' || numbers_seen >= 4) return fault_ipv6;
            ++p;
        }
        if (p >= in.size() || !is_ascii_digit(in[p])) return fault_ipv6;
        int value = -1;
        while (p < in.size() && is_ascii_digit(in[p])) {
            const int digit = in[p] - '0';
            if (value == 0) return fault_ipv6;  // leading zero
            value = value < 0 ? digit : value * 10 + digit;
            if (value > 255) return fault_ipv6;
            ++p;
        }
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + value);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
    }
    return numbers_seen == 4 ? nullptr : fault_ipv6;
}

Fault parse_ipv6(std::string_view in, Ipv6& a) {
    a.fill(0);
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    if (p < in.size() && in[p] == ':') {
        if (in.size() < 2 || in[1] != ':') return fault_ipv6;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return fault_ipv6;
        if (in[p] == ':') {
            if (compress >= 0) return fault_ipv6;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && p < in.size() && hex_value(in[p]) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
            ++p;
            ++length;
        }
        if (p < in.size() && in[p] == '.') {
            if (length == 0) return fault_ipv6;
            p -= static_cast<std::size_t>(length);
            if (Fault f = parse_ipv6_v4_tail(in, p, a, piece)) return f;
            break;
        }
        if (p < in.size() && in[p] == ':') {
            ++p;
            if (p >= in.size()) return fault_ipv6;
        } else if (p < in.size()) {
            return fault_ipv6;
        }
        a[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress >= 0) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[piece], a[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fault_ipv6;
    }
    return nullptr;
}

// The first longest run of two or more zero pieces is written as "::".
int ipv6_compress_start(const Ipv6& a) {
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    return best;
}

void append_ipv6(std::string& out, const Ipv6& a) {
    static constexpr char hex[] = "0123456789abcdef";
    const int compress = ipv6_compress_start(a);
    out.push_back('[');
    bool skipping_zeros = false;
    for (int i = 0; i < 8; ++i) {
        if (skipping_zeros && a[i] == 0) continue;
        skipping_zeros = false;
        if (i == compress) {
            out.append(i == 0 ? "::" : ":");
            skipping_zeros = true;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (a[i] >> shift) & 15;
            if (leading && digit == 0 && shift != 0) continue;
            leading = false;
            out.push_back(hex[digit]);
        }
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
}

// --- Opaque hosts and domains -----------------------------------------

Fault parse_opaque_host(std::string_view input, std::string& out) {
    for (char c : input) {
        if (is_forbidden_host_char(static_cast<unsigned char>(c))) return fault_domain_char;
    }
    append_encoded(out, input, c0_control_set);
    return nullptr;
}

// 0 for bytes the fast path cannot take (non-ASCII, '%', forbidden),
// otherwise the byte in lower case.
constexpr std::array<char, 256> make_plain_domain_table() {
    std::array<char, 256> t{};
    for (int c = 0x21; c < 0x7F; ++c) t[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    for (char c : std::string_view("#%/:<>?@[\\]^|")) t[static_cast<unsigned char>(c)] = 0;
    return t;
}

constexpr std::array<char, 256> plain_domain_table = make_plain_domain_table();

// Plain ASCII domains without percent signs, nearly every host the
// program sees, are lower-cased and checked in one pass.
bool append_plain_domain(std::string_view input, std::string& out) {
    const std::size_t mark = out.size();
    out.resize(mark + input.size());
    char* dst = out.data() + mark;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = plain_domain_table[static_cast<unsigned char>(input[i])];
        if (c == 0) {
            out.resize(mark);
            return false;
        }
        dst[i] = c;
    }
    return true;
}

// A domain written at `mark` in ASCII form is either that domain or,
// when its last label is a number, an IPv4 address.
Fault finish_domain(std::string& out, std::size_t mark, HostKind& kind) {
    const std::string_view ascii(out.data() + mark, out.size() - mark);
    kind = HostKind::domain;
    if (!ends_in_number(ascii)) return nullptr;
    std::uint32_t address = 0;
    if (Fault f = parse_ipv4(ascii, address)) return f;
    out.resize(mark);
    append_ipv4(out, address);
    kind = HostKind::ipv4;
    return nullptr;
}

}  // namespace

Fault parse_host_into(std::string_view input, bool special, std::string& out, HostKind& kind) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return fault_ipv6;
        Ipv6 address;
        if (Fault f = parse_ipv6(input.substr(1, input.size() - 2), address)) return f;
        append_ipv6(out, address);
        kind = HostKind::ipv6;
        return nullptr;
    }
    if (!special) {
        if (Fault f = parse_opaque_host(input, out)) return f;
        kind = input.empty() ? HostKind::empty : HostKind::opaque;
        return nullptr;
    }
    if (input.empty()) return fault_empty_host;
    const std::size_t mark = out.size();
    if (!append_plain_domain(input, out)) {
        Fault f = input.find('%') == std::string_view::npos ? domain_to_ascii_into(input, out)
                                                            : domain_to_ascii_into(percent_decode(input), out);
        if (f) return f;
        const std::string_view ascii(out.data() + mark, out.size() - mark);
        if (ascii.empty()) return fault_empty_host;
        for (char c : ascii) {
            if (forbidden_domain_table[static_cast<unsigned char>(c)]) return fault_domain_char;
        }
    }
    return finish_domain(out, mark, kind);
}

Fault parse_plain_domain_into(std::string_view input, bool has_upper, std::string& out, HostKind& kind) {
    const std::size_t mark = out.size();
    out.append(input);
    if (has_upper) {
        for (std::size_t i = mark; i < out.size(); ++i) out[i] = ascii_lower(out[i]);
    }
    return finish_domain(out, mark, kind);
}

}  // namespace orvelle::net::detail
