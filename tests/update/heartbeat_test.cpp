// The heartbeat against a scripted server: what it sends, and every way the
// answer can fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <stop_token>

#include "../support/loopback_server.h"
#include "update/client/heartbeat.h"
#include "update/client/machine_description.h"

namespace orvelle::update {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::ScriptedResponse;

// The one target every test scripts and checks the requests against.
constexpr char PATH[] = "/api/client/heartbeat";

// Builds a scripted answer. An empty content type sends no Content-Type header at all, so the
// client must work out the encoding from the body alone.
ScriptedResponse answer(int status, std::string body, std::string content_type = "application/json") {
    ScriptedResponse response = ScriptedResponse::with_status(status);
    if (!content_type.empty()) response.headers = {{"Content-Type", content_type}};
    response.body = std::move(body);
    return response;
}

class HeartbeatTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::keep_loopback_off_proxies(); }

    // Short limits, so the time-out cases take a moment, not 20 s, yet
    // long enough for a loaded machine to answer the others.
    Result<nlohmann::json> beat(std::string_view client_id = "client") {
        return send_heartbeat_to(server.origin(), client_id, {1s, 2s, MAX_HEARTBEAT_BODY});
    }
    // The full URL of the heartbeat path on this test's server, as it appears in the client's
    // failure texts.
    std::string url() const { return server.url(PATH); }

    LoopbackServer server;
};

TEST_F(HeartbeatTest, BodyHasTheFourMembersCompactAndInOrder) {
    // Quote, backslash and newline are escaped, while multi-byte UTF-8 passes through unchanged.
    // The members always come in this order, with no spaces, and the version comes from the
    // program rather than the caller.
    EXPECT_EQ(heartbeat_body("a\"b\\", "host \xE2\x80\xA6", "OS\n"),
              "{\"clientId\":\"a\\\"b\\\\\",\"desktopName\":\"host \xE2\x80\xA6\",\"operatingSystem\":\"OS\\n\","
              "\"version\":\"1.0.3\"}");
    // Empty values still give all four members.
    EXPECT_EQ(heartbeat_body("", "", ""), R"({"clientId":"","desktopName":"","operatingSystem":"","version":"1.0.3"})");
}

TEST_F(HeartbeatTest, DefaultLimits) {
    HeartbeatSettings defaults;
    EXPECT_EQ(defaults.connect_timeout, 10s);
    EXPECT_EQ(defaults.total_timeout, 20s);
    // The protocol's answers are small: 1 MiB is generous, and a page that
    // gets an answer every 5 s must never get megabytes.
    EXPECT_EQ(defaults.max_body, 1024u * 1024);
}

// Header names are compared in lower case. Any header beyond these four, such as a user agent or
// encoding offer, fails the test.
TEST_F(HeartbeatTest, PostsTheDescriptionWithOnlyTheProgramsContentType) {
    server.on("POST", PATH, answer(200, "{}"));
    ASSERT_TRUE(beat("id-1"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, PATH);
    EXPECT_EQ(requests[0].body, heartbeat_body("id-1", computer_name(), operating_system_name()));
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    for (const auto& [name, value] : requests[0].headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_TRUE(lower == "host" || lower == "accept" || lower == "content-type" || lower == "content-length")
            << "unexpected header " << name;
    }
}

// The server offers to keep the connection open, yet the second heartbeat must arrive on a new
// one.
TEST_F(HeartbeatTest, EveryHeartbeatUsesANewConnection) {
    ScriptedResponse kept = answer(200, "{}");
    kept.keep_alive = true;
    server.on("POST", PATH, kept);
    ASSERT_TRUE(beat());
    ASSERT_TRUE(beat());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].connection, requests[1].connection);
}

TEST_F(HeartbeatTest, AnswersOfAnyJsonKindComeBackParsed) {
    struct Case {
        ScriptedResponse response;
        nlohmann::json expected;
    };
    // 127 levels of nested arrays still parse. The failure list shows that 128 are refused.
    std::string nested127 = std::string(127, '[') + std::string(127, ']');
    // The rows differ in status code, the kind of JSON value, leading bytes and the declared
    // charset. Each must come back as the expected JSON value, with text in UTF-8.
    const Case cases[] = {
        {answer(200, R"({"updateAvailable":false})"), {{"updateAvailable", false}}},
        {answer(201, "[]"), nlohmann::json::array()},
        {answer(200, "null"), nullptr},
        {answer(200, "12"), 12},
        {answer(200, "\"text\""), "text"},
        {answer(200, "\xEF\xBB\xBF{\"a\":1}"), {{"a", 1}}},
        {answer(200, std::string("\xFF\xFE{\0\"\0a\0\"\0:\0\"\0\xE9\0\"\0}\0", 20), "application/json; charset=utf-8"),
         {{"a", "\xC3\xA9"}}},
        {answer(200, std::string("\xFE\xFF\0[\0]", 6), ""), nlohmann::json::array()},
        {answer(200, "[\"\xE9\"]", "application/json; charset=ISO-8859-1"), {"\xC3\xA9"}},
        {answer(200, "[\"\xE9\"]", "application/json"), {"\xEF\xBF\xBD"}},
        {answer(200, nested127), nlohmann::json::parse(nested127)},
    };
    // Each row scripts the answer before its own heartbeat, so the rows run one after another on
    // the same server.
    for (const auto& c : cases) {
        server.on("POST", PATH, c.response);
        auto result = beat();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, c.expected);
    }
}

