#include "common/worker_pool.h"

#include <system_error>
#include <utility>

namespace orvelle {

WorkerPool::WorkerPool(std::size_t max_threads, ThreadStarter start_thread)
    : m_max_threads(max_threads == 0 ? 1 : max_threads), m_start_thread(std::move(start_thread)) {
    if (!m_start_thread) m_start_thread = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

Result<void> WorkerPool::spawn(Task task) {
    std::unique_lock lock(m_mutex);
    if (m_stopping) return fail("the application is shutting down");
    m_tasks.push_back(std::move(task));
    if (m_idle >= m_tasks.size() || m_threads.size() >= m_max_threads) {
        m_wake.notify_one();
        return {};
    }
    try {
        m_threads.push_back(m_start_thread([this] { worker_main(); }));
    } catch (const std::system_error& error) {
        // Running threads take the task in turn; with none, nobody would.
        if (!m_threads.empty()) return {};
        m_tasks.pop_back();
        return fail(std::string("could not start a worker thread: ") + error.what());
    }
    return {};
}

void WorkerPool::stop() {
    std::vector<std::thread> threads;
    std::deque<Task> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && m_threads.empty()) return;
        m_stopping = true;
        dropped.swap(m_tasks);
        threads.swap(m_threads);
    }
    m_stop.request_stop();
    m_wake.notify_all();
    for (auto& thread : threads) {
        if (thread.joinable()) thread.join();
    }
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

void WorkerPool::worker_main() {
    const std::stop_token stop = m_stop.get_token();
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
        --m_idle;
        if (m_stopping) return;
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task(stop);
        task = nullptr;  // what the task holds goes before the next wait
        lock.lock();
    }
}

}  // namespace orvelle
