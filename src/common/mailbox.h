#pragma once
// Work handed to the UI thread by other threads. The UI thread's event loop
// drains it; once it is closed, work posted later is refused and is released
// on the UI thread only, because the objects such work holds (page answers,
// engine references) may only be let go there.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvelle {

class Mailbox {
public:
    Mailbox() = default;
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // Queues fn for the UI thread. False once the mailbox is closed: fn will
    // never run, and is destroyed on the UI thread when the runtime ends.
    bool post(std::function<void()> fn);
    // Hands over an object that must be destroyed on the UI thread: at once
    // when called there, otherwise with the next drain (or at the end).
    void release_on_ui(std::function<void()> holder);

    // The calling thread becomes the UI thread.
    void bind_ui_thread();
    bool on_ui_thread() const;

    // Called from any thread whenever the queue turns non-empty; the event
    // loop's side uses it to schedule a drain.
    void set_waker(std::function<void()> wake);

    // UI thread: runs what is queued, including what the work queues meanwhile.
    void drain();
    // UI thread: runs only the oldest queued work; false when there is none.
    bool run_next();
    // Waits until something is queued or the timeout passes (for test loops).
    bool wait_for_work(std::chrono::milliseconds timeout);
    // UI thread: refuses further work and destroys what was queued, which
    // breaks the promises of workers waiting for it.
    void close();
    // UI thread, after every worker has been joined: destroys what was
    // refused after close.
    void release_refused();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::function<void()> m_wake;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::function<void()>> m_refused;
    std::thread::id m_ui_thread = std::this_thread::get_id();
    bool m_closed = false;
};

}  // namespace orvelle
