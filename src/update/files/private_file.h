#pragma once
// The files and folders of the update path. Whatever is read, appended to,
// copied or installed there must be the user's own: a FIFO would block the
// opening thread for good, a hard link would make a write land in another
// file, and a folder another user can change lets that user swap what was
// checked for something else.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "update/files/file_handle.h"

namespace orvelle::update {

// Opens `path` with `flags` (O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, ...;
// never O_TRUNC, which would cut a file before it is checked) without
// blocking and without following a final link, and keeps it only when it is
// a regular file with one link that belongs to the user. A failure of the
// system carries its number, so that is_missing_file tells a missing file
// apart.
Result<FileHandle> open_private_file(const std::string& path, int flags, mode_t mode = 0600);

// Whether a failure of open_private_file means the file does not exist.
bool is_missing_file(const Failure& failure);

// Whether `user` is the only member of `group`: the user is in it (listed
// by an entry of the group database with that number, or by its primary
// group) and no other user is, by either way; every entry with the number
// counts. A database that cannot be read in full gives false.
bool group_of_user_alone(gid_t group, uid_t user);
using OwnGroupTest = std::function<bool(gid_t group, uid_t user)>;

// What the rule for one folder looks at.
struct FolderFacts {
    struct stat info {};
    // An access ACL with entries beyond owner, group and others: the group
    // bits are then its mask, and a named user or group may write.
    bool extended_acl = false;
};

// The rule for one folder of a path: it belongs to `user` or to root, and
// only they can change it. Others may add names to a sticky folder such as
// /tmp, but not rename or remove what is not theirs; a group that holds the
// user alone (the private group of umask 002 set-ups) is the user's own.
// `path` names the folder in the refusal.
Result<void> check_folder_facts(const FolderFacts& facts, const std::string& path, uid_t user,
                                const OwnGroupTest& users_own_group);

// The rule for a link on the way to a folder, whose own folder has passed
// the rule for folders: it belongs to `user` or to root. Anyone else's link
// could be pointed elsewhere once it had been checked (a sticky folder such
// as /tmp lets each user change their own). `path` names the link in the
// refusal.
Result<void> check_link_facts(const struct stat& info, const std::string& path, uid_t user);

// Refuses a folder that another user could change: `folder`, every folder
// above it and every folder on the way of each link to it must pass
// check_folder_facts for the user, and every link on the way
// check_link_facts, each checked before anything it leads to is opened.
// Gives the resolved path, which stays the same folder for as long as the
// check holds.
Result<std::string> safe_folder_path(const std::string& folder);

// How a link in a folder's own place is taken.
enum class FolderLink {
    refused,
    // The user's own link (a dotfile manager's, to a folder kept elsewhere):
    // taken when the link is the user's, no one else can change the folder
    // that holds it, and what it points to passes the same checks as the
    // folder itself, link by link.
    users_own,
};

// A folder of the program's own that holds what it later trusts (an update
// to install, the identity to report). Refused when a folder or link on its
// way (safe_folder_path's rules) could be changed by another user, before
// anything is made there; made when missing, new levels private to the
// user; refused when the folder itself is a link (unless `link` takes the
// user's own), not a folder or another user's; made private when others may
// enter it, and only once everything on the way to it has been checked.
// `label` begins each refusal ("The folder for temporary files"). Gives the
// resolved path.
Result<std::string> make_private_folder(const std::string& folder, std::string_view label,
                                        FolderLink link = FolderLink::refused);
// The same refusals for a folder that is only read: nothing is made or
// changed, and a missing folder fails with the system's text.
Result<std::string> check_private_folder(const std::string& folder, std::string_view label,
                                         FolderLink link = FolderLink::refused);

// Both rules for a file that is about to be installed or run: its folder is
// safe and the file is the user's own regular file with one link.
Result<FileHandle> open_installable_file(const std::string& path);

}  // namespace orvelle::update
