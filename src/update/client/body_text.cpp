/*
 * Turns a response body into UTF-8 text for any encoding its label table names.
 * content_type_charset pulls the charset out of a Content-Type value, encoding_for_label maps that
 * label to an encoding name, and decode_body_text lets a leading byte-order mark override the name
 * before it dispatches. UTF-8, UTF-16, windows-1252 and x-user-defined are decoded by hand, and
 * the replacement encoding collapses a body to one U+FFFD. Every other name goes to an ICU
 * converter, with UTF-8 as the fallback when ICU cannot open or run it. Bytes that do not decode
 * become U+FFFD instead of stopping the decode. shortened_text separately cuts UTF-8 text at a
 * code point boundary.
 */
#include "update/client/body_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

namespace orvelle::update {
namespace {

// Appended for each undecodable sequence. It is also, on its own, the whole result of the
// replacement encoding.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

// HTTP whitespace does not include form feed, so encoding_for_label removes form feeds in a
// separate step.
bool is_http_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim_http_whitespace(std::string_view text) {
    while (!text.empty() && is_http_whitespace(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_http_whitespace(text.back())) text.remove_suffix(1);
    return text;
}

// Token characters. content_type_charset rejects a type or subtype that contains anything else,
// such as a space.
bool is_token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// Uses one to four bytes by the size of cp. E.g. 0x20AC, below 0x10000, takes three: 0xE2 0x82
// 0xAC.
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
    // Stays false on well-formed input; is_valid_utf8 depends on this flag alone.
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
        // The first continuation byte gets narrowed bounds after E0, ED, F0 and F4. Those ranges
        // keep out overlong forms, surrogates and values above U+10FFFF.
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
            // A byte that cannot lead a sequence, 0x80 to 0xC1 or 0xF5 to 0xFF, becomes one U+FFFD
            // on its own.
            out += REPLACEMENT;
            replaced = true;
            ++i;
            continue;
        }
        std::size_t j = 1;
        // Stops at the first out-of-range byte or at the end of input. The bounds reset to 80 to
        // BF after the first continuation byte.
        for (; j <= needed && i + j < n; ++j) {
            auto next = static_cast<unsigned char>(in[i + j]);
            if (next < lower || next > upper) break;
            lower = 0x80;
            upper = 0xBF;
        }
        // A complete sequence is copied as is. Otherwise its valid prefix becomes one U+FFFD and
        // only that prefix is skipped. E.g. F0 90 80 at the end gives a single U+FFFD, while C3 41
        // gives U+FFFD then 'A', since 41 is scanned again.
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

// Walks the input two bytes at a time in the chosen byte order, pairing each lead surrogate with a
// trail that immediately follows it.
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
        // A lead followed by a unit that is not a trail costs one U+FFFD, and that unit is then
        // treated normally. E.g. D800 0041 gives U+FFFD then 'A'.
        if (lead) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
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

// Every byte maps to a code point, so nothing is replaced. Bytes 0x80 to 0x9F go through the table
// at byte - 0x80.
std::string decode_windows1252(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        auto byte = static_cast<unsigned char>(c);
        append_code_point(out, byte >= 0x80 && byte <= 0x9F ? WINDOWS_1252_C1[byte - 0x80] : byte);
    }
    return out;
}

// Bytes below 0x80 are ASCII, and each higher byte lands at 0xF780 + (byte - 0x80): 0x80 gives
// U+F780 and 0xFF gives U+F7FF. Nothing is replaced.
std::string decode_x_user_defined(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        auto byte = static_cast<unsigned char>(c);
        append_code_point(out, byte < 0x80 ? byte : 0xF780 + (byte - 0x80));
    }
    return out;
}

