/*
 * Turns a response body into UTF-8 text. decode_body_text takes the charset from
 * content_type_charset and maps it through encoding_for_label. A leading byte-order mark overrides
 * the result, and the remaining bytes go to the UTF-8, UTF-16 or windows-1252 decoder; an absent
 * or unlisted charset means UTF-8. Bytes that do not decode become U+FFFD instead of stopping the
 * decode. The UTF-8 decoder also reports whether it replaced anything: is_valid_utf8 uses only
 * that report, while utf8_lossy keeps the decoded output.
 */
#include "update/body_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace orvelle::update {
namespace {

// The UTF-8 bytes of U+FFFD. Every decoder here appends it for input that does not decode, so the
// output may be longer than the input.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

bool is_http_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim_http_whitespace(std::string_view text) {
    while (!text.empty() && is_http_whitespace(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_http_whitespace(text.back())) text.remove_suffix(1);
    return text;
}

// Characters of an HTTP token. A type or subtype with any other character, such as a space or '@',
// makes content_type_charset return nullopt.
bool is_token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// Picks the one- to four-byte UTF-8 form by the size of cp; e.g. 0xE9 becomes 0xC3 (0xC0 | 0xE9 >>
// 6), then 0xA9 (0x80 | 0xE9 & 0x3F).
void append_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes UTF-8 as the Encoding Standard does: each maximal ill-formed
// subpart becomes one U+FFFD. Reports whether anything was replaced.
bool decode_utf8(std::string_view in, std::string& out) {
    bool replaced = false;
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        auto byte = static_cast<unsigned char>(in[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        // needed counts the continuation bytes. lower and upper bound only the first of them,
        // which rejects overlong forms after E0 and F0, surrogates after ED and code points past
        // U+10FFFF after F4.
        std::size_t needed = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        if (byte >= 0xC2 && byte <= 0xDF) {
            needed = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            needed = 2;
            if (byte == 0xE0) lower = 0xA0;
            if (byte == 0xED) upper = 0x9F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            needed = 3;
            if (byte == 0xF0) lower = 0x90;
            if (byte == 0xF4) upper = 0x8F;
        } else {
            // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF never start a sequence, so each one costs a
            // U+FFFD by itself.
            out += REPLACEMENT;
            replaced = true;
            ++i;
            continue;
        }
        // j ends as one for the lead plus one for each continuation byte inside the bounds. After
        // the first continuation byte, the bounds widen back to 80 to BF.
        std::size_t j = 1;
        for (; j <= needed && i + j < n; ++j) {
            auto next = static_cast<unsigned char>(in[i + j]);
            if (next < lower || next > upper) break;
            lower = 0x80;
            upper = 0xBF;
        }
        // A broken or truncated sequence yields one U+FFFD for its valid prefix. i moves past only
        // that prefix, so the byte that broke it is read again as a new start. E.g. E2 82 41 gives
        // U+FFFD then 'A'.
        if (j == needed + 1) {
            out.append(in.substr(i, j));
        } else {
            out += REPLACEMENT;
            replaced = true;
        }
        i += j;
    }
    return replaced;
}

// Reads the body as 16-bit units in the given byte order and joins each lead surrogate with the
// trail right after it.
std::string decode_utf16(std::string_view in, bool little_endian) {
    std::string out;
    out.reserve(in.size());
    std::optional<std::uint16_t> lead;
    auto unit_at = [&](std::size_t i) {
        auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
        return static_cast<std::uint16_t>(little_endian ? (b << 8 | a) : (a << 8 | b));
    };
    std::size_t i = 0;
    for (; i + 1 < in.size(); i += 2) {
        std::uint16_t unit = unit_at(i);
        // A pending lead that no trail follows costs one U+FFFD. The current unit is then handled
        // as though no lead came before it.
        if (lead) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // E.g. D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                append_code_point(out, 0x10000 + ((*lead - 0xD800) << 10) + (unit - 0xDC00));
                lead.reset();
                continue;
            }
            out += REPLACEMENT;
            lead.reset();
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += REPLACEMENT;
        } else {
            append_code_point(out, unit);
        }
    }
    // A lone lead at the end, or an odd byte left over, is one error.
    if (lead || i < in.size()) out += REPLACEMENT;
    return out;
}

// windows-1252's C1 range; the rest of the bytes are their Latin-1 code points.
constexpr std::array<std::uint16_t, 32> WINDOWS_1252_C1 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Never replaces anything. Bytes 0x80 to 0x9F take the table entry at byte - 0x80, and every other
// byte keeps its own value.
std::string decode_windows1252(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        auto byte = static_cast<unsigned char>(c);
        append_code_point(out, byte >= 0x80 && byte <= 0x9F ? WINDOWS_1252_C1[byte - 0x80] : byte);
    }
    return out;
}

}  // namespace

