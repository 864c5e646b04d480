#include "app/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/run.h"

namespace orvelle::app {

namespace {

// What an ending instance writes into the lock file; a new holder empties it.
constexpr char ENDING_MARK[] = "ending\n";
// How often a start that waits for an ending instance tries the lock again.
constexpr std::chrono::milliseconds ENDING_POLL{20};

// The descriptor that holds the lock, while this process holds it.
int held_lock = -1;

bool try_lock(int fd) {
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0;
}

bool marked_ending(int fd) {
    char text[sizeof ENDING_MARK] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    return got == static_cast<ssize_t>(sizeof ENDING_MARK - 1) && std::memcmp(text, ENDING_MARK, got) == 0;
}

GuardOutcome hold(int fd) {
    // The mark of an instance that ended before is no longer true.
    if (::ftruncate(fd, 0) != 0) {
        // Unmarked or not, the lock is held; a stale mark only makes a later
        // start wait for this instance's end.
    }
    held_lock = fd;  // stays open until released or the process ends
    return GuardOutcome::first_instance;
}

}  // namespace

std::string single_instance_lock_path() {
    return std::string(g_get_user_runtime_dir()) + "/" + SINGLE_INSTANCE_LOCK_FILE;
}

GuardOutcome acquire_single_instance_guard(const std::string& lock_path, std::chrono::milliseconds wait_for_ending) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return GuardOutcome::unavailable;
    if (try_lock(fd)) return hold(fd);
    if (errno != EWOULDBLOCK) {
        ::close(fd);
        return GuardOutcome::unavailable;
    }
    const auto give_up = std::chrono::steady_clock::now() + wait_for_ending;
    while (marked_ending(fd) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(ENDING_POLL);
        if (try_lock(fd)) return hold(fd);
    }
    ::close(fd);
    return GuardOutcome::already_running;
}

void mark_instance_ending() {
    if (held_lock < 0) return;
    if (::pwrite(held_lock, ENDING_MARK, sizeof ENDING_MARK - 1, 0) < 0) {
        // Without the mark a start now ends as if this instance ran on.
    }
}

void release_single_instance_guard() {
    if (held_lock < 0) return;
    ::close(held_lock);
    held_lock = -1;
}

}  // namespace orvelle::app