// The ICU converter for each Encoding Standard encoding that ICU decodes.
// Where the standard's encoding is a superset of the one its name suggests
// (GBK, Shift_JIS, EUC-KR, Big5), the converter is that superset.
const char* icu_converter_name(std::string_view encoding) {
    static const std::pair<std::string_view, const char*> NAMES[] = {
        {"Big5", "Big5-HKSCS"},
        {"EUC-JP", "EUC-JP"},
        {"EUC-KR", "windows-949"},
        {"GBK", "GB18030"},
        {"gb18030", "GB18030"},
        {"IBM866", "ibm-866"},
        {"ISO-2022-JP", "ISO-2022-JP"},
        {"ISO-8859-8-I", "ISO-8859-8"},
        {"KOI8-R", "KOI8-R"},
        {"KOI8-U", "KOI8-U"},
        {"Shift_JIS", "windows-31j"},
        {"macintosh", "macintosh"},
        {"x-mac-cyrillic", "x-mac-cyrillic"},
    };
    // Matches the exact names encoding_for_label returns, so case counts: gb18030 and GBK are
    // separate entries that share one converter.
    for (const auto& [name, converter] : NAMES)
        if (name == encoding) return converter;
    // ISO-8859-n and windows-125n go by their own names.
    return nullptr;
}

// Every byte sequence that does not decode becomes U+FFFD, as in browsers;
// ICU's own substitute is U+001A for single-byte encodings.
void replace_with_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* error) {
    // ICU lists the reasons unassigned, illegal and irregular before reset, close and clone, so
    // only bad input reaches the code below. It clears the error ICU raised and writes one U+FFFD
    // for the offending bytes, so conversion goes on.
    if (reason > UCNV_IRREGULAR) return;
    static const UChar FFFD = 0xFFFD;
    *error = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &FFFD, 1, 0, error);
}

// Lets unique_ptr close the converter on every return from decode_with_icu, the early fallbacks
// included.
struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

std::string decode_with_icu(std::string_view in, std::string_view encoding) {
    const char* named = icu_converter_name(encoding);
    // Uses the mapped ICU name if there is one, else the encoding name itself, e.g. windows-1251.
    std::string name = named ? named : std::string(encoding);
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name.c_str(), &error));
    // Without the converter (ICU data without it) the bytes read as UTF-8,
    // which at worst yields replacement characters.
    if (U_FAILURE(error) || !converter) return utf8_lossy(in);
    // Must be installed before the conversion below. A failure to install it also falls back to
    // UTF-8.
    ucnv_setToUCallBack(converter.get(), replace_with_fffd, nullptr, nullptr, nullptr, &error);
    if (U_FAILURE(error)) return utf8_lossy(in);
    // Converts the whole body in one call. Any failure drops the partial text, and the bytes are
    // read as UTF-8 instead.
    icu::UnicodeString text(in.data(), static_cast<int32_t>(in.size()), converter.get(), error);
    if (U_FAILURE(error)) return utf8_lossy(in);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

// Parses a Content-Type value and returns its first charset parameter with a non-empty value.
// Returns nullopt when a byte is neither a tab nor 0x20 to 0x7E, when the type/subtype is
// malformed, or when no parameter qualifies.
std::optional<std::string> content_type_charset(std::string_view content_type) {
    for (char c : content_type) {
        auto byte = static_cast<unsigned char>(c);
        if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7E))) return std::nullopt;
    }
    // The media type as the MIME Sniffing Standard parses it: a value that
    // is no "type/subtype" has no parameters at all.
    std::string_view rest = trim_http_whitespace(content_type);
    // The type must touch the '/'. Leading whitespace was trimmed, but 'text /html' fails
    // is_token.
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || !is_token(rest.substr(0, slash))) return std::nullopt;
    rest.remove_prefix(slash + 1);
    std::size_t semicolon = rest.find(';');
    std::string_view subtype = rest.substr(0, semicolon);
    while (!subtype.empty() && is_http_whitespace(subtype.back())) subtype.remove_suffix(1);
    // Only the subtype's trailing whitespace is dropped, so 'text/html ;charset=x' still parses.
    if (!is_token(subtype)) return std::nullopt;
    // rest keeps its ';' so that each loop pass removes exactly one at its start. With no ';' the
    // loop never runs.
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon);
    // Parameters: ";name=value" or ";name=\"quoted\""; one whose name is no
    // token or whose value is empty is skipped, and the first charset wins.
    while (!rest.empty()) {
        rest.remove_prefix(1);  // the ";"
        while (!rest.empty() && is_http_whitespace(rest.front())) rest.remove_prefix(1);
        // The name runs to the first ';' or '='. It is lowered but not trimmed at its end, so in
        // 'charset =x' the name is 'charset ' and does not match.
        std::size_t end = rest.find_first_of(";=");
        std::string name = lower_ascii(rest.substr(0, end));
        // Text with neither sign after it ends the parse.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
        // A name with no '=' is skipped. rest still begins at the ';' that the next pass removes.
        if (rest.front() == ';') continue;
        rest.remove_prefix(1);  // the "="
        std::string value;
        // A quoted value ends at its closing quote or at the end of input, with a backslash
        // keeping the next character. Text after the quote and before the next ';' is dropped, and
        // an empty quoted value is skipped at the check below.
        if (!rest.empty() && rest.front() == '"') {
            std::size_t i = 1;
            for (; i < rest.size() && rest[i] != '"'; ++i) {
                if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
                value += rest[i];
            }
            rest.remove_prefix(std::min(rest.size(), i + 1));
            std::size_t after = rest.find(';');
            rest = after == std::string_view::npos ? std::string_view() : rest.substr(after);
        } else {
            // Leading whitespace after '=' is kept here: 'charset= utf-8' yields ' utf-8', which
            // encoding_for_label trims again.
            std::size_t stop = rest.find(';');
            std::string_view raw = rest.substr(0, stop);
            while (!raw.empty() && is_http_whitespace(raw.back())) raw.remove_suffix(1);
            value = raw;
            rest = stop == std::string_view::npos ? std::string_view() : rest.substr(stop);
            if (value.empty()) continue;
        }
        // E.g. text/plain;charset=Shift_JIS ; x=1 returns Shift_JIS, with the trailing space
        // removed.
        if (name == "charset" && !value.empty()) return value;
    }
    return std::nullopt;
}

