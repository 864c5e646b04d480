// Domains to their ASCII form. ASCII domains are only lower-cased, as the
// engine does; non-ASCII ones go through libidn2's UTS 46 processing
// (non-transitional, NFC, without the STD3 rules), and where libidn2 is
// stricter than URLs (hyphen placement, DNS lengths) the labels are taken
// one at a time so that only the rules URLs keep can refuse them.

#include <idn2.h>

#include <memory>
#include <string>

#include "net/url_encode.h"
#include "net/url_host.h"

namespace orvelle::net::detail {
namespace {

// --- Punycode, for labels whose padding must come off again -------------

constexpr std::uint64_t puny_base = 36, puny_tmin = 1, puny_tmax = 26, puny_skew = 38, puny_damp = 700;
constexpr std::uint64_t puny_initial_bias = 72, puny_initial_n = 128;

std::uint64_t puny_adapt(std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / puny_damp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((puny_base - puny_tmin) * puny_tmax) / 2) {
        delta /= puny_base - puny_tmin;
        k += puny_base;
    }
    return k + (puny_base - puny_tmin + 1) * delta / (delta + puny_skew);
}

std::uint64_t puny_threshold(std::uint64_t k, std::uint64_t bias) {
    if (k <= bias) return puny_tmin;
    if (k >= bias + puny_tmax) return puny_tmax;
    return k - bias;
}

int puny_digit_value(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return c - '0' + 26;
    return -1;
}

char puny_digit(std::uint64_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

bool punycode_decode(std::string_view in, std::u32string& out) {
    out.clear();
    const std::size_t delimiter = in.rfind('-');
    std::size_t p = 0;
    if (delimiter != std::string_view::npos) {
        for (char c : in.substr(0, delimiter)) out.push_back(static_cast<unsigned char>(c));
        p = delimiter + 1;
    }
    std::uint64_t n = puny_initial_n, i = 0, bias = puny_initial_bias;
    while (p < in.size()) {
        const std::uint64_t old_i = i;
        std::uint64_t w = 1;
        for (std::uint64_t k = puny_base;; k += puny_base) {
            if (p >= in.size()) return false;
            const int digit = puny_digit_value(in[p++]);
            if (digit < 0) return false;
            i += static_cast<std::uint64_t>(digit) * w;
            const std::uint64_t t = puny_threshold(k, bias);
            if (i > 0xFFFFFFFF) return false;
            if (static_cast<std::uint64_t>(digit) < t) break;
            w *= puny_base - t;
            if (w > 0xFFFFFFFF) return false;
        }
        bias = puny_adapt(i - old_i, out.size() + 1, old_i == 0);
        n += i / (out.size() + 1);
        if (n > 0x10FFFF) return false;
        i %= out.size() + 1;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
        ++i;
    }
    return true;
}

// Quadratic in the label length; only used on labels libidn2 already
// accepted, which are at most 63 bytes long.
void punycode_encode(const std::u32string& in, std::string& out) {
    std::size_t basic = 0;
    for (char32_t c : in) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++basic;
        }
    }
    if (basic > 0) out.push_back('-');
    std::uint64_t n = puny_initial_n, delta = 0, bias = puny_initial_bias;
    for (std::size_t h = basic; h < in.size(); ++delta, ++n) {
        std::uint64_t m = UINT64_MAX;
        for (char32_t c : in) {
            if (c >= n && c < m) m = c;
        }
        delta += (m - n) * (h + 1);
        n = m;
        for (char32_t c : in) {
            if (c < n) ++delta;
            if (c != n) continue;
            std::uint64_t q = delta;
            for (std::uint64_t k = puny_base;; k += puny_base) {
                const std::uint64_t t = puny_threshold(k, bias);
                if (q < t) break;
                out.push_back(puny_digit(t + (q - t) % (puny_base - t)));
                q = (q - t) / (puny_base - t);
            }
            out.push_back(puny_digit(q));
            bias = puny_adapt(delta, h + 1, h == basic);
            delta = 0;
            ++h;
        }
    }
}

// --- libidn2 -----------------------------------------------------------

struct IdnFree {
    void operator()(char* p) const { idn2_free(p); }
};

