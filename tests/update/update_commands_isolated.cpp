// The three update commands as the shell page calls them, through the
// dispatcher, against a scripted update server on the built-in origin.
// Runs in a network namespace of its own (the origin's port is fixed).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "../support/fake_app_fixture.h"
#include "../support/loopback_server.h"
#include "update/client/status_report.h"
#include "update/client/update_server.h"

namespace orvelle::update {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::RecordedRequest;
using test::ScriptedResponse;

// Reads the digits after the last ':' of UPDATE_SERVER_ORIGIN. The commands always use that
// built-in origin, so the fixture's server must listen on exactly that port. std::stoi throws if
// no number follows the colon.
std::uint16_t origin_port() {
    std::string_view origin = UPDATE_SERVER_ORIGIN;
    return static_cast<std::uint16_t>(std::stoi(std::string(origin.substr(origin.rfind(':') + 1))));
}

ScriptedResponse json_answer(const std::string& body, int status = 200) {
    ScriptedResponse response = ScriptedResponse::with_status(status);
    response.headers = {{"Content-Type", "application/json"}};
    response.body = body;
    return response;
}

// Each test gets a fresh temporary directory as LOCALAPPDATA, where the identity file is written,
// and a loopback server on the origin's port. Status reports get 204 unless a test registers
// another answer for that route.
class UpdateCommandsTest : public testing::FakeAppTest {
protected:
    static void SetUpTestSuite() { test::keep_loopback_off_proxies(); }

    void SetUp() override {
        FakeAppTest::SetUp();
        // mkdtemp fills in the XXXXXX in place, so on success pattern holds the created
        // directory's path.
        char pattern[] = "/tmp/orvelle-commands-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        ::setenv("LOCALAPPDATA", m_root.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): the test has no thread yet
        server.on("POST", "/api/client/update-status", ScriptedResponse::with_status(204));
    }
    // Removes the whole temporary tree, including any identity file a test wrote.
    void TearDown() override { fs::remove_all(m_root); }

    fs::path identity_file() const { return m_root / "Orvelle" / "client-id.txt"; }

    // Takes a copy of the server's recorded requests on each call and keeps those for one target,
    // so polling loops see new arrivals.
    std::vector<RecordedRequest> requests_to(const std::string& target) const {
        std::vector<RecordedRequest> found;
        for (auto& request : server.requests())
            if (request.target == target) found.push_back(request);
        return found;
    }

    // Status reports travel on their own after the command has answered.
    RecordedRequest wait_for_status_report() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            auto reports = requests_to("/api/client/update-status");
            if (!reports.empty()) return reports.front();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no status report arrived";
        return {};
    }

    fs::path m_root;
    // Declared after m_root and built on the origin's port before SetUp registers the default
    // status route.
    LoopbackServer server{origin_port()};
};

