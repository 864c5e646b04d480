// Answer bodies to text: byte-order marks, charset labels, broken bytes.

#include <gtest/gtest.h>

#include "update/client/body_text.h"

namespace orvelle::update {
namespace {

using std::nullopt;

// Each Content-Type value goes to content_type_charset, and a nullopt expectation means no charset
// is reported. The cases pin down several behaviours. Quotes are removed from the value. The
// parameter name matches in any case, while the value keeps its case, so "UTF-8" stays upper case.
// Whitespace is allowed before a semicolon but not before the equals sign. A parameter is read
// only after a well-formed type/subtype.
TEST(BodyText, CharsetParameter) {
    struct Case {
        std::string content_type;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"application/json; charset=utf-16", "utf-16"},
        {"text/plain;charset=\"latin1\"", "latin1"},
        {"text/plain; format=flowed; CHARSET=UTF-8", "UTF-8"},
        {"application/json", nullopt},
        {"application/json; charset=", nullopt},
        {"json; charset=latin1", nullopt},             // no media type
        {"text/plain; charset=latin1\x01", nullopt},   // control character
        {"text/plain; charset=lat\xC3\xA9", nullopt},  // not ASCII
        {"text/plain;\tcharset=windows-1252", "windows-1252"},
        // No media type, no parameters.
        {"text/plain x; charset=latin1", nullopt},
        {"text/; charset=latin1", nullopt},
        {"/plain; charset=latin1", nullopt},
        {"text plain; charset=latin1", nullopt},
        // Parameters as the MIME Sniffing Standard reads them.
        {"text/plain ; charset=latin1", "latin1"},
        {"text/plain; charset =latin1", nullopt},
        {"text/plain; charset=; charset=latin1", "latin1"},
        {"text/plain; a=\"x;charset=utf-16\"; charset=latin1", "latin1"},
        {"text/plain; charset=\"sh\\ift_jis\" x; y", "shift_jis"},
        {"text/plain; charset=latin1 ; charset=utf-8", "latin1"},
    };
    // All cases run inside one test, so the streamed content type is what names the case that
    // failed.
    for (const auto& c : cases) EXPECT_EQ(content_type_charset(c.content_type), c.expected) << c.content_type;
}

// encoding_for_label maps a label to one canonical encoding name. Surrounding spaces and form
// feeds are trimmed and case is ignored. Aliases collapse onto one name, as us-ascii, ISO-8859-1
// and latin1 all give windows-1252. The bare "utf-16" label means UTF-16LE. Unknown labels, utf-32
// and the empty label give nullopt.
TEST(BodyText, Labels) {
    struct Case {
        std::string label;
        std::optional<std::string_view> encoding;
    };
    const Case cases[] = {
        {"UTF-8", "UTF-8"},
        {" utf8 ", "UTF-8"},
        {"utf-16", "UTF-16LE"},
        {"UTF-16BE", "UTF-16BE"},
        {"us-ascii", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"\fLatin1\f", "windows-1252"},
        {"shift_jis", "Shift_JIS"},
        {"sjis", "Shift_JIS"},
        {"x-gbk", "GBK"},
        {"cp1251", "windows-1251"},
        {"koi8-u", "KOI8-U"},
        {"logical", "ISO-8859-8-I"},
        {"iso-2022-kr", "replacement"},
        {"x-user-defined", "x-user-defined"},
        {"no-such-label", nullopt},
        {"utf-32", nullopt},
        {"", nullopt},
    };
    // The expectation is an optional view, so each table entry only needs a string literal.
    for (const Case& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
}

// Each charset is placed in a text/plain Content-Type, so these cases also go through
// content_type_charset. The expected strings are the UTF-8 output, with the characters named in
// the trailing comments. iso-2022-kr maps to "replacement" in the Labels test, so its whole body
// becomes a single replacement whatever the input.
TEST(BodyText, LegacyEncodingsDecodeAsBrowsersDo) {
    struct Case {
        std::string charset;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"shift_jis", "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},  // 日本
        {"gbk", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},        // 中文
        {"euc-kr", "\xC7\xD1", "\xED\x95\x9C"},                         // 한
        {"big5", "\xA4\xA4", "\xE4\xB8\xAD"},                           // 中
        {"euc-jp", "\xC6\xFC", "\xE6\x97\xA5"},                         // 日
        {"windows-1251", "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},   // При
        {"koi8-r", "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8"},         // При
        {"iso-8859-7", "\xE1", "\xCE\xB1"},                             // α
        {"iso-8859-2", "\xB1", "\xC4\x85"},                             // ą
        {"x-user-defined", "a\x80", "a\xEF\x9E\x80"},                   // U+F780
        {"iso-2022-kr", "anything", "\xEF\xBF\xBD"},
        // A byte that names no character is U+FFFD, never ICU's U+001A.
        {"iso-8859-7", "\xAE", "\xEF\xBF\xBD"},
        {"shift_jis", "\x82", "\xEF\xBF\xBD"},
    };
    // The charset is streamed with a failure to name the case.
    for (const Case& c : cases)
        EXPECT_EQ(decode_body_text(c.body, "text/plain; charset=" + c.charset), c.expected) << c.charset;
}

// These cases cover several rules. A byte-order mark is removed and chooses the encoding even
// against a charset in the header. A utf-16 label without a mark reads little-endian. An unknown
// label falls back to UTF-8. Broken input is replaced per maximal subpart: three bytes that cannot
// start a sequence give three replacements, while a truncated but valid prefix gives one.
TEST(BodyText, Decoding) {
    struct Case {
        std::string name;
        std::string body;
        std::optional<std::string> content_type;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "{\"a\":1}", nullopt, "{\"a\":1}"},
        {"utf-8 bom removed", "\xEF\xBB\xBF{}", "application/json", "{}"},
        {"utf-16le bom beats the header", std::string("\xFF\xFE{\0}\0", 6), "application/json; charset=utf-8", "{}"},
        {"utf-16be bom", std::string("\xFE\xFF\0{\0}", 6), nullopt, "{}"},
        {"utf-16 label without bom", std::string("[\0\xE9\0]\0", 6), "text/json; charset=utf-16", "[\xC3\xA9]"},
        {"utf-16be surrogate pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), nullopt, "\xF0\x9F\x98\x80"},
        {"utf-16 lone surrogate", std::string("\xFF\xFE\x00\xD8\x41\x00", 6), nullopt,
         "\xEF\xBF\xBD"
         "A"},
        {"utf-16 odd byte", std::string("\xFF\xFE\x41\x00\x42", 5), nullopt, "A\xEF\xBF\xBD"},
        {"windows-1252", "\x93q\x94 \xE9 \x80", "text/plain; charset=windows-1252",
         "\xE2\x80\x9Cq\xE2\x80\x9D \xC3\xA9 \xE2\x82\xAC"},
        {"latin1 label is windows-1252", "\x85", "text/plain; charset=latin1", "\xE2\x80\xA6"},
        {"unknown label reads as utf-8", "caf\xC3\xA9", "text/plain; charset=klingon", "caf\xC3\xA9"},
        {"invalid utf-8 replaced",
         "a\xFF"
         "b\xC3",
         nullopt,
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"maximal subparts", "\xE0\x80\xAF", nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"truncated sequence is one replacement", "\xE2\x82", nullopt, "\xEF\xBF\xBD"},
        {"surrogate code point in utf-8", "\xED\xA0\x80", nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // The optional view points into the case's own string, which the cases array keeps alive
        // through the call.
        std::optional<std::string_view> type;
        if (c.content_type) type = *c.content_type;
        EXPECT_EQ(decode_body_text(c.body, type), c.expected) << c.name;
    }
}

// Beside the empty and well-formed inputs, the rejected ones are an overlong encoding and a
// four-byte sequence above the Unicode range. utf8_lossy replaces a stray continuation byte
// instead of rejecting the text.
TEST(BodyText, Utf8Validity) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80 \xE2\x80\xA6"));
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
    EXPECT_EQ(utf8_lossy("ok\x80"), "ok\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orvelle::update
