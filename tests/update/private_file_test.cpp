// The files and folders of the update path: only the user's own regular
// files are opened, never blocking, and folders others can change are
// refused.

#include "update/files/private_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <utility>

#include "update/files/os_error.h"
#include "update/files/parent_folder.h"
#include "update/install/file_copy.h"

namespace orvelle::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A user other than the one running the tests, for files and folders that
// belong to someone else; only root can hand them over.
std::optional<uid_t> other_user() {
    if (::geteuid() != 0) return std::nullopt;
    passwd* nobody = ::getpwnam("nobody");  // NOLINT(concurrency-mt-unsafe): only the test's own thread reads it
    return nobody ? std::optional<uid_t>(nobody->pw_uid) : std::optional<uid_t>(65534);
}

class PrivateFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("orvelle-private-file-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        fs::permissions(m_dir, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(m_dir / name, std::ios::binary) << content;
    }

    fs::path m_dir;
};

// Runs `open` on a worker and fails the test, instead of hanging it, when
// the call blocks: a FIFO's writer is then released by opening its other
// end.
Result<FileHandle> without_hanging(const std::function<Result<FileHandle>()>& open, const std::string& fifo) {
    auto opened = std::async(std::launch::async, open);
    if (opened.wait_for(10s) == std::future_status::timeout) {
        ADD_FAILURE() << "opening " << fifo << " blocked";
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        Result<FileHandle> result = opened.get();
        ::close(reader);
        ::close(writer);
        return result;
    }
    return opened.get();
}

TEST_F(PrivateFileTest, OnlyTheUsersOwnRegularFileWithOneNameOpens) {
    write("plain", "bytes");
    write("shared", "someone else's bytes");
    ASSERT_EQ(::link(path("shared").c_str(), path("second-name").c_str()), 0);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_symlink(path("plain"), path("link"));
    fs::create_directory(path("folder"));
    struct Case {
        std::string name;
        int flags;
        std::string error;  // empty: opens
    };
    const Case cases[] = {
        {"plain", O_RDONLY, ""},
        {"plain", O_WRONLY | O_APPEND, ""},
        {"new", O_WRONLY | O_APPEND | O_CREAT, ""},
        {"fifo", O_RDONLY, path("fifo") + " is not a regular file."},
        {"fifo", O_WRONLY | O_APPEND | O_CREAT, path("fifo") + " is not a regular file."},
        {"second-name", O_RDONLY, path("second-name") + " has other names (hard links) besides this one."},
        {"second-name", O_WRONLY | O_APPEND, path("second-name") + " has other names (hard links) besides this one."},
        {"link", O_RDONLY, path("link") + ": Too many levels of symbolic links (os error 40)"},
        {"folder", O_RDONLY, path("folder") + " is not a regular file."},
        {"missing", O_RDONLY, path("missing") + ": No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        Result<FileHandle> opened =
            without_hanging([&] { return open_private_file(path(c.name), c.flags); }, path("fifo"));
        if (c.error.empty()) {
            EXPECT_TRUE(opened) << c.name << ": " << opened.error();
        } else {
            ASSERT_FALSE(opened) << c.name;
            EXPECT_EQ(opened.error(), c.error);
        }
    }
    EXPECT_TRUE(is_missing_file(open_private_file(path("missing"), O_RDONLY).failure()));
    // Only the system's own number says so, not a message that reads like it.
    EXPECT_FALSE(is_missing_file(fail(os_error_text(ENOENT))));
    // Nothing was written through the second name.
    std::ifstream shared(m_dir / "shared");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(shared), {}), "someone else's bytes");
}

TEST_F(PrivateFileTest, AnotherUsersFileIsRefused) {
    std::optional<uid_t> other = other_user();
    if (!other) GTEST_SKIP() << "needs root to give a file away";
    write("theirs", "x");
    ASSERT_EQ(::chown(path("theirs").c_str(), *other, static_cast<gid_t>(-1)), 0);
    Result<FileHandle> opened = open_private_file(path("theirs"), O_RDONLY);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), path("theirs") + " belongs to another user.");
}

