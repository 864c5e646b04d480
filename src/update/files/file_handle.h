#pragma once
// The one holder of an open file descriptor in the update code.

#include <utility>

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

}  // namespace orvelle::update
