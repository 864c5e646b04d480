/*
 * Queues work from any thread for the UI thread, which runs it through drain or run_next, and
 * wakes the event loop through a waker when the queue turns non-empty. After close, posts go to a
 * refused list instead, which release_refused destroys on the UI thread.
 */
#include "common/mailbox.h"

#include <utility>

#include "common/ui_thread.h"

namespace orvelle {

bool Mailbox::post(std::function<void()> fn) {
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            m_refused.push_back(std::move(fn));
            return false;
        }
        const bool was_empty = m_queue.empty();
        m_queue.push_back(std::move(fn));
        // Only the change from empty to non-empty wakes the loop, since one drain empties the
        // whole queue. The waker runs after the lock is released.
        if (was_empty) wake = m_wake;
    }
    m_posted.notify_all();
    if (wake) wake();
    return true;
}

void Mailbox::release_on_ui(std::function<void()> holder) {
    // Off the UI thread, the holder rides in a task that does nothing, so it is destroyed wherever
    // that task is run or dropped.
    if (on_ui_thread()) return;  // the holder is destroyed here, on the UI thread
    // Queued work that does nothing when run; closed, it joins the refused.
    (void)post([held = std::move(holder)] {});
}

void Mailbox::bind_ui_thread() {
    std::lock_guard lock(m_mutex);
    m_ui_thread = std::this_thread::get_id();
    ui_thread::bind();
}

bool Mailbox::on_ui_thread() const {
    std::lock_guard lock(m_mutex);
    return std::this_thread::get_id() == m_ui_thread;
}

void Mailbox::set_waker(std::function<void()> wake) {
    bool pending = false;
    {
        std::lock_guard lock(m_mutex);
        m_wake = std::move(wake);
        pending = !m_queue.empty();
    }
    if (pending && m_wake) m_wake();
}

void Mailbox::drain() {
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(m_mutex);
            // Swapping out the batch lets the work run without the lock, so it may post; the loop
            // then runs whatever it queued.
            batch.swap(m_queue);
        }
        if (batch.empty()) return;
        for (auto& fn : batch) fn();
    }
}

bool Mailbox::run_next() {
    std::function<void()> fn;
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty()) return false;
        fn = std::move(m_queue.front());
        m_queue.pop_front();
    }
    fn();
    return true;
}

bool Mailbox::wait_for_work(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_posted.wait_for(lock, timeout, [&] { return !m_queue.empty(); });
}

void Mailbox::close() {
    ui_thread::check_release("work queued for the UI thread");
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_wake = nullptr;
        dropped.swap(m_queue);
    }
    // Destroyed here, outside the lock: their destructors may post.
}

void Mailbox::release_refused() {
    ui_thread::check_release("work refused by the closed mailbox");
    for (;;) {
        // Each batch is destroyed at the end of its pass. Destructors that post add to the refused
        // list, so the loop repeats until that list stays empty.
        std::vector<std::function<void()>> refused;
        {
            std::lock_guard lock(m_mutex);
            refused.swap(m_refused);
        }
        if (refused.empty()) return;
    }
}

}  // namespace orvelle
