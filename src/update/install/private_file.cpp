#include "update/install/private_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "update/install/os_error.h"

namespace orvelle::update {
namespace {

// Why the file behind `fd` is none of ours, or nothing.
Result<void> check_own_regular_file(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail(path + " is not a regular file.");
    if (info.st_nlink != 1) return fail(path + " has other names (hard links) besides this one.");
    if (info.st_uid != ::geteuid()) return fail(path + " belongs to another user.");
    return {};
}

// A folder only its owner can change, and its owner is the user or root.
// In a sticky folder others may add names but not rename or remove ours.
Result<void> check_folder(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail(path + " is not a folder.");
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return fail("The folder " + path + " belongs to another user.");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return fail("The folder " + path + " can be changed by other users.");
    return {};
}

struct FreeDeleter {
    void operator()(char* text) const { ::free(text); }
};

std::string parent_folder(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

int FileHandle::close() {
    int rc = m_fd >= 0 ? ::close(m_fd) : 0;
    m_fd = -1;
    return rc;
}

Result<FileHandle> open_private_file(const std::string& path, int flags, mode_t mode) {
    FileHandle file(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!file) {
        // A FIFO without a reader refuses a non-blocking writer with ENXIO.
        if (errno == ENXIO) return fail(path + " is not a regular file.");
        return fail(os_error_text(errno));
    }
    if (Result<void> own = check_own_regular_file(file.get(), path); !own) return fail(own.error());
    // Regular files never block; the flag goes so that reads and writes
    // behave as everywhere else.
    int status = ::fcntl(file.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return fail(os_error_text(errno));
    return file;
}

bool is_missing_file(const std::string& failure) {
    return failure == os_error_text(ENOENT);
}

Result<std::string> safe_folder_path(const std::string& folder) {
    std::unique_ptr<char, FreeDeleter> resolved(::realpath(folder.c_str(), nullptr));
    if (!resolved) return fail(os_error_text(errno));
    const std::string path = resolved.get();
    // Each level is opened from the one above without following links, so
    // what is checked is what the resolved path names.
    FileHandle level(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!level) return fail(os_error_text(errno));
    if (Result<void> safe = check_folder(level.get(), "/"); !safe) return fail(safe.error());
    for (std::size_t start = 1; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(start, end - start);
        FileHandle next(::openat(level.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return fail(os_error_text(errno));
        if (Result<void> safe = check_folder(next.get(), path.substr(0, end)); !safe) return fail(safe.error());
        level = std::move(next);
        start = end + 1;
    }
    return path;
}

Result<FileHandle> open_installable_file(const std::string& path) {
    if (Result<std::string> folder = safe_folder_path(parent_folder(path)); !folder) return fail(folder.error());
    return open_private_file(path, O_RDONLY);
}

}  // namespace orvelle::update
