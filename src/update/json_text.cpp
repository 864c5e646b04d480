#include "update/json_text.h"

#include <cstddef>
#include <optional>
#include <regex>

namespace orvelle::update {
namespace {

using json = nlohmann::json;

struct ParseFailure {
    std::string message;
    std::size_t line = 1;
    std::size_t column = 0;
};

// Builds the value as nlohmann's own DOM parser does, refusing to go deeper
// than MAX_JSON_DEPTH, so a hostile answer cannot make the program recurse
// without end while it writes or destroys the value.
class LimitedDomParser {
public:
    explicit LimitedDomParser(json& result) : m_dom(result, false) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(json::number_integer_t value) { return m_dom.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return m_dom.number_unsigned(value); }
    bool number_float(json::number_float_t value, const std::string& text) { return m_dom.number_float(value, text); }
    bool string(std::string& value) { return m_dom.string(value); }
    bool binary(json::binary_t& value) { return m_dom.binary(value); }
    bool start_object(std::size_t count) { return enter() && m_dom.start_object(count); }
    bool key(std::string& value) { return m_dom.key(value); }
    bool end_object() { return leave() && m_dom.end_object(); }
    bool start_array(std::size_t count) { return enter() && m_dom.start_array(count); }
    bool end_array() { return leave() && m_dom.end_array(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        m_failure = describe(error.what());
        return false;
    }

    bool too_deep() const { return m_too_deep; }
    const std::optional<ParseFailure>& failure() const { return m_failure; }

private:
    bool enter() {
        if (++m_depth > MAX_JSON_DEPTH) m_too_deep = true;
        return !m_too_deep;
    }
    bool leave() {
        --m_depth;
        return true;
    }

    // nlohmann writes "[json.exception.parse_error.101] parse error at line
    // L, column C: DETAIL"; the program's form is "DETAIL at line L column C".
    static ParseFailure describe(const std::string& what) {
        static const std::regex FORM(
            R"(^\[json\.exception\.[a-z_]+\.\d+\] parse error at line (\d+), column (\d+): ([\s\S]*)$)");
        std::smatch match;
        if (std::regex_match(what, match, FORM))
            return {match[3].str(), std::stoul(match[1].str()), std::stoul(match[2].str())};
        return {what, 1, 0};
    }

    nlohmann::detail::json_sax_dom_parser<json> m_dom;
    int m_depth = 0;
    bool m_too_deep = false;
    std::optional<ParseFailure> m_failure;
};

// Where the first bracket beyond the limit stands. The parser accepted
// everything before it, so strings there are well formed and a plain scan
// finds the same bracket.
ParseFailure depth_failure(std::string_view text) {
    int depth = 0;
    bool in_string = false, escaped = false;
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '\n') {
            ++line;
            line_start = i + 1;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) return {"recursion limit exceeded", line, i - line_start + 1};
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return {"recursion limit exceeded", line, text.size() - line_start};
}

}  // namespace

std::string write_compact(const json& value) {
    // Object members come out in the byte order of their keys because
    // nlohmann's objects are std::maps; text that is not UTF-8 cannot reach
    // the wire as it is.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<json> parse_json_text(std::string_view text) {
    json result;
    LimitedDomParser parser(result);
    const bool parsed = json::sax_parse(text, &parser, json::input_format_t::json, true);
    if (parsed && !parser.too_deep() && !parser.failure()) return result;
    ParseFailure failure =
        parser.too_deep() ? depth_failure(text) : parser.failure().value_or(ParseFailure{"invalid JSON", 1, 0});
    return fail(failure.message + " at line " + std::to_string(failure.line) + " column " +
                std::to_string(failure.column));
}

}  // namespace orvelle::update
