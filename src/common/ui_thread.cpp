/*
 * Records the UI thread's id in one atomic, so any thread can ask whether it is that thread. On a
 * release made elsewhere or too late, it ends the process with a message.
 */
#include "common/ui_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace orvelle::ui_thread {

namespace {

std::atomic<std::thread::id> g_ui_thread{};

}  // namespace

void bind() {
    g_ui_thread.store(std::this_thread::get_id());
}

bool is_current() {
    const std::thread::id bound = g_ui_thread.load();
    // A default id means no thread is bound yet, and every caller then counts as the UI thread.
    return bound == std::thread::id() || bound == std::this_thread::get_id();
}

void released_off_ui_thread(const char* what) {
    std::fprintf(stderr, "internal error: %s was released off the UI thread\n", what);
    std::fflush(stderr);
    std::abort();
}

void released_late(const char* what, const char* owner) {
    std::fprintf(stderr, "internal error: %s was released after %s\n", what, owner);
    std::fflush(stderr);
    std::abort();
}

}  // namespace orvelle::ui_thread
