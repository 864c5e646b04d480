/*
 * Checks the helpers that hand an update over to a separate process, and the private temporary
 * folder the update files go in. It covers the hand-off id, the argument list, file names and the
 * name of the running program. It also starts a real process and reads back what it received. The
 * folder tests change permissions, links and owners on disk and check each refusal's wording. Each
 * test builds its own paths under the system temp folder, named with the process id, and removes
 * them at the end.
 */
#include "update/install/handoff.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "update/files/temp_folder.h"

namespace orvelle::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The expected id is the process id, a hyphen, and the time since the epoch in nanoseconds, kept
// in 100-nanosecond steps: the time ending in 123456789 comes back ending in 123456700.
TEST(Handoff, IdNamesProcessAndTime) {
    system_clock::time_point at{duration_cast<system_clock::duration>(nanoseconds(1'765'000'000'123'456'789))};
    EXPECT_EQ(handoff_id(5120, at), "5120-1765000000123456700");
    // A time before the epoch gives 0 rather than a negative number.
    EXPECT_EQ(handoff_id(7, system_clock::time_point{} - seconds(5)), "7-0");
    // Two calls one microsecond apart must give different ids, so two hand-offs started close
    // together by one process do not share a name.
    EXPECT_NE(handoff_id(1, system_clock::now()), handoff_id(1, system_clock::now() + microseconds(1)));
}

TEST(Handoff, ArgumentsCarryValuesWhole) {
    // Spaces and quotes inside a value must reach the helper as one argument each, unsplit and
    // unescaped. The kind "msi" is turned into the leading switch and the other values follow in
    // order.
    auto msi = handoff_arguments("msi", "/tmp/a b.msi", "/opt/orvelle/orvelle", "http://127.0.0.1:8787", "id \"x\"",
                                 "1.0.4 beta");
    std::vector<std::string> expected{"--install-msi",         "/tmp/a b.msi", "/opt/orvelle/orvelle",
                                      "http://127.0.0.1:8787", "id \"x\"",     "1.0.4 beta"};
    EXPECT_EQ(msi, expected);
    // Any other kind, here "exe", leads with the finishing switch even when every value is empty.
    EXPECT_EQ(handoff_arguments("exe", "", "", "", "", "").front(), "--finish-update");
}

TEST(Handoff, FileNames) {
    // The update file takes the given name unchanged, with the kind as its extension.
    EXPECT_EQ(update_file_name(std::string(64, 'a'), "msi"), "velmaro-update-" + std::string(64, 'a') + ".msi");
    EXPECT_EQ(helper_file_name("5120-100"), "velmaro-helper-5120-100.exe");
    // In the version, each character other than letters, digits, underscore and hyphen becomes one
    // hyphen, so "2.10.0" becomes "2-10-0".
    EXPECT_EQ(installer_log_name(5120, "2.10.0"), "velmaro-msi-update-5120-2-10-0.log");
    EXPECT_EQ(installer_log_name(5120, ""), "velmaro-msi-update-5120-.log");
    // A path in the version cannot climb out of the log folder. Each of the six characters of
    // "../../" and the later slash become hyphens, giving seven hyphens after the id's own.
    EXPECT_EQ(installer_log_name(1, "../../etc/x"), "velmaro-msi-update-1-------etc-x.log");
    // The space, the accented letter and the slash give three hyphens. The two-byte letter counts
    // once, so replacement goes by character, not by byte.
    EXPECT_EQ(installer_log_name(1, "v1_2-rc \u00e9/"), "velmaro-msi-update-1-v1_2-rc---.log");
}

TEST(Handoff, RunningExecutableIsThisTest) {
    auto path = running_executable();
    ASSERT_TRUE(path);
    // The comparison is by file identity, not by text, so a path that differs only in spelling
    // still passes.
    EXPECT_TRUE(fs::equivalent(*path, "/proc/self/exe"));
}

TEST(Handoff, AProgramReplacedWhileItRunsIsNamedByItsPath) {
    // Linux adds " (deleted)" to the link of a program whose file was replaced while it ran. Only
    // that ending is stripped; the same words inside a folder name are kept.
    EXPECT_EQ(executable_from_link("/opt/orvelle/orvelle (deleted)"), "/opt/orvelle/orvelle");
    EXPECT_EQ(executable_from_link("/opt/orvelle/orvelle"), "/opt/orvelle/orvelle");
    EXPECT_EQ(executable_from_link("/opt/a (deleted)/orvelle"), "/opt/a (deleted)/orvelle");
}

