/*
 * Lets one install run at a time in this process, using one mutex, a condition variable and two
 * flags. The destructor frees a held turn, and a hand-off wakes every waiter so that it gives up.
 */
#include "update/install/install_turn.h"

namespace orvelle::update {
namespace {

std::mutex g_mutex;
std::condition_variable_any g_released;
bool g_busy = false;
bool g_handed_off = false;

}  // namespace

InstallTurn::InstallTurn(const std::stop_token& stop) {
    std::unique_lock lock(g_mutex);
    // The wait returns false when stop is requested before the predicate holds, so no turn is
    // taken.
    const bool woken = g_released.wait(lock, stop, [] { return !g_busy || g_handed_off; });
    m_after_handoff = g_handed_off;
    m_held = woken && !g_handed_off;
    if (m_held) g_busy = true;
}

InstallTurn::~InstallTurn() {
    if (!m_held) return;
    {
        std::lock_guard lock(g_mutex);
        g_busy = false;
    }
    g_released.notify_all();
}

void InstallTurn::mark_handed_off() {
    {
        std::lock_guard lock(g_mutex);
        g_handed_off = true;
    }
    g_released.notify_all();
}

}  // namespace orvelle::update
