#pragma once
// A bounded set of worker threads for the work that waits on the network or
// on the UI thread. Threads start on demand up to the bound and stay until
// the pool stops; work beyond the bound waits in a queue. Every task gets the
// pool's stop token, which is requested when the pool stops.
//
// Work comes in two lanes. Background work (the update client's, which may
// wait on a slow server for many seconds) runs on at most half the threads,
// so it can never fill the pool that the user's own actions wait on; those
// go first whenever a thread comes free.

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

enum class Lane { general, background };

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
    Result<void> spawn(Task task, Lane lane = Lane::general);

    // Requests stop of every task, running or to come, and waits for none.
    void request_stop() { m_stop.request_stop(); }
    // Refuses new work, requests stop, drops queued tasks that have not
    // started and joins every thread. Idempotent.
    void stop();

    std::size_t max_threads() const { return m_max_threads; }
    // The most threads that background work holds at once.
    std::size_t max_background() const { return m_max_background; }
    // Threads started so far (they never exceed max_threads).
    std::size_t thread_count() const;

private:
    void worker_main();
    // Tasks a free thread could take now. Call with the mutex held.
    std::size_t runnable() const;
    // Takes the next task a thread may run: general work first. Call with
    // the mutex held and runnable() above 0.
    Task take_next(Lane& lane);

    const std::size_t m_max_threads;
    const std::size_t m_max_background;
    ThreadStarter m_start_thread;
    std::stop_source m_stop;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_general;
    std::deque<Task> m_background;
    std::size_t m_background_running = 0;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

}  // namespace orvelle
