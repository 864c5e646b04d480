// Which role a process plays, chosen from its first argument alone.

#include <gtest/gtest.h>

#include "app/process_entry.h"

namespace orvelle::update {
namespace {

using Args = std::vector<std::string>;

// Names each variant of ProcessMode so the table below can compare modes as short strings. An
// ApplicationMode that asks for an outcome report shows as "report+app", and any variant not
// matched above, such as NothingMode, shows as "nothing".
std::string kind(const ProcessMode& mode) {
    if (const auto* app = std::get_if<ApplicationMode>(&mode)) return app->report_outcome ? "report+app" : "app";
    if (std::holds_alternative<InstallMsiMode>(mode)) return "install-msi";
    if (std::holds_alternative<FinishUpdateMode>(mode)) return "finish-update";
    if (std::holds_alternative<ReportUninstallMode>(mode)) return "report-uninstall";
    return "nothing";
}

// A flag counts only when the first argument equals it exactly, so case, a suffix, a leading space
// or a shortened spelling all leave the application. A known flag with too few values yields
// NothingMode: --install-msi needs five, so four give "nothing", while five empty ones or six
// still install. The report flags fall back to "app" instead: --report-update-completed reports
// only with three values after it, and --report-update-failed never reports here.
TEST(SelectMode, FirstArgumentAloneChoosesTheRole) {
    struct Case {
        Args args;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "app"},
        {{""}, "app"},
        {{"hello"}, "app"},
        {{"--INSTALL-MSI", "a", "b", "c", "d", "e"}, "app"},
        {{"--install-msi=x", "a", "b", "c", "d", "e"}, "app"},
        {{" --report-uninstall"}, "app"},
        {{"--report-uninstal"}, "app"},
        {{"--install-msi", "a", "b", "c", "d"}, "nothing"},
        {{"--install-msi", "a", "b", "c", "d", "e"}, "install-msi"},
        {{"--install-msi", "", "", "", "", ""}, "install-msi"},
        {{"--install-msi", "a", "b", "c", "d", "e", "extra"}, "install-msi"},
        {{"--finish-update"}, "nothing"},
        {{"--finish-update", "a"}, "nothing"},
        {{"--finish-update", "a", "b"}, "finish-update"},
        {{"--report-uninstall"}, "report-uninstall"},
        {{"--report-uninstall", "more", "args"}, "report-uninstall"},
        {{"--report-update-failed"}, "app"},
        {{"--report-update-failed", "s", "c", "v"}, "app"},
        {{"--report-update-completed"}, "app"},
        {{"--report-update-completed", "s", "c"}, "app"},
        {{"--report-update-completed", "s", "c", "v"}, "report+app"},
        {{"--report-update-completed", "", "", ""}, "report+app"},
        {{"--report-update-completed", "s", "c", "v", "extra"}, "report+app"},
    };
    for (const auto& c : cases) {
        std::string joined;
        // Brackets each argument so an empty one still shows, as [], in a failure message.
        for (const auto& arg : c.args) joined += "[" + arg + "]";
        EXPECT_EQ(kind(select_mode(c.args)), c.expected) << joined;
    }
}

// The package and executable keep their raw bytes as native paths, while the client id is read as
// text: its stray byte is replaced, so the one-byte tail becomes three bytes.
TEST(SelectMode, InstallMsiPathsStayBytesAndTextsAreLossy) {
    auto mode =
        select_mode({"--install-msi", "/tmp/pa\xFFth.msi", "/opt/app dir/orvelle", "http://h:1/", "id\xFF", "v1"});
    const auto& args = std::get<InstallMsiMode>(mode).args;
    EXPECT_EQ(args.package.native(), "/tmp/pa\xFFth.msi");
    EXPECT_EQ(args.executable.native(), "/opt/app dir/orvelle");
    EXPECT_EQ(args.server, "http://h:1/");
    EXPECT_EQ(args.client_id, "id\xEF\xBF\xBD");
    EXPECT_EQ(args.version, "v1");
}

TEST(SelectMode, FinishUpdateTextsAreStrictAndOptional) {
    // With only the two paths given, the three optional texts stay empty.
    auto two = std::get<FinishUpdateMode>(select_mode({"--finish-update", "new", "old"})).args;
    EXPECT_EQ(two.staged.native(), "new");
    EXPECT_EQ(two.executable.native(), "old");
    EXPECT_EQ(two.server + two.client_id + two.version, "");

    // Unlike the lossy modes above, an invalid UTF-8 text here becomes empty rather than repaired,
    // and the valid texts beside it are kept.
    auto invalid = std::get<FinishUpdateMode>(select_mode({"--finish-update", "n", "o", "srv", "bad\xC3", "1.0"})).args;
    EXPECT_EQ(invalid.server, "srv");
    EXPECT_EQ(invalid.client_id, "") << "invalid UTF-8 counts as empty";
    EXPECT_EQ(invalid.version, "1.0");
}

TEST(SelectMode, OutcomeReportTakesTheThreeTextsLossily) {
    auto mode = std::get<ApplicationMode>(select_mode({"--report-update-completed", "http://s", "c\x80", "v1.0.3"}));
    EXPECT_TRUE(mode.report_outcome);
    EXPECT_EQ(mode.server, "http://s");
    EXPECT_EQ(mode.client_id, "c\xEF\xBF\xBD");
    EXPECT_EQ(mode.version, "v1.0.3");
}

// Counts the runs so the test can tell which modes started the application.
int application_runs = 0;
int fake_application() {
    ++application_runs;
    return 7;
}

// ApplicationMode returns what the application returns, 7 here; NothingMode returns 0 without
// running it, so only two of the three calls run it.
TEST(RunMode, ApplicationExitCodeIsTheProcesssAndHelpersEndWithZero) {
    application_runs = 0;
    EXPECT_EQ(run_mode(ApplicationMode{}, fake_application), 7);
    EXPECT_EQ(run_mode(NothingMode{}, fake_application), 0);
    // An outcome report with an empty server sends nothing, then starts the application.
    EXPECT_EQ(run_mode(ApplicationMode{true, "", "c", "1.0.3"}, fake_application), 7);
    EXPECT_EQ(application_runs, 2);
}

}  // namespace
}  // namespace orvelle::update
