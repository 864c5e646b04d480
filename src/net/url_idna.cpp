// Domains to their ASCII form. ASCII domains are only lower-cased, as the
// engine does, and never reach ICU. Others go through ICU's UTS 46
// processing, the same library and tables the web engine loads, so the
// gate and the engine cannot disagree about a host: non-transitional,
// with the bidi and joiner checks, without the STD3 rules. URLs keep
// neither the hyphen rules nor the DNS length limits, so those findings
// are ignored.

#include <unicode/uidna.h>

#include <array>
#include <string>
#include <vector>

#include "net/url_encode.h"
#include "net/url_host.h"

namespace orvelle::net::detail {
namespace {

// Opened once and shared: a UTS 46 instance is immutable, so threads may
// use it at once. It is kept for the life of the process, since a worker
// may still parse a URL while static objects are being destroyed.
const UIDNA* uts46() {
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    return idna;
}

constexpr std::uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU counts in int32_t; a longer domain is refused rather than cut.
constexpr std::size_t max_domain = 1U << 24;

// UTF-16 text on the stack when it is as short as domains usually are.
class Utf16Buffer {
public:
    explicit Utf16Buffer(std::size_t capacity) {
        if (capacity > m_stack.size()) m_heap.resize(capacity);
    }
    char16_t* data() { return m_heap.empty() ? m_stack.data() : m_heap.data(); }
    std::size_t capacity() const { return m_heap.empty() ? m_stack.size() : m_heap.size(); }

private:
    std::array<char16_t, 128> m_stack;
    std::vector<char16_t> m_heap;
};

// UTF-8 to UTF-16, or -1 when `in` is not valid UTF-8; `out` has room for
// one unit per byte.
std::ptrdiff_t utf8_to_utf16(std::string_view in, char16_t* out) {
    std::ptrdiff_t n = 0;
    for (std::size_t i = 0; i < in.size();) {
        const auto lead = static_cast<unsigned char>(in[i]);
        if (lead < 0x80) {
            out[n++] = lead;
            ++i;
            continue;
        }
        const int length = utf8_sequence(in.substr(i));
        if (length < 0) return -1;
        char32_t code_point = lead & (0x7Fu >> length);
        for (int k = 1; k < length; ++k) {
            code_point = (code_point << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3Fu);
        }
        i += static_cast<std::size_t>(length);
        if (code_point >= 0x10000) {
            out[n++] = static_cast<char16_t>(0xD7C0 + (code_point >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 | (code_point & 0x3FF));
        } else {
            out[n++] = static_cast<char16_t>(code_point);
        }
    }
    return n;
}

// UTF-16 to UTF-8, a lone surrogate as U+FFFD, as ICU's own conversion
// writes it. A successful result is ASCII, so that case is one copy.
void append_utf16_as_utf8(const char16_t* in, std::size_t length, std::string& out) {
    const std::size_t mark = out.size();
    out.resize(mark + length);
    char16_t seen = 0;
    for (std::size_t i = 0; i < length; ++i) {
        seen |= in[i];
        out[mark + i] = static_cast<char>(in[i]);
    }
    if (seen < 0x80) return;
    out.resize(mark);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = in[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            const bool pair = c <= 0xDBFF && i + 1 < length && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF;
            c = pair ? 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00) : 0xFFFD;
        }
        if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

Fault domain_to_ascii_into(std::string_view domain, std::string& out) {
    if (is_ascii(domain)) {
        const std::size_t mark = out.size();
        out.resize(mark + domain.size());
        for (std::size_t i = 0; i < domain.size(); ++i) out[mark + i] = ascii_lower(domain[i]);
        return nullptr;
    }
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > max_domain) return fault_idna;
    // ICU's UTF-8 entry converts to UTF-16 and back through heap strings
    // around the same processing; converting here, into buffers on the
    // stack, gives the same result for less work.
    Utf16Buffer name(domain.size());
    const std::ptrdiff_t converted = utf8_to_utf16(domain, name.data());
    if (converted < 0) return fault_idna;
    const auto name_length = static_cast<std::size_t>(converted);
    // Most results are shorter than twice the input; one retry covers the rest.
    Utf16Buffer ascii(name_length * 2 + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII(idna, name.data(), static_cast<int32_t>(name_length), ascii.data(),
                                                 static_cast<int32_t>(ascii.capacity()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
            ascii = Utf16Buffer(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0 || length < 0) break;
        append_utf16_as_utf8(ascii.data(), static_cast<std::size_t>(length), out);
        return nullptr;
    }
    return fault_idna;
}

}  // namespace orvelle::net::detail
