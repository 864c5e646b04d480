// The URL parser against the shared conformance data, plus the readings
// that decide whether a chart or update URL is on the right host.

#include "net/url.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvelle::net {
namespace {

constexpr const char* chart_host = "charts.velmaro.example";

std::filesystem::path testdata(const char* name) {
    return std::filesystem::path(ORVELLE_SHARED_TESTDATA) / "url" / name;
}

std::optional<nlohmann::json> load_cases(const char* name) {
    std::ifstream in(testdata(name));
    if (!in) return std::nullopt;
    return nlohmann::json::parse(in);
}

// Compares every component the case lists; returns what differs.
std::string describe_mismatch(const nlohmann::json& c, const Url& url) {
    const std::vector<std::pair<const char*, std::string>> got = {
        {"href", url.href()},
        {"origin", url.origin()},
        {"protocol", url.protocol()},
        {"username", std::string(url.username())},
        {"password", std::string(url.password())},
        {"host", url.host()},
        {"hostname", url.hostname()},
        {"port", url.port()},
        {"pathname", url.pathname()},
        {"search", url.search()},
        {"hash", url.hash()},
    };
    std::string diff;
    for (const auto& [key, value] : got) {
        if (c.contains(key) && c[key].get<std::string>() != value) {
            diff += std::string(key) + ": got \"" + value + "\", want \"" + c[key].get<std::string>() + "\"; ";
        }
    }
    return diff;
}

// Empty when the case passes, else why not.
std::string run_case(const nlohmann::json& c) {
    const std::string input = c["input"];
    const bool want_failure = c.value("failure", false);
    std::optional<Result<Url>> base;
    if (!c["base"].is_null()) {
        base.emplace(parse_url(c["base"].get<std::string>()));
        if (!base->ok()) return want_failure ? "" : "base did not parse: " + base->error();
    }
    const auto url = parse_url(input, base ? &base->value() : nullptr);
    if (want_failure) return url.ok() ? "parsed as " + url->href() + ", want failure" : "";
    if (!url.ok()) return "failed: " + url.error();
    return describe_mismatch(c, *url);
}

TEST(UrlConformance, UrlTestData) {
    const auto cases = load_cases("urltestdata.json");
    if (!cases) GTEST_SKIP() << "no conformance data at " << testdata("urltestdata.json");
    int total = 0, passed = 0;
    for (const auto& c : *cases) {
        if (!c.is_object()) continue;
        ++total;
        const std::string why = run_case(c);
        if (why.empty()) {
            ++passed;
        } else {
            ADD_FAILURE() << "input " << c["input"].dump() << " base " << c["base"].dump() << ": " << why;
        }
    }
    std::cout << "urltestdata.json: " << passed << " of " << total << " cases pass\n";
    RecordProperty("passed", passed);
    RecordProperty("total", total);
}

TEST(UrlConformance, ToAscii) {
    const auto cases = load_cases("toascii.json");
    if (!cases) GTEST_SKIP() << "no conformance data at " << testdata("toascii.json");
    int total = 0, passed = 0;
    for (const auto& c : *cases) {
        if (!c.is_object()) continue;
        ++total;
        const std::string input = c["input"];
        const auto url = parse_url("https://" + input + "/x");
        std::string why;
        if (c["output"].is_null()) {
            if (url.ok()) why = "parsed as " + url->hostname() + ", want failure";
        } else if (!url.ok()) {
            why = "failed: " + url.error();
        } else if (url->hostname() != c["output"].get<std::string>() || url->pathname() != "/x") {
            why = "got " + url->hostname() + url->pathname();
        }
        if (why.empty()) {
            ++passed;
        } else {
            ADD_FAILURE() << "host " << c["input"].dump() << ": " << why;
        }
    }
    std::cout << "toascii.json: " << passed << " of " << total << " cases pass\n";
    RecordProperty("passed", passed);
    RecordProperty("total", total);
}

// --- The readings the chart and update checks rely on ------------------

struct HostCase {
    std::string input;
    std::string scheme;
    std::string hostname;
    std::string href;
};

std::string with_host(std::string text) {
    for (auto at = text.find("{HOST}"); at != std::string::npos; at = text.find("{HOST}")) {
        text.replace(at, 6, chart_host);
    }
    return text;
}

TEST(UrlHostChecks, ReadsTheHostTheEngineWouldLoad) {
    const std::vector<HostCase> cases = {
        // The backslash ends the authority, so the "user" is evil.example.
        {"https://evil.example\\@{HOST}/", "https", "evil.example", "https://evil.example/@{HOST}/"},
        {"https://{HOST}.evil.example/", "https", "{HOST}.evil.example", "https://{HOST}.evil.example/"},
        {"https://{HOST}@evil.example/", "https", "evil.example", "https://{HOST}@evil.example/"},
        {"https://evil.example/?u=https://{HOST}/", "https", "evil.example", "https://evil.example/?u=https://{HOST}/"},
        // The trailing dot stays: it names another host for a byte-wise check.
        {"HTTPS://{HOST}./", "https", "{HOST}.", "https://{HOST}./"},
        {"HTTPS://CHARTS.VELMARO.EXAMPLE/charts/a.html", "https", "{HOST}", "https://{HOST}/charts/a.html"},
        {"https://{HOST}:8443/charts/a.html", "https", "{HOST}", "https://{HOST}:8443/charts/a.html"},
        {"https://{HOST}:443/", "https", "{HOST}", "https://{HOST}/"},
        {" \thttps://{HOST}/char\nts/\r ", "https", "{HOST}", "https://{HOST}/charts/"},
        {"https://charts%2Evelmaro.example/", "https", "{HOST}", "https://{HOST}/"},
        {"https:\\\\{HOST}\\charts\\a.html", "https", "{HOST}", "https://{HOST}/charts/a.html"},
        {"https:{HOST}/x", "https", "{HOST}", "https://{HOST}/x"},
        {"http://127.1/", "http", "127.0.0.1", "http://127.0.0.1/"},
        {"http://0x7f.0.0.1/", "http", "127.0.0.1", "http://127.0.0.1/"},
        {"http://2130706433/", "http", "127.0.0.1", "http://127.0.0.1/"},
        {"http://0177.0.0.01/", "http", "127.0.0.1", "http://127.0.0.1/"},
        {"http://[0:0:0:0:0:0:0:1]/", "http", "[::1]", "http://[::1]/"},
        {"http://LOCALHOST:8787/u", "http", "localhost", "http://localhost:8787/u"},
        {"https://b\xC3\xBC" "cher.example/", "https", "xn--bcher-kva.example", "https://xn--bcher-kva.example/"},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(with_host(c.input));
        ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
        EXPECT_EQ(url->scheme(), c.scheme) << c.input;
        EXPECT_EQ(url->hostname(), with_host(c.hostname)) << c.input;
        EXPECT_EQ(url->href(), with_host(c.href)) << c.input;
    }
}

TEST(UrlHostChecks, PortsAndCredentials) {
    const auto server = parse_url("http://127.0.0.1:8787");
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(server->port_number(), std::optional<std::uint16_t>(8787));
    EXPECT_EQ(server->port_or_default(), std::optional<std::uint16_t>(8787));
    EXPECT_EQ(server->host(), "127.0.0.1:8787");
    EXPECT_EQ(server->host_kind(), HostKind::ipv4);

    const auto plain = parse_url("http://127.0.0.1/file.msi");
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->port_number(), std::nullopt);
    EXPECT_EQ(plain->port_or_default(), std::optional<std::uint16_t>(80));

