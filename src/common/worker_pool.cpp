/*
 * Runs queued tasks on worker threads that spawn starts on demand, up to m_max_threads, and lets
 * at most m_max_background background tasks run at once. spawn queues a task under the mutex, then
 * either wakes a waiting thread or starts a new one. Each thread loops in worker_main: it waits
 * until runnable() is above zero, takes a task through take_next, runs it unlocked with the pool's
 * stop token, and then frees its background place. stop refuses new work, empties both queues,
 * requests stop and joins the threads outside the lock.
 */
#include "common/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace orvelle {

WorkerPool::WorkerPool(std::size_t max_threads, ThreadStarter start_thread)
    : m_max_threads(max_threads == 0 ? 1 : max_threads),
      m_max_background(std::max<std::size_t>(1, m_max_threads / 2)),
      m_start_thread(std::move(start_thread)) {
    if (!m_start_thread) m_start_thread = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

std::size_t WorkerPool::runnable() const {
    // With 2 background places both in use, 3 background and 1 general tasks give a runnable() of
    // 1.
    const std::size_t background_free = m_max_background - std::min(m_max_background, m_background_running);
    return m_general.size() + std::min(m_background.size(), background_free);
}

WorkerPool::Task WorkerPool::take_next(Lane& lane) {
    // Background work is taken only when general is empty, and the caller's runnable() above 0
    // then means a background place is free.
    std::deque<Task>& queue = m_general.empty() ? m_background : m_general;
    lane = m_general.empty() ? Lane::background : Lane::general;
    Task task = std::move(queue.front());
    queue.pop_front();
    if (lane == Lane::background) ++m_background_running;
    return task;
}

Result<void> WorkerPool::spawn(Task task, Lane lane) {
    std::unique_lock lock(m_mutex);
    if (m_stopping) return fail("the application is shutting down");
    std::deque<Task>& queue = lane == Lane::background ? m_background : m_general;
    queue.push_back(std::move(task));
    // If the idle threads can cover every runnable task, or the pool is full, the task waits for
    // an existing thread.
    if (m_idle >= runnable() || m_threads.size() >= m_max_threads) {
        m_wake.notify_one();
        return {};
    }
    try {
        m_threads.push_back(m_start_thread([this] { worker_main(); }));
    } catch (const std::system_error& error) {
        // Running threads take the task in turn; with none, nobody would.
        if (!m_threads.empty()) return {};
        queue.pop_back();
        return fail(std::string("could not start a worker thread: ") + error.what());
    }
    return {};
}

void WorkerPool::stop() {
    std::vector<std::thread> threads;
    std::deque<Task> dropped;
    std::deque<Task> dropped_background;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && m_threads.empty()) return;
        m_stopping = true;
        // The swapped-out tasks are destroyed at the function's end, after the mutex is released.
        dropped.swap(m_general);
        dropped_background.swap(m_background);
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
        m_wake.wait(lock, [&] { return m_stopping || runnable() > 0; });
        --m_idle;
        // Once the pool is stopping, a thread returns even if tasks are still queued.
        if (m_stopping) return;
        Lane lane = Lane::general;
        Task task = take_next(lane);
        lock.unlock();
        task(stop);
        task = nullptr;  // what the task holds goes before the next wait
        lock.lock();
        if (lane == Lane::background) {
            --m_background_running;
            // A background task that waited for this one's place may now run
            // on a thread that sleeps.
            if (!m_background.empty()) m_wake.notify_one();
        }
    }
}

}  // namespace orvelle
