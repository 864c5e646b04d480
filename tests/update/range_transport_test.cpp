/*
 * Tests the ranged download of an update against a loopback server whose answer to each request is
 * scripted by the test. Each test registers a handler, runs the fixture's download helper, then
 * checks the written file, the Range headers the server saw, the progress messages, the retry
 * pauses and the exact error text. The fixture's pause hook records each pause length and returns
 * true without waiting, so retry schedules are checked as numbers and the tests run fast. The
 * payload is a pattern fixed by absolute offset, so any served range can be rebuilt and compared
 * with the file.
 */
#include "update/install/range_transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "tests/support/loopback_server.h"

namespace orvelle::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopbackServer;
using test::RecordedRequest;
using test::ScriptedResponse;

// The byte at offset i is (i * 7 + 3) % 251. Content therefore depends only on the offset, not on
// which request carried it. For example, offset 0 gives 3 and offset 36 gives 255 % 251 = 4.
std::string update_bytes(std::uint64_t first, std::uint64_t count) {
    std::string bytes;
    bytes.reserve(count);
    for (std::uint64_t i = first; i < first + count; ++i) bytes.push_back(static_cast<char>((i * 7 + 3) % 251));
    return bytes;
}

std::pair<std::uint64_t, std::uint64_t> requested_range(const RecordedRequest& request) {
    std::smatch match;
    std::string value = request.header("Range").value_or("");
    // A missing or differently shaped Range header yields {0, 0}. That pair also shows up in
    // ranges(), and partial() then serves just byte 0.
    if (!std::regex_match(value, match, std::regex("bytes=(\\d+)-(\\d+)"))) return {0, 0};
    return {std::stoull(match[1]), std::stoull(match[2])};
}