// First checks that every byte is a tab or 0x20 to 0x7E, and that the text before the first ';' is
// token/token. Then returns the first parameter named charset with a non-empty value. E.g.
// text/html; Charset="utf-8" gives utf-8, while text/html alone gives nullopt.
std::optional<std::string> content_type_charset(std::string_view content_type) {
    for (char c : content_type) {
        auto byte = static_cast<unsigned char>(c);
        if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7E))) return std::nullopt;
    }
    std::size_t semicolon = content_type.find(';');
    std::string_view essence = trim_http_whitespace(content_type.substr(0, semicolon));
    std::size_t slash = essence.find('/');
    if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1)))
        return std::nullopt;
    if (semicolon == std::string_view::npos) return std::nullopt;
    // Parameters: name=value or name="quoted", separated by ";".
    std::string_view rest = content_type.substr(semicolon + 1);
    // Each pass consumes one parameter. A segment with no '=' before the next ';' is skipped, and
    // one with no '=' at all ends the loop.
    while (!rest.empty()) {
        rest = trim_http_whitespace(rest);
        std::size_t equals = rest.find('=');
        std::size_t next = rest.find(';');
        if (equals == std::string_view::npos || (next != std::string_view::npos && next < equals)) {
            if (next == std::string_view::npos) break;
            rest.remove_prefix(next + 1);
            continue;
        }
        // rest was trimmed above, so names match case-insensitively and without surrounding
        // whitespace: ' CHARSET =x' yields the name charset and the value x.
        std::string name = lower_ascii(trim_http_whitespace(rest.substr(0, equals)));
        rest.remove_prefix(equals + 1);
        std::string value;
        // A quoted value runs to the closing quote or to the end, with a backslash keeping the
        // character after it. Text between the quote and the next ';' is dropped.
        if (!rest.empty() && rest.front() == '"') {
            std::size_t i = 1;
            for (; i < rest.size() && rest[i] != '"'; ++i) {
                if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
                value += rest[i];
            }
            rest.remove_prefix(std::min(rest.size(), i + 1));
            std::size_t after = rest.find(';');
            rest = after == std::string_view::npos ? std::string_view() : rest.substr(after + 1);
        } else {
            // An empty unquoted value reaches the check below and is skipped, so the search goes
            // on to later parameters.
            std::size_t end = rest.find(';');
            value = trim_http_whitespace(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        if (name == "charset" && !value.empty()) return value;
    }
    return std::nullopt;
}

// Linear search over the labels this decoder handles. A label the table lacks gives nullopt, which
// decode_body_text treats as UTF-8.
std::optional<Encoding> encoding_for_label(std::string_view label) {
    static const std::pair<std::string_view, Encoding> LABELS[] = {
        {"unicode-1-1-utf-8", Encoding::utf8},
        {"unicode11utf8", Encoding::utf8},
        {"unicode20utf8", Encoding::utf8},
        {"utf-8", Encoding::utf8},
        {"utf8", Encoding::utf8},
        {"x-unicode20utf8", Encoding::utf8},
        {"csunicode", Encoding::utf16le},
        {"iso-10646-ucs-2", Encoding::utf16le},
        {"ucs-2", Encoding::utf16le},
        {"unicode", Encoding::utf16le},
        {"unicodefeff", Encoding::utf16le},
        {"utf-16", Encoding::utf16le},
        {"utf-16le", Encoding::utf16le},
        {"unicodefffe", Encoding::utf16be},
        {"utf-16be", Encoding::utf16be},
        {"ansi_x3.4-1968", Encoding::windows1252},
        {"ascii", Encoding::windows1252},
        {"cp1252", Encoding::windows1252},
        {"cp819", Encoding::windows1252},
        {"csisolatin1", Encoding::windows1252},
        {"ibm819", Encoding::windows1252},
        {"iso-8859-1", Encoding::windows1252},
        {"iso-ir-100", Encoding::windows1252},
        {"iso8859-1", Encoding::windows1252},
        {"iso88591", Encoding::windows1252},
        {"iso_8859-1", Encoding::windows1252},
        {"iso_8859-1:1987", Encoding::windows1252},
        {"l1", Encoding::windows1252},
        {"latin1", Encoding::windows1252},
        {"us-ascii", Encoding::windows1252},
        {"windows-1252", Encoding::windows1252},
        {"x-cp1252", Encoding::windows1252},
    };
    // Case and surrounding whitespace do not matter, so ' Latin1 ' finds windows1252.
    std::string key = lower_ascii(trim_http_whitespace(label));
    // The Encoding Standard also strips form feeds around a label.
    while (!key.empty() && key.front() == '\f') key.erase(0, 1);
    while (!key.empty() && key.back() == '\f') key.pop_back();
    for (const auto& [name, encoding] : LABELS)
        if (name == key) return encoding;
    return std::nullopt;
}

// The charset picks a first encoding. A leading byte-order mark, when present, replaces that
// choice and is stripped, so a body starting FF FE reads as UTF-16LE even under charset=utf-8.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type) {
    Encoding encoding = Encoding::utf8;
    if (content_type) {
        if (auto charset = content_type_charset(*content_type))
            encoding = encoding_for_label(*charset).value_or(Encoding::utf8);
    }
    if (body.starts_with("\xEF\xBB\xBF")) {
        encoding = Encoding::utf8;
        body.remove_prefix(3);
    } else if (body.starts_with("\xFF\xFE")) {
        encoding = Encoding::utf16le;
        body.remove_prefix(2);
    } else if (body.starts_with("\xFE\xFF")) {
        encoding = Encoding::utf16be;
        body.remove_prefix(2);
    }
    switch (encoding) {
        case Encoding::utf16le:
            return decode_utf16(body, true);
        case Encoding::utf16be:
            return decode_utf16(body, false);
        case Encoding::windows1252:
            return decode_windows1252(body);
        case Encoding::utf8:
            break;
    }
    return utf8_lossy(body);
}

// True when decoding would replace nothing; the decoded copy is discarded. Empty input counts as
// valid.
bool is_valid_utf8(std::string_view bytes) {
    std::string scratch;
    scratch.reserve(bytes.size());
    return !decode_utf8(bytes, scratch);
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    decode_utf8(bytes, out);
    return out;
}

}  // namespace orvelle::update