// Returns a view into a static string literal, so it stays valid for the program's lifetime. The
// names it yields are the ones decode_body_text and icu_converter_name compare against.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
    // The Encoding Standard's labels and the encodings they name.
    static const std::pair<std::string_view, std::string_view> LABELS[] = {
        {"866", "IBM866"},
        {"ansi_x3.4-1968", "windows-1252"},
        {"arabic", "ISO-8859-6"},
        {"ascii", "windows-1252"},
        {"asmo-708", "ISO-8859-6"},
        {"big5", "Big5"},
        {"big5-hkscs", "Big5"},
        {"chinese", "GBK"},
        {"cn-big5", "Big5"},
        {"cp1250", "windows-1250"},
        {"cp1251", "windows-1251"},
        {"cp1252", "windows-1252"},
        {"cp1253", "windows-1253"},
        {"cp1254", "windows-1254"},
        {"cp1255", "windows-1255"},
        {"cp1256", "windows-1256"},
        {"cp1257", "windows-1257"},
        {"cp1258", "windows-1258"},
        {"cp819", "windows-1252"},
        {"cp866", "IBM866"},
        {"csbig5", "Big5"},
        {"cseuckr", "EUC-KR"},
        {"cseucpkdfmtjapanese", "EUC-JP"},
        {"csgb2312", "GBK"},
        {"csibm866", "IBM866"},
        {"csiso2022jp", "ISO-2022-JP"},
        {"csiso2022kr", "replacement"},
        {"csiso58gb231280", "GBK"},
        {"csiso88596e", "ISO-8859-6"},
        {"csiso88596i", "ISO-8859-6"},
        {"csiso88598e", "ISO-8859-8"},
        {"csiso88598i", "ISO-8859-8-I"},
        {"csisolatin1", "windows-1252"},
        {"csisolatin2", "ISO-8859-2"},
        {"csisolatin3", "ISO-8859-3"},
        {"csisolatin4", "ISO-8859-4"},
        {"csisolatin5", "windows-1254"},
        {"csisolatin6", "ISO-8859-10"},
        {"csisolatin9", "ISO-8859-15"},
        {"csisolatinarabic", "ISO-8859-6"},
        {"csisolatincyrillic", "ISO-8859-5"},
        {"csisolatingreek", "ISO-8859-7"},
        {"csisolatinhebrew", "ISO-8859-8"},
        {"cskoi8r", "KOI8-R"},
        {"csksc56011987", "EUC-KR"},
        {"csmacintosh", "macintosh"},
        {"csshiftjis", "Shift_JIS"},
        {"csunicode", "UTF-16LE"},
        {"cyrillic", "ISO-8859-5"},
        {"dos-874", "windows-874"},
        {"ecma-114", "ISO-8859-6"},
        {"ecma-118", "ISO-8859-7"},
        {"elot_928", "ISO-8859-7"},
        {"euc-jp", "EUC-JP"},
        {"euc-kr", "EUC-KR"},
        {"gb18030", "gb18030"},
        {"gb2312", "GBK"},
        {"gb_2312", "GBK"},
        {"gb_2312-80", "GBK"},
        {"gbk", "GBK"},
        {"greek", "ISO-8859-7"},
        {"greek8", "ISO-8859-7"},
        {"hebrew", "ISO-8859-8"},
        {"hz-gb-2312", "replacement"},
        {"ibm819", "windows-1252"},
        {"ibm866", "IBM866"},
        {"iso-10646-ucs-2", "UTF-16LE"},
        {"iso-2022-cn", "replacement"},
        {"iso-2022-cn-ext", "replacement"},
        {"iso-2022-jp", "ISO-2022-JP"},
        {"iso-2022-kr", "replacement"},
        {"iso-8859-1", "windows-1252"},
        {"iso-8859-10", "ISO-8859-10"},
        {"iso-8859-11", "windows-874"},
        {"iso-8859-13", "ISO-8859-13"},
        {"iso-8859-14", "ISO-8859-14"},
        {"iso-8859-15", "ISO-8859-15"},
        {"iso-8859-16", "ISO-8859-16"},
        {"iso-8859-2", "ISO-8859-2"},
        {"iso-8859-3", "ISO-8859-3"},
        {"iso-8859-4", "ISO-8859-4"},
        {"iso-8859-5", "ISO-8859-5"},
        {"iso-8859-6", "ISO-8859-6"},
        {"iso-8859-6-e", "ISO-8859-6"},
        {"iso-8859-6-i", "ISO-8859-6"},
        {"iso-8859-7", "ISO-8859-7"},
        {"iso-8859-8", "ISO-8859-8"},
        {"iso-8859-8-e", "ISO-8859-8"},
        {"iso-8859-8-i", "ISO-8859-8-I"},
        {"iso-8859-9", "windows-1254"},
        {"iso-ir-100", "windows-1252"},
        {"iso-ir-101", "ISO-8859-2"},
        {"iso-ir-109", "ISO-8859-3"},
        {"iso-ir-110", "ISO-8859-4"},
        {"iso-ir-126", "ISO-8859-7"},
        {"iso-ir-127", "ISO-8859-6"},
        {"iso-ir-138", "ISO-8859-8"},
        {"iso-ir-144", "ISO-8859-5"},
        {"iso-ir-148", "windows-1254"},
        {"iso-ir-149", "EUC-KR"},
        {"iso-ir-157", "ISO-8859-10"},
        {"iso-ir-58", "GBK"},
        {"iso8859-1", "windows-1252"},
        {"iso8859-10", "ISO-8859-10"},
        {"iso8859-11", "windows-874"},
        {"iso8859-13", "ISO-8859-13"},
        {"iso8859-14", "ISO-8859-14"},
        {"iso8859-15", "ISO-8859-15"},
        {"iso8859-2", "ISO-8859-2"},
        {"iso8859-3", "ISO-8859-3"},
        {"iso8859-4", "ISO-8859-4"},
        {"iso8859-5", "ISO-8859-5"},
        {"iso8859-6", "ISO-8859-6"},
        {"iso8859-7", "ISO-8859-7"},
        {"iso8859-8", "ISO-8859-8"},
        {"iso8859-9", "windows-1254"},
        {"iso88591", "windows-1252"},
        {"iso885910", "ISO-8859-10"},
        {"iso885911", "windows-874"},
        {"iso885913", "ISO-8859-13"},
        {"iso885914", "ISO-8859-14"},
        {"iso885915", "ISO-8859-15"},
        {"iso88592", "ISO-8859-2"},
        {"iso88593", "ISO-8859-3"},
        {"iso88594", "ISO-8859-4"},
        {"iso88595", "ISO-8859-5"},
        {"iso88596", "ISO-8859-6"},
        {"iso88597", "ISO-8859-7"},
        {"iso88598", "ISO-8859-8"},
        {"iso88599", "windows-1254"},
        {"iso_8859-1", "windows-1252"},
        {"iso_8859-15", "ISO-8859-15"},
        {"iso_8859-1:1987", "windows-1252"},
        {"iso_8859-2", "ISO-8859-2"},
        {"iso_8859-2:1987", "ISO-8859-2"},
        {"iso_8859-3", "ISO-8859-3"},
        {"iso_8859-3:1988", "ISO-8859-3"},
        {"iso_8859-4", "ISO-8859-4"},
        {"iso_8859-4:1988", "ISO-8859-4"},
        {"iso_8859-5", "ISO-8859-5"},
        {"iso_8859-5:1988", "ISO-8859-5"},
        {"iso_8859-6", "ISO-8859-6"},
        {"iso_8859-6:1987", "ISO-8859-6"},
        {"iso_8859-7", "ISO-8859-7"},
        {"iso_8859-7:1987", "ISO-8859-7"},
        {"iso_8859-8", "ISO-8859-8"},
        {"iso_8859-8:1988", "ISO-8859-8"},
        {"iso_8859-9", "windows-1254"},
        {"iso_8859-9:1989", "windows-1254"},
        {"koi", "KOI8-R"},
        {"koi8", "KOI8-R"},
        {"koi8-r", "KOI8-R"},
        {"koi8-ru", "KOI8-U"},
        {"koi8-u", "KOI8-U"},
        {"koi8_r", "KOI8-R"},
        {"korean", "EUC-KR"},
        {"ks_c_5601-1987", "EUC-KR"},
        {"ks_c_5601-1989", "EUC-KR"},
        {"ksc5601", "EUC-KR"},
        {"ksc_5601", "EUC-KR"},
        {"l1", "windows-1252"},
        {"l2", "ISO-8859-2"},
        {"l3", "ISO-8859-3"},
        {"l4", "ISO-8859-4"},
        {"l5", "windows-1254"},
        {"l6", "ISO-8859-10"},
        {"l9", "ISO-8859-15"},
        {"latin1", "windows-1252"},
        {"latin2", "ISO-8859-2"},
        {"latin3", "ISO-8859-3"},
        {"latin4", "ISO-8859-4"},
        {"latin5", "windows-1254"},
        {"latin6", "ISO-8859-10"},
        {"logical", "ISO-8859-8-I"},
        {"mac", "macintosh"},
        {"macintosh", "macintosh"},
        {"ms932", "Shift_JIS"},
        {"ms_kanji", "Shift_JIS"},
        {"replacement", "replacement"},
        {"shift-jis", "Shift_JIS"},
        {"shift_jis", "Shift_JIS"},
        {"sjis", "Shift_JIS"},
        {"sun_eu_greek", "ISO-8859-7"},
        {"tis-620", "windows-874"},
        {"ucs-2", "UTF-16LE"},
        {"unicode", "UTF-16LE"},
        {"unicode-1-1-utf-8", "UTF-8"},
        {"unicode11utf8", "UTF-8"},
        {"unicode20utf8", "UTF-8"},
        {"unicodefeff", "UTF-16LE"},
        {"unicodefffe", "UTF-16BE"},
        {"us-ascii", "windows-1252"},
        {"utf-16", "UTF-16LE"},
        {"utf-16be", "UTF-16BE"},
        {"utf-16le", "UTF-16LE"},
        {"utf-8", "UTF-8"},
        {"utf8", "UTF-8"},
        {"visual", "ISO-8859-8"},
        {"windows-1250", "windows-1250"},
        {"windows-1251", "windows-1251"},
        {"windows-1252", "windows-1252"},
        {"windows-1253", "windows-1253"},
        {"windows-1254", "windows-1254"},
        {"windows-1255", "windows-1255"},
        {"windows-1256", "windows-1256"},
        {"windows-1257", "windows-1257"},
        {"windows-1258", "windows-1258"},
        {"windows-31j", "Shift_JIS"},
        {"windows-874", "windows-874"},
        {"windows-949", "EUC-KR"},
        {"x-cp1250", "windows-1250"},
        {"x-cp1251", "windows-1251"},
        {"x-cp1252", "windows-1252"},
        {"x-cp1253", "windows-1253"},
        {"x-cp1254", "windows-1254"},
        {"x-cp1255", "windows-1255"},
        {"x-cp1256", "windows-1256"},
        {"x-cp1257", "windows-1257"},
        {"x-cp1258", "windows-1258"},
        {"x-euc-jp", "EUC-JP"},
        {"x-gbk", "GBK"},
        {"x-mac-cyrillic", "x-mac-cyrillic"},
        {"x-mac-roman", "macintosh"},
        {"x-mac-ukrainian", "x-mac-cyrillic"},
        {"x-sjis", "Shift_JIS"},
        {"x-unicode20utf8", "UTF-8"},
        {"x-user-defined", "x-user-defined"},
        {"x-x-big5", "Big5"},
    };
    // Case and surrounding HTTP whitespace are ignored, so ' Latin1 ' finds windows-1252.
    std::string key = lower_ascii(trim_http_whitespace(label));
    // The Encoding Standard also strips form feeds around a label.
    while (!key.empty() && key.front() == '\f') key.erase(0, 1);
    while (!key.empty() && key.back() == '\f') key.pop_back();
    // Binary search: LABELS must stay sorted by plain byte order of the lowercase labels, or
    // entries placed out of order will be missed.
    auto found = std::lower_bound(std::begin(LABELS), std::end(LABELS), key,
                                  [](const auto& entry, const std::string& wanted) { return entry.first < wanted; });
    // lower_bound only finds the first entry not less than key, and the equality test rejects a
    // mere neighbour. E.g. 'iso-8859' lands on 'iso-8859-1' and yields nullopt.
    if (found == std::end(LABELS) || found->first != key) return std::nullopt;
    return found->second;
}

