#pragma once
// One install at a time: two runs must never append to one update file
// together. A second run waits for the first to end: the first has then
// either handed off, and the application is closing, or failed, and the
// second resumes from what it left.

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace orvelle::update {

class InstallTurn {
public:
    // Waits for the turn; gives up when `stop` is requested first.
    explicit InstallTurn(const std::stop_token& stop);
    InstallTurn(const InstallTurn&) = delete;
    InstallTurn& operator=(const InstallTurn&) = delete;
    ~InstallTurn();

    bool held() const { return m_held; }

private:
    bool m_held = false;
};

}  // namespace orvelle::update
