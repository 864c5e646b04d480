#include "chart_views/chart_variant_probe.h"
#include "chart_views/chart_url.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "net/url.h"
#include "tests/support/loopback_server.h"

namespace orvelle::chart_views {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::ScriptedResponse;

net::HttpClient client_with(const net::ClientOptions& options) {
    Result<net::HttpClient> client = net::HttpClient::create(options);
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

// The probe's own settings, for servers that answer: its 6 s limit leaves a
// loaded machine room to answer, and an answer ends the wait.
net::HttpClient probe_client() {
    return client_with(probe_client_options());
}

// The same with a short limit, for servers that never answer, so that they
// fail a test in a fraction of a second instead of six.
net::HttpClient short_probe_client() {
    net::ClientOptions options = probe_client_options();
    options.total_timeout = 300ms;
    return client_with(options);
}

std::string outcome_of(const Result<bool>& result) {
    if (!result) return "failed: " + result.error();
    return *result ? "true" : "false";
}

struct StatusCase {
    std::string name;
    int head_status;
    int get_status;  // 0: no GET may be sent
    bool exists;
};

void PrintTo(const StatusCase& row, std::ostream* out) {
    *out << row.name;
}

class ProbeStatusTest : public ::testing::TestWithParam<StatusCase> {
protected:
    static void SetUpTestSuite() { test::keep_loopback_off_proxies(); }
};

TEST_P(ProbeStatusTest, AnswersFromTheStatusTaken) {
    const StatusCase& row = GetParam();
    LoopbackServer server;
    server.on("HEAD", "/chart_light.html", ScriptedResponse::with_status(row.head_status));
    if (row.get_status) server.on("GET", "/chart_light.html", ScriptedResponse::with_status(row.get_status));

    Result<bool> exists = probe_chart_variant(probe_client(), server.url("/chart_light.html"));

    EXPECT_EQ(outcome_of(exists), row.exists ? "true" : "false");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), row.get_status ? 2u : 1u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_FALSE(requests[0].header("Range"));
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    if (row.get_status) {
        EXPECT_EQ(requests[1].method, "GET");
        EXPECT_EQ(requests[1].header("Range"), "bytes=0-0");
        EXPECT_EQ(requests[1].body, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProbeStatusTest,
    ::testing::Values(StatusCase{"head_200", 200, 0, true}, StatusCase{"head_204", 204, 0, true},
                      StatusCase{"head_405_get_206", 405, 206, true}, StatusCase{"head_405_get_200", 405, 200, true},
                      StatusCase{"head_404", 404, 0, false}, StatusCase{"head_403", 403, 0, false},
                      StatusCase{"head_416", 416, 0, false}, StatusCase{"head_500", 500, 0, false},
                      StatusCase{"head_304", 304, 0, false}, StatusCase{"head_501_get_416", 501, 416, false},
                      StatusCase{"head_501_get_405", 501, 405, false}, StatusCase{"head_405_get_404", 405, 404, false}),
    [](const auto& info) { return info.param.name; });

class ProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::keep_loopback_off_proxies(); }
    LoopbackServer m_server;
};

TEST_F(ProbeTest, FollowsRedirectsToTheFinalStatus) {
    m_server.on("*", "/dark", ScriptedResponse::redirect(301, "/elsewhere"));
    m_server.on("HEAD", "/elsewhere", ScriptedResponse::with_status(405));
    m_server.on("GET", "/elsewhere", ScriptedResponse::with_status(206));

    EXPECT_EQ(outcome_of(probe_chart_variant(probe_client(), m_server.url("/dark"))), "true");
}

TEST_F(ProbeTest, TenRedirectsAreFollowedAndTheEleventhFails) {
    for (int hop = 0; hop < 11; ++hop)
        m_server.on("HEAD", "/hop/" + std::to_string(hop),
                    ScriptedResponse::redirect(302, "/hop/" + std::to_string(hop + 1)));
    m_server.on("HEAD", "/hop/11", ScriptedResponse::with_status(200));
    net::HttpClient client = probe_client();

    EXPECT_EQ(outcome_of(probe_chart_variant(client, m_server.url("/hop/1"))), "true");
    EXPECT_EQ(outcome_of(probe_chart_variant(client, m_server.url("/hop/0"))),
              "failed: error following redirect for url (" + m_server.url("/hop/10") + ")");
}

TEST_F(ProbeTest, RedirectToAnotherSchemeFails) {
    m_server.on("HEAD", "/dark", ScriptedResponse::redirect(302, "ftp://127.0.0.1/chart_light.html"));

    EXPECT_EQ(outcome_of(probe_chart_variant(probe_client(), m_server.url("/dark"))),
              "failed: error following redirect for url (ftp://127.0.0.1/chart_light.html)");
}

TEST_F(ProbeTest, ServerThatNeverAnswersFailsWithTheClientText) {
    ScriptedResponse silent;
    silent.head_delay = 60s;
    m_server.on("HEAD", "/slow", silent);

    EXPECT_EQ(outcome_of(probe_chart_variant(short_probe_client(), m_server.url("/slow"))),
              "failed: error sending request for url (" + m_server.url("/slow") + ")");
}

TEST_F(ProbeTest, RangedGetThatNeverAnswersFailsToo) {
    ScriptedResponse silent;
    silent.head_delay = 60s;
    m_server.on("HEAD", "/slow", ScriptedResponse::with_status(501));
    m_server.on("GET", "/slow", silent);

    EXPECT_EQ(outcome_of(probe_chart_variant(short_probe_client(), m_server.url("/slow"))),
              "failed: error sending request for url (" + m_server.url("/slow") + ")");
}

TEST_F(ProbeTest, BodyIsNeverWaitedFor) {
    // A server that ignores the range and then stalls in the body: the
    // status is known once the head is in, so the limit never strikes.
    ScriptedResponse whole_page;
    whole_page.body = std::string(200'000, 'x');
    whole_page.body_delay = 60s;
    m_server.on("HEAD", "/page", ScriptedResponse::with_status(405));
    m_server.on("GET", "/page", whole_page);

    EXPECT_EQ(outcome_of(probe_chart_variant(probe_client(), m_server.url("/page"))), "true");
}

TEST(ProbeRefusalTest, ConnectionRefusedIsNotFalse) {
    test::keep_loopback_off_proxies();
    test::RefusingPort refusing;
    std::string url = refusing.url("/chart_light.html");

    Result<bool> exists = probe_chart_variant(probe_client(), url);

    EXPECT_EQ(outcome_of(exists), "failed: error sending request for url (" + url + ")");
}

struct UrlCase {
    std::string input;
    std::string expected;  // the checked URL, or the failure text
};

constexpr std::string_view k_host = "charts.example.test";
const std::string k_host_message = "chart URL must use the charts.example.test HTTPS host";

std::string invalid_url_message(std::string_view input) {
    Result<net::Url> parsed = net::parse_url(input);
    EXPECT_FALSE(parsed.ok()) << input;
    return parsed ? "" : "invalid URL: " + parsed.error();
}

TEST(VariantUrlTest, OnlyHttpsUrlsOfTheChartHostPass) {
    const UrlCase cases[] = {
        {"https://charts.example.test/btc/price_light.html", "https://charts.example.test/btc/price_light.html"},
        {"HTTPS://CHARTS.Example.TEST/a_light.html?x=1", "https://charts.example.test/a_light.html?x=1"},
        {"https://charts.example.test:8443/a_light.html", "https://charts.example.test:8443/a_light.html"},
        {"https://user:secret@charts.example.test/a", "https://user:secret@charts.example.test/a"},
        {"https://charts.example.test", "https://charts.example.test/"},
        {"http://charts.example.test/a_light.html", k_host_message},
        {"ftp://charts.example.test/a_light.html", k_host_message},
        {"https://charts.example.test./a", k_host_message},
        {"https://sub.charts.example.test/a", k_host_message},
        {"https://charts.example.test.evil.example/a", k_host_message},
        {"https://charts.example.test@evil.example/a", k_host_message},
        {"https://127.0.0.1/a", k_host_message},
        {"/btc/price_light.html", invalid_url_message("/btc/price_light.html")},
        {"", invalid_url_message("")},
        {"https://", invalid_url_message("https://")},
    };
    for (const auto& [input, expected] : cases) {
        Result<net::Url> checked = check_chart_url(input, /*https_only=*/true, k_host);
        EXPECT_EQ(checked ? checked->href() : checked.error(), expected) << input;
    }
}

TEST(VariantUrlTest, WholeProbeRefusesPlainHttpBeforeSendingAnything) {
    std::string host = build::CHART_HOST;

    Result<bool> exists = chart_variant_probe("http://" + host + "/a_light.html");

    EXPECT_EQ(outcome_of(exists), "failed: chart URL must use the " + host + " HTTPS host");
}

}  // namespace
}  // namespace orvelle::chart_views
