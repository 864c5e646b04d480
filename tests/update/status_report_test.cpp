// Status reports to the server and progress events to the page.

#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <thread>

#include "../support/loopback_server.h"
#include "platform/fake/fake_app.h"
#include "update/client/status_report.h"

namespace orvelle::update {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::ScriptedResponse;

class StatusReportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::keep_loopback_off_proxies(); }
    LoopbackServer server;
};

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

TEST_F(StatusReportTest, BlockingReportPostsOnceAndSkipsEmptyIdentities) {
    server.on("POST", "/base/api/client/update-status", ScriptedResponse::with_status(500));
    post_status_report_blocking(server.url("/base//"), "", "1", "p", 1, "m");
    post_status_report_blocking(server.url("/base"), "c", "", "p", 1, "m");
    post_status_report_blocking("", "c", "1", "p", 1, "m");
    // The one that counts; an empty phase and message do not stop it, and
    // the server's 500 changes nothing.
    post_status_report_blocking(server.url("/base//"), "c", "1", "", 98, "");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/base/api/client/update-status");
    EXPECT_EQ(requests[0].body, R"({"clientId":"c","message":"","phase":"","progress":98,"version":"1"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST_F(StatusReportTest, RedirectsAreFollowedOnlyWithinTheServersOrigin) {
    LoopbackServer elsewhere;
    elsewhere.on("POST", "/api/client/update-status", ScriptedResponse::with_status(204));
    server.on("POST", "/api/client/update-status",
              ScriptedResponse::redirect(307, elsewhere.url("/api/client/update-status")));
    post_status_report_blocking(server.origin(), "c", "1", "p", 1, "m");
    post_status_report(server.origin(), status_report_body("c", "1", "p", 2, "m"));
    EXPECT_EQ(elsewhere.request_count(), 0u);
    EXPECT_EQ(server.request_count(), 2u);

    server.on("POST", "/api/client/update-status", ScriptedResponse::redirect(308, "/v2/status"));
    server.on("POST", "/v2/status", ScriptedResponse::with_status(204));
    post_status_report_blocking(server.origin(), "c", "1", "p", 3, "m");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].target, "/v2/status");
    EXPECT_EQ(requests[3].body, requests[2].body);
}

TEST_F(StatusReportTest, AnUnreachableServerReturnsAtOnce) {
    test::RefusingPort refusing;
    const auto started = std::chrono::steady_clock::now();
    post_status_report_blocking(refusing.url(""), "c", "1", "failed", 1, "m");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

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