// The failure texts follow a fixed wording. Time-outs and cut bodies read as transport errors with
// the URL; other statuses quote the status line and body; unparsable successes name the parser's
// position.
TEST_F(HeartbeatTest, FailureTexts) {
    struct Case {
        std::string name;
        ScriptedResponse response;
        std::string expected;  // "{url}" stands for the heartbeat's URL
        bool prefix_only = false;
    };
    // The head is held longer than the 2 s total limit, so no status line ever arrives.
    ScriptedResponse silent = answer(200, "{}");
    silent.head_delay = 5s;
    // A stalled body fails as a body error even though the head already said 500: the status is
    // only reported once the whole body has been read.
    ScriptedResponse stalled_error = answer(500, "{}");
    stalled_error.body_delay = 5s;
    ScriptedResponse cut = answer(200, "{\"a\":");
    // The answer announces 100 bytes but sends fewer and ends, so the body is cut.
    cut.declared_length = 100;
    ScriptedResponse odd_reason = answer(599, "x");
    // The client uses its own table of reason phrases, not the server's, and "<unknown status
    // code>" for a code it does not know.
    odd_reason.reason = "Custom Reason";
    const Case cases[] = {
        {"silent server", silent, "Could not reach update server: error sending request for url ({url})"},
        {"head then stall, even with an error status", stalled_error, "request or response body error for url ({url})"},
        {"cut body", cut, "request or response body error for url ({url})"},
        {"404 with body", answer(404, "not found", "text/plain"), "Update server returned 404 Not Found: not found"},
        {"500 empty", answer(500, ""), "Update server returned 500 Internal Server Error: "},
        {"599", odd_reason, "Update server returned 599 <unknown status code>: x"},
        {"error body decoded like any other", answer(503, "caf\xE9", "text/plain; charset=latin1"),
         "Update server returned 503 Service Unavailable: caf\xC3\xA9"},
        {"utf-16 error body", answer(400, std::string("\xFF\xFEo\0k\0", 6), "text/plain"),
         "Update server returned 400 Bad Request: ok"},
        {"200 empty", answer(200, ""), "Invalid update server response: ", true},
        {"204", answer(204, ""), "Invalid update server response: ", true},
        {"text after the value", answer(200, "{} x"), "Invalid update server response: ", true},
        {"html", answer(200, "<html></html>", "text/html"), "Invalid update server response: ", true},
        {"128 levels", answer(200, std::string(128, '[') + std::string(128, ']')),
         "Invalid update server response: recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& c : cases) {
        server.on("POST", PATH, c.response);
        auto result = beat();
        ASSERT_FALSE(result) << c.name;
        std::string expected = c.expected;
        // Only the first "{url}" is replaced; each row has at most one.
        if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url());
        // For parse errors the line and column depend on the parser, so only the prefix and the
        // presence of a position are checked.
        if (c.prefix_only) {
            EXPECT_TRUE(result.error().starts_with(expected)) << c.name << ": " << result.error();
            EXPECT_TRUE(result.error().find(" at line ") != std::string::npos) << c.name << ": " << result.error();
        } else {
            EXPECT_EQ(result.error(), expected) << c.name;
        }
    }
}

TEST_F(HeartbeatTest, RefusedConnection) {
    test::RefusingPort refusing;
    // Even with a base URL of "" the error names the full heartbeat URL, so the client adds the
    // path itself.
    auto result = send_heartbeat_to(refusing.url(""), "c", {300ms, 600ms, MAX_HEARTBEAT_BODY});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Could not reach update server: error sending request for url (" + refusing.url(PATH) + ")");
}

TEST_F(HeartbeatTest, AnAnswerOverTheCapIsABodyError) {
    // 1 MiB of valid JSON is still read; one byte more is not.
    std::string at_cap = "\"" + std::string(MAX_HEARTBEAT_BODY - 2, 'a') + "\"";
    server.on("POST", PATH, answer(200, at_cap));
    // No settings are given, so the default cap applies.
    auto read = send_heartbeat_to(server.origin(), "c");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->get_ref<const std::string&>().size(), MAX_HEARTBEAT_BODY - 2);

    server.on("POST", PATH, answer(200, at_cap + " "));
    auto over = send_heartbeat_to(server.origin(), "c");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "request or response body error for url (" + url() +
                                "): the answer exceeds the size limit of 1048576 bytes");
}

