#pragma once
// The program's threads: the mailbox that carries work to the UI thread and
// the bounded pool of workers. It outlives the platform objects and stops
// before them: at exit it refuses new work, asks everything in flight to
// stop, drops UI work that has not run and joins the workers, so no worker
// is left to touch an object that is going away.

#include <cstddef>
#include <memory>
#include <stop_token>

#include "common/mailbox.h"
#include "common/result.h"
#include "common/worker_pool.h"

namespace orvelle {

class Runtime {
public:
    static constexpr std::size_t DEFAULT_WORKERS = 16;

    explicit Runtime(std::size_t max_workers = DEFAULT_WORKERS, WorkerPool::ThreadStarter start_thread = nullptr)
        : m_mailbox(std::make_shared<Mailbox>()), m_pool(max_workers, std::move(start_thread)) {}
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime() { stop(); }

    Mailbox& mailbox() { return *m_mailbox; }
    const std::shared_ptr<Mailbox>& shared_mailbox() const { return m_mailbox; }
    WorkerPool& pool() { return m_pool; }

    // Runs the task on a worker with the runtime's stop token. Fails when the
    // runtime is stopping or no worker can be started; the task then never runs.
    // Background work never holds more than half the workers.
    Result<void> spawn(WorkerPool::Task task, Lane lane = Lane::general) { return m_pool.spawn(std::move(task), lane); }

    // Asks everything in flight, and everything started from now on, to
    // stop, as the program begins to end; waits for nothing.
    void request_stop() { m_pool.request_stop(); }

    // Call on the UI thread once its loop has ended. Idempotent.
    void stop() {
        m_mailbox->close();
        m_pool.stop();
        m_mailbox->release_refused();
    }

private:
    std::shared_ptr<Mailbox> m_mailbox;
    WorkerPool m_pool;
};

}  // namespace orvelle
