// Relaunching the application, the outcome report and the uninstall report.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "../support/loopback_server.h"
#include "update/install/outcome_reports.h"

namespace orvelle::update {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::LoopbackServer;
using test::ScriptedResponse;

// Each test gets a fresh private folder under /tmp, removed afterwards, and its own loopback
// server; proxies are turned off once for the suite so requests reach it.
class OutcomeReportsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::keep_loopback_off_proxies(); }
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created folder's path.
        char pattern[] = "/tmp/orvelle-outcome-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path m_root;
    LoopbackServer server;
};

TEST_F(OutcomeReportsTest, OutcomeDependsOnTheVersionWithoutLeadingLowerCaseVs) {
    const std::string mismatch =
        "Installer returned success, but relaunched version 1.0.3 does not match requested version ";
    // Any number of leading lowercase v's is ignored, but an uppercase V, surrounding spaces,
    // another version or an empty one fails, and the failure message appends the version exactly
    // as given.
    const std::pair<std::string, std::string> cases[] = {
        {"1.0.3", "completed"}, {"v1.0.3", "completed"}, {"vv1.0.3", "completed"}, {"V1.0.3", "failed"},
        {"1.0.3 ", "failed"},   {" v1.0.3", "failed"},   {"1.0.4", "failed"},      {"", "failed"},
    };
    for (const auto& [version, phase] : cases) {
        OutcomeReport report = outcome_report_for(version);
        EXPECT_EQ(report.phase, phase) << version;
        EXPECT_EQ(report.message,
                  phase == "completed" ? "Update completed and the requested version relaunched" : mismatch + version);
    }
}

TEST_F(OutcomeReportsTest, CompletedModeReportsTheVersionAsReceived) {
    server.on("POST", "/api/client/update-status", ScriptedResponse::with_status(200));
    // The origin works with or without a trailing slash, and the body carries the version as
    // received, "vv1.0.3" unchanged, with keys sorted and progress 100.
    report_update_completed_mode(server.origin() + "/", "id", "vv1.0.3");
    report_update_completed_mode(server.origin(), "id", "V1.0.3");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(
        requests[0].body,
        R"({"clientId":"id","message":"Update completed and the requested version relaunched","phase":"completed","progress":100,"version":"vv1.0.3"})");
    EXPECT_EQ(
        requests[1].body,
        R"({"clientId":"id","message":"Installer returned success, but relaunched version 1.0.3 does not match requested version V1.0.3","phase":"failed","progress":100,"version":"V1.0.3"})");
}

TEST_F(OutcomeReportsTest, UninstallReportOutcomes) {
    struct Case {
        int status;
        std::string expected;  // empty: success
    };
    // Statuses below 400, including 302, count as sent; 4xx and 5xx give text naming the status,
    // its reason phrase or "<unknown status code>", and the full URL.
    const Case cases[] = {
        {200, ""},
        {204, ""},
        {302, ""},
        {404, "HTTP status client error (404 Not Found) for url ({url})"},
        {500, "HTTP status server error (500 Internal Server Error) for url ({url})"},
        {599, "HTTP status server error (599 <unknown status code>) for url ({url})"},
    };
    for (const auto& c : cases) {
        ScriptedResponse response = ScriptedResponse::with_status(c.status);
        server.on("POST", "/api/client/uninstall", response);
        // Even with "//" appended to the origin, the expected error shows the request going to
        // /api/client/uninstall.
        auto sent = send_uninstall_report(server.origin() + "//", "abc-123");
        if (c.expected.empty()) {
            EXPECT_TRUE(sent) << c.status << ": " << sent.error();
            continue;
        }
        ASSERT_FALSE(sent) << c.status;
        std::string expected = c.expected;
        // "{url}" is 5 characters long, replaced by the server's full URL for the endpoint.
        expected.replace(expected.find("{url}"), 5, server.url("/api/client/uninstall"));
        EXPECT_EQ(sent.error(), expected);
    }
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].body, R"({"clientId":"abc-123"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST_F(OutcomeReportsTest, UninstallReportGivesUpAfterThreeSeconds) {
    ScriptedResponse silent = ScriptedResponse::with_status(200);
    // Headers are held back 10 s, but the report stops after about 3 s, so the elapsed time must
    // fall between 2.9 s and 5 s.
    silent.head_delay = 10s;
    server.on("POST", "/api/client/uninstall", silent);
    const auto started = std::chrono::steady_clock::now();
    auto sent = send_uninstall_report(server.origin(), "abc");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "error sending request for url (" + server.url("/api/client/uninstall") + ")");
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 5s);
}

// A server that sends the report back to itself, a second per hop: the
// three seconds are the whole report's, not each hop's.
TEST_F(OutcomeReportsTest, UninstallReportRedirectedInALoopEndsAfterThreeSeconds) {
    // Each hop redirects to itself after 1 s; with 3 s for the whole report, no more than 3
    // requests can arrive.
    ScriptedResponse loop = ScriptedResponse::redirect(307, "/api/client/uninstall");
    loop.head_delay = 1s;
    server.on("POST", "/api/client/uninstall", loop);
    const auto started = std::chrono::steady_clock::now();
    auto sent = send_uninstall_report(server.origin(), "abc");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "error sending request for url (" + server.url("/api/client/uninstall") + ")");
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 5s);
    EXPECT_LE(server.request_count(), 3u);
}

TEST_F(OutcomeReportsTest, RelaunchPassesFourArgumentsUnchanged) {
    // A stand-in program that writes its arguments, one per NUL, then
    // renames the file into place so the test sees it whole.
    const fs::path out = m_root / "args";
    // A space in the folder name checks that the path reaches the program without being split.
    const fs::path program = m_root / "dir with space" / "app";
    fs::create_directories(program.parent_path());
    // Writing to a temporary name and then moving it makes the file appear complete or not at all.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << out.string()
                           << ".tmp' && mv '" << out.string() << ".tmp' '" << out.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);

    // The program receives the mode flag first, then the empty origin, the text with a space and a
    // tab, and the one with quotes and backslashes. Their 22, 0, 5 and 11 characters, each
    // followed by a NUL, make the 42 bytes expected.
    relaunch(program, "", "a b\tc", "q\"u'o\\te \\\"", "--report-update-failed");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    std::ifstream in(out, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), std::string("--report-update-failed\0\0a b\tc\0q\"u'o\\te \\\"\0", 42));
    // A relaunch that starts sends no report.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(OutcomeReportsTest, ARelaunchThatCannotStartReportsAFailure) {
    server.on("POST", "/api/client/update-status", ScriptedResponse::with_status(200));
    // When the program cannot start, a failed phase at progress 98 is posted to the origin,
    // quoting the path and the system's error text, with the version passed in.
    relaunch(m_root / "missing", server.origin(), "id", "2.0.0", "--report-update-completed");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body,
              R"j({"clientId":"id","message":"Could not relaunch the application: )j" + (m_root / "missing").string() +
                  R"j(: No such file or directory (os error 2)","phase":"failed","progress":98,"version":"2.0.0"})j");
}

}  // namespace
}  // namespace orvelle::update
