// The client identity file: where it lives, when it is written, what loads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "update/client/client_identity.h"

namespace orvelle::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixture gives each test a fresh mkdtemp root and points env.local_app_data at root/local.
// Through that, file(), write(), read() and every identity call stay inside the root, and TearDown
// deletes it. Tests pass env explicitly, so the process environment is not involved except where a
// test sets it on purpose.
class ClientIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvelle-identity-XXXXXX";
        // mkdtemp rewrites the X's of pattern in place, so m_root takes the name actually created.
        // A failed ASSERT here ends SetUp early and fails the test.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        env.local_app_data = (m_root / "local").string();
    }
    void TearDown() override { fs::remove_all(m_root); }

    // file() is the path the identity code is expected to use under local_app_data. It
    // dereferences the optional, so it is only valid while local_app_data is set.
    fs::path file() const { return fs::path(*env.local_app_data) / "Orvelle" / "client-id.txt"; }
    // write() creates the folders first so a case can seed content before any save has run. Binary
    // mode keeps line ends and invalid bytes exactly as given.
    void write(const std::string& bytes) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    // read() returns every byte, trailing line ends included, so saves can be compared exactly.
    std::string read() const {
        std::ifstream in(file(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_root;
    // The cases fill this positionally with the local application data, XDG data and home folders;
    // nullopt means unset.
    IdentityEnvironment env;
};

// The rules checked here run in order. A nonempty local_app_data wins. Otherwise an absolute XDG
// data folder is used, and otherwise home/.local/share. Empty and relative values count as unset.
// When nothing qualifies, the fixed error is returned. Results are compared after
// lexically_normal, so "/la/" and "/la" give the same path.
TEST_F(ClientIdentityTest, PathFollowsLocalAppDataThenTheXdgDataFolder) {
    struct Case {
        IdentityEnvironment env;
        std::string expected;  // empty: unavailable
    };
    const Case cases[] = {
        {{"/la", "/xdg", "/home/u"}, "/la/Orvelle/client-id.txt"},
        {{"/la/", std::nullopt, std::nullopt}, "/la/Orvelle/client-id.txt"},
        // Empty counts as unset: the XDG data folder follows.
        {{"", "/xdg", "/home/u"}, "/xdg/Orvelle/client-id.txt"},
        {{"", std::nullopt, "/home/u"}, "/home/u/.local/share/Orvelle/client-id.txt"},
        {{"", std::nullopt, std::nullopt}, ""},
        {{std::nullopt, "/xdg", "/home/u"}, "/xdg/Orvelle/client-id.txt"},
        {{std::nullopt, "", "/home/u"}, "/home/u/.local/share/Orvelle/client-id.txt"},
        {{std::nullopt, "relative", "/home/u"}, "/home/u/.local/share/Orvelle/client-id.txt"},
        {{std::nullopt, std::nullopt, "/home/u"}, "/home/u/.local/share/Orvelle/client-id.txt"},
        {{std::nullopt, std::nullopt, std::nullopt}, ""},
        {{std::nullopt, std::nullopt, ""}, ""},
    };
    for (const auto& c : cases) {
        auto path = client_identity_path(c.env);
        if (c.expected.empty()) {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error(), "Local application data directory is unavailable");
        } else {
            // The error text is streamed only to explain an unexpected failure.
            ASSERT_TRUE(path) << path.error();
            EXPECT_EQ(path->lexically_normal().string(), c.expected);
        }
    }
}

// The save goes three levels below a missing folder. It checks that the file mode is 0600 and that
// the folder holds exactly one entry afterwards.
TEST_F(ClientIdentityTest, SaveCreatesMissingFoldersAndAPrivateFile) {
    env.local_app_data = (m_root / "a" / "b" / "c").string();
    ASSERT_TRUE(save_client_identity("id-1", env));
    EXPECT_EQ(read(), "id-1");
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing but the file is left in the folder: the temporary was renamed.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

// Both the inode and the modification time must stay the same. A rename would change the inode,
// and writing the same bytes in place would change the time.
TEST_F(ClientIdentityTest, AnUnchangedFileIsNotRewritten) {
    ASSERT_TRUE(save_client_identity("same-id", env));
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    ASSERT_TRUE(save_client_identity("same-id", env));
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "a rewrite would have renamed a new file into place";
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

// One file is reused across the cases, and write() puts each before value back first. The save
// compares bytes exactly, with no trimming, case folding or checking of the identity rule.
TEST_F(ClientIdentityTest, SaveWritesExactlyWhatWasPassedWhenItDiffers) {
    struct Case {
        std::string before;
        std::string saved;
    };
    const Case cases[] = {
        {"id\n", "id"},            // a line end is a difference
        {"ID", "id"},              // so is case
        {"old", "  spaced  "},     // spaces are kept
        {"old", ""},               // the empty identity empties the file
        {"\xFF\xFE bad", "good"},  // invalid UTF-8 is overwritten
        {"old", "not valid!"},     // the loader's rule does not apply
    };
    for (const auto& c : cases) {
        write(c.before);
        ASSERT_TRUE(save_client_identity(c.saved, env)) << c.saved;
        EXPECT_EQ(read(), c.saved);
    }
}

// The loader trims ASCII and Unicode white space and then checks the result. The cases show its
// limits: 80 characters are allowed and 81 are not. Empty text, underscores, dots, inner spaces
// and non-ASCII letters are all rejected. The accepted cases use only ASCII letters, digits and
// hyphens.
TEST_F(ClientIdentityTest, LoadTrimsWhiteSpaceAndChecksTheRule) {
    const std::string eighty(80, 'a');
    struct Case {
        std::string content;
        std::string expected;  // empty: "Saved client identity is invalid"
    };
    const Case cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"id\n", "id"},
        {"\t id \r\n", "id"},
        {"\xC2\xA0id\xE3\x80\x80", "id"},      // U+00A0 and U+3000 are white space
        {"\xE2\x80\x80id\xE2\x80\x8A", "id"},  // U+2000 and U+200A
        {eighty, eighty},
        {eighty + "a", ""},
        {"", ""},
        {" \n ", ""},
        {"a_b", ""},
        {"a b", ""},
        {"a.b", ""},
        {"caf\xC3\xA9", ""},
        {"\xEF\xBB\xBFid", ""},  // a byte-order mark is neither white space nor allowed
    };
    // Each iteration overwrites the same file before loading.
    for (const auto& c : cases) {
        write(c.content);
        auto loaded = load_client_identity(env);
        if (c.expected.empty()) {
            ASSERT_FALSE(loaded) << c.content;
            EXPECT_EQ(loaded.error(), "Saved client identity is invalid") << c.content;
        } else {
            ASSERT_TRUE(loaded) << c.content << ": " << loaded.error();
            EXPECT_EQ(*loaded, c.expected);
        }
    }
}

// Save and load follow different rules: the file keeps the spaces as saved, and only loading trims
// them.
TEST_F(ClientIdentityTest, SavedWithSpacesLoadsWithout) {
    ASSERT_TRUE(save_client_identity("  abc  ", env));
    EXPECT_EQ(read(), "  abc  ");
    EXPECT_EQ(*load_client_identity(env), "abc");
}

// With nothing saved, the error names the parent folder rather than the file, followed by the
// system's text and errno. Invalid UTF-8 gets its own message rather than the identity-rule error.
TEST_F(ClientIdentityTest, LoadFailuresCarryTheSystemsText) {
    auto missing = load_client_identity(env);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), file().parent_path().string() + ": No such file or directory (os error 2)");

    write("\xFF\xFF");
    auto invalid = load_client_identity(env);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "stream did not contain valid UTF-8");
}

