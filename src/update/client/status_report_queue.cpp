/*
 * Holds each client's status reports in its own queue and posts them one at a time, oldest ticket
 * first, from a background task on the runtime or from a wait_posted caller that takes the posting
 * over. All state sits in m_clients under m_mutex. The posting flag marks the single thread that
 * may post a client's reports, and task_pending keeps at most one task queued. The mutex is
 * released during each post, and m_changed wakes waiters when a post ends or posting stops.
 */
#include "update/client/status_report_queue.h"

#include <limits>
#include <utility>

#include "update/client/status_report.h"
#include "update/client/update_server.h"

namespace orvelle::update {
namespace {

// Only phase and version decide a run; message, progress and ticket are ignored.
bool same_run(const QueuedReport& a, const QueuedReport& b) {
    return a.phase == b.phase && a.version == b.version;
}

}  // namespace

void queue_report(std::deque<QueuedReport>& waiting, QueuedReport report, std::size_t limit) {
    // Only a percentage right at the back is replaced, so a notice between two percentages keeps
    // both.
    if (report.is_progress && !waiting.empty() && waiting.back().is_progress && same_run(waiting.back(), report)) {
        waiting.back() = std::move(report);
        return;
    }
    waiting.push_back(std::move(report));
    if (waiting.size() <= limit) return;
    std::deque<QueuedReport> kept;
    // Keeps a report only when the next one differs in run: phases A,A,B,A keep the second A, B
    // and the last A, so the result may still exceed limit.
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (i + 1 == waiting.size() || !same_run(waiting[i], waiting[i + 1])) kept.push_back(std::move(waiting[i]));
    }
    waiting = std::move(kept);
}

StatusReportQueue::StatusReportQueue(Post post) : m_post(std::move(post)) {
    if (!m_post) {
        m_post = [](const std::string& body, const std::stop_token& stop) {
            post_status_report(UPDATE_SERVER_ORIGIN, body, stop);
        };
    }
}

std::uint64_t StatusReportQueue::add(Runtime& runtime, const std::string& client_id, QueuedReport report) {
    std::lock_guard lock(m_mutex);
    // Tickets rise from 1 across all clients under the mutex, so each client's queue stays in
    // ticket order.
    report.ticket = ++m_last_ticket;
    const std::uint64_t ticket = report.ticket;
    // If this report is later merged away, only newer tickets remain in its place, and settled
    // then counts this ticket as done.
    queue_report(m_clients[client_id].waiting, std::move(report));
    ensure_task(runtime, client_id);
    return ticket;
}

void StatusReportQueue::wait_posted(Runtime& runtime, const std::string& client_id, std::uint64_t ticket,
                                    const std::stop_token& stop) {
    std::unique_lock lock(m_mutex);
    while (!settled(client_id, ticket) && !stop.stop_requested()) {
        Client& client = m_clients[client_id];
        // Another thread posts, so this caller waits until its ticket settles, the entry goes or
        // posting ends, then checks again.
        if (client.posting) {
            // Whoever posts ends each post within its time limit.
            m_changed.wait(lock, stop, [&] {
                auto found = m_clients.find(client_id);
                return settled(client_id, ticket) || found == m_clients.end() || !found->second.posting;
            });
            continue;
        }
        // Taking the posting over avoids waiting on a task that may not have started.
        client.posting = true;
        post_in_turn(lock, client_id, ticket, stop);
        // Newer reports may still wait behind this ticket; with posting cleared, a task is spawned
        // for them.
        ensure_task(runtime, client_id);
    }
    // The entry may have been made by the lookups above, so it is erased again when idle.
    forget_if_idle(client_id);
}

void StatusReportQueue::post_ahead(Runtime& runtime, const std::string& client_id, QueuedReport report,
                                   const std::stop_token& stop) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(m_mutex);
        report.ticket = ticket = ++m_last_ticket;
        Client& client = m_clients[client_id];
        // Earlier reports are dropped, and stopping the post under way lets the posting thread
        // reach this one within its time limit.
        client.waiting.clear();
        client.waiting.push_back(std::move(report));
        if (client.cut_in_flight) client.cut_in_flight->request_stop();
    }
    wait_posted(runtime, client_id, ticket, stop);
}

