/*
 * Tests the permission table built for one chart host and the call gate that consults it. One
 * table, built on first use by table(), is shared by the content tests and the gate tests. The
 * label and URL pattern types it holds are checked on their own first. Most tests walk constant
 * case arrays whose rows give an input and the expected verdict, and each row streams its values
 * into the failure message so a failing row names itself. The gate cases fix which caller, at
 * which address, may issue which command, and the exact refusal text.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/asset_origin.h"

namespace orvelle::config {
namespace {

// The chart host the table is built for; CHART_PAGE and many gate rows derive their addresses from
// it, so changing it moves every remote expectation with it.
const std::string HOST = "charts.velmaro.example";
const std::string SHELL_PAGE = "orvelle://localhost/index.html";
const std::string CHART_PAGE = "https://" + HOST + "/charts/mvrv.html";
// A webview label that the "chart-*" pattern must accept; to the gate its suffix is just a run
// that the wildcard covers.
const std::string CHART_LABEL = "chart-3f2c9a1e-7b4d-4c1a-9e2f-1a2b3c4d5e6f";

const PermissionTable& table() {
    // A function-local static builds the table once, on the first call, and every later caller
    // shares it. A build failure is reported with its error text through the expectation.
    static const PermissionTable built = [] {
        auto result = build_permission_table(HOST);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
        return std::move(result).value();
    }();
    return built;
}

// Turns patterns back into their source texts so that whole lists compare against plain string
// vectors.
std::vector<std::string> pattern_texts(const std::vector<LabelPattern>& patterns) {
    std::vector<std::string> texts;
    texts.reserve(patterns.size());
    for (const auto& pattern : patterns) texts.push_back(pattern.text());
    return texts;
}

// The shape every shell grant takes: a local origin, exactly one window pattern "main", and no
// webview pattern. An extra window pattern or any webview pattern makes it something else.
bool is_shell_entry(const AccessEntry& entry) {
    return std::holds_alternative<LocalOrigin>(entry.origin) &&
           pattern_texts(entry.window_patterns) == std::vector<std::string>{"main"} && entry.webview_patterns.empty();
}

// ---- Label patterns -------------------------------------------------------

struct LabelCase {
    const char* pattern;
    const char* label;
    bool matches;
};

// Rows pin down the label glob: the whole label must match, case counts, '*' is any run including
// the empty one, "**" acts as "*", and '?' is an ordinary character. "a*b*c" on "abcbc" needs the
// second '*' to take "cb" before the final 'c'. "*ab*ab" on "xabyabab" needs the second '*' to
// take "yab" rather than stop at the first "ab" after it. "a*bc" fails on "abcbd" because the
// label must end in "bc".
const LabelCase LABEL_CASES[] = {
    {"main", "main", true},
    {"main", "Main", false},
    {"main", "mai", false},
    {"main", "mainx", false},
    {"main", "", false},
    {"chart-*", "chart-", true},
    {"chart-*", "chart-1f0e", true},
    {"chart-*", "Chart-1", false},
    {"chart-*", "chart", false},
    {"chart-*", "charts-1", false},
    {"chart-*", "xchart-1", false},
    {"*", "", true},
    {"*", "anything", true},
    {"**", "x", true},
    {"a*", "", false},
    {"*a", "bba", true},
    {"*a", "ab", false},
    {"a*b*c", "abc", true},
    {"a*b*c", "aXbYc", true},
    {"a*b*c", "abcbc", true},
    {"a*b*c", "acb", false},
    {"a*bc", "abcbd", false},
    {"*ab*ab", "xabyabab", true},
    {"", "", true},
    {"", "a", false},
    {"?", "x", false},
};

// Rows are checked independently, and both texts go into the message so that a failing row is
// identifiable.
TEST(LabelPattern, MatchesAsTable) {
    for (const auto& c : LABEL_CASES) {
        EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.matches)
            << "pattern \"" << c.pattern << "\" label \"" << c.label << "\"";
    }
}

// text() returns the pattern exactly as given; the table tests compare patterns through it.
TEST(LabelPattern, KeepsItsText) {
    EXPECT_EQ(LabelPattern("chart-*").text(), "chart-*");
}

// ---- URL patterns ---------------------------------------------------------

struct UrlPatternCase {
    const char* text;
    bool compiles;
};

const UrlPatternCase URL_PATTERN_CASES[] = {
    {"https://charts.velmaro.example/**", true},
    {"https://Charts.Velmaro.Example/**", true},
    {"https://charts.velmaro.example:443/**", true},
    {"https://charts.velmaro.example/*", false},
    {"https://charts.velmaro.example/", false},
    {"https://charts.velmaro.example/sub/**", false},
    {"https://charts.velmaro.example?q/**", false},
    {"https://user@charts.velmaro.example/**", false},
    {"https://charts.velmaro.example:8443/**", false},
    {"https:///**", false},
    {"not a url/**", false},
};

TEST(UrlPattern, CompilesOnlyABareOriginWithAnyPath) {
    for (const auto& c : URL_PATTERN_CASES) {
        auto compiled = UrlPattern::compile(c.text);
        EXPECT_EQ(compiled.ok(), c.compiles) << c.text;
        // A compiled pattern keeps its text as written, so the upper-case row reads back
        // upper-case; a refused one reports the whole input after a fixed prefix.
        if (compiled.ok()) {
            EXPECT_EQ(compiled->text(), c.text);
        } else {
            EXPECT_EQ(compiled.error(), std::string("invalid URL pattern: ") + c.text);
        }
    }
}

// The pattern's host is written in mixed case, yet a lower-case address with a query and a
// fragment matches. The host is normalised before comparing, and query and fragment play no part.
TEST(UrlPattern, MatchesAfterNormalisingThePatternHost) {
    auto compiled = UrlPattern::compile("https://Charts.Velmaro.Example/**");
    ASSERT_TRUE(compiled.ok());
    EXPECT_TRUE(compiled->matches("https://charts.velmaro.example/a?b#c"));
}

// The host must be a bare name. Empty, with user info, with a port, with a path or with a space is
// refused.
TEST(BuildPermissionTable, RefusesAHostThatIsNotAPlainHost) {
    for (const char* host : {"", "user@charts.velmaro.example", "charts.velmaro.example:8443",
                             "charts.velmaro.example/sub", "charts velmaro"}) {
        EXPECT_FALSE(build_permission_table(host).ok()) << host;
    }
}

// ---- The table's content --------------------------------------------------

TEST(PermissionTable, HoldsOneHundredFiveKeysAndOneHundredSixEntries) {
    // 105 keys and 106 entries: every key holds one entry except the full-screen key, which holds
    // two, so entries are keys plus one. The built table has no denials.
    const auto& allowed = table().allowed_commands;
    std::size_t entries = 0;
    for (const auto& [key, list] : allowed) entries += list.size();
    EXPECT_EQ(allowed.size(), 105u);
    EXPECT_EQ(entries, 106u);
    EXPECT_TRUE(table().denied_commands.empty());
}

TEST(PermissionTable, GrantListIsStrictlyInByteOrderAndIsTheTable) {
    auto grants = shell_grants();
    ASSERT_EQ(grants.size(), 105u);
    for (std::size_t i = 1; i < grants.size(); ++i) {
        // A negative compare() for each neighbour means strictly increasing, which also rules out
        // a duplicate key.
        EXPECT_LT(grants[i - 1].key.compare(grants[i].key), 0) << grants[i].key;
    }
    std::vector<std::string> table_keys;
    // The table's own iteration order must equal the grant list's order, so the table holds
    // exactly the grants, key by key.
    for (const auto& [key, list] : table().allowed_commands) table_keys.push_back(key);
    std::vector<std::string> grant_keys(grants.size());
    std::transform(grants.begin(), grants.end(), grant_keys.begin(),
                   [](const ShellGrant& g) { return std::string(g.key); });
    EXPECT_EQ(table_keys, grant_keys);
}

TEST(PermissionTable, EveryKeyButFullScreenHasOnlyTheShellEntry) {
    for (const auto& [key, list] : table().allowed_commands) {
        if (key == CHART_FULLSCREEN_KEY) continue;
        // Every key other than full screen must hold exactly one entry, and it must be the shell
        // entry.
        ASSERT_EQ(list.size(), 1u) << key;
        EXPECT_TRUE(is_shell_entry(list[0])) << key;
    }
}

TEST(PermissionTable, FullScreenHasTheChartEntryThenTheShellEntry) {
    auto found = table().allowed_commands.find(CHART_FULLSCREEN_KEY);
    ASSERT_NE(found, table().allowed_commands.end());
    const auto& list = found->second;
    ASSERT_EQ(list.size(), 2u);
    // The chart entry comes first: a remote origin over the chart host with any path, no window
    // pattern, and the webview pattern "chart-*". The shell entry follows it.
    const auto* remote = std::get_if<RemoteOrigin>(&list[0].origin);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->pattern.text(), "https://" + HOST + "/**");
    EXPECT_TRUE(list[0].window_patterns.empty());
    EXPECT_EQ(pattern_texts(list[0].webview_patterns), std::vector<std::string>{"chart-*"});
    EXPECT_TRUE(is_shell_entry(list[1]));
}

struct GroupCount {
    const char* plugin;
    std::size_t keys;
};

// Per-plugin key counts: 8+4+5+22+9+1+16+6+34 = 105, the full key count. The total check below
// therefore also proves that no key falls outside these nine prefixes.
const GroupCount GROUP_COUNTS[] = {
    {"app", 8},       {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 9},
    {"resources", 1}, {"tray", 16}, {"webview", 6}, {"window", 34},
};

TEST(PermissionTable, KeysPerPlugin) {
    std::size_t total = 0;
    for (const auto& group : GROUP_COUNTS) {
        // The prefix ends in '|' so that a plugin name cannot also count keys of a longer name
        // that begins with it.
        const std::string prefix = std::string("plugin:") + group.plugin + "|";
        auto count = std::count_if(table().allowed_commands.begin(), table().allowed_commands.end(),
                                   [&](const auto& row) { return row.first.starts_with(prefix); });
        EXPECT_EQ(static_cast<std::size_t>(count), group.keys) << group.plugin;
        total += group.keys;
    }
    EXPECT_EQ(total, table().allowed_commands.size());
}

TEST(PermissionTable, EightGrantsBeyondTheDefaultSets) {
    std::vector<std::string> extras;
    for (const auto& grant : shell_grants()) {
        // Grants with source extra, in grant-list order, which is byte order; that is why the
        // expected list is written sorted.
        if (grant.source == GrantSource::extra) extras.emplace_back(grant.key);
    }
    const std::vector<std::string> expected = {
        "plugin:webview|create_webview", "plugin:webview|set_webview_focus", "plugin:window|close",
        "plugin:window|minimize",        "plugin:window|set_always_on_top",  "plugin:window|set_fullscreen",
        "plugin:window|start_dragging",  "plugin:window|toggle_maximize",
    };
    EXPECT_EQ(extras, expected);
}

// ---- Origin ---------------------------------------------------------------

TEST(AssetOrigin, RecognisesOnlyTheAssetSchemeOnLocalhost) {
    // The asset origin is the "orvelle" scheme on host "localhost" with no user info and no port.
    // The scheme's case is free, as are path, query and fragment, and the empty string is not an
    // asset address.
    const std::pair<std::string, bool> cases[] = {
        {SHELL_PAGE, true},
        {std::string(ASSET_ORIGIN) + "/", true},
        {"orvelle://localhost/assets/index.js?x#y", true},
        {"ORVELLE://localhost/index.html", true},
        {"orvelle://evil.example/index.html", false},
        {"orvelle://user@localhost/index.html", false},
        {"orvelle://localhost:8080/index.html", false},
        {"http://localhost/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [address, local] : cases) EXPECT_EQ(is_asset_address(address), local) << address;
}

// ---- The call gate --------------------------------------------------------

enum class Outcome { allowed, refused };

struct GateCase {
    std::string webview;
    std::string address;
    std::string command;
    Outcome outcome;
};

// One-letter names keep each gate row on a single line.
constexpr Outcome A = Outcome::allowed;
constexpr Outcome R = Outcome::refused;

// A std::string copy of the full-screen key, so it can be stored in the rows and joined into
// failure texts.
const std::string SF = std::string(CHART_FULLSCREEN_KEY);

// In short: the shell view at the asset origin may call granted keys spelled exactly, plus the
// program's own command names, known or not, but no other "plugin:" name. A view whose label
// matches "chart-*" may call only the full-screen key, and only over https on the chart host with
// the default port. Every other view, address or label is refused.
const std::vector<GateCase> GATE_CASES = {
    // The shell page's own calls.
    {"shell", SHELL_PAGE, "plugin:window|minimize", A},
    {"shell", SHELL_PAGE, "plugin:window|toggle_maximize", A},
    {"shell", SHELL_PAGE, "plugin:window|close", A},
    {"shell", SHELL_PAGE, "plugin:window|start_dragging", A},
    {"shell", SHELL_PAGE, "plugin:window|is_fullscreen", A},
    {"shell", SHELL_PAGE, "plugin:window|internal_toggle_maximize", A},
    {"shell", SHELL_PAGE, "plugin:event|listen", A},
    {"shell", SHELL_PAGE, "plugin:event|unlisten", A},
    {"shell", SHELL_PAGE, SF, A},
    {"shell", SHELL_PAGE, "plugin:app|runtime_version", A},
    {"shell", "orvelle://localhost/", "plugin:window|minimize", A},
    // Framework commands outside the grants, and near misses of granted keys.
    {"shell", SHELL_PAGE, "plugin:window|maximize", R},
    {"shell", SHELL_PAGE, "plugin:window|set_focus", R},
    {"shell", SHELL_PAGE, "plugin:window|Minimize", R},
    {"shell", SHELL_PAGE, "plugin:window|minimize ", R},
    {"shell", SHELL_PAGE, "plugin:", R},
    // The program's own commands, and unknown names, go on from the shell page:
    // whether a handler exists is the dispatcher's answer.
    {"shell", SHELL_PAGE, "open_chart", A},
    {"shell", SHELL_PAGE, "clear_cache", A},
    {"shell", SHELL_PAGE, "no_such_command", A},
    // The shell view showing anything but the asset origin is remote.
    {"shell", CHART_PAGE, "open_chart", R},
    {"shell", CHART_PAGE, "plugin:window|minimize", R},
    {"shell", CHART_PAGE, SF, R},
    {"shell", "https://evil.example/", "clear_cache", R},
    {"shell", "orvelle://evil.example/index.html", "open_chart", R},
    {"shell", "orvelle://localhost:8080/index.html", "open_chart", R},
    {"shell", "http://localhost/index.html", "open_chart", R},
    {"shell", "about:blank", "open_chart", R},
    {"shell", "", "plugin:window|close", R},
    // A chart page on the chart host may only leave full screen.
    {CHART_LABEL, CHART_PAGE, SF, A},
    {CHART_LABEL, "https://" + HOST + "/", SF, A},
    {CHART_LABEL, "https://" + HOST + "/a/b.html?x=1&y=2#top", SF, A},
    {CHART_LABEL, "https://" + HOST + ":443/", SF, A},
    {CHART_LABEL, "HTTPS://CHARTS.VELMARO.EXAMPLE/", SF, A},
    {"chart-", CHART_PAGE, SF, A},
    {CHART_LABEL, CHART_PAGE, "plugin:window|minimize", R},
    {CHART_LABEL, CHART_PAGE, "plugin:window|is_fullscreen", R},
    {CHART_LABEL, CHART_PAGE, "plugin:event|listen", R},
    {CHART_LABEL, CHART_PAGE, "plugin:window|maximize", R},
    {CHART_LABEL, CHART_PAGE, "open_chart", R},
    {CHART_LABEL, CHART_PAGE, "clear_cache", R},
    {CHART_LABEL, CHART_PAGE, "set_chart_bounds", R},
    {CHART_LABEL, CHART_PAGE, "no_such_command", R},
    // Off the chart host, or on it by any other road, a chart page gets nothing.
    {CHART_LABEL, "https://evil.example/", SF, R},
    {CHART_LABEL, "http://" + HOST + "/", SF, R},
    {CHART_LABEL, "https://" + HOST + ".evil.example/", SF, R},
    {CHART_LABEL, "https://" + HOST + "@evil.example/", SF, R},
    {CHART_LABEL, "https://evil.example\\@" + HOST + "/", SF, R},
    {CHART_LABEL, "https://user:pw@" + HOST + "/", SF, R},
    {CHART_LABEL, "https://user@" + HOST + "/", SF, R},
    {CHART_LABEL, "https://" + HOST + ":8443/", SF, R},
    {CHART_LABEL, "HTTPS://" + HOST + "./", SF, R},
    {CHART_LABEL, "wss://" + HOST + "/", SF, R},
    {CHART_LABEL, "not a url", SF, R},
    {CHART_LABEL, "", SF, R},
    // Labels that are not chart views, on the chart host.
    {"Chart-1", CHART_PAGE, SF, R},
    {"charts-1", CHART_PAGE, SF, R},
    {"preview", CHART_PAGE, SF, R},
    // A chart view showing the asset origin is still remote.
    {CHART_LABEL, SHELL_PAGE, SF, R},
    {CHART_LABEL, SHELL_PAGE, "open_chart", R},
    {CHART_LABEL, SHELL_PAGE, "plugin:window|minimize", R},
};

TEST(CallGate, DecidesAsTable) {
    for (const auto& c : GATE_CASES) {
        // Only the webview label and the address vary; the window label is always "main".
        const Caller caller{"main", c.webview, c.address};
        auto verdict = check_call(table(), caller, c.command);
        const std::string where = c.webview + " at \"" + c.address + "\" calling " + c.command;
        if (c.outcome == Outcome::allowed) {
            EXPECT_TRUE(verdict.ok()) << where << ": " << (verdict.ok() ? "" : verdict.error());
        } else {
            // Every refused row gets the same ACL text, so an unknown name from a chart page is
            // refused this way and not with the not-found text.
            ASSERT_FALSE(verdict.ok()) << where;
            EXPECT_EQ(verdict.error(), "Command " + c.command + " not allowed by ACL") << where;
        }
    }
}

// Whether a caller may call anything at all: a page that may not has its
// messages refused before they are read.
TEST(CallGate, MayCallAnyAsTable) {
    // A caller passes if some entry under some key accepts its webview and address. The shell at
    // the asset origin and a chart view on the chart host pass; the same views elsewhere, or a
    // label no pattern matches, do not.
    const std::vector<std::pair<Caller, bool>> cases = {
        {{"main", "shell", SHELL_PAGE}, true},
        {{"main", CHART_LABEL, CHART_PAGE}, true},
        {{"main", CHART_LABEL, "https://evil.example/"}, false},
        {{"main", CHART_LABEL, "http://" + HOST + "/"}, false},
        {{"main", CHART_LABEL, SHELL_PAGE}, false},
        {{"main", CHART_LABEL, ""}, false},
        {{"main", "shell", CHART_PAGE}, false},
        {{"main", "preview", CHART_PAGE}, false},
    };
    for (const auto& [caller, expected] : cases) {
        EXPECT_EQ(may_call_any(table(), caller), expected) << caller.webview_label << " at " << caller.address;
    }
    // Every caller the gate lets through somewhere may call something.
    for (const auto& c : GATE_CASES) {
        const Caller caller{"main", c.webview, c.address};
        if (c.outcome == Outcome::allowed) {
            EXPECT_TRUE(may_call_any(table(), caller)) << c.webview << " at " << c.address;
        }
    }
}

TEST(CallGate, ResolvesTheMatchingEntry) {
    const auto& entries = table().allowed_commands.find(CHART_FULLSCREEN_KEY)->second;
    // resolve_access returns pointers into the table's own entry list, so identity shows which
    // entry matched. The chart caller matches only the first entry, the shell caller only the
    // second.
    auto from_chart = resolve_access(table(), CHART_FULLSCREEN_KEY, {"main", CHART_LABEL, CHART_PAGE});
    ASSERT_EQ(from_chart.size(), 1u);
    EXPECT_EQ(from_chart[0], &entries[0]);
    auto from_shell = resolve_access(table(), CHART_FULLSCREEN_KEY, {"main", "shell", SHELL_PAGE});
    ASSERT_EQ(from_shell.size(), 1u);
    EXPECT_EQ(from_shell[0], &entries[1]);
}

TEST(CallGate, ADeniedEntryOverridesAnAllowedOne) {
    auto result = build_permission_table(HOST);
    ASSERT_TRUE(result.ok());
    PermissionTable denying = std::move(result).value();
    // A fresh table with a denied entry added under close. Its window pattern "nobody" does not
    // match the caller's window "main", yet close is still expected to be refused. Minimize, which
    // has no denial, still passes.
    denying.denied_commands["plugin:window|close"].push_back(AccessEntry{LocalOrigin{}, {LabelPattern("nobody")}, {}});
    const Caller shell{"main", "shell", SHELL_PAGE};
    EXPECT_FALSE(check_call(denying, shell, "plugin:window|close").ok());
    EXPECT_TRUE(check_call(denying, shell, "plugin:window|minimize").ok());
}

// acl_refusal gives the text the gate tests expect; not_found gives a different text for a name
// that has no handler.
TEST(CallGate, RefusalTexts) {
    EXPECT_EQ(acl_refusal("plugin:window|maximize"), "Command plugin:window|maximize not allowed by ACL");
    EXPECT_EQ(not_found("no_such_command"), "Command no_such_command not found");
}

}  // namespace
}  // namespace orvelle::config
