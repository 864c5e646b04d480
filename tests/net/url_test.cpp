// The URL parser against the shared conformance data, plus the readings
// that decide whether a chart or update URL is on the right host.

#include "net/url.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "net/url_fast_path.h"
#include "url_fields.h"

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

// Cases where ICU 72, whose UTS 46 tables are those of Unicode 15.0 and
// which the web engine on these machines loads too, reads a host
// differently from the newer tables (Unicode 15.1) the data was made with.
// Unicode 15.1 stopped carrying over IDNA2008's refusals into the UTS 46
// table and made U+1E9E map to U+00DF; ICU 72 still refuses or maps as
// before. Each must read exactly as listed here; one that starts passing
// (a newer ICU) is reported so that the list can shrink.
struct KnownDifference {
    const char* here;  // the host read here, or nullptr for a refusal
    const char* reason;
};

const std::map<std::string, KnownDifference> known_differences = {
    {"look\\u180eout.net", {nullptr, "Unicode 15.0 disallows U+180E; 15.1 ignores it"}},
    {"look\\u206bout.net", {nullptr, "Unicode 15.0 disallows U+206B; 15.1 ignores it"}},
    {"\\u04c0.com", {nullptr, "Unicode 15.0 disallows U+04C0; 15.1 maps it to U+04CF"}},
    {"\\ud87e\\udc68.com", {nullptr, "Unicode 15.0 disallows U+2F868; 15.1 maps it to U+36FC"}},
    {"\\u2183.com", {nullptr, "Unicode 15.0 disallows U+2183; 15.1 maps it to U+2184"}},
    {"\\u1e9e.com", {"ss.com", "Unicode 15.0 maps U+1E9E to \"ss\"; 15.1 to U+00DF"}},
    {"\\u1e9e.foo.com", {"ss.foo.com", "Unicode 15.0 maps U+1E9E to \"ss\"; 15.1 to U+00DF"}},
};

// The key of a case in known_differences: its input as JSON escapes it,
// without the quotes, so non-ASCII stays readable in the table above.
std::string difference_key(const nlohmann::json& input) {
    const std::string dumped = input.dump(-1, ' ', true);
    return dumped.substr(1, dumped.size() - 2);
}

// Tallies one case. A known difference must give the reading listed for
// it, which `check_here` tests; it is noted when it passes outright.
struct Tally {
    int total = 0;
    int passed = 0;
    int known = 0;

    void add(const nlohmann::json& input, const std::string& why,
             const std::function<std::string(const KnownDifference&)>& check_here = {}) {
        ++total;
        const auto known_it = known_differences.find(difference_key(input));
        if (why.empty()) {
            ++passed;
            if (known_it != known_differences.end()) {
                std::cout << "now passes, drop it from known_differences: " << input.dump() << "\n";
            }
        } else if (known_it != known_differences.end() && check_here) {
            ++known;
            const std::string why_here = check_here(known_it->second);
            if (!why_here.empty()) ADD_FAILURE() << "known difference " << input.dump() << ": " << why_here;
            std::cout << "known difference " << input.dump() << ": " << known_it->second.reason << "\n";
        } else {
            ADD_FAILURE() << "input " << input.dump() << ": " << why;
        }
    }

    void report(const char* file) const {
        std::cout << file << ": " << passed << " of " << total << " cases pass, " << known << " known differences\n";
        ::testing::Test::RecordProperty("passed", passed);
        ::testing::Test::RecordProperty("total", total);
    }
};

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
    Tally tally;
    for (const auto& c : *cases) {
        if (!c.is_object()) continue;
        std::string why = run_case(c);
        if (!why.empty()) why.append(" (base ").append(c["base"].dump()).append(")");
        tally.add(c["input"], why);
    }
    tally.report("urltestdata.json");
}

// Each host goes through the whole parser, as the engine reads it.
std::string run_host_case(const nlohmann::json& c) {
    const auto url = parse_url("https://" + c["input"].get<std::string>() + "/x");
    if (c["output"].is_null()) return url.ok() ? "parsed as " + url->hostname() + ", want failure" : "";
    if (!url.ok()) return "failed: " + url.error();
    if (url->hostname() != c["output"].get<std::string>() || url->pathname() != "/x") {
        return "got " + url->hostname() + url->pathname();
    }
    return "";
}

