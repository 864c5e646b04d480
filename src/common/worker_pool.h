#pragma once
// Worker threads for the commands that wait on the network or on the UI
// thread. Tasks are detached: nobody waits for them or limits how many run;
// the pool starts a new thread whenever every thread is busy, and idle
// threads leave after a while.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace orvelle {

class WorkerPool {
public:
    explicit WorkerPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30))
        : m_idle_timeout(idle_timeout) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    void spawn(std::function<void()> task);

private:
    void worker_main();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_gone;
    std::deque<std::function<void()>> m_tasks;
    std::chrono::milliseconds m_idle_timeout;
    int m_threads = 0;
    int m_idle = 0;
    bool m_stopping = false;
};

}  // namespace orvelle
