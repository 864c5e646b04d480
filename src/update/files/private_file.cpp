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
#include <string_view>
#include <utility>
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

Result<void> check_link_facts(const struct stat& info, const std::string& path, uid_t user) {
    if (info.st_uid != user && info.st_uid != 0) return fail("The link " + path + " belongs to another user.");
    return {};
}

namespace {

// A folder that the walk below has reached and checked: open (O_PATH), and
// its path with every link on the way resolved.
struct Level {
    FileHandle fd;
    std::string path;
};

// The folders from "/" down to where the walk is, each checked: ".." goes
// back up the trail, never through the folder's own "..".
using Trail = std::vector<Level>;

// Links the walk follows in all before it gives up, as the system does.
constexpr int MAX_WALK_LINKS = 40;

struct Walk {
    // Whether a missing folder is made (private), always inside a folder
    // that has passed the rule. Never where a link points: a link to
    // nothing stays a failure.
    bool make = false;
    // The path a failure of the system names: the one asked for.
    std::string named;
    int links_left = MAX_WALK_LINKS;
};

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Reads the link behind `fd` (opened O_PATH | O_NOFOLLOW).
Result<std::string> link_text(int fd, const std::string& path) {
    std::string target(PATH_MAX, '\0');
    ssize_t length = ::readlinkat(fd, "", target.data(), target.size());
    if (length < 0) return os_failure(errno, path);
    if (static_cast<std::size_t>(length) == target.size()) return os_failure(ENAMETOOLONG, path);
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// The trail at "/", checked; a relative path starts from the current folder,
// whose every level above is checked as well.
Result<std::pair<Trail, std::string>> trail_from_root(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute.front() != '/') {
        std::unique_ptr<char, FreeDeleter> current(::getcwd(nullptr, 0));
        if (!current) return os_failure(errno, path);
        absolute = joined(current.get(), path);
    }
    FileHandle root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return os_failure(errno, "/");
    if (Result<void> safe = check_folder(root.get(), "/"); !safe) return safe.failure();
    Trail trail;
    trail.push_back({std::move(root), "/"});
    return std::pair{std::move(trail), std::move(absolute)};
}

Result<void> follow(Trail& trail, std::string_view path, Walk& walk);

// The link `name` in the trail's last folder, which has passed the rule:
// the link itself passes the rule for links, and the walk goes on where it
// points, from that folder.
Result<void> follow_link(Trail& trail, const std::string& name, Walk& walk) {
    const std::string path = joined(trail.back().path, name);
    FileHandle link(::openat(trail.back().fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!link) return os_failure(errno, walk.named);
    struct stat info {};
    if (::fstat(link.get(), &info) != 0) return os_failure(errno, walk.named);
    if (!S_ISLNK(info.st_mode)) return os_failure(ENOTDIR, walk.named);
    if (Result<void> own = check_link_facts(info, path, ::geteuid()); !own) return own;
    if (--walk.links_left < 0) return os_failure(ELOOP, walk.named);
    Result<std::string> target = link_text(link.get(), path);
    if (!target) return target.failure();
    const bool make = std::exchange(walk.make, false);
    Result<void> followed = follow(trail, *target, walk);
    walk.make = make;
    return followed;
}

// Goes down `path` (absolute, or from the trail's last folder) one name at
// a time, opening each from the folder above without following a link:
// every folder passes the rule and every link the rule for links before
// anything below it is opened, made or followed.
Result<void> follow(Trail& trail, std::string_view path, Walk& walk) {
    if (!path.empty() && path.front() == '/') trail.resize(1);
    for (const std::string& name : components(path)) {
        if (name == ".") continue;
        if (name == "..") {
            if (trail.size() > 1) trail.pop_back();
            continue;
        }
        const int above = trail.back().fd.get();
        const std::string next_path = joined(trail.back().path, name);
        FileHandle next(::openat(above, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next && errno == ENOENT && walk.make) {
            if (::mkdirat(above, name.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno, next_path);
            next = FileHandle(::openat(above, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next) {
            const int error = errno;
            struct stat info {};
            if (::fstatat(above, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
                if (Result<void> followed = follow_link(trail, name, walk); !followed) return followed;
                continue;
            }
            return os_failure(error, walk.named);
        }
        if (Result<void> safe = check_folder(next.get(), next_path); !safe) return safe;
        trail.push_back({std::move(next), next_path});
    }
    return {};
}

}  // namespace

Result<std::string> safe_folder_path(const std::string& folder) {
    auto start = trail_from_root(folder);
    if (!start) return start.failure();
    auto& [trail, absolute] = *start;
    Walk walk{false, folder};
    if (Result<void> followed = follow(trail, absolute, walk); !followed) return followed.failure();
    return trail.back().path;
}

namespace {

// Links followed from a folder's own place before it counts as a loop.
constexpr int MAX_FOLDER_LINKS = 8;

// What the walk to a folder of the program's own asks for.
struct OwnFolder {
    std::string folder;  // as asked for, named when a folder on the way is refused
    std::string label;
    bool make = false;  // missing folders are made, and the folder is made private
    FolderLink links = FolderLink::refused;
};

// A refusal by the rule for folders or links (a message of the rule's own,
// without an error number) names the folder asked for; a failure of the
// system stays as it is.
Failure on_the_way(const OwnFolder& own, const Failure& failure) {
    if (failure.error_number) return failure;
    return fail(own.label + " " + own.folder + " is not safe: " + failure.message);
}

Result<std::string> own_folder_at(Trail& trail, std::string_view path, const std::string& spelled, const OwnFolder& own,
                                  bool make, int hops);

// The user's own link in a folder's own place (`name` in the trail's last
// folder, spelled `spelled`) and the folder it points to, which is never
// made: a link to nothing stays a failure.
Result<std::string> own_folder_through_link(Trail& trail, const std::string& name, const std::string& spelled,
                                            const OwnFolder& own, int hops) {
    FileHandle link(::openat(trail.back().fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!link) return os_failure(errno, spelled);
    struct stat info {};
    if (::fstat(link.get(), &info) != 0) return os_failure(errno, spelled);
    if (!S_ISLNK(info.st_mode)) return fail(own.label + " " + spelled + " is a link or not a folder.");
    if (info.st_uid != ::geteuid()) return fail(own.label + " " + spelled + " is a link that belongs to another user.");
    Result<std::string> target = link_text(link.get(), spelled);
    if (!target) return target.failure();
    std::string target_spelled = *target;
    if (target_spelled.empty() || target_spelled.front() != '/')
        target_spelled = parent_folder(spelled) + "/" + *target;
    return own_folder_at(trail, *target, target_spelled, own, false, hops + 1);
}

// The folder at `path` (absolute, or from the trail's last folder), named
// `spelled` in its own refusals. Every folder and link on its way passes
// the rules before anything below it is made, opened or followed; then the
// folder itself must be the user's own, reached without a link unless
// `own.links` takes the user's own, is made private when `own.make` is set
// and others may enter it, and must pass the rule. `make` makes it, and
// the missing folders on its way, when missing.
Result<std::string> own_folder_at(Trail& trail, std::string_view path, const std::string& spelled, const OwnFolder& own,
                                  bool make, int hops) {
    std::vector<std::string> names = components(path);
    // A path that ends in "." or ".." names the folder the walk ends in.
    std::string name = ".";
    if (!names.empty() && names.back() != "." && names.back() != "..") {
        name = std::move(names.back());
        names.pop_back();
    }
    std::string way = !path.empty() && path.front() == '/' ? "/" : "";
    for (const std::string& step : names) way += step + "/";
    Walk walk{make, spelled};
    if (Result<void> followed = follow(trail, way, walk); !followed) return on_the_way(own, followed.failure());

    const int above = trail.back().fd.get();
    FileHandle fd(::openat(above, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd && errno == ENOENT && make) {
        if (::mkdirat(above, name.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno, spelled);
        fd = FileHandle(::openat(above, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!fd) {
        const int error = errno;
        struct stat info {};
        if ((error == ELOOP || error == ENOTDIR) && ::fstatat(above, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(info.st_mode)) {
            if (S_ISLNK(info.st_mode) && own.links == FolderLink::users_own && hops < MAX_FOLDER_LINKS)
                return own_folder_through_link(trail, name, spelled, own, hops);
            return fail(own.label + " " + spelled + " is a link or not a folder.");
        }
        return os_failure(error, spelled);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_failure(errno);
    if (info.st_uid != ::geteuid()) return fail(own.label + " " + spelled + " belongs to another user.");
    if (own.make && (info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return os_failure(errno);
    const std::string resolved = name == "." ? trail.back().path : joined(trail.back().path, name);
    if (Result<void> safe = check_folder(fd.get(), resolved); !safe) return on_the_way(own, safe.failure());
    return resolved;
}

Result<std::string> checked_private_folder(const std::string& folder, const std::string& label, bool make,
                                           FolderLink links) {
    const OwnFolder own{folder, label, make, links};
    auto start = trail_from_root(folder);
    if (!start) return on_the_way(own, start.failure());
    auto& [trail, absolute] = *start;
    return own_folder_at(trail, absolute, folder, own, make, 0);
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