TEST(UrlConformance, ToAscii) {
    const auto cases = load_cases("toascii.json");
    if (!cases) GTEST_SKIP() << "no conformance data at " << testdata("toascii.json");
    Tally tally;
    for (const auto& c : *cases) {
        if (!c.is_object()) continue;
        tally.add(c["input"], run_host_case(c), [&c](const KnownDifference& known) {
            nlohmann::json here = c;
            here["output"] = known.here ? nlohmann::json(known.here) : nlohmann::json(nullptr);
            return run_host_case(here);
        });
    }
    tally.report("toascii.json");
}

// Every conformance input that parses must read back as itself, as the
// fuzzer checks for arbitrary input; here it runs in every build.
TEST(UrlConformance, SerialisationReadsBackAsItself) {
    const auto cases = load_cases("urltestdata.json");
    if (!cases) GTEST_SKIP() << "no conformance data at " << testdata("urltestdata.json");
    for (const auto& c : *cases) {
        if (!c.is_object() || !c["base"].is_null()) continue;
        const auto url = parse_url(c["input"].get<std::string>());
        if (!url.ok()) continue;
        const auto again = parse_url(url->href());
        ASSERT_TRUE(again.ok()) << url->href() << ": " << again.error();
        EXPECT_EQ(again->href(), url->href());
    }
}

// The parser keeps no state between calls, so threads parsing at once
// get exactly what one thread gets.
TEST(UrlConformance, ParsesTheSameOnManyThreads) {
    const auto cases = load_cases("urltestdata.json");
    if (!cases) GTEST_SKIP() << "no conformance data at " << testdata("urltestdata.json");
    std::vector<std::string> inputs;
    for (const auto& c : *cases) {
        if (c.is_object() && c["base"].is_null()) inputs.push_back(c["input"]);
    }
    auto parse_all = [&inputs] {
        std::vector<std::string> out;
        for (const auto& input : inputs) {
            const auto url = parse_url(input);
            out.push_back(url.ok() ? url->href() : "failure: " + url.error());
        }
        return out;
    };
    const auto expected = parse_all();
    std::vector<std::vector<std::string>> results(4);
    std::vector<std::thread> threads;
    threads.reserve(results.size());
    for (auto& r : results) threads.emplace_back([&r, &parse_all] { r = parse_all(); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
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
        {"https://b\xC3\xBC"
         "cher.example/",
         "https", "xn--bcher-kva.example", "https://xn--bcher-kva.example/"},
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

// IDNA's hyphen rules do not apply to URLs, in ASCII and non-ASCII labels
// alike. Expected A-labels are Punycode from another encoder.
TEST(UrlHostParsing, HyphensInNonAsciiLabels) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ab--\xC3\x9F.example", "xn--ab---yna.example"},
        {"-\xC3\x9F.example", "xn----qfa.example"},
        {"\xC3\x9F-.example", "xn----pfa.example"},
        {"-\xC3\x9C-.example", "xn-----xka.example"},
        {"x--\xC3\xBC--y.example", "xn--x----y-5ya.example"},
        {"fa\xC3\x9F-.de-", "xn--fa--6ka.de-"},
        // Full-width letters map to ASCII, so no A-label is left.
        {"ab--\xEF\xBD\x98", "ab--x"},
        {"-\xEF\xBD\x98", "-x"},
    };
    for (const auto& [input, host] : cases) {
        const auto url = parse_url("https://" + input + "/");
        ASSERT_TRUE(url.ok()) << input << ": " << url.error();
        EXPECT_EQ(url->hostname(), host) << input;
    }
}

// Hosts that are plain ASCII domains and paths without escapes or dot
// segments take shorter ways through the parser; these cases sit on the
// edges of those ways and must read as any other input does.
TEST(UrlShortWays, ReadAsTheGeneralRules) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://Charts.Velmaro.EXAMPLE:8443/a", "https://charts.velmaro.example:8443/a"},
        {"https://a.example:0443/", "https://a.example/"},
        {"http://a.example:/x", "http://a.example/x"},
        {"https://1.2.3.4:80/", "https://1.2.3.4:80/"},
        {"https://0X7F.1/", "https://127.0.0.1/"},
        {"https://u:p@A.example/", "https://u:p@a.example/"},
        {"https://u@a%2Eexample/", "https://u@a.example/"},
        {"sc://A.Example/p", "sc://A.Example/p"},
        {"https://a.example/b/./c/../d", "https://a.example/b/d"},
        {"https://a.example/b/%2e/c/%2E%2e/d", "https://a.example/b/d"},
        {"https://a.example/b/c/.", "https://a.example/b/c/"},
        {"https://a.example/b/c/..", "https://a.example/b/"},
        {"https://a.example/./b", "https://a.example/b"},
        {"https://a.example/b/.c/..d/%2f", "https://a.example/b/.c/..d/%2f"},
        {"https://a.example/b c/d", "https://a.example/b%20c/d"},
        {"https://a.example/b\\c", "https://a.example/b/c"},
        {"sc://a.example/b\\c", "sc://a.example/b\\c"},
        {"https://a.example/a:b@c[d]", "https://a.example/a:b@c[d]"},
        {"https://a.example/b/", "https://a.example/b/"},
        {"https://a.example//", "https://a.example//"},
        {"https://a.example", "https://a.example/"},
        {"file:///C|/a/./b", "file:///C:/a/b"},
    };
    for (const auto& [input, href] : cases) {
        const auto url = parse_url(input);
        ASSERT_TRUE(url.ok()) << input << ": " << url.error();
        EXPECT_EQ(url->href(), href) << input;
    }
}

