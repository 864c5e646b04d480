// Compiled once per parser; ORVELLE_URL_ENTRY names the namespace (see
// parser_entry.h). For the baseline the build renames the parser's own
// namespace, so both parsers live in one program.

#include "parser_entry.h"

#include <deque>

#include "net/url.h"

namespace ORVELLE_URL_ENTRY {

class Base {
public:
    explicit Base(orvelle::net::Url url) : m_url(std::move(url)) {}
    const orvelle::net::Url& url() const { return m_url; }

private:
    orvelle::net::Url m_url;
};

namespace {
const orvelle::net::Url* url_of(const Base* base) {
    return base != nullptr ? &base->url() : nullptr;
}
}  // namespace

const Base* make_base(std::string_view text) {
    static std::deque<Base> bases;
    auto url = orvelle::net::parse_url(text);
    if (!url.ok()) return nullptr;
    return &bases.emplace_back(std::move(url.value()));
}

std::size_t parse(std::string_view input, const Base* base) {
    const auto url = orvelle::net::parse_url(input, url_of(base));
    return url.ok() ? url->href().size() : 0;
}

std::string serialise(std::string_view input, const Base* base) {
    const auto url = orvelle::net::parse_url(input, url_of(base));
    return url.ok() ? url->href() : "failure: " + url.error();
}

}  // namespace ORVELLE_URL_ENTRY
