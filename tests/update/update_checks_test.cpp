/*
 * Tests two functions. check_assigned_update takes a heartbeat answer as JSON and the configured
 * server origin, and returns either a checked update (format, url, sha256, size, version) or an
 * error string. download_url_allowed decides from two parsed URLs whether a download may be
 * fetched. The helpers start from one valid answer and replace or remove a single member, and
 * failure_of turns each result into "ok" or its error text so that table rows compare plain
 * strings. Rows where two members are bad at once show which check runs first.
 */
#include "update/install/update_checks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update/client/json_text.h"

namespace orvelle::update {
namespace {

using nlohmann::json;

// A plain-http loopback origin. The valid update's https URL passes the download policy against it
// whatever its host.
constexpr const char* SERVER = "http://127.0.0.1:8787";
// Exactly 64 lowercase hex digits, which is the only length the checksum rule accepts: rows below
// reject 63 and 65.
const std::string DIGEST(64, 'a');

json valid_update() {
    return json{{"format", "msi"},
                {"url", "https://downloads.example/u.msi"},
                {"sha256", DIGEST},
                {"size", 1024},
                {"version", "1.0.4"}};
}

json answer_with(const json& update) {
    return json{{"updateAvailable", true}, {"update", update}};
}

json with_member(const char* name, json value) {
    json update = valid_update();
    update[name] = std::move(value);
    return answer_with(update);
}

json without_member(const char* name) {
    json update = valid_update();
    update.erase(name);
    return answer_with(update);
}

// The result converts to true on success. Only then is it "ok"; otherwise error() carries the
// message compared in the tables.
std::string failure_of(const json& answer, const char* server = SERVER) {
    auto result = check_assigned_update(answer, server);
    return result ? "ok" : result.error();
}

// The gate requires an object whose updateAvailable is the boolean true and which has an update
// member. The string "true", the number 1, false, a missing member or a non-object all give the
// same "none" text. An update that is present but null passes the gate and fails at the first
// member check instead, which is format.
TEST(UpdateChecks, AssignmentMustBeAvailableAndPresent) {
    const std::string none = "No update is assigned to this client.";
    for (const json& answer :
         {json(nullptr), json::array(), json("text"), json{{"updateAvailable", true}}, json{{"update", valid_update()}},
          json{{"update", valid_update()}, {"updateAvailable", false}},
          json{{"update", valid_update()}, {"updateAvailable", "true"}},
          json{{"update", valid_update()}, {"updateAvailable", 1}}})
        EXPECT_EQ(failure_of(answer), none) << answer.dump();
    EXPECT_EQ(failure_of(json{{"updateAvailable", true}, {"update", nullptr}}), "Update format is missing");
}

// Format must be exactly "msi": case and surrounding spaces count, and a non-string counts as
// missing. The "zip" row also lacks a url and still reports the format, so format is checked
// before url. The http mirror row with a bad digest reports the policy, so the URL policy runs
// before the checksum. The checksum must be 64 hex digits with no spaces, no "0x" prefix and no
// other letters. Size must be a JSON unsigned integer: strings, floats such as 1024.0 or 1e3,
// negatives and values past 64 bits all read as missing. 0 is out of range, and the upper bound
// 1073741824 is inclusive. Version must be a string, but it may be empty.
TEST(UpdateChecks, MembersAreCheckedInOrder) {
    struct Case {
        json answer;
        std::string expected;
    };
    json zip_without_url = valid_update();
    zip_without_url["format"] = "zip";
    zip_without_url.erase("url");
    json bad_policy_and_digest = valid_update();
    bad_policy_and_digest["url"] = "http://mirror.example/u.msi";
    bad_policy_and_digest["sha256"] = "nope";
    const Case cases[] = {
        {with_member("format", "MSI"), "The server provided an unsupported update file type."},
        {with_member("format", " msi"), "The server provided an unsupported update file type."},
        {with_member("format", 1), "Update format is missing"},
        {answer_with(zip_without_url), "The server provided an unsupported update file type."},
        {without_member("url"), "Update download URL is missing"},
        {with_member("url", "update.msi"), "relative URL without a base"},
        {with_member("url", "http://[1::2::3]/u"), "invalid IPv6 address"},
        {answer_with(bad_policy_and_digest),
         "Remote update downloads require HTTPS or the exact configured server origin."},
        {without_member("sha256"), "Update checksum is missing"},
        {with_member("sha256", std::string(63, 'a')), "The server provided an invalid SHA-256 checksum."},
        {with_member("sha256", std::string(65, 'a')), "The server provided an invalid SHA-256 checksum."},
        {with_member("sha256", " " + std::string(63, 'a')), "The server provided an invalid SHA-256 checksum."},
        {with_member("sha256", "0x" + std::string(62, 'a')), "The server provided an invalid SHA-256 checksum."},
        {with_member("sha256", std::string(63, 'a') + "g"), "The server provided an invalid SHA-256 checksum."},
        {without_member("size"), "Update file size is missing"},
        {with_member("size", "1024"), "Update file size is missing"},
        {with_member("size", json::parse("1024.0")), "Update file size is missing"},
        {with_member("size", json::parse("1e3")), "Update file size is missing"},
        {with_member("size", -1), "Update file size is missing"},
        {with_member("size", json::parse("18446744073709551616")), "Update file size is missing"},
        {with_member("size", 0), "The server provided an invalid update file size."},
        // As the heartbeat reads answers: "-0" is a negative number, not 0.
        {with_member("size", *parse_json_text("-0")), "Update file size is missing"},
        {with_member("size", *parse_json_text("0")), "The server provided an invalid update file size."},
        {with_member("size", 1073741825), "The server provided an invalid update file size."},
        {with_member("size", 1), "ok"},
        {with_member("size", 1073741824), "ok"},
        {without_member("version"), "Update version is missing"},
        {with_member("version", 104), "Update version is missing"},
        {with_member("version", ""), "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_of(c.answer), c.expected) << c.answer.dump();
}

// Values come back normalised: an upper-case digest is lower-cased, and href() shows the scheme
// and host lower-cased while the path is unchanged. Format, size and version pass through as
// given.
TEST(UpdateChecks, HandsOnNormalisedValues) {
    json update = valid_update();
    update["sha256"] = std::string(64, 'A');
    update["url"] = "HTTPS://Downloads.EXAMPLE/u.msi";
    auto checked = check_assigned_update(answer_with(update), SERVER);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->sha256, DIGEST);
    EXPECT_EQ(checked->url.href(), "https://downloads.example/u.msi");
    EXPECT_EQ(checked->format, "msi");
    EXPECT_EQ(checked->size, 1024u);
    EXPECT_EQ(checked->version, "1.0.4");
}

TEST(UpdateChecks, DownloadPolicy) {
    struct Case {
        const char* download;
        const char* server;
        bool allowed;
    };
    const Case cases[] = {
        {"https://anywhere.example/u", "http://updates.example:8787", true},
        {"HTTPS://ANYWHERE.EXAMPLE/u", "http://updates.example:8787", true},
        {"http://updates.example:8787/u", "http://updates.example:8787", true},
        {"http://UPDATES.example:8787/u", "http://updates.example:8787", true},
        {"http://updates.example/u", "http://updates.example:8787", false},
        {"http://updates.example:8788/u", "http://updates.example:8787", false},
        {"http://other.example:8787/u", "http://updates.example:8787", false},
        {"ftp://updates.example:8787/u", "http://updates.example:8787", false},
        {"ws://updates.example:8787/u", "http://updates.example:8787", false},
        {"file:///tmp/u", "http://updates.example:8787", false},
        {"http://127.0.0.1:9/u", "http://localhost:8787", true},
        {"http://localhost/u", "http://127.0.0.1:8787", true},
        {"http://[::1]:1/u", "http://127.0.0.1:8787", true},
        {"http://[0:0:0:0:0:0:0:1]/u", "http://localhost:8787", true},
        {"http://127.1/u", "http://localhost:8787", true},
        {"http://0x7f.0.0.1/u", "http://localhost:8787", true},
        {"http://127.0.0.2/u", "http://localhost:8787", false},
        {"http://localhost/u", "http://203.0.113.5:8787", false},
        {"http://localhost/u", "https://localhost:8787", false},
        {"http://user:pw@127.0.0.1:8787/x?y#z", "http://127.0.0.1:8787", true},
    };
    for (const Case& c : cases) {
        // The policy takes parsed URLs, so every row must parse first. The assertion stops the
        // test on a row that does not.
        auto download = net::parse_url(c.download);
        auto server = net::parse_url(c.server);
        ASSERT_TRUE(download && server) << c.download;
        EXPECT_EQ(download_url_allowed(*download, *server), c.allowed) << c.download << " / " << c.server;
    }
}

}  // namespace
}  // namespace orvelle::update
