#pragma once
// One client's status reports reach the update server one after another, in
// the order they were made. The server keeps each client's last word and
// answers heartbeats with it; reports posted side by side can arrive in any
// order, and a progress report that lands after "failed" turns the client's
// failed update back into one that is downloading, which the shell page then
// installs again.
//
// Each client's reports wait in a queue of their own, posted by one
// background task at a time. The queue is bounded without losing what
// matters: a download's percentage that still waits gives way to the next
// one, and when too many reports wait all the same, each run of reports of
// one phase keeps only its newest. Every change of phase, and the final
// "failed" or "completed", still goes out.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "common/runtime.h"

namespace orvelle::update {

struct QueuedReport {
    std::string version;
    std::string phase;
    std::uint8_t progress = 0;
    std::string message;
    // A percentage, which the next percentage of its phase and version
    // makes stale; anything else (a notice, a phase) counts on its own.
    bool is_progress = false;
    std::uint64_t ticket = 0;  // the order the reports were made in
};

// How many reports of one client may wait before runs of one phase are
// merged. A download that goes well makes one notice before its percentages;
// every connection that breaks off adds one.
inline constexpr std::size_t MAX_WAITING_REPORTS = 8;

// Adds `report` behind the waiting ones: a percentage takes the place of a
// waiting percentage of the same phase and version right before it. When
// more than `limit` wait, each run of consecutive reports of one phase and
// version keeps only its newest.
void queue_report(std::deque<QueuedReport>& waiting, QueuedReport report, std::size_t limit = MAX_WAITING_REPORTS);

class StatusReportQueue : public std::enable_shared_from_this<StatusReportQueue> {
public:
    // Posts one report's body and returns once the exchange has ended.
    using Post = std::function<void(const std::string& body, const std::stop_token& stop)>;

    // Without a poster, reports go to the built-in origin (post_status_report).
    explicit StatusReportQueue(Post post = nullptr);

    // Queues one report of `client_id` behind the client's earlier ones and
    // returns at once; a background task of `runtime` posts them. Gives the
    // report's ticket. While the runtime stops, the report is dropped.
    std::uint64_t add(Runtime& runtime, const std::string& client_id, QueuedReport report);

    // Returns once the report with `ticket` is no longer waiting: posted,
    // merged into a newer one, or dropped because `stop` was requested. When
    // no task is posting the client's reports at the moment, the caller posts
    // them itself up to its own, so it never waits on a task that has not
    // started.
    void wait_posted(Runtime& runtime, const std::string& client_id, std::uint64_t ticket, const std::stop_token& stop);

    // Posts `report` ahead of the client's earlier reports, which it makes
    // stale: those still waiting are dropped and a post under way is cut
    // short, so that the report goes out within its own time limit however
    // slowly the server took the earlier ones. Returns once it has been
    // posted, or `stop` is requested. For the last report before the
    // application exits, which would otherwise wait behind the others and
    // be lost.
    void post_ahead(Runtime& runtime, const std::string& client_id, QueuedReport report, const std::stop_token& stop);

private:
    struct Client {
        std::deque<QueuedReport> waiting;
        std::optional<std::uint64_t> in_flight;
        // Cuts the post under way short; set while it runs.
        std::stop_source* cut_in_flight = nullptr;
        bool posting = false;       // some thread posts this client's reports
        bool task_pending = false;  // a task for them is queued and has not started
    };

    // With the mutex held and `posting` set: posts the client's reports up to
    // `until`, one by one, letting go of the mutex during each post.
    void post_in_turn(std::unique_lock<std::mutex>& lock, const std::string& client_id, std::uint64_t until,
                      const std::stop_token& stop);
    void run_task(const std::string& client_id, const std::stop_token& stop);
    // With the mutex held: makes sure a task will post what still waits.
    void ensure_task(Runtime& runtime, const std::string& client_id);
    bool settled(const std::string& client_id, std::uint64_t ticket) const;
    void forget_if_idle(const std::string& client_id);

    Post m_post;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::map<std::string, Client, std::less<>> m_clients;
    std::uint64_t m_last_ticket = 0;
};

}  // namespace orvelle::update
