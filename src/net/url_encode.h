#pragma once
// Percent-encoding and byte-level text helpers shared by the URL parser
// and the host parser. Input is valid UTF-8 by the time it is encoded, so
// encoding each byte of a non-ASCII character is the same as encoding its
// UTF-8 form.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvelle::net::detail {

// One bit per encode set; each set includes the ones before it, except
// that the special-query set only adds the apostrophe to the query set.
enum EncodeSet : std::uint8_t {
    c0_control_set = 1,
    fragment_set = 2,
    query_set = 4,
    special_query_set = 8,
    path_set = 16,
    userinfo_set = 32,
};

constexpr std::array<std::uint8_t, 256> make_encode_table() {
    std::array<std::uint8_t, 256> t{};
    auto add = [&t](std::string_view chars, std::uint8_t sets) {
        for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
    };
    constexpr std::uint8_t all =
        c0_control_set | fragment_set | query_set | special_query_set | path_set | userinfo_set;
    for (int c = 0; c < 256; ++c) {
        if (c < 0x20 || c > 0x7E) t[c] = all;
    }
    add(" \"<>", fragment_set | query_set | special_query_set | path_set | userinfo_set);
    add("`", fragment_set | path_set | userinfo_set);
    add("#", query_set | special_query_set | path_set | userinfo_set);
    add("'", special_query_set);
    add("?^{}", path_set | userinfo_set);
    add("/:;=@[\\]|", userinfo_set);
    return t;
}

inline constexpr std::array<std::uint8_t, 256> encode_table = make_encode_table();

constexpr bool needs_encoding(unsigned char c, EncodeSet set) {
    return (encode_table[c] & set) != 0;
}

inline void append_encoded_byte(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const char triple[3] = {'%', hex[c >> 4], hex[c & 15]};
    out.append(triple, 3);
}

// Appends `text` of which `count` bytes need encoding: the result's
// length is known, so it is sized once and filled in place.
inline void append_encoded(std::string& out, std::string_view text, EncodeSet set, std::size_t count) {
    if (count == 0) {
        out.append(text);
        return;
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::size_t mark = out.size();
    out.resize(mark + text.size() + 2 * count);
    char* dst = out.data() + mark;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, set)) {
            dst[0] = '%';
            dst[1] = hex[c >> 4];
            dst[2] = hex[c & 15];
            dst += 3;
        } else {
            *dst++ = ch;
        }
    }
}

inline void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    std::size_t count = 0;
    for (char c : text) count += needs_encoding(static_cast<unsigned char>(c), set) ? 1 : 0;
    append_encoded(out, text, set, count);
}

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr bool is_ascii_alpha(char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}

inline bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Length of the valid UTF-8 sequence at the start of non-empty `s`, or the
// negated length of its longest invalid prefix (which stands for one
// U+FFFD).
inline int utf8_sequence(std::string_view s) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) return 1;
    const int len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0) return -1;
    unsigned char low = 0x80, high = 0xBF;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
    for (int k = 1; k < len; ++k) {
        if (static_cast<std::size_t>(k) >= s.size()) return -k;
        const auto cc = static_cast<unsigned char>(s[k]);
        if (cc < low || cc > high) return -k;
        low = 0x80;
        high = 0xBF;
    }
    return len;
}

}  // namespace orvelle::net::detail
