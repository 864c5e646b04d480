// Domains to their ASCII form. ASCII domains are only lower-cased, as the
// engine does, and never reach ICU. Others go through ICU's UTS 46
// processing, the same library and tables the web engine loads, so the
// gate and the engine cannot disagree about a host: non-transitional,
// with the bidi and joiner checks, without the STD3 rules. URLs keep
// neither the hyphen rules nor the DNS length limits, so those findings
// are ignored.

#include <unicode/uidna.h>

#include <string>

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

}  // namespace

Fault domain_to_ascii_into(std::string_view domain, std::string& out) {
    if (is_ascii(domain)) {
        const std::size_t mark = out.size();
        out.resize(mark + domain.size());
        for (std::size_t i = 0; i < domain.size(); ++i) out[mark + i] = ascii_lower(domain[i]);
        return nullptr;
    }
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > max_domain || !is_valid_utf8(domain)) return fault_idna;
    const std::size_t mark = out.size();
    // Most results are shorter than twice the input; one retry covers the rest.
    std::size_t capacity = domain.size() * 2 + 16;
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.resize(mark + capacity);
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data() + mark,
                                   static_cast<int32_t>(capacity), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
            capacity = static_cast<std::size_t>(length);
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0 || length < 0) break;
        out.resize(mark + static_cast<std::size_t>(length));
        return nullptr;
    }
    out.resize(mark);
    return fault_idna;
}

}  // namespace orvelle::net::detail