// Every malformed call must be rejected with the exact text before any heartbeat or identity
// write, which the two checks after the table confirm. The second row has both keys wrong but
// names clientId, so clientId is checked before appSessionId. An array argument reads as missing
// keys. Progress must be a JSON integer from 0 to 255: 5e1 is refused as floating point 50.0 even
// though it is whole, and strings, booleans and null are refused too.
TEST_F(UpdateCommandsTest, ArgumentErrorsStopBeforeAnyStep) {
    struct Case {
        std::string command;
        std::string args;  // JSON text, as the page wrote it
        std::string expected;
    };
    const std::string rs = "report_update_status";
    const std::string status_args = R"("clientId":"c","phase":"failed","message":"m")";
    // Builds report_update_status arguments that are valid apart from the progress text under
    // test.
    auto progress = [&](const std::string& value) { return "{" + status_args + ",\"progress\":" + value + "}"; };
    auto bad_progress = [&](const std::string& reason) {
        return "invalid args `progress` for command `report_update_status`: " + reason;
    };
    const Case cases[] = {
        {"report_update_client", R"({"clientId":"c"})",
         "invalid args `appSessionId` for command `report_update_client`: command report_update_client missing "
         "required key appSessionId"},
        {"report_update_client", R"({"clientId":5,"appSessionId":7})",
         "invalid args `clientId` for command `report_update_client`: invalid type: integer `5`, expected a string"},
        {"report_update_client", R"([1,2])",
         "invalid args `clientId` for command `report_update_client`: command report_update_client missing required "
         "key clientId"},
        {rs, progress("256"), bad_progress("invalid value: integer `256`, expected an integer from 0 to 255")},
        {rs, progress("-1"), bad_progress("invalid value: integer `-1`, expected an integer from 0 to 255")},
        {rs, progress("42.5"), bad_progress("invalid type: floating point `42.5`, expected an integer from 0 to 255")},
        {rs, progress("5e1"), bad_progress("invalid type: floating point `50.0`, expected an integer from 0 to 255")},
        {rs, progress("\"42\""), bad_progress("invalid type: string \"42\", expected an integer from 0 to 255")},
        {rs, progress("true"), bad_progress("invalid type: boolean `true`, expected an integer from 0 to 255")},
        {rs, progress("null"), bad_progress("invalid type: null, expected an integer from 0 to 255")},
        {rs, R"({"clientId":"c","progress":1,"message":"m"})",
         "invalid args `phase` for command `report_update_status`: command report_update_status missing required key "
         "phase"},
        {"install_assigned_update", "{}",
         "invalid args `clientId` for command `install_assigned_update`: command install_assigned_update missing "
         "required key clientId"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(testing::is_rejection(call(c.command, nlohmann::json::parse(c.args)), c.expected)) << c.args;
    }
    // This call carries a bytes payload instead of JSON arguments. It is rejected on the first key
    // even though the command would otherwise need it.
    auto bytes = wait(send("report_update_client", nullptr, true));
    EXPECT_TRUE(testing::is_rejection(
        bytes,
        "invalid args `clientId` for command `report_update_client`: command report_update_client expected a "
        "value for key clientId but the IPC call used a bytes payload"));
    EXPECT_EQ(server.request_count(), 0u) << "no heartbeat may be sent";
    EXPECT_FALSE(fs::exists(identity_file())) << "no identity may be written";
}

TEST_F(UpdateCommandsTest, ReportUpdateClientSavesSendsAndMarksTheAnswer) {
    server.on("POST", "/api/client/heartbeat", json_answer(R"({"updateAvailable":false})"));
    // The answer is the server's JSON with appSessionId added. The session stays local while the
    // identity goes both to the file and to the heartbeat.
    auto answer = call("report_update_client", {{"clientId", "client-1"}, {"appSessionId", "session-9"}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value.dump(), R"({"appSessionId":"session-9","updateAvailable":false})");

    std::ifstream file(identity_file());
    // Reads the file whole, so the comparison also shows that nothing, not even a newline, follows
    // the id.
    std::string saved((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(saved, "client-1");

    auto beats = requests_to("/api/client/heartbeat");
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0].method, "POST");
    EXPECT_EQ(beats[0].header("Content-Type"), "application/json");
    EXPECT_EQ(beats[0].header("Accept"), "*/*");
    auto body = nlohmann::json::parse(beats[0].body);
    EXPECT_EQ(body["clientId"], "client-1");
    EXPECT_EQ(body["version"], "1.0.3");
    EXPECT_EQ(beats[0].body.find("session-9"), std::string::npos) << "the session never goes to the server";
}

// appSessionId is put into object answers, replacing one the server sent ("old" becomes "s").
// Arrays, null, strings and numbers come back as the server sent them. The expected text shows
// keys sorted at every depth and the spaces around 7 gone, so the answer is parsed and dumped
// again.
TEST_F(UpdateCommandsTest, SessionIdentifierJoinsObjectAnswersOnly) {
    struct Case {
        std::string server_body;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"appSessionId":"old","z":1,"a":{"y":2,"b":3}})", R"({"a":{"b":3,"y":2},"appSessionId":"s","z":1})"},
        {R"({"updateAvailable":true,"update":{"version":"2.0.0"},"updateStatus":null})",
         R"({"appSessionId":"s","update":{"version":"2.0.0"},"updateAvailable":true,"updateStatus":null})"},
        {"[]", "[]"},
        {"null", "null"},
        {"\"text\"", "\"text\""},
        {"  7 ", "7"},
    };
    for (const auto& c : cases) {
        server.on("POST", "/api/client/heartbeat", json_answer(c.server_body));
        auto answer = call("report_update_client", {{"clientId", "c"}, {"appSessionId", "s"}});
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        EXPECT_EQ(answer.value.dump(), c.expected);
    }
}

