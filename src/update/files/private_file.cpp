#include "update/files/private_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "update/files/os_error.h"
#include "update/files/parent_folder.h"

namespace orvelle::update {
namespace {

// Why the file behind `fd` is none of ours, or nothing.
Result<void> check_own_regular_file(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return os_failure(errno);
    if (!S_ISREG(info.st_mode)) return fail(path + " is not a regular file.");
    if (info.st_nlink != 1) return fail(path + " has other names (hard links) besides this one.");
    if (info.st_uid != ::geteuid()) return fail(path + " belongs to another user.");
    return {};
}

// Entries in the user and group databases are small; one that needs more
// than this is no entry the rule can trust.
constexpr std::size_t MAX_DATABASE_ENTRY = std::size_t{1} << 20;

// Runs a reentrant database lookup, growing its buffer while it asks for
// more: the lookup's own result code, or ERANGE when the entry is too big.
template <class Lookup>
int look_up(std::vector<char>& buffer, const Lookup& lookup) {
    for (;;) {
        int rc = lookup(buffer.data(), buffer.size());
        if (rc != ERANGE) return rc;
        if (buffer.size() >= MAX_DATABASE_ENTRY) return ERANGE;
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<uid_t> user_named(const char* name) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    int rc =
        look_up(buffer, [&](char* data, std::size_t size) { return ::getpwnam_r(name, &entry, data, size, &found); });
    if (rc != 0 || !found) return std::nullopt;
    return found->pw_uid;
}

// Goes through every user whose primary group is `group`. Gives false when
// one is not `user`, or when the database cannot be gone through in full:
// a database that does not list the user itself (one that refuses to
// enumerate) hides the others as well. Sets `member` when `user` is one.
bool primary_members_only(gid_t group, uid_t user, bool& member) {
    // The enumeration's position is the process's own, shared by every
    // caller of getpwent; two at once would skip each other's entries.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    bool alone = true;
    bool user_listed = false;
    ::setpwent();  // NOLINT(concurrency-mt-unsafe): the lock above serialises the enumeration
    for (;;) {
        int rc = look_up(buffer, [&](char* data, std::size_t size) {
            return ::getpwent_r(&entry, data, size, &found);  // NOLINT(concurrency-mt-unsafe): the lock above
        });
        if (rc == ENOENT || (rc == 0 && !found)) break;
        if (rc != 0) {
            alone = false;
            break;
        }
        if (found->pw_uid == user) user_listed = true;
        if (found->pw_gid != group) continue;
        if (found->pw_uid != user) {
            alone = false;
            break;
        }
        member = true;
    }
    ::endpwent();  // NOLINT(concurrency-mt-unsafe): the lock above
    return alone && user_listed;
}

// The members that every entry of `group` in the group database lists.
// Several lines may carry one group: a second line with the same number, or
// a long member list split over lines of the same name, and the system
// grants the group to whoever any of them lists. Nothing when the group is
// not there or the database cannot be gone through in full.
std::optional<std::vector<std::string>> listed_members(gid_t group) {
    // The enumeration's position is the process's own, as for getpwent.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::vector<char> buffer(4096);
    struct group entry {};
    struct group* found = nullptr;
    std::vector<std::string> members;
    bool known = false;
    bool complete = true;
    ::setgrent();  // NOLINT(concurrency-mt-unsafe): the lock above serialises the enumeration
    for (;;) {
        int rc = look_up(buffer, [&](char* data, std::size_t size) {
            return ::getgrent_r(&entry, data, size, &found);  // NOLINT(concurrency-mt-unsafe): the lock above
        });
        if (rc == ENOENT || (rc == 0 && !found)) break;
        if (rc != 0) {
            complete = false;
            break;
        }
        if (found->gr_gid != group) continue;
        known = true;
        for (char** name = found->gr_mem; name && *name; ++name) members.emplace_back(*name);
    }
    ::endgrent();  // NOLINT(concurrency-mt-unsafe): the lock above
    if (!known || !complete) return std::nullopt;
    return members;
}

// Whether the folder behind `fd` carries an access ACL beyond its mode
// bits. One that cannot be read counts as there.
bool has_extended_acl(int fd) {
    // An O_PATH descriptor takes no xattr call of its own; its /proc name does.
    std::string name = "/proc/self/fd/" + std::to_string(fd);
    if (::getxattr(name.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return true;
    return errno != ENODATA && errno != ENOTSUP;
}

Result<void> check_folder(int fd, const std::string& path) {
    FolderFacts facts;
    if (::fstat(fd, &facts.info) != 0) return os_failure(errno);
    facts.extended_acl = has_extended_acl(fd);
    return check_folder_facts(facts, path, ::geteuid(), group_of_user_alone);
}

struct FreeDeleter {
    void operator()(char* text) const { ::free(text); }
};

}  // namespace

Result<FileHandle> open_private_file(const std::string& path, int flags, mode_t mode) {
    FileHandle file(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!file) {
        // A FIFO without a reader refuses a non-blocking writer with ENXIO.
        if (errno == ENXIO) return fail(path + " is not a regular file.");
        return os_failure(errno, path);
    }
    if (Result<void> own = check_own_regular_file(file.get(), path); !own) return own.failure();
    // Regular files never block; the flag goes so that reads and writes
    // behave as everywhere else.
    int status = ::fcntl(file.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return os_failure(errno);
    return file;
}

bool is_missing_file(const Failure& failure) {
    return failure.error_number == ENOENT;
}

bool group_of_user_alone(gid_t group, uid_t user) {
    bool member = false;
    std::optional<std::vector<std::string>> listed = listed_members(group);
    if (!listed) return false;
    for (const std::string& name : *listed) {
        std::optional<uid_t> uid = user_named(name.c_str());
        if (!uid || *uid != user) return false;
        member = true;
    }
    return primary_members_only(group, user, member) && member;
}

Result<void> check_folder_facts(const FolderFacts& facts, const std::string& path, uid_t user,
                                const OwnGroupTest& users_own_group) {
    const struct stat& info = facts.info;
    if (!S_ISDIR(info.st_mode)) return fail(path + " is not a folder.");
    if (info.st_uid != user && info.st_uid != 0) return fail("The folder " + path + " belongs to another user.");
    if ((info.st_mode & S_ISVTX) != 0) return {};
    const std::string changed = "The folder " + path + " can be changed by other users.";
    if ((info.st_mode & S_IWOTH) != 0) return fail(changed);
    // With an ACL the group bits are its mask: a named entry may let
    // anyone in, whatever the owning group.
    if ((info.st_mode & S_IWGRP) != 0 && (facts.extended_acl || !users_own_group(info.st_gid, user)))
        return fail(changed);
    return {};
}

Result<std::string> safe_folder_path(const std::string& folder) {
    std::unique_ptr<char, FreeDeleter> resolved(::realpath(folder.c_str(), nullptr));
    if (!resolved) return os_failure(errno, folder);
    const std::string path = resolved.get();
    // Each level is opened from the one above without following links, so
    // what is checked is what the resolved path names.
    FileHandle level(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!level) return os_failure(errno, "/");
    if (Result<void> safe = check_folder(level.get(), "/"); !safe) return safe.failure();
    for (std::size_t start = 1; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(start, end - start);
        FileHandle next(::openat(level.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return os_failure(errno, path.substr(0, end));
        if (Result<void> safe = check_folder(next.get(), path.substr(0, end)); !safe) return safe.failure();
        level = std::move(next);
        start = end + 1;
    }
    return path;
}

namespace {

// Makes one folder level, private when it is new.
Result<void> make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return os_failure(errno, path);
}

// Makes `folder` and every missing folder above it, relative or absolute.
Result<void> make_folders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        if (Result<void> made = make_folder(folder.substr(0, slash)); !made) return made;
    return make_folder(folder);
}

// Links followed from a folder's own place before it counts as a loop.
constexpr int MAX_FOLDER_LINKS = 8;

Result<void> check_own_folder(const std::string& folder, const std::string& label, bool make_private, FolderLink links,
                              int hops = 0);

// The link at `link` (whose own facts are `info`) and what it points to.
Result<void> check_own_link(const std::string& link, const struct stat& info, const std::string& label,
                            bool make_private, int hops) {
    if (info.st_uid != ::geteuid()) return fail(label + " " + link + " is a link that belongs to another user.");
    // Whoever could change the folder that holds the link could point it
    // elsewhere once it has been checked.
    const std::string holder = parent_folder(link);
    if (Result<std::string> safe = safe_folder_path(holder); !safe)
        return fail(label + " " + link + " is not safe: " + safe.error());
    std::string target(PATH_MAX, '\0');
    ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return os_failure(errno, link);
    if (static_cast<std::size_t>(length) == target.size()) return os_failure(ENAMETOOLONG, link);
    target.resize(static_cast<std::size_t>(length));
    if (target.empty() || target.front() != '/') target = holder + "/" + target;
    return check_own_folder(target, label, make_private, FolderLink::users_own, hops);
}

// The folder itself: the user's own folder, reached without a link unless
// `links` takes the user's own. When `make_private` is set, a folder others
// may enter is made private again.
Result<void> check_own_folder(const std::string& folder, const std::string& label, bool make_private, FolderLink links,
                              int hops) {
    FileHandle fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        int error = errno;
        struct stat info {};
        if ((error == ELOOP || error == ENOTDIR) && ::lstat(folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            if (S_ISLNK(info.st_mode) && links == FolderLink::users_own && hops < MAX_FOLDER_LINKS)
                return check_own_link(folder, info, label, make_private, hops + 1);
            return fail(label + " " + folder + " is a link or not a folder.");
        }
        return os_failure(error, folder);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_failure(errno);
    if (info.st_uid != ::geteuid()) return fail(label + " " + folder + " belongs to another user.");
    if (make_private && (info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return os_failure(errno);
    return {};
}

// The folders above may be links and may belong to root, but whoever could
// change one of them could put another folder in this one's place between
// a check and the use of what it holds.
Result<std::string> checked_private_folder(const std::string& folder, const std::string& label, bool make,
                                           FolderLink links) {
    if (make)
        if (Result<void> made = make_folders(folder); !made) return made.failure();
    if (Result<void> own = check_own_folder(folder, label, make, links); !own) return own.failure();
    Result<std::string> safe = safe_folder_path(folder);
    if (!safe) return fail(label + " " + folder + " is not safe: " + safe.error());
    return safe;
}

}  // namespace

Result<std::string> make_private_folder(const std::string& folder, std::string_view label, FolderLink link) {
    return checked_private_folder(folder, std::string(label), true, link);
}

Result<std::string> check_private_folder(const std::string& folder, std::string_view label, FolderLink link) {
    return checked_private_folder(folder, std::string(label), false, link);
}

Result<FileHandle> open_installable_file(const std::string& path) {
    if (Result<std::string> folder = safe_folder_path(parent_folder(path)); !folder) return folder.failure();
    return open_private_file(path, O_RDONLY);
}

}  // namespace orvelle::update
