/*
 * Closes and moves the descriptor holder, where -1 means no descriptor.
 */
#include "update/files/file_handle.h"

#include <unistd.h>

namespace orvelle::update {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        // Closing first keeps the old descriptor from leaking.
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

}  // namespace orvelle::update