// local_app_data names a regular file, so the identity folder under it fails with ENOTDIR. Save
// and load report the same text.
TEST_F(ClientIdentityTest, AFileWhereAFolderShouldBeFailsBothWays) {
    std::ofstream(m_root / "plain-file") << "x";
    env.local_app_data = (m_root / "plain-file").string();
    auto saved = save_client_identity("id", env);
    ASSERT_FALSE(saved);
    const std::string not_a_folder = (m_root / "plain-file" / "Orvelle").string() + ": Not a directory (os error 20)";
    EXPECT_EQ(saved.error(), not_a_folder);
    auto loaded = load_client_identity(env);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), not_a_folder);
}

// With all three places unset, save fails with the fixed error, and load fails as well.
TEST_F(ClientIdentityTest, UnsetFolderCreatesNothing) {
    IdentityEnvironment none{std::nullopt, std::nullopt, std::nullopt};
    auto saved = save_client_identity("id", none);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Local application data directory is unavailable");
    EXPECT_FALSE(load_client_identity(none));
}

// The working directory is moved to the root so that a path resolved against the empty value would
// land there. It is restored before any ASSERT, because an early return would otherwise leave the
// process inside a folder TearDown deletes.
TEST_F(ClientIdentityTest, EmptyLocalAppDataNeverNamesTheCurrentFolder) {
    const fs::path previous = fs::current_path();
    fs::current_path(m_root);
    IdentityEnvironment empty{"", std::nullopt, std::nullopt};
    auto saved = save_client_identity("rel-id", empty);
    auto loaded = load_client_identity(empty);
    fs::current_path(previous);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Local application data directory is unavailable");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Local application data directory is unavailable");
    // No identity folder appeared relative to the working directory.
    EXPECT_FALSE(fs::exists(m_root / "Orvelle"));
}