    const auto user = parse_url(with_host("https://a:b@{HOST}/"));
    ASSERT_TRUE(user.ok());
    EXPECT_TRUE(user->has_credentials());
    EXPECT_EQ(user->username(), "a");
    EXPECT_EQ(user->password(), "b");
    EXPECT_FALSE(parse_url(with_host("https://{HOST}/"))->has_credentials());
    EXPECT_FALSE(parse_url("mailto:a@b")->has_host());
}

TEST(UrlFaults, FixedTexts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"charts/mvrv_zscore.html", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"https://", "empty host"},
        {"http://user@/x", "empty host"},
        {"https://{HOST}:65536/", "invalid port number"},
        {"https://{HOST}:8o/", "invalid port number"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://0x100000000/", "invalid IPv4 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1:2:3]/", "invalid IPv6 address"},
        {"https://a<b.example/", "invalid domain character"},
        {"https://a%00b.example/", "invalid domain character"},
        {"https://\xE2\x80\x8D.example/", "invalid international domain name"},
        {"https://xn--a.\xC3\x9F/", "invalid international domain name"},
    };
    for (const auto& [input, text] : cases) {
        const auto url = parse_url(with_host(input));
        ASSERT_FALSE(url.ok()) << input << " parsed as " << url->href();
        EXPECT_EQ(url.error(), text) << input;
    }
}

TEST(UrlFaults, InputOf4GiBIsRefusedBeforeItIsRead) {
    // Reserved but never touched, so the test needs no memory.
    const std::size_t size = std::size_t{1} << 32;
    void* pages = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
    const auto url = parse_url(std::string_view(static_cast<const char*>(pages), size));
    munmap(pages, size);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error(), "URLs more than 4 GB are not supported");
}

TEST(UrlRelative, ResolvesAgainstTheChartPage) {
    const auto base = parse_url(with_host("https://{HOST}/charts/mvrv_zscore.html?x=1#y"));
    ASSERT_TRUE(base.ok());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"realized_price_light.html", "https://{HOST}/charts/realized_price_light.html"},
        {"../index.html", "https://{HOST}/index.html"},
        {"//evil.example/x", "https://evil.example/x"},
        {"?y=2", "https://{HOST}/charts/mvrv_zscore.html?y=2"},
        {"#z", "https://{HOST}/charts/mvrv_zscore.html?x=1#z"},
        {"", "https://{HOST}/charts/mvrv_zscore.html?x=1"},
    };
    for (const auto& [input, href] : cases) {
        const auto url = parse_url(input, &base.value());
        ASSERT_TRUE(url.ok()) << input << ": " << url.error();
        EXPECT_EQ(url->href(), with_host(href)) << input;
    }
}

TEST(UrlHostParsing, PublicEntries) {
    EXPECT_EQ(parse_host("EXAMPLE.com").value(), "example.com");
    EXPECT_EQ(parse_host("0x7f.1").value(), "127.0.0.1");
    EXPECT_EQ(parse_host("[0:0::1]").value(), "[::1]");
    EXPECT_EQ(parse_host("A%20b", false).value(), "A%20b");
    EXPECT_EQ(parse_host("a b", false).error(), "invalid domain character");
    EXPECT_EQ(domain_to_ascii("Faß.DE").value(), "xn--fa-hia.de");
}

}  // namespace
}  // namespace orvelle::net