// A heartbeat HTTP error is passed on as "Update server returned <status> <reason>: <body>". The
// identity is written before the heartbeat, so it remains.
TEST_F(UpdateCommandsTest, ReportUpdateClientPassesFailuresOnUnchanged) {
    server.on("POST", "/api/client/heartbeat", json_answer("not found", 404));
    EXPECT_TRUE(testing::is_rejection(call("report_update_client", {{"clientId", "c"}, {"appSessionId", "s"}}),
                                      "Update server returned 404 Not Found: not found"));
    EXPECT_TRUE(fs::exists(identity_file())) << "the identity stays written";

    // LOCALAPPDATA now points at a regular file, so creating the identity directory under it
    // fails. The operating system's error text is passed on, and no heartbeat follows.
    std::ofstream(m_root / "file") << "x";
    ::setenv("LOCALAPPDATA", (m_root / "file").c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no thread runs yet
    const auto before = server.request_count();
    EXPECT_TRUE(testing::is_rejection(call("report_update_client", {{"clientId", "c"}, {"appSessionId", "s"}}),
                                      (m_root / "file" / "Orvelle").string() + ": Not a directory (os error 20)"));
    EXPECT_EQ(server.request_count(), before) << "no heartbeat after the identity failed";
}

// Empty ids are neither rejected nor replaced: the heartbeat carries the empty clientId as given.
TEST_F(UpdateCommandsTest, EmptyClientIdentityIsAccepted) {
    server.on("POST", "/api/client/heartbeat", json_answer("{}"));
    auto answer = call("report_update_client", {{"clientId", ""}, {"appSessionId", ""}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(nlohmann::json::parse(requests_to("/api/client/heartbeat").at(0).body)["clientId"], "");
}

// report_update_status first sends a heartbeat to learn the version. It takes update.version if
// that is a string, otherwise updateStatus.version if that is a string, and otherwise rejects. An
// empty string counts as a version. Numbers, a string update, or a non-object answer give the
// rejection. On success the command answers null and the report goes out.
TEST_F(UpdateCommandsTest, ReportUpdateStatusVersionSources) {
    struct Case {
        std::string answer;
        std::optional<std::string> version;  // nullopt: no version available
    };
    const Case cases[] = {
        {R"({"update":{"version":"2.0.0"},"updateStatus":{"version":"1.9.0"}})", "2.0.0"},
        {R"({"update":{"version":5},"updateStatus":{"version":"1.9.0"}})", "1.9.0"},
        {R"({"update":null,"updateStatus":{"version":"1.9.0"}})", "1.9.0"},
        {R"({"update":{"version":""}})", ""},
        {R"({"update":null})", std::nullopt},
        {R"({"update":{"version":2},"updateStatus":{"version":1}})", std::nullopt},
        {R"({"update":"2.0.0"})", std::nullopt},
        {R"([{"update":{"version":"2.0.0"}}])", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        server.on("POST", "/api/client/heartbeat", json_answer(c.answer));
        // The server keeps every request from earlier rows, so each row waits for one more report
        // than it started with.
        const auto reports_before = requests_to("/api/client/update-status").size();
        auto answer =
            call("report_update_status", {{"clientId", "c"}, {"phase", "failed"}, {"progress", 40}, {"message", "m"}});
        if (!c.version) {
            EXPECT_TRUE(testing::is_rejection(answer, "No assigned update version is available")) << c.answer;
            continue;
        }
        EXPECT_TRUE(testing::is_null_success(answer)) << c.answer;
        // Wait for this case's report.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (requests_to("/api/client/update-status").size() == reports_before &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto reports = requests_to("/api/client/update-status");
        ASSERT_GT(reports.size(), reports_before) << c.answer;
        EXPECT_EQ(nlohmann::json::parse(reports.back().body)["version"], *c.version) << c.answer;
    }
}

// The posted progress is capped at 100: 150 and 255 become 100, while 100, 99 and 0 pass
// unchanged. The message's newline arrives escaped as \n inside the compact body.
TEST_F(UpdateCommandsTest, ReportUpdateStatusCapsProgressAtOneHundred) {
    server.on("POST", "/api/client/heartbeat", json_answer(R"({"update":{"version":"2.0.0"}})"));
    for (int progress : {150, 100, 99, 0, 255}) {
        server.on("POST", "/api/client/update-status", ScriptedResponse::with_status(204));
        const auto before = requests_to("/api/client/update-status").size();
        auto answer = call("report_update_status", {{"clientId", "id-7"},
                                                    {"phase", "failed"},
                                                    {"progress", progress},
                                                    {"message", "Install failed \xE2\x80\xA6\n"}});
        ASSERT_TRUE(testing::is_null_success(answer));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (requests_to("/api/client/update-status").size() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto reports = requests_to("/api/client/update-status");
        ASSERT_GT(reports.size(), before);
        // For example, 150 is expected as 100 and 99 as 99.
        const int expected = progress > 100 ? 100 : progress;
        EXPECT_EQ(reports.back().body,
                  "{\"clientId\":\"id-7\",\"message\":\"Install failed \xE2\x80\xA6\\n\","
                  "\"phase\":\"failed\",\"progress\":" +
                      std::to_string(expected) + ",\"version\":\"2.0.0\"}");
        EXPECT_EQ(reports.back().header("Content-Type"), "application/json");
    }
}

// The page reports a failed install and checks again soon after: by the
// time the command answers, the server has had the report, and its failure
// still changes nothing for the page.
TEST_F(UpdateCommandsTest, ReportUpdateStatusAnswersOnceItsReportHasBeenPosted) {
    server.on("POST", "/api/client/heartbeat", json_answer(R"({"update":{"version":"2.0.0"}})"));
    ScriptedResponse failing = ScriptedResponse::with_status(500);
    // A 500 held back for one second: the command must wait for the post and still answer null.
    failing.head_delay = std::chrono::milliseconds(1000);
    server.on("POST", "/api/client/update-status", failing);
    const auto started = std::chrono::steady_clock::now();
    auto answer =
        call("report_update_status", {{"clientId", "c"}, {"phase", "failed"}, {"progress", 1}, {"message", ""}});
    EXPECT_TRUE(testing::is_null_success(answer));
    // The 950ms bound allows 50ms of timer slack below the one-second delay. Reaching it shows the
    // answer waited for the report's post.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(950));
    EXPECT_EQ(requests_to("/api/client/update-status").size(), 1u);
}

// Each answer takes a while; the reports of one client still arrive in the
// order they were made, each after the answer to the one before.
TEST_F(UpdateCommandsTest, OneClientsReportsArriveOneAfterAnother) {
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, std::string>> arrivals;
    // Each answer is held back 200ms, and the arrival time is recorded before that delay starts.
    server.on("POST", "/api/client/update-status", [&](const RecordedRequest& request) {
        {
            std::lock_guard lock(mutex);
            arrivals.emplace_back(Clock::now(), request.body);
        }
        ScriptedResponse answer = ScriptedResponse::with_status(204);
        answer.head_delay = std::chrono::milliseconds(200);
        return answer;
    });
    std::vector<std::string> made;
    for (int percent : {5, 10, 15, 20}) {
        const std::string message = "Downloading update\u2026 " + std::to_string(percent) + "%";
        // Five reports are spawned back to back, so only the queue keeps them in order and one at
        // a time.
        spawn_status_report(app, "c", "2.0.0", "downloading", static_cast<std::uint8_t>(percent), message);
        made.push_back(status_report_body("c", "2.0.0", "downloading", static_cast<std::uint8_t>(percent), message));
    }
    spawn_status_report(app, "c", "2.0.0", "failed", 20, "broken");
    made.push_back(status_report_body("c", "2.0.0", "failed", 20, "broken"));

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (requests_to("/api/client/update-status").size() < made.size() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(mutex);
    ASSERT_EQ(arrivals.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(arrivals[i].second, made[i]) << i;
        if (i > 0) {
            // A gap of at least 180ms (200 minus slack) shows each post waited for the previous
            // answer. Equal bodies in order show none was merged or reordered.
            EXPECT_GE(arrivals[i].first - arrivals[i - 1].first, std::chrono::milliseconds(180)) << i;
        }
    }
}

// A server that answers slowly while a download makes its reports: the
// progress that piles up is merged, every change of phase still goes out, in
// order, and the final "failed" is the last the server hears.
TEST_F(UpdateCommandsTest, ReportsThatPileUpKeepEveryPhaseAndEndWithTheLast) {
    // 32 reports are spawned (20 downloading, one installing, 10 downloading, one failed) while
    // each answer takes 300ms, so most wait in the queue.
    ScriptedResponse slow = ScriptedResponse::with_status(204);
    slow.head_delay = std::chrono::milliseconds(300);
    server.on("POST", "/api/client/update-status", slow);
    for (int percent = 1; percent <= 20; ++percent)
        spawn_status_report(app, "c", "2.0.0", "downloading", static_cast<std::uint8_t>(percent), "d");
    spawn_status_report(app, "c", "2.0.0", "installing", 85, "i");
    for (int percent = 21; percent <= 30; ++percent)
        spawn_status_report(app, "c", "2.0.0", "downloading", static_cast<std::uint8_t>(percent), "d");
    spawn_status_report(app, "c", "2.0.0", "failed", 30, "f");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto posted = [&] {
        std::vector<nlohmann::json> reports;
        for (const auto& request : requests_to("/api/client/update-status"))
            reports.push_back(nlohmann::json::parse(request.body));
        return reports;
    };
    // The loop waits until the last posted report is "failed". The pause after it then checks that
    // nothing arrives later.
    while ((posted().empty() || posted().back()["phase"] != "failed") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // nothing may follow the last one
    auto reports = posted();
    ASSERT_FALSE(reports.empty());
    // Fewer than the 32 reports made means some waiting progress was merged.
    EXPECT_LT(reports.size(), 32u) << "progress that piled up was merged";
    EXPECT_EQ(reports.back()["phase"], "failed");
    std::vector<std::string> phases;
    int last_progress = 0;
    for (const auto& report : reports) {
        if (phases.empty() || phases.back() != report["phase"]) phases.push_back(report["phase"]);
        // last_progress moves only on downloading reports. Installing at 85 and failed at 30 must
        // still be at least the last download's percentage, so merging never sends progress
        // backwards.
        EXPECT_GE(report["progress"].get<int>(), last_progress) << report.dump();
        if (report["phase"] == "downloading") last_progress = report["progress"].get<int>();
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "installing", "downloading", "failed"}));
    // The report just before "failed" must carry 30, the last download percentage, so a merged run
    // keeps its newest entry.
    EXPECT_EQ(reports.at(reports.size() - 2)["progress"], 30) << "the newest progress before the end is kept";
}

// Heartbeats that hang on a silent server fill only the update client's share
// of the workers: the chart commands still find one at once.
TEST_F(UpdateCommandsTest, ChartCommandsAnswerWhileHeartbeatsHang) {
    ScriptedResponse silent = json_answer("{}");
    // The server never answers a heartbeat within the test, so each one holds a worker for as long
    // as it runs.
    silent.head_delay = std::chrono::seconds(30);
    server.on("POST", "/api/client/heartbeat", silent);
    constexpr int HEARTBEATS = 24;
    std::vector<std::shared_ptr<std::optional<testing::Answer>>> beats;
    beats.reserve(HEARTBEATS);
    for (int i = 0; i < HEARTBEATS; ++i)
        beats.push_back(send("report_update_client", {{"clientId", "c"}, {"appSessionId", "s"}}));
    // As many as may run at once have reached the server; the rest wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop waits until at least DEFAULT_WORKERS / 2 heartbeats are in flight before it probes.
    while (server.request_count() < Runtime::DEFAULT_WORKERS / 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(server.request_count(), Runtime::DEFAULT_WORKERS / 2);

    const auto started = std::chrono::steady_clock::now();
    // The chart commands must answer within 2s while the heartbeats hang. Both are expected to
    // fail here, and only the speed of the answer is measured.
    auto probe = call("chart_variant_exists", {{"url", "https://elsewhere.example/chart"}});
    auto opened = call("open_chart", {{"label", "chart-1"},
                                      {"url", "https://elsewhere.example/chart"},
                                      {"theme", "dark"},
                                      {"x", 48},
                                      {"y", 32},
                                      {"width", 100},
                                      {"height", 100}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_FALSE(probe.ok) << probe.value.dump();
    EXPECT_FALSE(opened.ok) << opened.value.dump();
    // None of the 24 heartbeats may have answered, so the chart commands ran beside them rather
    // than after them.
    for (const auto& beat : beats) EXPECT_FALSE(beat->has_value()) << "the heartbeats still hang";
}

TEST_F(UpdateCommandsTest, ReportUpdateStatusPassesHeartbeatFailuresOn) {
    // A 500 with an empty body gives a rejection ending in ": ", and no status report is posted
    // without a version.
    server.on("POST", "/api/client/heartbeat", json_answer("", 500));
    EXPECT_TRUE(testing::is_rejection(
        call("report_update_status", {{"clientId", "c"}, {"phase", "p"}, {"progress", 1}, {"message", "m"}}),
        "Update server returned 500 Internal Server Error: "));
    EXPECT_TRUE(requests_to("/api/client/update-status").empty());
}

// The application is closing: a report still waiting for the server must
// not hold the runtime's workers, which the exit joins.
TEST_F(UpdateCommandsTest, AReportInFlightEndsWhenTheRuntimeStops) {
    server.on("POST", "/api/client/heartbeat", json_answer(R"({"update":{"version":"2.0.0"}})"));
    ScriptedResponse silent = ScriptedResponse::with_status(204);
    silent.head_delay = std::chrono::seconds(30);
    server.on("POST", "/api/client/update-status", silent);
    // The spawned report queues first and the command's report queues behind it for the same
    // client. The server holds every status answer for 30s.
    spawn_status_report(app, "c", "2.0.0", "downloading", 5, "queued first");
    (void)send("report_update_status", {{"clientId", "c"}, {"phase", "failed"}, {"progress", 1}, {"message", "m"}});
    wait_for_status_report();
    const auto stopping = std::chrono::steady_clock::now();
    // Stopping the runtime must end the post in flight within 1s, and the report still waiting
    // must be dropped rather than posted.
    app.runtime().stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1));
    EXPECT_EQ(requests_to("/api/client/update-status").size(), 1u) << "what still waited is dropped";
}

}  // namespace
}  // namespace orvelle::update
