// Status reports to the server and progress events to the page.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include "../support/loopback_server.h"
#include "platform/fake/fake_app.h"
#include "update/client/status_report.h"
#include "update/client/status_report_queue.h"

namespace orvelle::update {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::ScriptedResponse;

// Each test gets its own loopback server. keep_loopback_off_proxies runs once for the whole suite,
// before any test.
class StatusReportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::keep_loopback_off_proxies(); }
    LoopbackServer server;
};

// Keys come out sorted (clientId, message, phase, progress, version) with no spaces, and progress
// is an unquoted number. The second case shows the body neither clamps progress (150 stays 150)
// nor drops empty strings, and that a newline and quotes are escaped as \n and \".
TEST_F(StatusReportTest, BodyIsCompactInKeyOrderWithBareProgress) {
    EXPECT_EQ(status_report_body("id", "2.0.0", "downloading", 5, "Downloading update\xE2\x80\xA6 5%"),
              "{\"clientId\":\"id\",\"message\":\"Downloading update\xE2\x80\xA6 5%\",\"phase\":\"downloading\","
              "\"progress\":5,\"version\":\"2.0.0\"}");
    EXPECT_EQ(status_report_body("", "", "", 150, "line\nbreak \"q\""),
              R"({"clientId":"","message":"line\nbreak \"q\"","phase":"","progress":150,"version":""})");
}

TEST_F(StatusReportTest, OriginLosesEveryTrailingSlashAndKeepsItsPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://h:8787", "http://h:8787/api/client/update-status"},
        {"http://h:8787/", "http://h:8787/api/client/update-status"},
        {"http://h:8787///", "http://h:8787/api/client/update-status"},
        {"http://h:8787/base/", "http://h:8787/base/api/client/update-status"},
        {"", "/api/client/update-status"},
    };
    for (const auto& [origin, url] : cases) EXPECT_EQ(status_report_url(origin), url);
}

// Each call below gets a 500 from the server. The three calls with an empty clientId, an empty
// version or an empty origin must send nothing, so only the fourth may show up.
TEST_F(StatusReportTest, BlockingReportPostsOnceAndSkipsEmptyIdentities) {
    server.on("POST", "/base/api/client/update-status", ScriptedResponse::with_status(500));
    post_status_report_blocking(server.url("/base//"), "", "1", "p", 1, "m");
    post_status_report_blocking(server.url("/base"), "c", "", "p", 1, "m");
    post_status_report_blocking("", "c", "1", "p", 1, "m");
    // The one that counts; an empty phase and message do not stop it, and
    // the server's 500 changes nothing.
    post_status_report_blocking(server.url("/base//"), "c", "1", "", 98, "");
    // The single recorded target also shows that "/base//" lost both slashes before the path was
    // appended.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/base/api/client/update-status");
    EXPECT_EQ(requests[0].body, R"({"clientId":"c","message":"","phase":"","progress":98,"version":"1"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

// The two servers listen on different ports, so a 307 to the other one leaves the origin. Neither
// entry point follows it: the first server sees both posts and the other sees none.
TEST_F(StatusReportTest, RedirectsAreFollowedOnlyWithinTheServersOrigin) {
    LoopbackServer elsewhere;
    elsewhere.on("POST", "/api/client/update-status", ScriptedResponse::with_status(204));
    server.on("POST", "/api/client/update-status",
              ScriptedResponse::redirect(307, elsewhere.url("/api/client/update-status")));
    post_status_report_blocking(server.origin(), "c", "1", "p", 1, "m");
    post_status_report(server.origin(), status_report_body("c", "1", "p", 2, "m"));
    EXPECT_EQ(elsewhere.request_count(), 0u);
    EXPECT_EQ(server.request_count(), 2u);

    // A 308 to a relative path stays on the same server and is followed. The fourth request (index
    // 3) goes to /v2/status and carries the same body as the third, so the POST body is sent again
    // rather than dropped.
    server.on("POST", "/api/client/update-status", ScriptedResponse::redirect(308, "/v2/status"));
    server.on("POST", "/v2/status", ScriptedResponse::with_status(204));
    post_status_report_blocking(server.origin(), "c", "1", "p", 3, "m");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].target, "/v2/status");
    EXPECT_EQ(requests[3].body, requests[2].body);
}

