// What interrupted updates leave behind goes, unless a process still uses it
// or may be about to.

#include "update/client/stale_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "update/client/client_identity.h"
#include "update/install/file_copy.h"
#include "update/install/process_spawn.h"

// What runs in the moment between a write and its rename: the program's
// renames come here first (this definition stands in for the C library's
// within the test), so a test can do something exactly then.
std::function<void()> g_before_rename;  // NOLINT(bugprone-dynamic-static-initializers): set by the tests only

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's names are reserved
extern "C" int rename(const char* from, const char* to) noexcept {
    if (g_before_rename) g_before_rename();
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace orvelle::update {
namespace {

namespace fs = std::filesystem;

class StaleFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("orvelle-stale-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void write(const std::string& name) const { std::ofstream(m_dir / name) << name; }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_dir)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path m_dir;
};

// A moment by which every file the test has made has settled.
std::chrono::system_clock::time_point settled() {
    return std::chrono::system_clock::now() + SETTLING_TIME + std::chrono::seconds(1);
}

TEST_F(StaleFilesTest, HelperCopiesGoUnlessRunningOrOpen) {
    write("velmaro-helper-1-100.exe");  // an earlier update's helper
    write("velmaro-helper-2-200.exe");  // a partial copy from a failed staging
    write("velmaro-update-abc.msi");    // a download to resume: kept
    write("velmaro-helper-notes.txt");  // not a helper copy
    // A helper that still runs: a program started from a copy.
    fs::copy_file("/bin/sleep", m_dir / "velmaro-helper-3-300.exe");
    fs::permissions(m_dir / "velmaro-helper-3-300.exe", fs::perms::owner_all);
    Spawned running = spawn_process((m_dir / "velmaro-helper-3-300.exe").string(), {"600"});
    ASSERT_GT(running.pid, 0);
    // One being written right now.
    write("velmaro-helper-4-400.exe");
    int held = ::open((m_dir / "velmaro-helper-4-400.exe").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // Spawned with a fresh image: wait until /proc shows the copy running.
    for (int i = 0; i < 500; ++i) {
        std::error_code error;
        if (fs::read_symlink("/proc/" + std::to_string(running.pid) + "/exe", error) ==
            m_dir / "velmaro-helper-3-300.exe")
            break;
        ::usleep(10'000);
    }

    write("velmaro-helper-77-700.exe");  // this process's own, between staging and start
    Sweep sweep = remove_unused_files(m_dir.string(), "velmaro-helper-", ".exe", "velmaro-helper-77-", settled());
    EXPECT_EQ(sweep.removed, 2);
    EXPECT_EQ(sweep.in_use, 2);
    ::kill(running.pid, SIGKILL);
    ::waitpid(running.pid, nullptr, 0);
    ::close(held);
    EXPECT_EQ(names(), (std::vector<std::string>{"velmaro-helper-3-300.exe", "velmaro-helper-4-400.exe",
                                                 "velmaro-helper-77-700.exe", "velmaro-helper-notes.txt",
                                                 "velmaro-update-abc.msi"}));
}

TEST_F(StaleFilesTest, IdentityTemporariesOfKilledWritesGo) {
    write(".client-id.Ab12Cd");
    write(".client-id.Zz99Yy");
    write("client-id.txt");
    int held = ::open((m_dir / ".client-id.Zz99Yy").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    EXPECT_EQ(remove_unused_files(m_dir.string(), ".client-id.", "", {}, settled()).removed, 1);
    ::close(held);
    EXPECT_EQ(names(), (std::vector<std::string>{".client-id.Zz99Yy", "client-id.txt"}));
}

TEST_F(StaleFilesTest, AHelperCopyJustStagedStaysUntilItHasSettled) {
    // Another instance has just staged its copy and is about to start it:
    // nothing holds the file open and nothing runs it yet.
    const fs::path copy = m_dir / "velmaro-helper-1-100.exe";
    ASSERT_TRUE(copy_file("/bin/true", copy.string(), 0700));
    Sweep early = remove_unused_files(m_dir.string(), "velmaro-helper-", ".exe");
    EXPECT_EQ(early.removed, 0);
    EXPECT_EQ(early.recent, 1);
    Spawned started = spawn_process(copy.string(), {});
    ASSERT_GT(started.pid, 0) << "the copy could not start: error " << started.error;
    int status = -1;
    ASSERT_EQ(::waitpid(started.pid, &status, 0), started.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Once it has settled with nothing running it, it goes.
    Sweep late = remove_unused_files(m_dir.string(), "velmaro-helper-", ".exe", {}, settled());
    EXPECT_EQ(late.removed, 1);
    EXPECT_TRUE(names().empty());
}

TEST_F(StaleFilesTest, OverlappingHeartbeatsNeverLoseTheIdentitysTemporary) {
    IdentityEnvironment env{m_dir.string(), std::nullopt, std::nullopt};
    ASSERT_TRUE(save_client_identity("first", env));
    // The page's next heartbeat sweeps the identity's folder just when this
    // one has written its temporary and not yet renamed it into place.
    const std::string folder = (m_dir / "Orvelle").string();
    Sweep overlapping;
    g_before_rename = [&] {
        overlapping =
            std::async(std::launch::async, [&] { return remove_unused_files(folder, ".client-id.", ""); }).get();
    };
    Result<void> saved = save_client_identity("second", env);
    g_before_rename = nullptr;
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(overlapping.recent, 1);
    EXPECT_EQ(overlapping.removed, 0);
    EXPECT_EQ(*load_client_identity(env), "second");
}

TEST_F(StaleFilesTest, AtStartTheUpdateFoldersAreSwept) {
    fs::create_directories(m_dir / "cache/Orvelle/tmp");
    fs::create_directories(m_dir / "data/Orvelle");
    std::ofstream(m_dir / "cache/Orvelle/tmp/velmaro-helper-1-100.exe") << "old helper";
    std::ofstream(m_dir / "data/Orvelle/.client-id.Ab12Cd") << "half an identity";
    // The user's own files of that name in the folder the program starts
    // in: an empty LOCALAPPDATA does not make that the identity's folder.
    fs::create_directories(m_dir / "work/Orvelle");
    fs::permissions(m_dir / "work/Orvelle", fs::perms::owner_all);
    std::ofstream(m_dir / "work/Orvelle/.client-id.Zz99Yy") << "the user's own";
    const fs::path previous = fs::current_path();
    fs::current_path(m_dir / "work");
    // NOLINTBEGIN(concurrency-mt-unsafe): the test has no other thread
    ::setenv("XDG_CACHE_HOME", (m_dir / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    ::setenv("LOCALAPPDATA", "", 1);
    // NOLINTEND(concurrency-mt-unsafe)
    // Just made, they may be another instance's, between staging and start
    // or between write and rename; later sweeps look again.
    remove_stale_update_files();
    EXPECT_FALSE(fs::is_empty(m_dir / "cache/Orvelle/tmp"));
    EXPECT_FALSE(fs::is_empty(m_dir / "data/Orvelle"));
    remove_stale_update_files(settled());
    fs::current_path(previous);
    ::unsetenv("LOCALAPPDATA");  // NOLINT(concurrency-mt-unsafe): the test has no other thread
    EXPECT_TRUE(fs::is_empty(m_dir / "cache/Orvelle/tmp"));
    EXPECT_TRUE(fs::is_empty(m_dir / "data/Orvelle"));
    EXPECT_TRUE(fs::exists(m_dir / "work/Orvelle/.client-id.Zz99Yy"));
}

}  // namespace
}  // namespace orvelle::update
