/*
 * Clears what interrupted updates leave behind. remove_unused_files lists one folder and keeps the
 * user's own regular files whose names match and that have settled. It then walks /proc to strike
 * out any file a process runs or holds open, comparing device and inode, and unlinks the rest.
 * remove_stale_update_files runs it on the temporary folder and the identity folder under one
 * lock, and it stops looking once a pass leaves nothing in use or settling.
 */
#include "update/client/stale_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "update/client/client_identity.h"
#include "update/files/private_file.h"
#include "update/files/temp_folder.h"

namespace orvelle::update {
namespace {

using FileId = std::pair<dev_t, ino_t>;

// Entries whose names start with a digit, which are process ids in /proc and descriptor numbers in
// a fd folder; a folder that cannot be opened gives an empty list.
std::vector<std::string> numbered_entries(const std::string& folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir.get()))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') names.emplace_back(entry->d_name);
    return names;
}

// Takes out of `candidates` every file some process runs or holds open.
void drop_files_in_use(std::set<FileId>& candidates) {
    auto take = [&](const std::string& link) {
        struct stat info {};
        // stat follows the /proc link to the file it names, giving the device and inode to compare
        // with the lstat results; a link that cannot be followed is skipped.
        if (::stat(link.c_str(), &info) == 0) candidates.erase({info.st_dev, info.st_ino});
    };
    for (const std::string& pid : numbered_entries("/proc")) {
        // Every candidate is already known to be in use, so the rest of /proc need not be read.
        if (candidates.empty()) return;
        const std::string process = "/proc/" + pid;
        take(process + "/exe");
        const std::string fds = process + "/fd/";
        for (const std::string& fd : numbered_entries(fds)) take(fds + fd);
    }
}

bool changed_since(const struct stat& info, std::chrono::system_clock::time_point moment) {
    auto changed =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
    return changed > moment;
}

}  // namespace

Sweep remove_unused_files(const std::string& folder, std::string_view prefix, std::string_view suffix,
                          std::string_view keep, std::chrono::system_clock::time_point now) {
    Sweep sweep;
    std::vector<std::pair<std::string, FileId>> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        // The length test keeps the prefix and the suffix from overlapping: with prefix "ab" and
        // suffix "ba", "aba" matches both but is 3 bytes, under 4, so it is skipped.
        if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() < prefix.size() + suffix.size() ||
            (!keep.empty() && name.starts_with(keep)))
            continue;
        struct stat info {};
        // lstat does not follow links, so a symbolic link is never regular and is skipped, as are
        // other users' files and entries that have vanished.
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        if (changed_since(info, now - SETTLING_TIME)) {
            ++sweep.recent;
            continue;
        }
        found.emplace_back(entry.path().string(), FileId{info.st_dev, info.st_ino});
    }
    if (found.empty()) return sweep;
    std::set<FileId> unused;
    // Hard links to one file share an id, so the set holds that file once.
    for (const auto& [path, id] : found) unused.insert(id);
    drop_files_in_use(unused);
    for (const auto& [path, id] : found) {
        if (!unused.contains(id))
            ++sweep.in_use;
        else if (::unlink(path.c_str()) == 0)
            ++sweep.removed;
    }
    return sweep;
}

void remove_stale_update_files(std::chrono::system_clock::time_point now) {
    static std::mutex mutex;
    static bool clean = false;
    std::lock_guard lock(mutex);
    if (clean) return;
    int left = 0;
    auto count = [&](const Sweep& sweep) { left += sweep.in_use + sweep.recent; };
    std::string temp = temp_folder_path();
    if (!temp.empty()) {
        if (Result<std::string> safe = check_private_folder(temp, TEMP_FOLDER_LABEL)) {
            // This process's own copy may be between its staging and its start.
            std::string own = HELPER_FILE_PREFIX + std::to_string(::getpid()) + "-";
            count(remove_unused_files(*safe, HELPER_FILE_PREFIX, ".exe", own, now));
        }
    }
    if (Result<std::filesystem::path> identity = client_identity_path()) {
        if (Result<std::string> safe =
                check_private_folder(identity_folder(*identity), IDENTITY_FOLDER_LABEL, FolderLink::users_own))
            count(remove_unused_files(*safe, ".client-id.", "", {}, now));
    }
    // A failed unlink, or a folder that is missing or fails the check, adds nothing to left.
    clean = left == 0;
}

}  // namespace orvelle::update