// A refused connection must end the call well inside 2s, so the failure cannot stall a caller.
TEST_F(StatusReportTest, AnUnreachableServerReturnsAtOnce) {
    test::RefusingPort refusing;
    const auto started = std::chrono::steady_clock::now();
    post_status_report_blocking(refusing.url(""), "c", "1", "failed", 1, "m");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// The headers arrive at once but the body is held back 5s. Returning in under 2s shows the call
// ends once the status is in and never reads the body.
TEST_F(StatusReportTest, TheAnswersBodyIsNotWaitedFor) {
    ScriptedResponse slow_body = ScriptedResponse::with_status(200);
    slow_body.body = "ignored";
    slow_body.body_delay = 5s;
    server.on("POST", "/api/client/update-status", slow_body);
    const auto started = std::chrono::steady_clock::now();
    post_status_report_blocking(server.origin(), "c", "1", "completed", 100, "m");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(server.request_count(), 1u);
}

// The server holds its headers back 30s, so only the stop token can end the post promptly. It must
// end within 1s of the request.
TEST_F(StatusReportTest, AStopRequestEndsABlockingReportPromptly) {
    ScriptedResponse silent = ScriptedResponse::with_status(200);
    silent.head_delay = 30s;
    server.on("POST", "/api/client/update-status", silent);
    std::stop_source stop;
    auto report = std::async(std::launch::async, [&] {
        post_status_report_blocking(server.origin(), "c", "1", "failed", 1, "m", stop.get_token());
    });
    while (server.request_count() == 0) std::this_thread::sleep_for(5ms);
    const auto stopping = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(report.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
}

// The fake app gets one window with one webview labelled "shell". A page call from that webview
// registers a listener for "update-progress", and emit_update_progress must then deliver each
// event to "shell" as JSON data. The payload holds only message, phase and progress. A message
// with an invalid byte is still delivered, with that byte replaced as the last expectation shows.
TEST_F(StatusReportTest, ProgressEventsReachListeningPagesAsData) {
    platform::fake::FakeApp app;
    app.become_ui_thread();
    ASSERT_TRUE(app.create_window({"main", "Orvelle", 1280, 800, 800, 520, false, {22, 25, 32, 255}}));
    platform::WebViewSpec shell;
    shell.label = "shell";
    ASSERT_TRUE(app.add_webview("main", shell, 0, 0, 1280, 800));
    platform::Invocation listen;
    listen.caller = {"main", "shell", "orvelle://localhost/index.html"};
    listen.command = "plugin:event|listen";
    listen.args = {{"event", "update-progress"}, {"handler", 3}};
    // The listen call's answer is thrown away. What matters is that the registration lets the
    // later events reach "shell".
    listen.responder = platform::Responder(&app, [](bool, const nlohmann::json&) {});
    app.handle_page_call(std::move(listen));

    emit_update_progress(app, "downloading", 42, "Downloading update\xE2\x80\xA6 42%");
    emit_update_progress(app, "installing", 85, "bad \xFF text");
    ASSERT_EQ(app.sent_events.size(), 2u);
    EXPECT_EQ(app.sent_events[0].first, "shell");
    EXPECT_EQ(app.sent_events[0].second.dump(),
              "{\"message\":\"Downloading update\xE2\x80\xA6 42%\",\"phase\":\"downloading\",\"progress\":42}");
    EXPECT_EQ(app.sent_events[1].second["message"], "bad \xEF\xBF\xBD text");
}

}  // namespace
}  // namespace orvelle::update

