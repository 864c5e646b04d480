#include "update/client/json_text.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

namespace orvelle::update {
namespace {

using json = nlohmann::json;

struct ParseFailure {
    std::string message;
    std::size_t line = 1;
    std::size_t column = 0;
};

// The reader's words and the offset of the byte it stopped at.
struct ReaderFailure {
    std::string message;
    std::size_t byte = 0;
};

// The longest stretch of the failing token an error quotes. The reader
// quotes all of it, and a hostile answer makes that megabytes long.
constexpr std::size_t MAX_QUOTED_TOKEN = 64;

// Cuts `text` to at most `length` bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t length) {
    if (text.size() <= length) return text;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return text.substr(0, length);
}

// The reader's own words without its prefix: "[json.exception.parse_error.
// 101] parse error at line L, column C: DETAIL" gives DETAIL and
// "[json.exception.out_of_range.406] DETAIL" gives DETAIL. The position is
// taken from the byte offset instead, and the quoted token is shortened.
std::string reader_detail(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        std::size_t end = what.find("] ");
        if (end != std::string_view::npos) what.remove_prefix(end + 2);
        if (what.starts_with("parse error")) {
            std::size_t colon = what.find(": ");
            if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
        }
    }
    constexpr std::string_view QUOTE = "last read: '";
    std::size_t quote = what.find(QUOTE);
    if (quote == std::string_view::npos) return std::string(utf8_prefix(what, 4 * MAX_QUOTED_TOKEN));
    std::string_view token = what.substr(quote + QUOTE.size());
    if (token.ends_with('\'')) token.remove_suffix(1);
    std::string detail(what.substr(0, quote + QUOTE.size()));
    detail += utf8_prefix(token, MAX_QUOTED_TOKEN);
    if (token.size() > MAX_QUOTED_TOKEN) detail += "\u2026";
    return detail + "'";
}

// Line and column of the byte the reader stopped at, counted as the reader
// counts them: lines from 1, the column the number of bytes read on that
// line, the end of the input counting as one.
ParseFailure at_offset(std::string message, std::string_view text, std::size_t byte) {
    std::string_view read = text.substr(0, std::min(byte, text.size()));
    std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    std::size_t last_newline = read.rfind('\n');
    std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    return {std::move(message), line, byte - line_start};
}

// Builds the value as nlohmann's own DOM parser does, refusing to go deeper
// than MAX_JSON_DEPTH, so a hostile answer cannot make the program recurse
// without end while it writes or destroys the value.
class LimitedDomParser {
public:
    explicit LimitedDomParser(json& result) : m_dom(result, false) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    // The reader hands over only integers written with a minus here; "-0"
    // is kept as the negative zero it names, a floating-point number, so
    // that it never reads as the unsigned 0.
    bool number_integer(json::number_integer_t value) {
        return value == 0 ? m_dom.number_float(-0.0, "-0") : m_dom.number_integer(value);
    }
    bool number_unsigned(json::number_unsigned_t value) { return m_dom.number_unsigned(value); }
    bool number_float(json::number_float_t value, const std::string& text) { return m_dom.number_float(value, text); }
    bool string(std::string& value) { return m_dom.string(value); }
    bool binary(json::binary_t& value) { return m_dom.binary(value); }
    bool start_object(std::size_t count) { return enter() && m_dom.start_object(count); }
    bool key(std::string& value) { return m_dom.key(value); }
    bool end_object() { return leave() && m_dom.end_object(); }
    bool start_array(std::size_t count) { return enter() && m_dom.start_array(count); }
    bool end_array() { return leave() && m_dom.end_array(); }

    bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception& error) {
        m_failure = ReaderFailure{reader_detail(error.what()), byte};
        return false;
    }

    bool too_deep() const { return m_too_deep; }
    const std::optional<ReaderFailure>& failure() const { return m_failure; }

private:
    bool enter() {
        if (++m_depth > MAX_JSON_DEPTH) m_too_deep = true;
        return !m_too_deep;
    }
    bool leave() {
        --m_depth;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> m_dom;
    int m_depth = 0;
    bool m_too_deep = false;
    std::optional<ReaderFailure> m_failure;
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
    ParseFailure failure = parser.too_deep()  ? depth_failure(text)
                           : parser.failure() ? at_offset(parser.failure()->message, text, parser.failure()->byte)
                                              : ParseFailure{"invalid JSON", 1, 0};
    return fail(failure.message + " at line " + std::to_string(failure.line) + " column " +
                std::to_string(failure.column));
}

}  // namespace orvelle::update
