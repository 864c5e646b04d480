#pragma once
// One install at a time: two runs must never append to one update file
// together. A second run waits for the first to end: the first has then
// either handed off, and the application is closing, so the second ends
// without installing anything, or failed, and the second resumes from what
// it left.

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace orvelle::update {

class InstallTurn {
public:
    // Waits for the turn; gives up when `stop` is requested first or once
    // some run has handed off.
    explicit InstallTurn(const std::stop_token& stop);
    InstallTurn(const InstallTurn&) = delete;
    InstallTurn& operator=(const InstallTurn&) = delete;
    ~InstallTurn();

    bool held() const { return m_held; }
    // Whether the turn was not given because an update has been handed off.
    bool after_handoff() const { return m_after_handoff; }
    // Records that this run handed its update to the helper; no later run
    // of this process gets a turn.
    void mark_handed_off();

private:
    bool m_held = false;
    bool m_after_handoff = false;
};

}  // namespace orvelle::update