// The input is checked for tabs, newlines and non-ASCII bytes a word at a
// time: whatever the byte's place in the word, it is found.
TEST(UrlShortWays, FindsSpecialBytesAtEveryPlace) {
    const std::string url = "https://a.example/abcdefghijklmnopqrstuvwxyz";
    const std::size_t path = url.find("/abc") + 1;
    for (std::size_t at = 8; at <= url.size(); ++at) {
        for (const char* blank : {"\t", "\n", "\r"}) {
            const auto with_blank = parse_url(url.substr(0, at) + blank + url.substr(at));
            ASSERT_TRUE(with_blank.ok()) << at;
            EXPECT_EQ(with_blank->href(), url) << "blank at " << at;
        }
        if (at < path) continue;
        const auto with_letter = parse_url(url.substr(0, at) + "\xC3\xA9" + url.substr(at));
        ASSERT_TRUE(with_letter.ok()) << at;
        EXPECT_EQ(with_letter->href(), url.substr(0, at) + "%C3%A9" + url.substr(at)) << "letter at " << at;
        const auto with_invalid = parse_url(url.substr(0, at) + "\xFF" + url.substr(at));
        ASSERT_TRUE(with_invalid.ok()) << at;
        EXPECT_EQ(with_invalid->href(), url.substr(0, at) + "%EF%BF%BD" + url.substr(at)) << "invalid byte at " << at;
    }
}

// Tabs and newlines go before invalid UTF-8 is replaced, so the bytes of
// one character on both sides of a blank still make that character.
TEST(UrlShortWays, BlanksGoBeforeInvalidBytesAreReplaced) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://a.example/\xC3\t\xA9", "https://a.example/%C3%A9"},
        {"https://a.example/\xC3\r\n\xA9\xFF", "https://a.example/%C3%A9%EF%BF%BD"},
        {"https://a.example/\xC3\tx", "https://a.example/%EF%BF%BDx"},
        {"https://a.example/x\xFF\t", "https://a.example/x%EF%BF%BD"},
        {"https://a.example/\xF0\x9F\n\x92\xA9?\xE2\x82", "https://a.example/%F0%9F%92%A9?%EF%BF%BD"},
        {"https://b\xC3\n\xBC"
         "cher.example/",
         "https://xn--bcher-kva.example/"},
    };
    for (const auto& [input, href] : cases) {
        const auto url = parse_url(input);
        ASSERT_TRUE(url.ok()) << input << ": " << url.error();
        EXPECT_EQ(url->href(), href) << input;
    }
}

// The fast path takes simple absolute URLs and leaves the rest to the
// state machine. Cases on both sides of each of its edges: what it takes
// must read exactly as the state machine reads it (every field, with and
// without a base), what it refuses must be refused with the state
// machine's text, and what it declines must be declined, not misread.
constexpr auto parsed = UrlFastPath::Outcome::parsed;
constexpr auto refused = UrlFastPath::Outcome::refused;
constexpr auto declined = UrlFastPath::Outcome::declined;

struct FastPathCase {
    std::string input;
    UrlFastPath::Outcome outcome;
    std::string href;  // or the state machine's failure text
};