// The range-enabled answer: 206, the exact Content-Range and the bytes.
ScriptedResponse partial(const RecordedRequest& request, std::uint64_t size) {
    auto [first, last] = requested_range(request);
    ScriptedResponse answer = ScriptedResponse::with_status(206);
    answer.headers = {
        {"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size)}};
    // Range ends are inclusive, so bytes=0-524287 gives a 524288-byte body and the header "bytes
    // 0-524287/size".
    answer.body = update_bytes(first, last - first + 1);
    return answer;
}

class RangeTransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::keep_loopback_off_proxies(); }
    void SetUp() override {
        // The folder name carries the process id so that parallel test processes never share it.
        // It is cleared first so that files left by a killed run cannot affect this one.
        m_dir = fs::temp_directory_path() / ("orvelle-range-test-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = (m_dir / "update.exe").string();
        // Only the message text of progress events is kept; the tests look for the phrase
        // "Connection interrupted".
        hooks.progress = [this](std::uint8_t, const std::string& m) { events.push_back(m); };
        hooks.report = [](std::uint8_t, const std::string&) {};
        hooks.pause = [this](std::chrono::milliseconds d) {
            pauses.push_back(d.count());
            return true;
        };
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A fresh client and transport are built on every call. The server's origin is passed as the
    // configured origin, which is what lets the redirect test reach localhost but not other
    // addresses. download_update shares the fixture's stop token with the transport.
    Result<std::uint64_t> download(std::uint64_t size, net::ClientOptions options = download_client_options(),
                                   std::string_view path = "/u.exe") {
        auto client = net::HttpClient::create(options);
        EXPECT_TRUE(client);
        HttpRangeTransport transport(*client, *net::parse_url(m_server.url(path)), *net::parse_url(m_server.origin()),
                                     m_stop.get_token());
        return download_update(transport, m_path, size, hooks, m_stop.get_token());
    }
    std::string file() const {
        std::ifstream in(m_path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges() const {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
        for (const auto& request : m_server.requests()) seen.push_back(requested_range(request));
        return seen;
    }

    LoopbackServer m_server;
    std::stop_source m_stop;
    DownloadHooks hooks;
    std::vector<std::string> events;
    std::vector<long> pauses;
    fs::path m_dir;
    std::string m_path;
};

TEST_F(RangeTransportTest, ExactRangesMakeTheWholeFile) {
    const std::uint64_t size = 1'300'000;
    m_server.on("GET", "/u.exe", [&](const RecordedRequest& r) { return partial(r, size); });
    auto result = download(size);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(file(), update_bytes(0, size));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected{
        {0, 524'287}, {524'288, 1'048'575}, {1'048'576, 1'299'999}};
    EXPECT_EQ(ranges(), expected);
    auto request = m_server.requests().front();
    EXPECT_EQ(request.header("Accept"), "*/*");
    EXPECT_FALSE(request.header("Accept-Encoding"));
}

TEST_F(RangeTransportTest, CutBodiesResumeWhereTheyBroke) {
    const std::uint64_t size = 1'000'000;
    std::atomic<int> served{0};
    m_server.on("GET", "/u.exe", [&](const RecordedRequest& r) {
        ScriptedResponse answer = partial(r, size);
        if (++served <= 2) {  // announce the whole range, send a third of it, hang up
            // The head announces the full range length, but only a third of the body is sent
            // before the connection ends. The client sees a cut body, not a short but complete
            // one.
            answer.declared_length = answer.body.size();
            answer.body.resize(answer.body.size() / 3);
        }
        return answer;
    });
    auto result = download(size);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(file(), update_bytes(0, size));
    // Resuming after a cut body happens at once, with no pause.
    EXPECT_TRUE(pauses.empty());
    auto seen = ranges();
    ASSERT_EQ(seen.size(), 4u);
    // 524,288 / 3 = 174,762 bytes arrive first, so the second request resumes there. Its
    // 349,526-byte range is cut at 116,508 bytes, so the third request starts at 291,270 and
    // completes. The fourth fetches 524,288 to 999,999.
    EXPECT_EQ(seen[1].first, 174'762u);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.starts_with("Connection interrupted"); }),
              2);
}

TEST_F(RangeTransportTest, AnswersThatFailAtOnce) {
    struct Case {
        std::function<ScriptedResponse(const RecordedRequest&)> answer;
        std::string message;
    };
    const std::uint64_t size = 1'048'576;
    const Case cases[] = {
        {[&](const RecordedRequest&) {
             ScriptedResponse whole = ScriptedResponse::with_status(200);
             whole.body = update_bytes(0, size);
             return whole;
         },
         "The update server or its proxy ignored the byte-range request. Deploy the range-enabled server before "
         "retrying."},
        {[&](const RecordedRequest& r) {
             ScriptedResponse answer = partial(r, size);
             // A Content-Range whose total is "*" is rejected just like one that is wrong.
             answer.headers = {{"Content-Range", "bytes 0-524287/*"}};
             return answer;
         },
         "Update server returned Content-Range 'bytes 0-524287/*', expected 'bytes 0-524287/1048576'."},
        {[&](const RecordedRequest& r) {
             ScriptedResponse answer = partial(r, size);
             answer.headers.clear();
             return answer;
         },
         "Update server returned Content-Range '', expected 'bytes 0-524287/1048576'."},
        {[&](const RecordedRequest& r) {
             ScriptedResponse answer = partial(r, size);
             // Five bytes beyond the requested range must fail the download, not be written.
             answer.body += "extra";
             return answer;
         },
         "Update server sent more than the requested 524288-byte range."},
        {[&](const RecordedRequest&) { return ScriptedResponse::with_status(416); },
         "Update range 0-524287 returned unexpected HTTP 416 Range Not Satisfiable."},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty target, so every failure happens on the first range at
        // byte 0. pauses is not cleared here because none of these cases may pause at all.
        fs::remove(m_path);
        m_server.on("GET", "/u.exe", c.answer);
        auto result = download(size);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message);
        EXPECT_TRUE(pauses.empty());
    }
}

TEST_F(RangeTransportTest, RetriesEndWithTheLastFailure) {
    const std::uint64_t size = 2000;
    struct Case {
        std::function<ScriptedResponse(const RecordedRequest&)> answer;
        std::string message;
    };
    const Case cases[] = {
        {[](const RecordedRequest&) { return ScriptedResponse::with_status(503); },
         "Update download could not continue at byte 0: server returned HTTP 503 Service Unavailable"},
        {[&](const RecordedRequest& r) {  // the head, then the connection ends
             ScriptedResponse answer = partial(r, size);
             // Only the head arrives: the body is announced but the connection closes before any
             // of it is sent.
             answer.declared_length = answer.body.size();
             answer.body.clear();
             return answer;
         },
         "Update download failed at byte 0: response interrupted after 0 of 2000 bytes: request or response body "
         "error for url (" +
             m_server.url("/u.exe") + ")"},
        {[&](const RecordedRequest& r) {
             ScriptedResponse answer = partial(r, size);
             // The declared length matches the empty body, so this is a complete 206 answer with
             // zero bytes, which differs from the cut body above.
             answer.body.clear();
             return answer;
         },
         "Update download failed at byte 0: server returned an empty byte range at 0"},
    };
    for (const Case& c : cases) {
        // Cleared per case so that each case must produce its own nine pauses before giving up
        // with its last error.
        pauses.clear();
        fs::remove(m_path);
        m_server.on("GET", "/u.exe", c.answer);
        auto result = download(size);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message);
        // Nine recorded pauses show each case was retried until the limit ran out, and the message
        // is that of the last attempt.
        EXPECT_EQ(pauses.size(), 9u);
    }
}

TEST_F(RangeTransportTest, ServerErrorStormThenSuccess) {
    const std::uint64_t size = 700'000;
    std::atomic<int> served{0};
    m_server.on("GET", "/u.exe", [&](const RecordedRequest& r) {
        // served is incremented before the status is computed, so the first four answers are 501
        // to 504 and the fifth succeeds.
        return ++served <= 4 ? ScriptedResponse::with_status(500 + served) : partial(r, size);
    });
    auto result = download(size);
    ASSERT_TRUE(result) << result.error();
    // The pause doubles after each server error, starting at 500 ms.
    EXPECT_EQ(pauses, (std::vector<long>{500, 1000, 2000, 4000}));
    EXPECT_EQ(file(), update_bytes(0, size));
}

TEST_F(RangeTransportTest, RefusedConnectionIsASendingFailure) {
    test::RefusingPort refusing;
    auto client = net::HttpClient::create(download_client_options());
    // No stop token is passed here, either to the transport or to download_update.
    HttpRangeTransport transport(*client, *net::parse_url(refusing.url("/u.exe")), *net::parse_url(m_server.origin()));
    auto result = download_update(transport, m_path, 10, hooks);
    ASSERT_FALSE(result);
    // A refused connection reads "could not continue", the same wording as a server error status.
    // A body that breaks after the head reads "failed" instead.
    EXPECT_EQ(result.error(),
              "Update download could not continue at byte 0: request failed: error sending request "
              "for url (" +
                  refusing.url("/u.exe") + ")");
}

TEST_F(RangeTransportTest, StalledBodyEndsAtTheReadTimeout) {
    const std::uint64_t size = 3000;
    std::atomic<int> served{0};
    m_server.on("GET", "/u.exe", [&](const RecordedRequest& r) {
        ScriptedResponse answer = partial(r, size);
        // Only the first answer stalls its body. The 1 s read timeout ends it, one 500 ms pause
        // follows, and the second request completes the file.
        if (++served == 1) answer.body_delay = 60s;
        return answer;
    });
    net::ClientOptions options = download_client_options();
    options.read_timeout = 1s;
    auto result = download(size, options);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(pauses, std::vector<long>{500});
    EXPECT_EQ(file(), update_bytes(0, size));
}

TEST_F(RangeTransportTest, RedirectsFollowOnlyWhereTheRuleAllows) {
    const std::uint64_t size = 100;
    std::string port = std::to_string(m_server.port());
    // localhost matches the configured origin closely enough to be followed; the three targets
    // below are refused.
    m_server.on("GET", "/u.exe", ScriptedResponse::redirect(302, "http://localhost:" + port + "/moved.exe"));
    m_server.on("GET", "/moved.exe", [&](const RecordedRequest& r) { return partial(r, size); });
    ASSERT_TRUE(download(size));
    EXPECT_EQ(file(), update_bytes(0, size));

    for (const std::string& target :
         {"http://127.0.0.2:" + port + "/x", std::string("ftp://127.0.0.1/x"), "http://[::2]:" + port + "/x"}) {
        fs::remove(m_path);
        pauses.clear();
        m_server.on("GET", "/u.exe", ScriptedResponse::redirect(307, target));
        const std::size_t requests_before = m_server.request_count();
        auto result = download(size);
        ASSERT_FALSE(result) << target;
        // The rule's refusal stands at once: no retry could change it.
        EXPECT_EQ(result.error(), "Remote update downloads require HTTPS or the exact configured server origin.");
        EXPECT_EQ(pauses, std::vector<long>{}) << target;
        // Exactly one new request shows the refused redirect was neither followed nor retried.
        EXPECT_EQ(m_server.request_count(), requests_before + 1) << target;
    }
}

// Redirects within the allowed addresses that never end: the server's own
// set-up, which no retry changes.
TEST_F(RangeTransportTest, ARedirectLoopFailsAtOnce) {
    m_server.on("GET", "/u.exe", ScriptedResponse::redirect(302, "/u.exe"));
    auto result = download(100);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Update download could not continue at byte 0: request failed: error following redirect for url (" +
                  m_server.url("/u.exe") + ")");
    EXPECT_EQ(pauses, std::vector<long>{});
    // The original request plus MAX_DOWNLOAD_REDIRECTS followed redirects, and no retry after
    // that.
    EXPECT_EQ(m_server.request_count(), MAX_DOWNLOAD_REDIRECTS + 1u);
}

TEST_F(RangeTransportTest, StopEndsAStalledAnswer) {
    ScriptedResponse stalled = ScriptedResponse::with_status(206);
    stalled.head_delay = 60s;
    m_server.on("GET", "/u.exe", stalled);
    std::thread stopper([&] {
        while (m_server.request_count() == 0) std::this_thread::yield();
        m_stop.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    auto result = download(100);
    stopper.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Update download was cancelled.");
    // Finishing well under the 60 s delay shows the stop interrupts the wait instead of running
    // out the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace orvelle::update