void StatusReportQueue::post_in_turn(std::unique_lock<std::mutex>& lock, const std::string& client_id,
                                     std::uint64_t until, const std::stop_token& stop) {
    for (;;) {
        Client& client = m_clients[client_id];
        // On stop the rest are dropped, so the loop ends and waiters see their tickets settled.
        if (stop.stop_requested()) client.waiting.clear();
        // run_task passes the largest value, which empties the queue; wait_posted stops after its
        // own ticket.
        if (client.waiting.empty() || client.waiting.front().ticket > until) break;
        QueuedReport next = std::move(client.waiting.front());
        client.waiting.pop_front();
        client.in_flight = next.ticket;
        // Ends with the poster's stop, or earlier when a newer report cuts in.
        std::stop_source cut;
        // cut and follow live in this loop body, which is why cut_in_flight is cleared again
        // before the next round.
        std::stop_callback follow(stop, [&cut] { cut.request_stop(); });
        client.cut_in_flight = &cut;
        lock.unlock();
        m_post(status_report_body(client_id, next.version, next.phase, next.progress, next.message), cut.get_token());
        lock.lock();
        m_clients[client_id].in_flight.reset();
        m_clients[client_id].cut_in_flight = nullptr;
        // Wakes waiters whose ticket this post may have settled.
        m_changed.notify_all();
    }
    // Clearing posting lets a waiting caller take over or find its ticket settled.
    m_clients[client_id].posting = false;
    m_changed.notify_all();
}

void StatusReportQueue::run_task(const std::string& client_id, const std::stop_token& stop) {
    std::unique_lock lock(m_mutex);
    Client& client = m_clients[client_id];
    // Cleared first so that ensure_task can queue a new task later.
    client.task_pending = false;
    // A caller waiting for its report may have taken the posting over.
    if (!client.posting) {
        client.posting = true;
        post_in_turn(lock, client_id, std::numeric_limits<std::uint64_t>::max(), stop);
    }
    forget_if_idle(client_id);
}

void StatusReportQueue::ensure_task(Runtime& runtime, const std::string& client_id) {
    Client& client = m_clients[client_id];
    if (client.waiting.empty() || client.posting || client.task_pending) return;
    client.task_pending = true;
    // The task holds the queue through shared_from_this, so the queue must be owned by a
    // shared_ptr.
    auto spawned = runtime.spawn(
        [self = shared_from_this(), client_id](const std::stop_token& stop) { self->run_task(client_id, stop); },
        Lane::background);
    if (spawned) return;
    // The runtime is stopping: nobody will post these any more.
    client.task_pending = false;
    client.waiting.clear();
    forget_if_idle(client_id);
    m_changed.notify_all();
}

bool StatusReportQueue::settled(const std::string& client_id, std::uint64_t ticket) const {
    auto found = m_clients.find(client_id);
    // A missing entry has nothing waiting or in flight.
    if (found == m_clients.end()) return true;
    const Client& client = found->second;
    // The queue is in ticket order, so the front alone tells whether anything up to this ticket
    // still waits.
    const bool waits = !client.waiting.empty() && client.waiting.front().ticket <= ticket;
    const bool posting = client.in_flight && *client.in_flight <= ticket;
    return !waits && !posting;
}

void StatusReportQueue::forget_if_idle(const std::string& client_id) {
    auto found = m_clients.find(client_id);
    if (found == m_clients.end()) return;
    const Client& client = found->second;
    // Only a fully idle entry goes, so no flag or ticket in use is lost.
    if (client.waiting.empty() && !client.in_flight && !client.posting && !client.task_pending) m_clients.erase(found);
}

}  // namespace orvelle::update