// Only this thread runs while the environment changes.
// NOLINTBEGIN(concurrency-mt-unsafe)
TEST_F(ClientIdentityTest, TheProcessEnvironmentIsReadAsItIs) {
    ::setenv("LOCALAPPDATA", "/from/env", 1);
    // With no argument, client_identity_path reads the process environment.
    EXPECT_EQ(client_identity_path()->string(), "/from/env/Orvelle/client-id.txt");
    ::setenv("XDG_DATA_HOME", "/xdg-env", 1);
    ::setenv("LOCALAPPDATA", "", 1);
    // An empty LOCALAPPDATA is passed over for XDG_DATA_HOME, as in the explicit-environment
    // cases.
    EXPECT_EQ(client_identity_path()->string(), "/xdg-env/Orvelle/client-id.txt");
    ::unsetenv("LOCALAPPDATA");
    // Unsetting LOCALAPPDATA gives the same result as setting it empty.
    EXPECT_EQ(client_identity_path()->string(), "/xdg-env/Orvelle/client-id.txt");
    ::unsetenv("XDG_DATA_HOME");
}
// NOLINTEND(concurrency-mt-unsafe)

TEST_F(ClientIdentityTest, TheFolderIsHeldToTheRuleOfTheUpdatesTemporaryFolder) {
    // Every case here must be refused by both save and load with the same message, before the
    // identity file exists.
    const fs::path local = *env.local_app_data;
    const fs::path folder = local / "Orvelle";
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string error;  // "{}" stands for the folder; empty: saved and loaded
    };
    const Case cases[] = {
        {"a folder above that others can change", [&] { fs::permissions(local, fs::perms::all); },
         "The folder for the client identity {} is not safe: The folder " + local.string() +
             " can be changed by other users."},
        {"a file in the folder's place", [&] { std::ofstream(folder) << "x"; },
         "The folder for the client identity {} is a link or not a folder."},
        {"another user's folder",
         [&] {
             fs::create_directory(folder);
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         "The folder for the client identity {} belongs to another user."},
    };
    for (const Case& c : cases) {
        if (c.name == "another user's folder" && ::geteuid() != 0) continue;  // only root gives a folder away
        // Each case rebuilds local from nothing, so one case's arrangement never reaches the next.
        fs::remove_all(local);
        fs::remove_all(m_root / "elsewhere");
        fs::create_directories(local);
        c.arrange();
        std::string error = c.error;
        // The "{}" placeholder is replaced with the folder path, because the message names the
        // folder itself.
        error.replace(error.find("{}"), 2, folder.string());
        auto saved = save_client_identity("id", env);
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error(), error) << c.name;
        // Refused before writing: no identity file was left behind.
        EXPECT_FALSE(fs::exists(file())) << c.name;
        auto loaded = load_client_identity(env);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error(), error) << c.name;
        // local goes back to owner-only access after each case.
        fs::permissions(local, fs::perms::owner_all);
    }
}

