// The worker pool's two lanes: background work that blocks holds at most
// half the threads, and general work still starts while it does.

#include "common/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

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

TEST(WorkerPool, BlockedBackgroundWorkLeavesHalfTheThreadsToGeneralWork) {
    struct Case {
        std::size_t threads;
        std::size_t background;  // the most background tasks that run at once
    };
    for (const Case& c : {Case{16, 8}, Case{4, 2}, Case{1, 1}}) {
        WorkerPool pool(c.threads);
        EXPECT_EQ(pool.max_background(), c.background);
        Gate gate;
        std::atomic<std::size_t> running{0};
        std::atomic<std::size_t> finished{0};
        constexpr std::size_t BACKGROUND_TASKS = 20;
        for (std::size_t i = 0; i < BACKGROUND_TASKS; ++i) {
            ASSERT_TRUE(pool.spawn(
                [&](const std::stop_token& stop) {
                    ++running;
                    gate.wait(stop);
                    ++finished;
                },
                Lane::background));
        }
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (running < c.background && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(running.load(), c.background) << c.threads;

        if (c.threads > 1) {
            std::promise<void> general;
            ASSERT_TRUE(pool.spawn([&](const std::stop_token&) { general.set_value(); }));
            EXPECT_EQ(general.get_future().wait_for(5s), std::future_status::ready) << c.threads;
        }
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(running.load(), c.background) << "no more background work started meanwhile";

        // Once the blocked ones go on, the rest runs in turn.
        gate.open();
        while (finished < BACKGROUND_TASKS && std::chrono::steady_clock::now() < deadline + 5s)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(finished.load(), BACKGROUND_TASKS) << c.threads;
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
    auto record = [&](Lane lane) {
        return [&, lane](const std::stop_token&) {
            std::lock_guard lock(mutex);
            order.push_back(lane);
        };
    };
    ASSERT_TRUE(pool.spawn(record(Lane::background), Lane::background));
    ASSERT_TRUE(pool.spawn(record(Lane::general)));
    gate.open();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (order.size() == 2 || std::chrono::steady_clock::now() > deadline) break;
        }
        std::this_thread::sleep_for(1ms);
    }
    second.open();
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<Lane>{Lane::general, Lane::background}));
}

TEST(WorkerPool, StopEndsBlockedWorkOfBothLanesAndDropsWhatWaits) {
    WorkerPool pool(2);
    Gate never;
    std::atomic<int> ran{0};
    for (Lane lane : {Lane::background, Lane::general, Lane::background, Lane::general}) {
        ASSERT_TRUE(pool.spawn(
            [&](const std::stop_token& stop) {
                ++ran;
                never.wait(stop);
            },
            lane));
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (ran < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    pool.stop();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(pool.thread_count(), 0u);
    EXPECT_FALSE(pool.spawn([](const std::stop_token&) {}, Lane::background));
}

}  // namespace
}  // namespace orvelle
