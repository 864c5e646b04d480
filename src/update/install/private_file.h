#pragma once
// The files and folders of the update path. Whatever is read, appended to,
// copied or installed there must be the user's own: a FIFO would block the
// opening thread for good, a hard link would make a write land in another
// file, and a folder another user can change lets that user swap what was
// checked for something else.

#include <sys/types.h>

#include <string>
#include <utility>

#include "common/result.h"

namespace orvelle::update {

// One open descriptor, closed when the holder goes.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    FileHandle(FileHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Closes now and gives close()'s result, so that a late write error (a
    // full disk) is seen.
    int close();

private:
    int m_fd = -1;
};

// Opens `path` with `flags` (O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, ...;
// never O_TRUNC, which would cut a file before it is checked) without
// blocking and without following a final link, and keeps it only when it is
// a regular file with one link that belongs to the user. A missing file
// fails with the system's text for ENOENT, so callers can tell it apart.
Result<FileHandle> open_private_file(const std::string& path, int flags, mode_t mode = 0600);

// Whether `errno`-style failure text from open_private_file means the file
// does not exist.
bool is_missing_file(const std::string& failure);

// Refuses a folder that another user could change: `folder` (resolved
// through any links) and every folder above it must belong to the user or
// to root, and none may be writable by others unless it is a sticky folder
// such as /tmp, where others cannot rename what is not theirs. Gives the
// resolved path, which stays the same folder for as long as the check holds.
Result<std::string> safe_folder_path(const std::string& folder);

// Both rules for a file that is about to be installed or run: its folder is
// safe and the file is the user's own regular file with one link.
Result<FileHandle> open_installable_file(const std::string& path);

}  // namespace orvelle::update