// A dotfile manager puts a link of the user's in the folder's place; it is
// taken when the link and what it points to pass the folder's rule.
TEST_F(ClientIdentityTest, AUsersOwnLinkInTheFolderPlaceIsTakenWhenItAndItsTargetPassTheRule) {
    // In these cases the identity folder is a symbolic link. In the passing cases the identity
    // file is written through it into kept. The messages show which path is reported: the link
    // itself when the link fails, or the target when the target fails.
    const fs::path local = *env.local_app_data;
    const fs::path folder = local / "Orvelle";
    const fs::path kept = m_root / "dotfiles" / "Orvelle";
    const std::string label = "The folder for the client identity ";
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string error;  // empty: saved into `kept` and loaded
        bool needs_root = false;
    };
    // A dangling link yields the system's error on the target. A link to itself is treated as a
    // link or not a folder. The needs_root cases hand a link or a folder to another uid.
    const Case cases[] = {
        {"a link to the user's folder", [&] { fs::create_directory_symlink(kept, folder); }, ""},
        {"a relative link", [&] { fs::create_directory_symlink("../dotfiles/Orvelle", folder); }, ""},
        {"a link to a link to the user's folder",
         [&] {
             fs::create_directory_symlink(kept, m_root / "dotfiles" / "current");
             fs::create_directory_symlink(m_root / "dotfiles" / "current", folder);
         },
         ""},
        {"a link to a folder whose parent others can change",
         [&] {
             fs::create_directory_symlink(kept, folder);
             fs::permissions(m_root / "dotfiles", fs::perms::all);
         },
         label + folder.string() + " is not safe: The folder " + (m_root / "dotfiles").string() +
             " can be changed by other users."},
        {"a link in a folder others can change",
         [&] {
             fs::create_directory_symlink(kept, folder);
             fs::permissions(local, fs::perms::all);
         },
         label + folder.string() + " is not safe: The folder " + local.string() + " can be changed by other users."},
        {"a link to a file",
         [&] {
             fs::remove(kept);
             std::ofstream(kept) << "x";
             fs::create_symlink(kept, folder);
         },
         label + kept.string() + " is a link or not a folder."},
        {"a link to nothing",
         [&] {
             fs::remove(kept);
             fs::create_directory_symlink(kept, folder);
         },
         kept.string() + ": No such file or directory (os error 2)"},
        {"a link to itself", [&] { fs::create_directory_symlink(folder, folder); },
         label + folder.string() + " is a link or not a folder."},
        {"another user's link",
         [&] {
             fs::create_directory_symlink(kept, folder);
             ASSERT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
         },
         label + folder.string() + " is a link that belongs to another user.", true},
        {"a link to another user's folder",
         [&] {
             fs::create_directory_symlink(kept, folder);
             ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
         },
         label + kept.string() + " belongs to another user.", true},
    };
    // Cases needing another owner are skipped unless running as root.
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0) continue;  // only root gives a link or a folder away
        fs::remove_all(local);
        fs::remove_all(m_root / "dotfiles");
        fs::create_directories(local);
        fs::create_directories(kept);
        // kept is made owner-only so that the target passes the folder rule unless a case changes
        // it.
        fs::permissions(kept, fs::perms::owner_all);
        c.arrange();
        auto saved = save_client_identity("linked-id", env);
        auto loaded = load_client_identity(env);
        if (c.error.empty()) {
            ASSERT_TRUE(saved) << c.name << ": " << saved.error();
            ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
            EXPECT_EQ(*loaded, "linked-id") << c.name;
            // On success the link is left in place rather than replaced by a real folder.
            EXPECT_TRUE(fs::is_symlink(folder)) << c.name;
            EXPECT_TRUE(fs::exists(kept / "client-id.txt")) << c.name;
        } else {
            ASSERT_FALSE(saved) << c.name;
            EXPECT_EQ(saved.error(), c.error) << c.name;
            ASSERT_FALSE(loaded) << c.name;
            EXPECT_EQ(loaded.error(), c.error) << c.name;
            EXPECT_FALSE(fs::exists(kept / "client-id.txt")) << c.name;
        }
        fs::permissions(local, fs::perms::owner_all);
        // dotfiles gets owner-only access again after each case, as local does.
        if (fs::is_directory(m_root / "dotfiles")) fs::permissions(m_root / "dotfiles", fs::perms::owner_all);
    }
}

