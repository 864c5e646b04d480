#include "common/worker_pool.h"

#include <thread>

namespace orvelle {

WorkerPool::~WorkerPool() {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    m_gone.wait(lock, [&] { return m_threads == 0; });
}

void WorkerPool::spawn(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    if (m_idle > static_cast<int>(m_tasks.size()) - 1) {
        m_wake.notify_one();
        return;
    }
    ++m_threads;
    std::thread([this] { worker_main(); }).detach();
}

void WorkerPool::worker_main() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_tasks.empty()) {
            ++m_idle;
            const bool woke = m_wake.wait_for(lock, m_idle_timeout, [&] { return m_stopping || !m_tasks.empty(); });
            --m_idle;
            if (!woke || (m_stopping && m_tasks.empty())) break;
        }
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
    if (--m_threads == 0) m_gone.notify_all();
}

}  // namespace orvelle
