// The anchor's side of the benchmark's door (parser_entry.h): Ada, the
// fastest conformant parser we know of, built from its single-file release
// outside this tree with the same optimisation flags as our parser. It is
// never linked into the program.

#include <deque>

#include "ada.h"
#include "parser_entry.h"

namespace url_ada {

class Base {
public:
    explicit Base(ada::url_aggregator url) : m_url(std::move(url)) {}
    const ada::url_aggregator& url() const { return m_url; }

private:
    ada::url_aggregator m_url;
};

namespace {
const ada::url_aggregator* url_of(const Base* base) {
    return base != nullptr ? &base->url() : nullptr;
}
}  // namespace

const Base* make_base(std::string_view text) {
    static std::deque<Base> bases;
    auto url = ada::parse<ada::url_aggregator>(text);
    if (!url) return nullptr;
    return &bases.emplace_back(std::move(*url));
}

// Ada keeps its href in one string, as ours does, so both pay for the same
// result: a parsed URL whose serialisation can be read.
std::size_t parse(std::string_view input, const Base* base) {
    const auto url = ada::parse<ada::url_aggregator>(input, url_of(base));
    return url ? url->get_href().size() : 0;
}

std::string serialise(std::string_view input, const Base* base) {
    const auto url = ada::parse<ada::url_aggregator>(input, url_of(base));
    // Ada has one error code and no text for it.
    return url ? std::string(url->get_href()) : "failure";
}

}  // namespace url_ada