namespace orvelle::update {
namespace {

// Phases and versions of queued reports as "phase@version", for tables.
std::vector<std::string> runs_of(const std::deque<QueuedReport>& waiting) {
    // Each entry also ends in ":progress", so merged rows can be told apart by which percentage
    // survived.
    std::vector<std::string> seen;
    seen.reserve(waiting.size());
    for (const auto& report : waiting)
        seen.push_back(report.phase + "@" + report.version + ":" + std::to_string(report.progress));
    return seen;
}

// queue_report adds a report to the waiting deque with a limit of 3. A new report with the flag
// set replaces the last waiting one only when that one has the flag too and the same phase and
// version. Once the deque would exceed the limit, each run of adjacent reports with the same phase
// and version shrinks to its newest. For example, d5,d10,d15 plus d20 makes four, so the run
// becomes d20 alone. Runs of length one, such as alternating phases, survive.
TEST(StatusReportQueueRule, PiledUpReportsKeepEveryChangeOfPhase) {
    struct Case {
        std::string name;
        std::vector<QueuedReport> waiting;
        QueuedReport added;
        std::vector<std::string> expected;
    };
    // d builds a downloading report with the flag false, which the rows call a notice. p sets the
    // flag, which the rows call a percentage. Both default to version "2".
    auto d = [](std::uint8_t progress, std::string version = "2") {
        return QueuedReport{std::move(version), "downloading", progress, "m", false, 0};
    };
    auto p = [](std::uint8_t progress, std::string version = "2") {
        return QueuedReport{std::move(version), "downloading", progress, "m", true, 0};
    };
    auto failed = [](std::uint8_t progress) { return QueuedReport{"2", "failed", progress, "m", false, 0}; };
    const Case cases[] = {
        {"a percentage takes a waiting one's place", {d(0), p(5)}, p(10), {"downloading@2:0", "downloading@2:10"}},
        {"but not a notice's", {p(5), d(7)}, p(10), {"downloading@2:5", "downloading@2:7", "downloading@2:10"}},
        {"nor one of another version", {p(5, "1")}, p(10), {"downloading@1:5", "downloading@2:10"}},
        {"and a notice never takes a percentage's", {p(5)}, d(7), {"downloading@2:5", "downloading@2:7"}},
        {"under the limit nothing merges",
         {d(5), d(10)},
         d(15),
         {"downloading@2:5", "downloading@2:10", "downloading@2:15"}},
        {"over it, a run keeps its newest", {d(5), d(10), d(15)}, d(20), {"downloading@2:20"}},
        {"the final report is never merged away",
         {d(5), d(10), d(15)},
         failed(15),
         {"downloading@2:15", "failed@2:15"}},
        {"alternating phases all stay",
         {d(5), failed(5), d(10)},
         failed(10),
         {"downloading@2:5", "failed@2:5", "downloading@2:10", "failed@2:10"}},
        {"another version is another run",
         {d(5, "1"), d(10, "1"), d(5, "2")},
         d(10, "2"),
         {"downloading@1:10", "downloading@2:10"}},
    };
    for (const Case& c : cases) {
        std::deque<QueuedReport> waiting(c.waiting.begin(), c.waiting.end());
        // With the limit at 3, merging of runs starts only when adding would leave four or more
        // entries.
        queue_report(waiting, c.added, 3);
        EXPECT_EQ(runs_of(waiting), c.expected) << c.name;
    }
}

// With the background lane full, the task that would post a client's reports
// cannot start: a caller waiting for its own report posts it itself.
TEST(StatusReportQueueWaits, AWaiterNeverWaitsOnATaskThatHasNotStarted) {
    // The single background worker is taken at once by a task that blocks until it is released or
    // stopped. A queue task that needs that lane therefore cannot start, and the waiter on another
    // thread must post both reports itself, in order, within 5s.
    Runtime runtime(2);  // one background worker
    std::mutex mutex;
    std::condition_variable_any released;
    bool release = false;
    ASSERT_TRUE(runtime.spawn(
        [&](const std::stop_token& stop) {
            std::unique_lock lock(mutex);
            // Waiting with the stop token means runtime.stop() can also end this task if release
            // never comes.
            released.wait(lock, stop, [&] { return release; });
        },
        Lane::background));
    std::vector<std::string> posted;
    auto queue = std::make_shared<StatusReportQueue>([&](const std::string& body, const std::stop_token&) {
        std::lock_guard lock(mutex);
        posted.push_back(body);
    });
    // The ids only need to grow. wait_posted is given the second id, so it must see both reports
    // posted.
    const std::uint64_t first = queue->add(runtime, "c", {"2", "downloading", 5, "a", true, 0});
    const std::uint64_t second = queue->add(runtime, "c", {"2", "failed", 5, "b", false, 0});
    EXPECT_LT(first, second);

    // Empty braces give a stop token that never fires, so only the 5s bound on the future guards
    // against a hang.
    auto waited = std::async(std::launch::async, [&] { queue->wait_posted(runtime, "c", second, {}); });
    ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(posted, (std::vector<std::string>{status_report_body("c", "2", "downloading", 5, "a"),
                                                    status_report_body("c", "2", "failed", 5, "b")}));
        // release is set under the same mutex the blocked task waits with, so the notify after the
        // scope cannot be missed.
        release = true;
    }
    released.notify_all();
    runtime.stop();
}

// The last report before the application exits goes out ahead of the
// download's: what still waits is dropped, and a post that the server holds
// up is cut short instead of holding the new report back.
TEST(StatusReportQueueWaits, AReportAheadDropsWhatWaitsAndCutsThePostUnderWay) {
    Runtime runtime(4);
    std::mutex mutex;
    std::condition_variable_any changed;
    std::vector<std::string> posted;
    // The poster records each body and wakes the test. A download's body is then held until its
    // stop token fires, and "(cut short)" marks that the stop ended it.
    auto queue = std::make_shared<StatusReportQueue>([&](const std::string& body, const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        posted.push_back(body);
        changed.notify_all();
        // The server never answers a download's report.
        if (body.find("downloading") == std::string::npos) return;
        // The predicate is never true, so only a stop request through the token can end this wait.
        changed.wait(lock, stop, [] { return false; });
        posted.back() += " (cut short)";
    });
    queue->add(runtime, "c", {"2", "downloading", 0, "a", false, 0});
    {
        std::unique_lock lock(mutex);
        // The test waits until the first post is under way, so "b" and "n" queue behind it instead
        // of being posted first.
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !posted.empty(); }));
    }
    queue->add(runtime, "c", {"2", "downloading", 5, "b", true, 0});
    queue->add(runtime, "c", {"2", "downloading", 9, "n", false, 0});
    // post_ahead must drop "b" and "n", stop the hanging post of "a" through its token, and then
    // post the installing report. The expected list has exactly those two entries.
    auto ahead = std::async(std::launch::async, [&] {
        queue->post_ahead(runtime, "c", {"2", "installing", 85, "i", false, 0}, {});
    });
    ASSERT_EQ(ahead.wait_for(5s), std::future_status::ready);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(posted,
                  (std::vector<std::string>{status_report_body("c", "2", "downloading", 0, "a") + " (cut short)",
                                            status_report_body("c", "2", "installing", 85, "i")}));
    }
    runtime.stop();
}

}  // namespace
}  // namespace orvelle::update
