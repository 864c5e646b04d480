#include "app/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "app/run.h"

namespace orvelle::app {

std::string single_instance_lock_path() {
    return std::string(g_get_user_runtime_dir()) + "/" + SINGLE_INSTANCE_LOCK_FILE;
}

GuardOutcome acquire_single_instance_guard(const std::string& lock_path) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return GuardOutcome::unavailable;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) return GuardOutcome::first_instance;  // fd stays open for the process's life
    const bool held_elsewhere = errno == EWOULDBLOCK;
    ::close(fd);
    return held_elsewhere ? GuardOutcome::already_running : GuardOutcome::unavailable;
}

}  // namespace orvelle::app