TEST_F(HeartbeatTest, TheCapHoldsForErrorAnswersAndAnnouncedLengthsAlike) {
    ScriptedResponse huge = answer(500, std::string(4096, 'x'));
    server.on("POST", PATH, huge);
    // A 4096-byte body under a 1024-byte cap fails as a body error before its status is reported,
    // so an error answer cannot push a large body through either.
    auto result = send_heartbeat_to(server.origin(), "c", {1s, 2s, 1024});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "request or response body error for url (" + url() +
                                  "): the answer exceeds the size limit of 1024 bytes");
}

TEST_F(HeartbeatTest, AStopRequestEndsAHeartbeatInFlightPromptly) {
    // The server holds the request without answering, or sends the head and
    // stalls the body. Which of the two the client had seen when the stop
    // came cannot be told from here, so the wording is checked only for the
    // silent server; both must end at once.
    ScriptedResponse silent = answer(200, "{}");
    // Both delays are longer than the default 20 s total limit, which applies because no settings
    // are given. Ending within a second can then only come from the stop request.
    silent.head_delay = 30s;
    ScriptedResponse stalled = answer(200, "{\"a\":1}");
    stalled.body_delay = 30s;
    for (const auto* response : {&silent, &stalled}) {
        server.on("POST", PATH, *response);
        const auto before = server.request_count();
        std::stop_source stop;
        auto beat = std::async(std::launch::async,
                               [&] { return send_heartbeat_to(server.origin(), "c", {}, stop.get_token()); });
        while (server.request_count() == before) std::this_thread::sleep_for(5ms);
        const auto stopping = std::chrono::steady_clock::now();
        stop.request_stop();
        // The 5 s wait only keeps a broken client from hanging the test; the real bound is the
        // one-second check below.
        ASSERT_EQ(beat.wait_for(5s), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
        auto result = beat.get();
        ASSERT_FALSE(result);
        if (response == &silent) {
            EXPECT_EQ(result.error(), "Could not reach update server: error sending request for url (" + url() + ")");
        }
    }
}

// A server that sends the heartbeat back to itself, slowly: the limit is
// the whole heartbeat's, whatever number of hops it takes.
TEST_F(HeartbeatTest, ARedirectLoopEndsWithinTheTotalLimit) {
    ScriptedResponse loop = ScriptedResponse::redirect(307, PATH);
    // Each hop answers after 600 ms and the whole heartbeat has 1500 ms. Requests start at about
    // 0, 600 and 1200 ms, so at most three reach the server, and the time-out falls near 1500 ms.
    loop.head_delay = 600ms;
    server.on("POST", PATH, loop);
    const auto started = std::chrono::steady_clock::now();
    auto result = send_heartbeat_to(server.origin(), "c", {1s, 1500ms, MAX_HEARTBEAT_BODY});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not reach update server: error sending request for url (" + url() + ")");
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 3s);
    EXPECT_LE(server.request_count(), 3u);
}

TEST_F(HeartbeatTest, AnErrorAnswersTextIsQuotedShort) {
    // The x's fill the limit but one byte. The two-byte letter would take the text one byte over,
    // so it is dropped whole, never split, and the marker follows the x's.
    const std::string long_text = std::string(MAX_QUOTED_ERROR_TEXT - 1, 'x') + "\xC3\xA9" + std::string(4096, 'y');
    server.on("POST", PATH, answer(503, long_text, "text/plain"));
    auto result = beat();
    ASSERT_FALSE(result);
    // Cut before the character that would cross the limit.
    EXPECT_EQ(result.error(), "Update server returned 503 Service Unavailable: " +
                                  std::string(MAX_QUOTED_ERROR_TEXT - 1, 'x') + "\xE2\x80\xA6");
}

TEST_F(HeartbeatTest, RedirectsAreFollowedOnlyWithinTheServersOrigin) {
    LoopbackServer elsewhere;
    elsewhere.on("POST", PATH, answer(200, "{\"there\":true}"));
    elsewhere.on("GET", PATH, answer(200, "{\"there\":true}"));
    server.on("POST", "/moved", answer(200, "{\"here\":true}"));
    server.on("GET", "/moved", answer(200, "{\"here\":true}"));

    // Within the origin: a 307 repeats the post, a 303 fetches the answer.
    server.on("POST", PATH, ScriptedResponse::redirect(307, "/moved"));
    // A 307 sends the post again to the new path with the same body.
    auto kept = beat("id-307");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, nlohmann::json({{"here", true}}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, requests[0].body);

    // A 303, here given as a full URL on the same origin, turns the next request into a GET
    // without a body.
    server.on("POST", PATH, ScriptedResponse::redirect(303, server.url("/moved")));
    auto seen = beat();
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(server.requests().back().method, "GET");
    EXPECT_EQ(server.requests().back().body, "");

    // Elsewhere (another port is another origin): nothing is sent there.
    for (int status : {301, 302, 303, 307, 308}) {
        server.on("POST", PATH, ScriptedResponse::redirect(status, elsewhere.url(PATH)));
        auto refused = beat();
        ASSERT_FALSE(refused) << status;
        EXPECT_EQ(refused.error(), "Could not reach update server: error following redirect for url (" + url() + ")");
    }
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

}  // namespace
}  // namespace orvelle::update
