// The worker pool's two lanes: background work that blocks holds at most
// half the threads, and general work still starts while it does.

#include "common/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace orvelle {
namespace {

using namespace std::chrono_literals;

// Blocks the tasks that wait on it until it opens (or their stop comes).
class Gate {
public:
    void wait(const std::stop_token& stop) {
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, stop, [&] { return m_open; });
    }
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_opened;
    bool m_open = false;
};

// Counts what the tasks did; the test waits on it instead of polling.
class Count {
public:
    void add() {
        {
            std::lock_guard lock(m_mutex);
            ++m_value;
        }
        m_changed.notify_all();
    }
    // Waits until the count reaches n (or 5 s pass); answers the count.
    std::size_t wait_for(std::size_t n) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 5s, [&] { return m_value >= n; });
        return m_value;
    }
    std::size_t value() {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_value = 0;
};

TEST(WorkerPool, BlockedBackgroundWorkLeavesHalfTheThreadsToGeneralWork) {
    struct Case {
        std::size_t threads;
        std::size_t background;  // the most background tasks that run at once
    };
    for (const Case& c : {Case{16, 8}, Case{4, 2}, Case{1, 1}}) {
        WorkerPool pool(c.threads);
        EXPECT_EQ(pool.max_background(), c.background);
        Gate gate;
        Count running;
        Count finished;
        constexpr std::size_t BACKGROUND_TASKS = 20;
        for (std::size_t i = 0; i < BACKGROUND_TASKS; ++i) {
            ASSERT_TRUE(pool.spawn(
                [&](const std::stop_token& stop) {
                    running.add();
                    gate.wait(stop);
                    finished.add();
                },
                Lane::background));
        }
        EXPECT_EQ(running.wait_for(c.background), c.background) << c.threads;

        // General work queued behind the waiting background tasks still
        // runs: a free thread took it rather than one more background task,
        // so at that point no more background work had started.
        if (c.threads > 1) {
            std::promise<void> general;
            ASSERT_TRUE(pool.spawn([&](const std::stop_token&) { general.set_value(); }));
            EXPECT_EQ(general.get_future().wait_for(5s), std::future_status::ready) << c.threads;
        }
        EXPECT_EQ(running.value(), c.background) << "no more background work started meanwhile";

        // Once the blocked ones go on, the rest runs in turn.
        gate.open();
        EXPECT_EQ(finished.wait_for(BACKGROUND_TASKS), BACKGROUND_TASKS) << c.threads;
        EXPECT_LE(pool.thread_count(), c.threads);
    }
}

TEST(WorkerPool, GeneralWorkGoesFirstWhenAThreadComesFree) {
    WorkerPool pool(2);
    Gate gate;
    std::promise<void> first_started;
    ASSERT_TRUE(pool.spawn(
        [&](const std::stop_token& stop) {
            first_started.set_value();
            gate.wait(stop);
        },
        Lane::background));
    first_started.get_future().wait();
    // The other thread stays blocked by general work, so one thread takes
    // what waits: one task of each lane.
    Gate second;
    ASSERT_TRUE(pool.spawn([&](const std::stop_token& stop) { second.wait(stop); }));
    std::mutex mutex;
    std::vector<Lane> order;
    Count recorded;
    auto record = [&](Lane lane) {
        return [&, lane](const std::stop_token&) {
            {
                std::lock_guard lock(mutex);
                order.push_back(lane);
            }
            recorded.add();
        };
    };
    ASSERT_TRUE(pool.spawn(record(Lane::background), Lane::background));
    ASSERT_TRUE(pool.spawn(record(Lane::general)));
    gate.open();
    recorded.wait_for(2);
    second.open();
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<Lane>{Lane::general, Lane::background}));
}

TEST(WorkerPool, StopEndsBlockedWorkOfBothLanesAndDropsWhatWaits) {
    WorkerPool pool(2);
    Gate never;
    Count ran;
    for (Lane lane : {Lane::background, Lane::general, Lane::background, Lane::general}) {
        ASSERT_TRUE(pool.spawn(
            [&](const std::stop_token& stop) {
                ran.add();
                never.wait(stop);
            },
            lane));
    }
    ran.wait_for(2);
    pool.stop();
    EXPECT_EQ(ran.value(), 2u);
    EXPECT_EQ(pool.thread_count(), 0u);
    EXPECT_FALSE(pool.spawn([](const std::stop_token&) {}, Lane::background));
}

}  // namespace
}  // namespace orvelle