TEST(UrlFastPath, ReadsAsTheStateMachineOnBothSidesOfItsEdges) {
    const std::vector<FastPathCase> cases = {
        // Taken: the common shapes, a '/' added where there is no path.
        {"https://{HOST}/charts/a.html?x=1#y", parsed, "https://{HOST}/charts/a.html?x=1#y"},
        {"https://a.example", parsed, "https://a.example/"},
        {"https://a.example?q", parsed, "https://a.example/?q"},
        {"https://a.example#f", parsed, "https://a.example/#f"},
        {"https://a.example:8443?q#f", parsed, "https://a.example:8443/?q#f"},
        {"http://a.example/", parsed, "http://a.example/"},
        {"ws://a.example/s", parsed, "ws://a.example/s"},
        {"wss://a.example:444/s", parsed, "wss://a.example:444/s"},
        {"ftp://a.example/f", parsed, "ftp://a.example/f"},
        // Hosts: a trailing dot, '-', '_', a first label of digits, any
        // label that only looks special, and IPv4 as it is serialised.
        {"https://a.example./", parsed, "https://a.example./"},
        {"https://a-b_c.example/", parsed, "https://a-b_c.example/"},
        {"https://1a.2b.example/", parsed, "https://1a.2b.example/"},
        {"https://xn--a.example/", parsed, "https://xn--a.example/"},
        {"https://localhost/", parsed, "https://localhost/"},
        {"https://./", parsed, "https://./"},
        {"https://../", parsed, "https://../"},
        {"http://127.0.0.1:18787/api/client/heartbeat", parsed, "http://127.0.0.1:18787/api/client/heartbeat"},
        {"http://0.0.0.0/", parsed, "http://0.0.0.0/"},
        {"http://255.255.255.255/", parsed, "http://255.255.255.255/"},
        // International hosts, through the state machine's own host parser.
        {"https://b\xC3\xBC"
         "cher.example/",
         parsed, "https://xn--bcher-kva.example/"},
        {"https://b\xC3\xBC"
         "cher.example",
         parsed, "https://xn--bcher-kva.example/"},
        {"https://caf\xC3\xA9.example:8443?q#f", parsed, "https://xn--caf-dma.example:8443/?q#f"},
        {"https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/a?b#c", parsed,
         "https://xn--e1afmkfd.xn--p1ai/a?b#c"},
        {"https://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", parsed, "https://127.0.0.1/"},
        {"https://fa\xC3\x9F.de/", parsed, "https://xn--fa-hia.de/"},
        // Refused: international hosts the host parser refuses, with the
        // state machine's text, so that they are not read twice.
        {"https://\xE2\x80\x8D.example/", refused, "invalid international domain name"},
        {"https://a\xEF\xBC\x8F"
         "b.example/",
         refused, "invalid domain character"},
        {"https://\xEF\xBC\x91.2.3.256/", refused, "invalid IPv4 address"},
        // Ports: the highest, and one that is another scheme's default.
        {"https://a.example:65535/", parsed, "https://a.example:65535/"},
        {"https://a.example:80/", parsed, "https://a.example:80/"},
        {"http://a.example:443/", parsed, "http://a.example:443/"},
        {"ftp://a.example:80/", parsed, "ftp://a.example:80/"},
        // Paths, queries and fragments copied unchanged: '%' inside a
        // segment, dots not at a segment's start, characters no part escapes.
        {"https://a.example/a%20b/c%2e", parsed, "https://a.example/a%20b/c%2e"},
        {"https://a.example/a./b..c/d.", parsed, "https://a.example/a./b..c/d."},
        {"https://a.example//a//", parsed, "https://a.example//a//"},
        {"https://a.example/a:b@c[d]|e!$&()*+,;=~", parsed, "https://a.example/a:b@c[d]|e!$&()*+,;=~"},
        {"https://a.example/?a=%zz&b=/./..\\?", parsed, "https://a.example/?a=%zz&b=/./..\\?"},
        {"https://a.example/#f#g?h'{}^|\\", parsed, "https://a.example/#f#g?h'{}^|\\"},
        {"https://a.example/?", parsed, "https://a.example/?"},
        {"https://a.example/#", parsed, "https://a.example/#"},

        // Declined: what the state machine changes or refuses (a host that
        // is not UTF-8 among them: the state machine replaces its bytes).
        {"HTTPS://a.example/", declined, "https://a.example/"},
        {"Https://a.example/", declined, "https://a.example/"},
        {"https://A.example/", declined, "https://a.example/"},
        {"https://a.Example/", declined, "https://a.example/"},
        {"https:a.example/", declined, "https://a.example/"},
        {"https:/a.example/", declined, "https://a.example/"},
        {"https:///a.example/", declined, "https://a.example/"},
        {"https:\\\\a.example/", declined, "https://a.example/"},
        {"https://a.example\\b", declined, "https://a.example/b"},
        {"https://u@a.example/", declined, "https://u@a.example/"},
        {"https://u:p@a.example/", declined, "https://u:p@a.example/"},
        {"https://@a.example/", declined, "https://a.example/"},
        {"https://a.example:443/", declined, "https://a.example/"},
        {"ws://a.example:80/", declined, "ws://a.example/"},
        {"ftp://a.example:21/", declined, "ftp://a.example/"},
        {"https://a.example:0443/", declined, "https://a.example/"},
        {"https://a.example:08443/", declined, "https://a.example:8443/"},
        {"https://a.example:0/", declined, "https://a.example:0/"},
        {"https://a.example:/", declined, "https://a.example/"},
        {"https://a.example:65536/", declined, "invalid port number"},
        {"https://a.example:123456/", declined, "invalid port number"},
        {"https://a.example:8o/", declined, "invalid port number"},
        {"https://a%2Eexample/", declined, "https://a.example/"},
        {"https://a.1b/", declined, "https://a.1b/"},
        {"https://a.0x1/", declined, "invalid IPv4 address"},
        {"http://0x7f.0.0.1/", declined, "http://127.0.0.1/"},
        {"http://1.2.3.4./", declined, "http://1.2.3.4/"},
        {"http://01.2.3.4/", declined, "http://1.2.3.4/"},
        {"http://1.2.3.256/", declined, "invalid IPv4 address"},
        {"http://1.2.3/", declined, "http://1.2.0.3/"},
        {"http://1.2.3.4.5/", declined, "invalid IPv4 address"},
        {"http://127.1/", declined, "http://127.0.0.1/"},
        {"http://[::1]/", declined, "http://[::1]/"},
        {"https://B\xC3\xBC"
         "cher.example/",
         declined, "https://xn--bcher-kva.example/"},
        {"https://b\xC3\xBC"
         "cher.example:443/",
         declined, "https://xn--bcher-kva.example/"},
        {"https://b\xC3\xBC"
         "cher.example/\xC3\xA9",
         declined, "https://xn--bcher-kva.example/%C3%A9"},
        {"https://b\xC3\xBC%2Ecom/", declined, "https://xn--b-eha.com/"},
        {"https://b\xFF"
         "cher.example/",
         declined, "invalid international domain name"},
        {"https://a.example/.well-known/x", declined, "https://a.example/.well-known/x"},
        {"https://a.example/a/./b", declined, "https://a.example/a/b"},
        {"https://a.example/a/../b", declined, "https://a.example/b"},
        {"https://a.example/a/..", declined, "https://a.example/"},
        {"https://a.example/a/%2e%2E/b", declined, "https://a.example/b"},
        {"https://a.example/%41", declined, "https://a.example/%41"},
        {"https://a.example/a b", declined, "https://a.example/a%20b"},
        {"https://a.example/a\"b<c>d`e{f}g^", declined, "https://a.example/a%22b%3Cc%3Ed%60e%7Bf%7Dg%5E"},
        {"https://a.example/\xC3\xA9", declined, "https://a.example/%C3%A9"},
        {"https://a.example/?a'b", declined, "https://a.example/?a%27b"},
        {"https://a.example/?a b", declined, "https://a.example/?a%20b"},
        {"https://a.example/#a`b", declined, "https://a.example/#a%60b"},
        {"https://a.example/#a b", declined, "https://a.example/#a%20b"},
        {" https://a.example/", declined, "https://a.example/"},
        {"https://a.example/ ", declined, "https://a.example/"},
        {"https://a.exa\tmple/", declined, "https://a.example/"},
        {"https://a.example/a\nb", declined, "https://a.example/ab"},
        {"https://a.example/?\x7F", declined, "https://a.example/?%7F"},
        {"https://", declined, "empty host"},
        {"https://:8443/", declined, "empty host"},
        {"https://?x", declined, "empty host"},
        {"file:///C:/a", declined, "file:///C:/a"},
        {"sc://a.example/", declined, "sc://a.example/"},
        {"blob:https://a.example/x", declined, "blob:https://a.example/x"},
        {"httpss://a.example/", declined, "httpss://a.example/"},
    };
    const auto base = parse_url(with_host("https://{HOST}/charts/mvrv_zscore.html?x=1#y"));
    ASSERT_TRUE(base.ok());
    for (const auto& c : cases) {
        const std::string input = with_host(c.input);
        Url fast;
        const char* fault = nullptr;
        const auto outcome = UrlFastPath::parse(input, fast, fault);
        EXPECT_EQ(outcome, c.outcome) << input;
        const auto general = detail::parse_url_with_state_machine(input, nullptr);
        const std::string expected = with_host(c.href);
        EXPECT_EQ(general.ok() ? general->href() : general.error(), expected) << input;
        for (const Url* b : {static_cast<const Url*>(nullptr), &base.value()}) {
            const auto url = parse_url(input, b);
            const auto by_state_machine = detail::parse_url_with_state_machine(input, b);
            ASSERT_EQ(url.ok(), by_state_machine.ok()) << input;
            if (url.ok()) {
                EXPECT_EQ(testing::url_fields(*url), testing::url_fields(*by_state_machine)) << input;
            } else {
                EXPECT_EQ(url.error(), by_state_machine.error()) << input;
            }
        }
        if (outcome == parsed) {
            ASSERT_TRUE(general.ok()) << input << ": taken by the fast path, refused by the state machine";
            EXPECT_EQ(testing::url_fields(fast), testing::url_fields(*general)) << input;
        }
        if (outcome == refused) {
            ASSERT_FALSE(general.ok()) << input << ": refused by the fast path, read by the state machine";
            EXPECT_EQ(fault, general.error()) << input;
        }
    }
}