// Returns the libidn2 status; appends the result only on success.
int idn2_to_ascii(const std::string& domain, std::string& out) {
    char* raw = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()), reinterpret_cast<uint8_t**>(&raw),
                                  IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    std::unique_ptr<char, IdnFree> result(raw);
    if (rc == IDN2_OK) out.append(result.get());
    return rc;
}

bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

void append_lower(std::string& out, std::string_view s) {
    for (char c : s) out.push_back(ascii_lower(c));
}

// The label libidn2 gave for `padded`, with the padding taken off again:
// `prefix` letters at the start and one at the end.
Fault strip_padding(const std::string& ace, std::size_t prefix, std::string& out) {
    if (ace.find('.') != std::string::npos) return fault_idna;
    if (!starts_with_ace_prefix(ace)) {
        // Everything mapped to ASCII: the padding is still plain letters.
        out.append(ace, prefix, ace.size() - prefix - 1);
        return nullptr;
    }
    std::u32string mapped;
    if (!punycode_decode(std::string_view(ace).substr(4), mapped) || mapped.size() < prefix + 2 ||
        mapped.compare(0, prefix, std::u32string(prefix, U'a')) != 0 || mapped.back() != U'a') {
        return fault_idna;
    }
    mapped = mapped.substr(prefix, mapped.size() - prefix - 1);
    bool ascii = true;
    for (char32_t c : mapped) ascii = ascii && c < 0x80;
    if (ascii) {
        for (char32_t c : mapped) out.push_back(static_cast<char>(c));
    } else {
        out.append("xn--");
        punycode_encode(mapped, out);
    }
    return nullptr;
}

// libidn2 refuses hyphens first, last and in the third and fourth place
// of a non-ASCII label; URLs allow them. Letters around the label move the
// hyphens out of those places and come off the result again. Letters go
// in front only of an ASCII character: a combining mark first in the label
// would join them and pass where it must not.
Fault label_with_hyphens_to_ascii(std::string_view label, std::string& out) {
    const std::size_t prefix = static_cast<unsigned char>(label.front()) < 0x80 ? 3 : 0;
    const std::string padded = std::string(prefix, 'a') + std::string(label) + "a";
    std::string ace;
    if (idn2_to_ascii(padded, ace) != IDN2_OK) return fault_idna;
    return strip_padding(ace, prefix, out);
}

// Length of a label separator at `i`: the full stop and the three other
// characters that IDNA maps to it.
std::size_t separator_length(std::string_view s, std::size_t i) {
    if (s[i] == '.') return 1;
    static constexpr std::string_view others[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
    for (auto sep : others) {
        if (s.substr(i, 3) == sep) return 3;
    }
    return 0;
}

Fault label_to_ascii(std::string_view label, std::string& out) {
    // ASCII labels need no IDNA, except ACE labels, which libidn2 checks.
    if (is_ascii(label) && !starts_with_ace_prefix(label)) {
        append_lower(out, label);
        return nullptr;
    }
    const int rc = idn2_to_ascii(std::string(label), out);
    if (rc == IDN2_OK) return nullptr;
    if ((rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND) && !is_ascii(label)) {
        return label_with_hyphens_to_ascii(label, out);
    }
    return fault_idna;
}

// When libidn2 refused the whole domain for a rule URLs do not have, each
// label goes through on its own.
Fault per_label_to_ascii(std::string_view domain, std::string& out) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= domain.size();) {
        const std::size_t sep = i < domain.size() ? separator_length(domain, i) : 1;
        if (sep == 0) {
            ++i;
            continue;
        }
        const std::string_view label = domain.substr(begin, i - begin);
        if (!label.empty()) {
            if (Fault f = label_to_ascii(label, out)) return f;
        }
        if (i < domain.size()) out.push_back('.');
        i += sep;
        begin = i;
    }
    return nullptr;
}

}  // namespace

Fault domain_to_ascii_into(std::string_view domain, std::string& out) {
    if (is_ascii(domain)) {
        append_lower(out, domain);
        return nullptr;
    }
    if (!is_valid_utf8(domain)) return fault_idna;
    if (domain.find('\0') != std::string_view::npos) return fault_domain_char;
    const std::size_t mark = out.size();
    const int rc = idn2_to_ascii(std::string(domain), out);
    if (rc == IDN2_OK) return nullptr;
    if (rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND || rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN) {
        out.resize(mark);
        return per_label_to_ascii(domain, out);
    }
    return fault_idna;
}

}  // namespace orvelle::net::detail