// Another local user controls a link or a folder on the way to the
// identity folder: in a sticky world-writable folder such as /tmp anyone may
// add a link of their own, and point it at any folder of the user's. Each
// is refused before anything is made, written or made private there.
TEST_F(ClientIdentityTest, ALinkOrFolderOnTheWayThatAnotherUserControlsIsRefusedBeforeAnythingIsMadeOrChanged) {
    // These cases plant a link or folder owned by another uid on the way to the identity folder.
    // The other uid's links sit in a world-writable sticky folder, like one a shared temporary
    // folder provides. The check is that both calls fail with the expected message and that the
    // layout snapshot is unchanged.
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives a link or a folder away";
    constexpr uid_t OTHER = 65534;
    const fs::path local = *env.local_app_data;
    const fs::path sticky = m_root / "sticky";
    const fs::path theirs = sticky / "theirs";
    // A folder of the user's that the other user would have written into.
    const fs::path victim = m_root / "victim";
    const std::string label = "The folder for the client identity ";
    auto their_link = [&](const fs::path& to) {
        fs::create_directory_symlink(to, theirs);
        ASSERT_EQ(::lchown(theirs.c_str(), OTHER, OTHER), 0);
    };
    auto their_folder = [&](fs::perms mode) {
        fs::create_directories(local);
        ASSERT_EQ(::chown(local.c_str(), OTHER, OTHER), 0);
        fs::permissions(local, mode);
    };
    // Every name under the test's folder, links not followed, with its type and mode.
    auto layout = [&] {
        std::map<std::string, unsigned> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_root)) {
            const fs::file_status status = entry.symlink_status();
            // Multiplying the type by 010000 places it above the twelve bits of perms::mask. Type
            // and mode then share one number without overlapping: type t with mode 0755 gives
            // t*010000+0755.
            names[entry.path().string()] = static_cast<unsigned>(status.type()) * 010000 +
                                           static_cast<unsigned>(status.permissions() & fs::perms::mask);
        }
        return names;
    };
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string error;  // "{}" stands for the identity folder
    };
    const Case cases[] = {
        {"the user's link in the folder's place leads through another user's link",
         [&] {
             their_link(victim);
             fs::create_directories(local);
             fs::create_directory_symlink(theirs / "Orvelle", local / "Orvelle");
         },
         label + "{} is not safe: The link " + theirs.string() + " belongs to another user."},
        {"the user's link in the folder's place leads through another user's relative link",
         [&] {
             their_link("../victim");
             fs::create_directories(local);
             fs::create_directory_symlink("../sticky/theirs/Orvelle", local / "Orvelle");
         },
         label + "{} is not safe: The link " + theirs.string() + " belongs to another user."},
        {"the data folder lies through another user's link",
         [&] {
             their_link(victim);
             env.local_app_data = (theirs / "local").string();
         },
         label + "{} is not safe: The link " + theirs.string() + " belongs to another user."},
        {"the data folder is another user's, open to all", [&] { their_folder(fs::perms::all); },
         label + "{} is not safe: The folder " + local.string() + " belongs to another user."},
        {"the data folder is another user's sticky folder",
         [&] { their_folder(fs::perms::all | fs::perms::sticky_bit); },
         label + "{} is not safe: The folder " + local.string() + " belongs to another user."},
        {"the data folder can be changed by all",
         [&] {
             fs::create_directories(local);
             fs::permissions(local, fs::perms::all);
         },
         label + "{} is not safe: The folder " + local.string() + " can be changed by other users."},
    };
    for (const Case& c : cases) {
        fs::remove_all(local);
        fs::remove_all(sticky);
        fs::remove_all(victim);
        // env is reset because one case redirects local_app_data through the other user's link.
        env.local_app_data = local.string();
        fs::create_directory(sticky);
        fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
        fs::create_directories(victim / "Orvelle");
        fs::create_directories(victim / "local");
        fs::permissions(victim / "Orvelle", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(victim / "local", fs::perms::owner_all);
        c.arrange();
        const std::map<std::string, unsigned> before = layout();
        // The folder is computed after arrange, since arrange may have changed env.
        const fs::path folder = fs::path(*env.local_app_data) / "Orvelle";
        std::string error = c.error;
        error.replace(error.find("{}"), 2, folder.string());
        auto saved = save_client_identity("their-choice", env);
        // Success is folded into a string, so a single EXPECT reports either an unexpected success
        // or a different error.
        EXPECT_EQ(saved ? std::string("saved") : saved.error(), error) << c.name;
        auto loaded = load_client_identity(env);
        EXPECT_EQ(loaded ? "loaded " + *loaded : loaded.error(), error) << c.name;
        // Nothing was written, made or made private anywhere.
        EXPECT_EQ(layout(), before) << c.name;
    }
}

