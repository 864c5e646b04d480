/*
 * Checks the update helper's two modes: running a package installer, and replacing the
 * application's file with a staged one. The installer outcome table, the installer path and the
 * rule for which errors are retried are checked first. HelperServices carries the callbacks the
 * modes use. The fixture records every report, relaunch and sleep, and its hooks let a test act at
 * an exact report or sleep. The sleep hook never actually waits, so the retry loops run at once.
 * The installer is a shell script placed at the path the mode expects, and the running application
 * is a copy of /bin/sleep.
 */
#include "update/install/installer_modes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "update/files/os_error.h"
#include "update/install/process_spawn.h"

namespace orvelle::update {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// One call of the report callback, with progress widened to int so rows compare and print
// readably.
struct Report {
    std::string phase;
    int progress;
    std::string message;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << r.phase << " " << r.progress << " " << r.message;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Waits until some child has ended, without collecting it: the mode's next
// poll then finds it ended, whatever the timing.
void wait_for_child_exit() {
    // WNOWAIT leaves the ended child uncollected, so the mode's own wait still finds and collects
    // it.
    siginfo_t info{};
    ::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
}

class HelperModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("orvelle-helper-test-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "windows/System32");
        services.report = [this](const std::string& phase, std::uint8_t progress, const std::string& message) {
            reports.push_back({phase, progress, message});
            if (on_report) on_report(reports.size());
        };
        services.relaunch = [this](const std::string& outcome) { relaunches.push_back(outcome); };
        // The sleep is only recorded in milliseconds and never waits.
        services.sleep = [this](milliseconds d) {
            sleeps.push_back(d.count());
            if (on_sleep) on_sleep(sleeps.size());
        };
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // The installer's stand-in: records its arguments, waits for the test's
    // word and ends with the code it is given.
    std::string make_installer(int exit_code) {
        fs::path installer = m_dir / "windows/System32/msiexec.exe";
        write_file(installer, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (m_dir / "args").string() +
                                  "\"\nwhile [ ! -e \"" + (m_dir / "release").string() +
                                  "\" ]; do sleep 0.01; done\nexit " + std::to_string(exit_code) + "\n");
        fs::permissions(installer, fs::perms::owner_all);
        // The script's own path, built through installer_path from the fake Windows root.
        return installer_path((m_dir / "windows").c_str());
    }
    // Lets the installer end once `count` reports have gone out.
    void release_after_reports(std::size_t count) {
        // Other report counts are ignored, so the installer keeps running through the earlier
        // reports.
        on_report = [this, count](std::size_t sent) {
            if (sent != count) return;
            write_file(m_dir / "release", "");
            wait_for_child_exit();
        };
    }

    fs::path m_dir;
    HelperServices services;
    std::vector<Report> reports;
    std::vector<std::string> relaunches;
    std::vector<long> sleeps;
    std::function<void(std::size_t)> on_report;
    std::function<void(std::size_t)> on_sleep;
};

TEST(InstallerOutcome, ByExitCode) {
    const std::string log = "/tmp/velmaro-msi-update-1-1-0-4.log";
    struct Case {
        std::uint32_t code;
        InstallerOutcome expected;
    };
    // Codes 0 and 3010 succeed and relaunch at 98. Every other code fails at the progress passed
    // in, here 91, and names the log. Codes of 0x80000000 and above are shown as signed 32-bit
    // numbers: 0x80000000 as -2147483648 and 0xFFFFFFFF as -1.
    const Case cases[] = {
        {0,
         {"relaunching", 98, "Windows Installer completed the update; restarting application",
          "--report-update-completed"}},
        {3010,
         {"relaunching", 98, "Windows Installer completed the update; Windows has scheduled a required restart",
          "--report-update-completed"}},
        {1603,
         {"failed", 91, "Windows Installer failed with exit code 1603. Diagnostic log: " + log,
          "--report-update-failed"}},
        {1602,
         {"failed", 91, "Windows Installer failed with exit code 1602. Diagnostic log: " + log,
          "--report-update-failed"}},
        {1641,
         {"failed", 91, "Windows Installer failed with exit code 1641. Diagnostic log: " + log,
          "--report-update-failed"}},
        {0x80000000u,
         {"failed", 91, "Windows Installer failed with exit code -2147483648. Diagnostic log: " + log,
          "--report-update-failed"}},
        {0xFFFFFFFFu,
         {"failed", 91, "Windows Installer failed with exit code -1. Diagnostic log: " + log,
          "--report-update-failed"}},
    };
    for (const Case& c : cases) {
        InstallerOutcome got = installer_outcome(c.code, 91, log);
        EXPECT_EQ(got.phase, c.expected.phase) << c.code;
        EXPECT_EQ(got.progress, c.expected.progress) << c.code;
        EXPECT_EQ(got.message, c.expected.message) << c.code;
        EXPECT_EQ(got.relaunch_switch, c.expected.relaunch_switch) << c.code;
    }
}

TEST(InstallerOutcome, InstallerPath) {
    // A trailing slash on the root does not double the separator.
    EXPECT_EQ(installer_path("/opt/windows"), "/opt/windows/System32/msiexec.exe");
    EXPECT_EQ(installer_path("/opt/windows/"), "/opt/windows/System32/msiexec.exe");
    // With no root given, a fixed Windows folder is used.
    EXPECT_EQ(installer_path(nullptr), "C:\\Windows/System32/msiexec.exe");
}

TEST_F(HelperModeTest, InstallerFailsAtOnce) {
    // A process ends with 8 bits of code here; wider codes are the outcome
    // table's business.
    std::string installer = make_installer(2);
    fs::path package = m_dir / "velmaro update.msi";
    write_file(package, "package");
    std::string log = (m_dir / "velmaro-msi-update-1-1-0-4.log").string();
    release_after_reports(1);
    // The installer is released after the first report, so one "installing" report goes out before
    // the failure.
    run_installer_mode(installer, package.string(), log, services);
    // The failure keeps the progress of the last "installing" report, 86.
    std::vector<Report> expected{
        {"installing", 86, "Windows Installer is applying the update"},
        {"failed", 86, "Windows Installer failed with exit code 2. Diagnostic log: " + log},
    };
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(relaunches, std::vector<std::string>{"--report-update-failed"});
    // The package is deleted once the installer has ended, even after a failure.
    EXPECT_FALSE(fs::exists(package));
    // Each argument arrives whole, including the package path with a space in it, in this fixed
    // order.
    EXPECT_EQ(read_file(m_dir / "args"),
              "/i\n" + package.string() + "\n/passive\n/norestart\nVELMARO_UPDATER=1\n/L*V\n" + log + "\n");
}

TEST_F(HelperModeTest, InstallerProgressClimbsToNinetySix) {
    std::string installer = make_installer(0);
    fs::path package = m_dir / "u.msi";
    write_file(package, "package");
    // The installer ends after the 13th report, so there are 13 polls with a 2000 ms sleep between
    // each pair, 12 sleeps in all.
    release_after_reports(13);
    run_installer_mode(installer, package.string(), "/log", services);
    ASSERT_EQ(reports.size(), 14u);
    // Progress is 86 plus the poll's index, capped at 96: index 10 gives 96, and so do 11 and 12.
    for (std::size_t i = 0; i < 13; ++i)
        EXPECT_EQ(reports[i], (Report{"installing", static_cast<int>(std::min<std::size_t>(86 + i, 96)),
                                      "Windows Installer is applying the update"}));
    EXPECT_EQ(reports.back(),
              (Report{"relaunching", 98, "Windows Installer completed the update; restarting application"}));
    EXPECT_EQ(sleeps, std::vector<long>(12, 2000));
    EXPECT_EQ(relaunches, std::vector<std::string>{"--report-update-completed"});
    EXPECT_FALSE(fs::exists(package));
}

TEST_F(HelperModeTest, InstallerThatCannotStart) {
    fs::path package = m_dir / "u.msi";
    write_file(package, "package");
    // A missing fixed Windows path, a relative path and a missing folder all fail at 85 with the
    // system error. The package is kept, since no installer ran.
    for (const std::string& installer :
         {installer_path(nullptr), installer_path("windows"), installer_path((m_dir / "missing").c_str())}) {
        reports.clear();
        relaunches.clear();
        run_installer_mode(installer, package.string(), "/log", services);
        std::vector<Report> expected{
            {"failed", 85,
             "Could not start Windows Installer: " + installer + ": No such file or directory (os error 2)"}};
        EXPECT_EQ(reports, expected) << installer;
        EXPECT_EQ(relaunches, std::vector<std::string>{"--report-update-failed"});
        EXPECT_TRUE(fs::exists(package));
    }
}

TEST_F(HelperModeTest, ReplacementWaitsForTheProgramToEnd) {
    fs::path application = m_dir / "orvelle";
    // A copy of /bin/sleep is the running application, so writing over its file fails while it
    // runs.
    fs::copy_file("/bin/sleep", application);
    fs::permissions(application, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    Spawned running = spawn_process(application.string(), {"600"});
    ASSERT_GT(running.pid, 0);
    fs::path staged = m_dir / "velmaro-update.exe";
    write_file(staged, "new program");
    // The program is killed on the third sleep. The fourth try then succeeds, leaving exactly
    // three 500 ms sleeps.
    on_sleep = [&](std::size_t count) {
        if (count != 3) return;
        ::kill(running.pid, SIGKILL);
        ::waitpid(running.pid, nullptr, 0);
    };
    run_replace_mode(staged.string(), application.string(), services);
    EXPECT_EQ(sleeps, std::vector<long>(3, 500));
    EXPECT_EQ(reports, (std::vector<Report>{{"relaunching", 98, "Restarting updated application"}}));
    EXPECT_EQ(relaunches, std::vector<std::string>{"--report-update-completed"});
    EXPECT_EQ(read_file(application), "new program");
    // The new file takes the old file's permissions, not the staged file's.
    EXPECT_EQ(fs::status(application).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_FALSE(fs::exists(staged));
    // No temporary file named for the replacement is left beside the application.
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".orvelle-replace-"));
}

TEST_F(HelperModeTest, ReplacementGivesUpAfterAHundredAndTwentyTries) {
    // The program never ends.
    fs::path application = m_dir / "orvelle";
    fs::copy_file("/bin/sleep", application);
    Spawned running = spawn_process(application.string(), {"600"});
    ASSERT_GT(running.pid, 0);
    fs::path staged = m_dir / "velmaro-update.exe";
    write_file(staged, "new program");
    run_replace_mode(staged.string(), application.string(), services);
    ::kill(running.pid, SIGKILL);
    ::waitpid(running.pid, nullptr, 0);
    // The program never ends, so each of the 120 tries fails as busy, with a 500 ms sleep after
    // each. The last failure is reported with the system's number, 26.
    EXPECT_EQ(sleeps, std::vector<long>(120, 500));
    EXPECT_EQ(reports, (std::vector<Report>{{"failed", 85,
                                             "Could not replace the application executable: " + application.string() +
                                                 ": Text file busy (os error 26)"}}));
    EXPECT_EQ(relaunches, std::vector<std::string>{"--report-update-failed"});
    // The staged file is kept after a failed replacement.
    EXPECT_TRUE(fs::exists(staged));
}

TEST(ReplacementRetries, OnlyWhatCanPassLater) {
    struct Case {
        int error_number;
        bool passes_later;
    };
    const Case cases[] = {
        // The application still runs; a lease, descriptors, memory or disk
        // space come back by themselves.
        {ETXTBSY, true},
        {EAGAIN, true},
        {EINTR, true},
        {EMFILE, true},
        {ENFILE, true},
        {ENOMEM, true},
        {ENOBUFS, true},
        {ENOSPC, true},
        {EDQUOT, true},
        // The staged file or the application's place stays as it is.
        {ENOENT, false},
        {ELOOP, false},
        {ENXIO, false},
        {EISDIR, false},
        {ENOTDIR, false},
        {EACCES, false},
        {EPERM, false},
        {EROFS, false},
        {EXDEV, false},
        {EBUSY, false},
        {EIO, false},
        {EINVAL, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(may_pass_later(c.error_number), c.passes_later) << c.error_number;
        // A failure built from a system number is classified the same way as the bare number.
        EXPECT_EQ(failure_may_pass_later(os_failure(c.error_number)), c.passes_later) << c.error_number;
    }
    // Refusals of the program's own never pass later, whatever their text
    // says: the decision goes by the system's number, never by the message,
    // even one that reads exactly like the system's text of a number that
    // would pass.
    for (const std::string& refusal :
         {std::string("/tmp/u.exe is not a regular file."), std::string("/tmp/u.exe belongs to another user."),
          std::string("/tmp/u.exe has other names (hard links) besides this one."),
          "the application /a cannot be found: " + os_error_text(ETXTBSY), os_error_text(ETXTBSY),
          os_error_text(ENOSPC)})
        EXPECT_FALSE(failure_may_pass_later(fail(refusal))) << refusal;
}

// Each wrong staged file must be refused on the first try, with no sleep, even though the running
// program would otherwise make the mode retry.
TEST_F(HelperModeTest, ReplacementRefusesAWrongStagedFileAtOnceWhileTheProgramStillRuns) {
    fs::path application = m_dir / "orvelle";
    fs::copy_file("/bin/sleep", application);
    Spawned running = spawn_process(application.string(), {"600"});
    ASSERT_GT(running.pid, 0);
    const fs::path staged = m_dir / "velmaro-update.exe";
    struct Case {
        std::string name;
        std::function<void()> make;  // puts the case's thing at the staged name
        std::string reason;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(staged.c_str(), 0600), 0); }, staged.string() + " is not a regular file."},
        {"a second name",
         [&] {
             write_file(m_dir / "elsewhere", "another file");
             fs::create_hard_link(m_dir / "elsewhere", staged);
         },
         staged.string() + " has other names (hard links) besides this one."},
        {"a link",
         [&] {
             write_file(m_dir / "elsewhere", "another file");
             // The link is not followed: opening it fails with the system's error 40.
             fs::create_symlink(m_dir / "elsewhere", staged);
         },
         staged.string() + ": Too many levels of symbolic links (os error 40)"},
        {"a folder", [&] { fs::create_directory(staged); }, staged.string() + " is not a regular file."},
        {"another user's file",
         [&] {
             write_file(staged, "new program");
             ASSERT_EQ(::chown(staged.c_str(), 65534, 65534), 0);
         },
         staged.string() + " belongs to another user."},
        {"nothing", [] {}, staged.string() + ": No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        // Only root can give the staged file to another owner, so this case is skipped otherwise.
        if (c.name == "another user's file" && ::geteuid() != 0) continue;  // only root gives a file away
        // Each row starts with nothing at the staged name and no "elsewhere" file.
        fs::remove_all(staged);
        fs::remove_all(m_dir / "elsewhere");
        c.make();
        reports.clear();
        relaunches.clear();
        sleeps.clear();
        run_replace_mode(staged.string(), application.string(), services);
        EXPECT_TRUE(sleeps.empty()) << c.name;
        EXPECT_EQ(reports,
                  (std::vector<Report>{{"failed", 85, "Could not replace the application executable: " + c.reason}}))
            << c.name;
        EXPECT_EQ(relaunches, std::vector<std::string>{"--report-update-failed"}) << c.name;
    }
    ::kill(running.pid, SIGKILL);
    ::waitpid(running.pid, nullptr, 0);
}

TEST_F(HelperModeTest, ReplacementRefusedAtOnceWhenItCannotBeRight) {
    fs::path application = m_dir / "orvelle";
    write_file(application, "old program");
    fs::create_directory(m_dir / "open");
    fs::permissions(m_dir / "open", fs::perms::all);
    write_file(m_dir / "open/velmaro-update.exe", "new program");
    fs::create_symlink(application, m_dir / "alias");
    struct Case {
        std::string name;
        fs::path staged;
        fs::path target;
        std::string reason;
    };
    // Each row is refused before anything is written or removed: the application keeps its old
    // content, the staged file stays, and nothing is created at the "(deleted)" name.
    const Case cases[] = {
        // Removing the staged file afterwards would delete the program.
        {"the same path", application, application, "the update and the application are the same file."},
        {"the same file", m_dir / "alias", application, "the update and the application are the same file."},
        // A program replaced while it ran names itself so; nothing runs a
        // file written there.
        {"a program whose file is gone", m_dir / "open/velmaro-update.exe", m_dir / "orvelle (deleted)",
         "the application " + (m_dir / "orvelle (deleted)").string() +
             " cannot be found: No such file or directory (os error 2)"},
        // Another user could swap the file after it was verified.
        {"a folder others can change", m_dir / "open/velmaro-update.exe", application,
         "The folder " + (m_dir / "open").string() + " can be changed by other users."},
    };
    for (const Case& c : cases) {
        reports.clear();
        relaunches.clear();
        sleeps.clear();
        // No program runs here, so a refusal can only come from the checks, never from a busy
        // file.
        run_replace_mode(c.staged.string(), c.target.string(), services);
        EXPECT_EQ(reports,
                  (std::vector<Report>{{"failed", 85, "Could not replace the application executable: " + c.reason}}))
            << c.name;
        EXPECT_EQ(relaunches, std::vector<std::string>{"--report-update-failed"}) << c.name;
        EXPECT_TRUE(sleeps.empty()) << c.name;
        EXPECT_EQ(read_file(application), "old program") << c.name;
        EXPECT_TRUE(fs::exists(c.staged)) << c.name;
        EXPECT_FALSE(fs::exists(m_dir / "orvelle (deleted)")) << c.name;
    }
}

TEST_F(HelperModeTest, ReplacementInstallsOnlyTheUsersOwnStagedFile) {
    fs::path application = m_dir / "orvelle";
    write_file(application, "old program");
    write_file(m_dir / "elsewhere", "another file");
    // The staged name shares its file with "elsewhere", so installing it would hand over a file
    // another name still reaches.
    fs::create_hard_link(m_dir / "elsewhere", m_dir / "velmaro-update.exe");
    run_replace_mode((m_dir / "velmaro-update.exe").string(), application.string(), services);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(),
              (Report{"failed", 85,
                      "Could not replace the application executable: " + (m_dir / "velmaro-update.exe").string() +
                          " has other names (hard links) besides this one."}));
    EXPECT_EQ(read_file(application), "old program");
}

TEST_F(HelperModeTest, InstallerRefusesAPackageOthersCouldSwap) {
    std::string installer = make_installer(0);
    fs::create_directory(m_dir / "open");
    fs::permissions(m_dir / "open", fs::perms::all);
    fs::path package = m_dir / "open/u.msi";
    write_file(package, "package");
    // The refusal must come before the installer starts: no "args" file is written, and the
    // package in the open folder is kept.
    release_after_reports(1);  // so that an installer started all the same ends
    run_installer_mode(installer, package.string(), "/log", services);
    EXPECT_EQ(reports, (std::vector<Report>{{"failed", 85,
                                             "Could not start Windows Installer: The folder " +
                                                 (m_dir / "open").string() + " can be changed by other users."}}));
    EXPECT_EQ(relaunches, std::vector<std::string>{"--report-update-failed"});
    EXPECT_FALSE(fs::exists(m_dir / "args"));
    EXPECT_TRUE(fs::exists(package));
}

}  // namespace
}  // namespace orvelle::update