// The charset's encoding comes first; an unknown label or an absent charset means UTF-8.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type) {
    std::string_view encoding = "UTF-8";
    if (content_type) {
        if (auto charset = content_type_charset(*content_type))
            encoding = encoding_for_label(*charset).value_or("UTF-8");
    }
    // A byte-order mark wins over the charset and is removed. E.g. charset=iso-2022-kr maps to
    // replacement, but a body starting EF BB BF still decodes as UTF-8.
    if (body.starts_with("\xEF\xBB\xBF")) {
        encoding = "UTF-8";
        body.remove_prefix(3);
    } else if (body.starts_with("\xFF\xFE")) {
        encoding = "UTF-16LE";
        body.remove_prefix(2);
    } else if (body.starts_with("\xFE\xFF")) {
        encoding = "UTF-16BE";
        body.remove_prefix(2);
    }
    // The names compared here are exactly the strings encoding_for_label returns.
    if (encoding == "UTF-8") return utf8_lossy(body);
    if (encoding == "UTF-16LE") return decode_utf16(body, true);
    if (encoding == "UTF-16BE") return decode_utf16(body, false);
    if (encoding == "windows-1252") return decode_windows1252(body);
    if (encoding == "x-user-defined") return decode_x_user_defined(body);
    // The label stands for encodings that are unsafe to decode at all.
    if (encoding == "replacement") return body.empty() ? std::string() : std::string(REPLACEMENT);
    // Every other name, such as Shift_JIS or ISO-8859-2, goes to ICU. Shift_JIS opens windows-31j
    // through icu_converter_name.
    return decode_with_icu(body, encoding);
}

// Returns text unchanged when it fits; otherwise returns at most max_bytes of it plus an ellipsis.
std::string shortened_text(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    // text[length] exists because the text is longer than max_bytes. Stepping back over
    // continuation bytes puts the cut before a code point. E.g. with max_bytes 5 and é at bytes 4
    // and 5, byte 5 continues é, so the cut falls at 4.
    std::size_t length = max_bytes;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    // The ellipsis adds three bytes past max_bytes; max_bytes 0 returns the ellipsis alone.
    return std::string(text.substr(0, length)) + "\u2026";
}

// True when nothing would be replaced; the decoded copy is thrown away. Empty input is valid.
bool is_valid_utf8(std::string_view bytes) {
    std::string scratch;
    scratch.reserve(bytes.size());
    return !decode_utf8(bytes, scratch);
}

// Reserves the input size, which is exact for well-formed input since it comes back byte for byte.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    decode_utf8(bytes, out);
    return out;
}

}  // namespace orvelle::update