// A newly made folder gets owner access only. A folder later opened to all is brought back to
// owner access on the next save.
TEST_F(ClientIdentityTest, TheFolderIsMadePrivate) {
    // Made new: private.
    ASSERT_TRUE(save_client_identity("id", env));
    EXPECT_EQ(fs::status(file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    // Found open to others: made private again.
    fs::permissions(file().parent_path(), fs::perms::all);
    ASSERT_TRUE(save_client_identity("id", env));
    EXPECT_EQ(fs::status(file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Opening a FIFO for reading blocks until a writer appears. The load therefore runs on another
// thread, and the test allows it 10 seconds.
TEST_F(ClientIdentityTest, AFifoOrASecondNameIsRefusedWithoutBlocking) {
    fs::create_directories(file().parent_path());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    auto loaded = std::async(std::launch::async, [&] { return load_client_identity(env); });
    if (loaded.wait_for(10s) == std::future_status::timeout) {
        // A writer that comes and goes lets the blocked reader see the end.
        ::close(::open(file().c_str(), O_WRONLY | O_NONBLOCK));
        // Waiting lets the load thread finish before the failure is reported.
        loaded.wait();
        FAIL() << "reading a FIFO blocked";
    }
    auto result = loaded.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), file().string() + " is not a regular file.");
    // Saving puts a file of the user's own in its place.
    ASSERT_TRUE(save_client_identity("abc", env));
    EXPECT_EQ(*load_client_identity(env), "abc");

    fs::remove(file());
    std::ofstream(m_root / "elsewhere") << "other-id";
    // A hard link gives the identity file a second name, raising its link count above one. The
    // loader refuses that.
    fs::create_hard_link(m_root / "elsewhere", file());
    auto linked = load_client_identity(env);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), file().string() + " has other names (hard links) besides this one.");
}

}  // namespace
}  // namespace orvelle::update
