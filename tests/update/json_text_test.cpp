// JSON as the update client writes and reads it.

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "update/client/json_text.h"

namespace orvelle::update {
namespace {

// Builds depth opening brackets, the inner text, then depth closing brackets, so nested(3, "x") is
// "[[[x]]]", nested three arrays deep.
std::string nested(int depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonText, CompactWithKeysInByteOrder) {
    nlohmann::json value = {{"version", "1"}, {"clientId", "c"}, {"b", {{"z", 1}, {"Z", 2}}}, {"progress", 5}};
    // Keys come out sorted by byte value, so "Z" (0x5A) precedes "z" (0x7A) and "b" precedes
    // "clientId", with no spaces between tokens.
    EXPECT_EQ(write_compact(value), R"({"b":{"Z":2,"z":1},"clientId":"c","progress":5,"version":"1"})");
    EXPECT_EQ(write_compact({{"m", "a\"b\\c\n\x01/\xE2\x80\xA6"}}), "{\"m\":\"a\\\"b\\\\c\\n\\u0001/\xE2\x80\xA6\"}");
    // A byte that is not valid UTF-8 is written as the three-byte replacement character instead of
    // failing the write.
    EXPECT_EQ(write_compact({{"m", "bad\xFF"}}), "{\"m\":\"bad\xEF\xBF\xBD\"}");
}

TEST(JsonText, ReadsOneValueWithSurroundingWhiteSpace) {
    EXPECT_EQ(*parse_json_text(" \t\r\n{\"a\":[1,null]}\n"), nlohmann::json::parse(R"({"a":[1,null]})"));
    EXPECT_EQ(*parse_json_text("[]"), nlohmann::json::array());
    EXPECT_EQ(*parse_json_text("null"), nullptr);
    EXPECT_EQ(*parse_json_text("\"text\""), "text");
    EXPECT_EQ(*parse_json_text("42"), 42);
    // "-0" names negative zero, a floating-point number; "0" is an integer.
    auto negative_zero = parse_json_text("-0");
    ASSERT_TRUE(negative_zero);
    EXPECT_TRUE(negative_zero->is_number_float());
    EXPECT_TRUE(std::signbit(negative_zero->get<double>()));
    // A plain zero reads as unsigned and a negative integer as signed, so only "-0" needs a
    // floating-point value to keep its sign.
    EXPECT_TRUE(parse_json_text("0")->is_number_unsigned());
    EXPECT_EQ(*parse_json_text("-7"), -7);
}

TEST(JsonText, NestingLimit) {
    // 127 levels are the most accepted; the 128th opening bracket, at column 128, fails.
    EXPECT_TRUE(parse_json_text(nested(127)));
    auto too_deep = parse_json_text(nested(128));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 128");
    // Objects count too, and strings holding brackets do not.
    std::string mixed = "{\"[[[\":" + nested(126) + "}";
    EXPECT_TRUE(parse_json_text(mixed));
    auto deep_lines = parse_json_text("[\n" + nested(127) + "]");
    ASSERT_FALSE(deep_lines);
    EXPECT_EQ(deep_lines.error(), "recursion limit exceeded at line 2 column 127");
    // A hostile answer nests far deeper; it must fail, not exhaust the stack.
    EXPECT_FALSE(parse_json_text(nested(1'000'000)));
}

TEST(JsonText, ErrorsNameTheReadersMessageLineAndColumn) {
    // Empty input, markup, trailing text, a trailing comma, a bad character on the third line and
    // an unterminated string.
    const char* bad[] = {"", "<html>", "{} x", "{\"a\":1,}", "[1,\n2,\n@]", "\"open"};
    for (const char* text : bad) {
        auto parsed = parse_json_text(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_TRUE(std::regex_match(parsed.error(), std::regex(".+ at line [0-9]+ column [0-9]+"))) << parsed.error();
        // The reader's exception prefix must be stripped from the text the caller gets.
        EXPECT_EQ(parsed.error().find("json.exception"), std::string::npos) << parsed.error();
    }
    EXPECT_NE(parse_json_text("[1,\n2,\n@]").error().find(" at line 3 column 1"), std::string::npos)
        << parse_json_text("[1,\n2,\n@]").error();
}

TEST(JsonText, ErrorsTakeThePositionFromTheOffsetAndQuoteLittle) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string long_run(std::size_t{100} * 1024, 'a');
    // However long the token, the error quotes only its opening quote and 63 more characters, then
    // an ellipsis and the closing apostrophe.
    const std::string quoted_run = "\"" + std::string(63, 'a') + "\u2026'";
    // Columns are one past the last character read: 6 characters of `{"a":"` plus 102400 letters
    // plus 1 gives 102407, and for the 1e999 case the 14th column is the number's last digit.
    const Case cases[] = {
        // A broken token of 100 KB: an unterminated string, and a raw
        // control character late in a long string.
        {"{\"a\":\"" + long_run,
         "syntax error while parsing value - invalid string: missing closing quote; last read: '" + quoted_run +
             " at line 1 column " + std::to_string(6 + long_run.size() + 1)},
        {"\n\n[\"" + long_run + "\x01\"]",
         "syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to "
         "\\u0001; last read: '" +
             quoted_run + " at line 3 column " + std::to_string(2 + long_run.size() + 1)},
        // A number beyond the double range: the program's form, where it ends.
        {"{\"size\": 1e999}", "number overflow parsing '1e999' at line 1 column 14"},
        {"[1,\n 2e400]", "number overflow parsing '2e400' at line 2 column 6"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_json_text(c.text);
        ASSERT_FALSE(parsed) << c.error;
        EXPECT_EQ(parsed.error(), c.error);
    }
}

}  // namespace
}  // namespace orvelle::update