// The same over every conformance input and its base.
TEST(UrlFastPath, ConformanceInputsReadAsTheStateMachine) {
    const auto cases = load_cases("urltestdata.json");
    if (!cases) GTEST_SKIP() << "no conformance data at " << testdata("urltestdata.json");
    int taken = 0;
    for (const auto& c : *cases) {
        if (!c.is_object()) continue;
        const std::string input = c["input"];
        std::optional<Result<Url>> base;
        if (!c["base"].is_null()) base.emplace(parse_url(c["base"].get<std::string>()));
        const Url* b = base && base->ok() ? &base->value() : nullptr;
        Url fast;
        const char* fault = nullptr;
        taken += UrlFastPath::parse(input, fast, fault) != UrlFastPath::Outcome::declined ? 1 : 0;
        const auto url = parse_url(input, b);
        const auto by_state_machine = detail::parse_url_with_state_machine(input, b);
        ASSERT_EQ(url.ok(), by_state_machine.ok()) << input;
        if (url.ok()) {
            EXPECT_EQ(testing::url_fields(*url), testing::url_fields(*by_state_machine)) << input;
        }
    }
    std::cout << taken << " conformance inputs take the fast path\n";
    EXPECT_GT(taken, 0);
}

// International hosts of every width and length: characters beyond the
// 16-bit range, labels too long for the converter's buffers on the stack,
// an A-label longer than the first guess at its length, and hosts whose
// percent-decoded bytes are not UTF-8. Expected A-labels are Punycode from
// another encoder.
TEST(UrlHostParsing, InternationalHostsOfEveryWidthAndLength) {
    // Forty CJK ideographs far apart: 120 bytes of UTF-8, 40 UTF-16 units,
    // and an A-label of 124 bytes.
    std::string far_apart;
    for (char32_t c = 0x9FA5; c > 0x9FA5 - 40 * 517; c -= 517) {
        far_apart += static_cast<char>(0xE0 | (c >> 12));
        far_apart += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        far_apart += static_cast<char>(0x80 | (c & 0x3F));
    }
    std::string u_umlauts;
    for (int i = 0; i < 100; ++i) u_umlauts += "\xC3\xBC";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://\xF0\x9F\x92\xA9.example/", "https://xn--ls8h.example/"},
        {"https://%F0%9F%92%A9.example/", "https://xn--ls8h.example/"},
        {"https://%C3%BC.example/", "https://xn--tda.example/"},
        {"https://" + u_umlauts + ".example/", "https://xn--td" + std::string(100, 'a') + ".example/"},
        {"https://" + far_apart + ".example/",
         "https://"
         "xn--71qz2ck5bc3c3wdv5dnxef8e6wfy6fqsgi1g9qh1yhtniluid9i4wjw2jopkg4k78kzulr9ljvmbym2inuxnmioexo5hpxhppwp"
         "hgq8uq09qstrk8rcss36s.example/"},
        {"https://%FF.example/", "invalid international domain name"},
        {"https://%C3.example/", "invalid international domain name"},
        {"https://%ED%A0%80.example/", "invalid international domain name"},
        {"https://\xC3\xBC%C3.example/", "invalid international domain name"},
    };
    for (const auto& [input, expected] : cases) {
        const auto url = parse_url(input);
        EXPECT_EQ(url.ok() ? url->href() : url.error(), expected) << input;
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
