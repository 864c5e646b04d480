// JSON as the update client writes and reads it.

#include <gtest/gtest.h>

#include <regex>

#include "update/json_text.h"

namespace orvelle::update {
namespace {

std::string nested(int depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonText, CompactWithKeysInByteOrder) {
    nlohmann::json value = {{"version", "1"}, {"clientId", "c"}, {"b", {{"z", 1}, {"Z", 2}}}, {"progress", 5}};
    EXPECT_EQ(write_compact(value), R"({"b":{"Z":2,"z":1},"clientId":"c","progress":5,"version":"1"})");
    EXPECT_EQ(write_compact({{"m", "a\"b\\c\n\x01/\xE2\x80\xA6"}}), "{\"m\":\"a\\\"b\\\\c\\n\\u0001/\xE2\x80\xA6\"}");
    EXPECT_EQ(write_compact({{"m", "bad\xFF"}}), "{\"m\":\"bad\xEF\xBF\xBD\"}");
}

TEST(JsonText, ReadsOneValueWithSurroundingWhiteSpace) {
    EXPECT_EQ(*parse_json_text(" \t\r\n{\"a\":[1,null]}\n"), nlohmann::json::parse(R"({"a":[1,null]})"));
    EXPECT_EQ(*parse_json_text("[]"), nlohmann::json::array());
    EXPECT_EQ(*parse_json_text("null"), nullptr);
    EXPECT_EQ(*parse_json_text("\"text\""), "text");
    EXPECT_EQ(*parse_json_text("42"), 42);
}

TEST(JsonText, NestingLimit) {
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
    const char* bad[] = {"", "<html>", "{} x", "{\"a\":1,}", "[1,\n2,\n@]", "\"open"};
    for (const char* text : bad) {
        auto parsed = parse_json_text(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_TRUE(std::regex_match(parsed.error(), std::regex(".+ at line [0-9]+ column [0-9]+"))) << parsed.error();
        EXPECT_EQ(parsed.error().find("json.exception"), std::string::npos) << parsed.error();
    }
    EXPECT_NE(parse_json_text("[1,\n2,\n@]").error().find(" at line 3 column 1"), std::string::npos)
        << parse_json_text("[1,\n2,\n@]").error();
}

}  // namespace
}  // namespace orvelle::update