TEST_F(PrivateFileTest, FoldersOthersCanChangeAreRefusedAllTheWayUp) {
    std::optional<uid_t> other = other_user();
    if (!other) GTEST_SKIP() << "needs root to give a folder away";
    struct Case {
        std::string name;
        uid_t owner;
        fs::perms mode;
        std::string error;  // "{}" stands for the folder; empty: safe
    };
    const Case cases[] = {
        {"own", ::geteuid(), fs::perms::owner_all, ""},
        {"open-to-read", ::geteuid(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec, ""},
        {"sticky-for-all", ::geteuid(), fs::perms::all | fs::perms::sticky_bit, ""},
        {"theirs", *other, fs::perms::owner_all | fs::perms::others_exec, "The folder {} belongs to another user."},
        {"world-writable", ::geteuid(), fs::perms::all, "The folder {} can be changed by other users."},
    };
    for (const Case& c : cases) {
        fs::path parent = m_dir / c.name;
        fs::create_directories(parent / "Orvelle" / "tmp");
        ASSERT_EQ(::chown(parent.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        fs::permissions(parent, c.mode);
        // The folder below is the user's and private, as the rule for the
        // last level demands; only what lies above differs.
        Result<std::string> safe = safe_folder_path((parent / "Orvelle" / "tmp").string());
        std::string error = c.error;
        if (auto at = error.find("{}"); at != std::string::npos) error.replace(at, 2, parent.string());
        if (error.empty()) {
            ASSERT_TRUE(safe) << c.name << ": " << safe.error();
            EXPECT_EQ(*safe, (parent / "Orvelle" / "tmp").string());
        } else {
            ASSERT_FALSE(safe) << c.name;
            EXPECT_EQ(safe.error(), error);
        }
    }
}

TEST(FolderRule, WhoMayChangeAFolder) {
    constexpr uid_t USER = 1000;
    constexpr uid_t OTHER = 1001;
    constexpr gid_t OWN_GROUP = 1000;  // holds the user alone
    constexpr gid_t SHARED_GROUP = 100;
    std::vector<gid_t> asked;
    OwnGroupTest users_own_group = [&](gid_t group, uid_t user) {
        asked.push_back(group);
        return group == OWN_GROUP && user == USER;
    };
    struct Case {
        std::string name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool extended_acl;
        std::string error;  // empty: the user's own
    };
    const std::string changed = "The folder /f can be changed by other users.";
    const Case cases[] = {
        {"private", USER, SHARED_GROUP, S_IFDIR | 0700, false, ""},
        {"readable by all", USER, SHARED_GROUP, S_IFDIR | 0755, false, ""},
        {"root's", 0, 0, S_IFDIR | 0755, false, ""},
        // The umask 002 layouts: only the user's private group may write.
        {"home at 0775", USER, OWN_GROUP, S_IFDIR | 0775, false, ""},
        {"cache at 2775", USER, OWN_GROUP, S_IFDIR | 02775, false, ""},
        {"root's, writable by the user's group", 0, OWN_GROUP, S_IFDIR | 0775, false, ""},
        {"writable by a group with others in it", USER, SHARED_GROUP, S_IFDIR | 0775, false, changed},
        {"2775 with a group with others in it", USER, SHARED_GROUP, S_IFDIR | 02775, false, changed},
        {"writable by all", USER, OWN_GROUP, S_IFDIR | 0777, false, changed},
        {"writable by others only", USER, OWN_GROUP, S_IFDIR | 0757, false, changed},
        // With an ACL the group bits are its mask: a named user may write.
        {"0775 with an ACL", USER, OWN_GROUP, S_IFDIR | 0775, true, changed},
        {"0755 with an ACL", USER, OWN_GROUP, S_IFDIR | 0755, true, ""},
        {"sticky for all", 0, 0, S_IFDIR | 01777, false, ""},
        {"sticky for a shared group", USER, SHARED_GROUP, S_IFDIR | 01775, false, ""},
        {"another user's", OTHER, SHARED_GROUP, S_IFDIR | 0755, false, "The folder /f belongs to another user."},
        {"another user's in the user's group", OTHER, OWN_GROUP, S_IFDIR | 0775, false,
         "The folder /f belongs to another user."},
        {"a file", USER, OWN_GROUP, S_IFREG | 0600, false, "/f is not a folder."},
    };
    for (const Case& c : cases) {
        FolderFacts facts;
        facts.info.st_uid = c.owner;
        facts.info.st_gid = c.group;
        facts.info.st_mode = c.mode;
        facts.extended_acl = c.extended_acl;
        Result<void> checked = check_folder_facts(facts, "/f", USER, users_own_group);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error(), c.error) << c.name;
        }
    }
    // The databases are asked only about a folder its group may write.
    EXPECT_EQ(asked, (std::vector<gid_t>{OWN_GROUP, OWN_GROUP, OWN_GROUP, SHARED_GROUP, SHARED_GROUP}));
}

TEST(FolderRule, AGroupWithAnotherMemberIsNotTheUsersOwn) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): only the test's own thread reads it
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    // Its primary group has nobody in it; the test's user, unless it is nobody, is not alone there.
    if (nobody->pw_uid != ::geteuid()) EXPECT_FALSE(group_of_user_alone(nobody->pw_gid, ::geteuid()));
    // A group the database does not know is no one's own.
    EXPECT_FALSE(group_of_user_alone(static_cast<gid_t>(4'000'000'000u), ::geteuid()));
}

// Runs `check` in a child process whose mount namespace has the system's
// group database with `lines` added in place of /etc/group (and the user
// database with `users` added in place of /etc/passwd): the child's answer,
// or nothing when the namespace could not be made.
std::optional<bool> with_accounts(const fs::path& folder, const std::string& lines, const std::string& users,
                                  const std::function<bool()>& check) {
    auto extended = [&](const char* system, const std::string& added) {
        std::ifstream in(system);
        std::string text(std::istreambuf_iterator<char>(in), {});
        fs::path file = folder / fs::path(system).filename();
        std::ofstream(file) << text << (text.empty() || text.back() == '\n' ? "" : "\n") << added;
        return file;
    };
    const fs::path group = extended("/etc/group", lines);
    const fs::path passwd = extended("/etc/passwd", users);
    pid_t child = ::fork();
    if (child == 0) {
        bool ready = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                     ::mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0 &&
                     ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
        ::_exit(!ready ? 2 : check() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
        return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

TEST_F(PrivateFileTest, EveryEntryOfTheGroupCounts) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a group database of its own";
    passwd* self = ::getpwuid(::geteuid());  // NOLINT(concurrency-mt-unsafe): only the test's own thread reads it
    ASSERT_NE(self, nullptr);
    const std::string user = self->pw_name;
    constexpr gid_t GROUP = 4242;
    struct Case {
        std::string name;
        std::string groups;  // lines added to the group database
        std::string users;   // lines added to the user database
        bool alone;
    };
    const Case cases[] = {
        {"one entry with the user", "o-own:x:4242:" + user + "\n", "", true},
        {"the user on the second line only", "o-own:x:4242:\no-own:x:4242:" + user + "\n", "", true},
        {"the user on both lines", "o-own:x:4242:" + user + "\no-own:x:4242:" + user + "\n", "", true},
        // A long member list written over two lines of one name.
        {"another user on the name's second line", "o-own:x:4242:" + user + "\no-own:x:4242:nobody\n", "", false},
        {"another name with the same number", "o-own:x:4242:" + user + "\no-alias:x:4242:nobody\n", "", false},
        {"another user on a later line", "o-own:x:4242:" + user + "\no-x:x:4243:\no-own:x:4242:daemon\n", "", false},
        {"a user whose primary group it is", "o-own:x:4242:" + user + "\n", "o-other:x:4321:4242::/:/bin/false\n",
         false},
        {"a listed name no user has", "o-own:x:4242:" + user + ",o-nobody-here\n", "", false},
        {"no entry", "", "", false},
    };
    for (const Case& c : cases) {
        std::optional<bool> alone =
            with_accounts(m_dir, c.groups, c.users, [&] { return group_of_user_alone(GROUP, ::geteuid()); });
        if (!alone) GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(*alone, c.alone) << c.name;
    }
}

TEST_F(PrivateFileTest, AFolderWritableByAGroupWithOthersInItIsRefused) {
    std::optional<uid_t> other = other_user();
    if (!other) GTEST_SKIP() << "needs root to give a folder to a group";
    // NOLINTNEXTLINE(concurrency-mt-unsafe): only the test's own thread reads it
    passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    fs::create_directories(m_dir / "shared" / "Orvelle" / "tmp");
    ASSERT_EQ(::chown((m_dir / "shared").c_str(), ::geteuid(), nobody->pw_gid), 0);
    fs::permissions(m_dir / "shared", fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid);
    Result<std::string> safe = safe_folder_path((m_dir / "shared" / "Orvelle" / "tmp").string());
    ASSERT_FALSE(safe);
    EXPECT_EQ(safe.error(), "The folder " + (m_dir / "shared").string() + " can be changed by other users.");
}

// Gives `folder` an access ACL that lets user `named` write, with the
// xattr layout the kernel reads: a version, then (tag, permissions, id)
// entries in the order of their tags.
bool grant_write_by_acl(const fs::path& folder, uint32_t named) {
    struct Entry {
        uint16_t tag;
        uint16_t perm;
        uint32_t id;
    };
    constexpr uint32_t VERSION = 2;
    constexpr uint32_t NO_ID = 0xFFFFFFFFu;
    const Entry entries[] = {{0x01, 7, NO_ID}, {0x02, 7, named}, {0x04, 5, NO_ID}, {0x10, 7, NO_ID}, {0x20, 5, NO_ID}};
    std::string value(reinterpret_cast<const char*>(&VERSION), sizeof VERSION);
    value.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return ::setxattr(folder.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

TEST_F(PrivateFileTest, AFolderThatAnAclLetsAnotherUserChangeIsRefused) {
    fs::create_directories(m_dir / "granted" / "Orvelle" / "tmp");
    if (!grant_write_by_acl(m_dir / "granted", 65534)) GTEST_SKIP() << "no ACLs here: " << os_error_text(errno);
    // The group bits now show the ACL's mask, whatever the owning group.
    ASSERT_EQ(fs::status(m_dir / "granted").permissions() & fs::perms::group_write, fs::perms::group_write);
    Result<std::string> safe = safe_folder_path((m_dir / "granted" / "Orvelle" / "tmp").string());
    ASSERT_FALSE(safe);
    EXPECT_EQ(safe.error(), "The folder " + (m_dir / "granted").string() + " can be changed by other users.");
}

TEST_F(PrivateFileTest, LinksOnTheWayAreResolvedAndTheTargetIsChecked) {
    fs::create_directories(m_dir / "real" / "tmp");
    fs::create_directory_symlink(m_dir / "real", m_dir / "alias");
    Result<std::string> safe = safe_folder_path((m_dir / "alias" / "tmp").string());
    ASSERT_TRUE(safe) << safe.error();
    EXPECT_EQ(*safe, (m_dir / "real" / "tmp").string());

    fs::permissions(m_dir / "real", fs::perms::all);
    EXPECT_FALSE(safe_folder_path((m_dir / "alias" / "tmp").string()));
}

// A link on the way is checked, with the folder that holds it, before the
// walk goes where it points: whoever could change either could point the
// path elsewhere once it had been checked.
TEST_F(PrivateFileTest, EveryLinkOnTheWayAndTheFolderThatHoldsItAreChecked) {
    std::optional<uid_t> other = other_user();
    if (!other) GTEST_SKIP() << "needs root to give a link away";
    const fs::path sticky = m_dir / "sticky";
    const fs::path open = m_dir / "open";
    const fs::path mine = m_dir / "mine";
    auto link = [&](const fs::path& to, const fs::path& at, std::optional<uid_t> owner = std::nullopt) {
        fs::create_directory_symlink(to, at);
        if (owner) ASSERT_EQ(::lchown(at.c_str(), *owner, *owner), 0);
    };
    struct Case {
        std::string name;
        std::function<void()> arrange;
        fs::path asked;
        std::string error;  // empty: safe, resolved to mine/tmp
    };
    const Case cases[] = {
        {"the user's link in a sticky folder", [&] { link(mine, sticky / "link"); }, sticky / "link" / "tmp", ""},
        {"another user's link in a sticky folder", [&] { link(mine, sticky / "link", *other); },
         sticky / "link" / "tmp", "The link " + (sticky / "link").string() + " belongs to another user."},
        {"the user's link to another user's link",
         [&] {
             link(mine, sticky / "theirs", *other);
             link(sticky / "theirs", m_dir / "link");
         },
         m_dir / "link" / "tmp", "The link " + (sticky / "theirs").string() + " belongs to another user."},
        {"a relative link of the user's to another user's link",
         [&] {
             link(mine, sticky / "theirs", *other);
             link("sticky/theirs", m_dir / "link");
         },
         m_dir / "link" / "tmp", "The link " + (sticky / "theirs").string() + " belongs to another user."},
        {"another user's link as the last name", [&] { link(mine / "tmp", sticky / "link", *other); }, sticky / "link",
         "The link " + (sticky / "link").string() + " belongs to another user."},
        {"the user's link in a folder others can change", [&] { link(mine, open / "link"); }, open / "link" / "tmp",
         "The folder " + open.string() + " can be changed by other users."},
        {"the user's link back up the path", [&] { link("..", mine / "up"); }, mine / "up" / "mine" / "tmp", ""},
        {"a link to a link that leaves a folder others can change",
         [&] {
             link(mine, open / "inner");
             link(open / "inner", m_dir / "link");
         },
         m_dir / "link" / "tmp", "The folder " + open.string() + " can be changed by other users."},
    };
    for (const Case& c : cases) {
        for (const fs::path& folder : {sticky, open, m_dir / "link", mine}) fs::remove_all(folder);
        fs::create_directories(mine / "tmp");
        fs::create_directory(sticky);
        fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
        fs::create_directory(open);
        fs::permissions(open, fs::perms::all);
        c.arrange();
        Result<std::string> safe = safe_folder_path(c.asked.string());
        if (c.error.empty()) {
            ASSERT_TRUE(safe) << c.name << ": " << safe.error();
            EXPECT_EQ(*safe, (mine / "tmp").string()) << c.name;
        } else {
            EXPECT_EQ(safe ? "safe: " + *safe : safe.error(), c.error) << c.name;
        }
    }
}

TEST(LinkRule, WhoseLinkMayLeadTheWay) {
    constexpr uid_t USER = 1000;
    const std::pair<uid_t, std::string> cases[] = {
        {USER, ""},
        {0, ""},  // root's, as system links such as /var/run are
        {1001, "The link /l belongs to another user."},
    };
    for (const auto& [owner, error] : cases) {
        struct stat info {};
        info.st_mode = S_IFLNK | 0777;
        info.st_uid = owner;
        Result<void> checked = check_link_facts(info, "/l", USER);
        EXPECT_EQ(checked ? std::string() : checked.error(), error) << owner;
    }
}

TEST_F(PrivateFileTest, TheHelperCopyNeverWritesThroughAnotherName) {
    write("program", "the program");
    write("someone-elses", "keep me");
    ASSERT_EQ(::link(path("someone-elses").c_str(), path("velmaro-helper-1-100.exe").c_str()), 0);
    Result<void> copied = copy_file(path("program"), path("velmaro-helper-1-100.exe"), 0700);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), path("velmaro-helper-1-100.exe") + " has other names (hard links) besides this one.");
    std::ifstream kept(m_dir / "someone-elses");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");

    // Its own file of that name is replaced whole.
    write("velmaro-helper-2-200.exe", "an older and longer copy");
    ASSERT_TRUE(copy_file(path("program"), path("velmaro-helper-2-200.exe"), 0700));
    std::ifstream copy(m_dir / "velmaro-helper-2-200.exe");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "the program");
}

// Where a file's folder is checked and where a replacement's temporary is
// made beside it: the text's own folder, even at the root or for a bare name.
TEST(ParentFolder, OfAPathsText) {
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/Orvelle/tmp/u.msi", "/tmp/Orvelle/tmp"},
        {"/orvelle", "/"},
        {"orvelle", "."},
        {"bin/orvelle", "bin"},
        {"/proc/self/exe", "/proc/self"},
    };
    for (const auto& [path, folder] : cases) EXPECT_EQ(parent_folder(path), folder) << path;
}

}  // namespace
}  // namespace orvelle::update
