#pragma once
// A bounded set of worker threads for the work that waits on the network or
// on the UI thread. Threads start on demand up to the bound and stay until
// the pool stops; work beyond the bound waits in a queue. Every task gets the
// pool's stop token, which is requested when the pool stops.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/result.h"

namespace orvelle {

class WorkerPool {
public:
    using Task = std::function<void(std::stop_token)>;
    // Starts a thread running body; throws std::system_error when the
    // system refuses, as std::thread does. Replaceable for tests.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    explicit WorkerPool(std::size_t max_threads, ThreadStarter start_thread = nullptr);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { stop(); }

    // Queues the task. Fails when the pool is stopping, or when no thread
    // could be started and none is running to take it.
    Result<void> spawn(Task task);

    // Refuses new work, requests stop, drops queued tasks that have not
    // started and joins every thread. Idempotent.
    void stop();

    std::size_t max_threads() const { return m_max_threads; }
    // Threads started so far (they never exceed max_threads).
    std::size_t thread_count() const;

private:
    void worker_main();

    const std::size_t m_max_threads;
    ThreadStarter m_start_thread;
    std::stop_source m_stop;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

}  // namespace orvelle