TEST(Handoff, StartFailureNamesTheErrorNumberAndItsText) {
    auto started = start_update_process("/nonexistent/velmaro-helper-1-0.exe", {"--install-msi"});
    ASSERT_FALSE(started);
    // The message carries the system error number and the system's text for it.
    EXPECT_EQ(started.error(), "The update process could not be started (code 2: No such file or directory)");
}

TEST(Handoff, StartedHelperGetsArgumentsAsGiven) {
    fs::path out = fs::temp_directory_path() / ("orvelle-handoff-" + std::to_string(::getpid()));
    // With -c, sh takes the word after the script as $0 (the output file) and the rest as "$@".
    // printf writes each one followed by "|", so the empty last argument shows as "||" and the
    // quoted one keeps its quotes.
    std::vector<std::string> arguments{"-c", "printf '%s|' \"$@\" > \"$0\"", out.string(), "a b", "\"q\"", ""};
    auto started = start_update_process("/bin/sh", arguments);
    ASSERT_TRUE(started) << started.error();
    int status = 0;
    // Waiting for the shell to end makes sure the file is complete before it is read.
    ASSERT_EQ(::waitpid(*started, &status, 0), *started);
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a b|\"q\"||");
    fs::remove(out);
}

TEST(TempFolder, PrivateAndRefusedWhenNotOurs) {
    fs::path root = fs::temp_directory_path() / ("orvelle-cache-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // The folder is made as Orvelle/tmp under the given cache folder, which need not exist yet,
    // and is left readable, writable and searchable by the owner only.
    auto folder = private_temp_folder_in((root / "cache").string());
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, (root / "cache/Orvelle/tmp").string());
    EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);

    // A later call finds the folder opened to everyone and narrows it back to the owner.
    fs::permissions(*folder, fs::perms::all);
    ASSERT_TRUE(private_temp_folder_in((root / "cache").string()));
    EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);

    fs::remove(*folder);
    fs::create_directory(root / "elsewhere");
    // A symbolic link in the folder's place is refused rather than followed, even though it points
    // at a real folder.
    fs::create_directory_symlink(root / "elsewhere", *folder);
    auto linked = private_temp_folder_in((root / "cache").string());
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().find("is a link or not a folder"), std::string::npos);

    fs::remove(*folder);
    fs::create_directory(*folder);
    // Handing the folder to a different owner makes the next call refuse it. chown to another user
    // only succeeds for root.
    ASSERT_EQ(::chown(folder->c_str(), 65534, 65534), 0);
    auto foreign = private_temp_folder_in((root / "cache").string());
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().find("belongs to another user"), std::string::npos);
    fs::remove_all(root);

    // A relative cache path is refused.
    EXPECT_FALSE(private_temp_folder_in("relative/cache"));
}

TEST(TempFolder, RefusedWhenAFolderAboveCanBeChangedByOthers) {
    fs::path root = fs::temp_directory_path() / ("orvelle-cache-above-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home");
    // Everyone may write in the home folder: the private folder below it
    // could be swapped for another between the check and the install.
    fs::permissions(root / "home", fs::perms::all);
    // The check covers the folders above the private folder, not only the folder itself. The error
    // names the first folder at fault.
    auto open_to_all = private_temp_folder_in((root / "home/cache").string());
    ASSERT_FALSE(open_to_all);
    EXPECT_EQ(open_to_all.error(), "The folder for temporary files " + (root / "home/cache/Orvelle/tmp").string() +
                                       " is not safe: The folder " + (root / "home").string() +
                                       " can be changed by other users.");
    // With the home folder back to owner-only, the same call succeeds.
    fs::permissions(root / "home", fs::perms::owner_all);
    ASSERT_TRUE(private_temp_folder_in((root / "home/cache").string()));

    // Only root can give the folder to another owner, so the ownership check on a folder above
    // runs only then.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((root / "home").c_str(), 65534, 65534), 0);
        auto theirs = private_temp_folder_in((root / "home/cache").string());
        ASSERT_FALSE(theirs);
        EXPECT_NE(theirs.error().find("The folder " + (root / "home").string() + " belongs to another user."),
                  std::string::npos)
            << theirs.error();
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace orvelle::update
