/*
 * Checks InstallTurn, a turn that lets one install run at a time within the process. A second turn
 * waits in its constructor until the first is destroyed, and a stop token given to the constructor
 * can end that wait without a turn. Once the holder marks its turn as handed off, no later turn is
 * granted: waiting and later constructors return at once with held() false and after_handoff()
 * true. The hand-off lasts for the rest of the process, so the test that makes it must run last.
 */
#include "update/install/install_turn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace orvelle::update {
namespace {

using namespace std::chrono_literals;

TEST(InstallTurn, SecondRunWaitsForTheFirst) {
    std::atomic<bool> first_done{false};
    std::promise<void> first_holds;
    std::promise<void> let_first_end;
    std::thread first([&] {
        // An empty stop token can never be stopped, so this wait ends only with a turn.
        InstallTurn turn({});
        ASSERT_TRUE(turn.held());
        // The promises fix the order: the second run starts only after the first holds its turn,
        // and the first ends only when the test allows it.
        first_holds.set_value();
        let_first_end.get_future().wait();
        first_done = true;
    });
    first_holds.get_future().wait();
    auto second = std::async(std::launch::async, [&] {
        InstallTurn turn({});
        // True only if the turn came after the first had finished, which shows the second waited
        // rather than running alongside.
        return turn.held() && first_done.load();
    });
    // The second is still waiting while the first holds its turn.
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    let_first_end.set_value();
    EXPECT_TRUE(second.get());
    first.join();
}

TEST(InstallTurn, StopEndsTheWait) {
    InstallTurn holder({});
    ASSERT_TRUE(holder.held());
    std::stop_source stop;
    // The waiter is given a token it can be stopped by while the holder keeps its turn.
    auto waiter = std::async(std::launch::async, [&] { return InstallTurn(stop.get_token()).held(); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    stop.request_stop();
    // Stopping ends the wait without a turn.
    EXPECT_FALSE(waiter.get());
}

// Last in this file: a hand-off is for the rest of the process.
TEST(InstallTurn, RunsWaitingWhenTheFirstHandsOffEndWithoutATurn) {
    std::promise<void> first_holds;
    std::promise<void> let_first_end;
    std::thread first([&] {
        InstallTurn turn({});
        ASSERT_TRUE(turn.held());
        first_holds.set_value();
        let_first_end.get_future().wait();
        // The hand-off is marked while the turn is still held. The turn is released when the
        // thread's lambda ends.
        turn.mark_handed_off();
    });
    first_holds.get_future().wait();
    // Second and third may start before or after the hand-off is marked; both orders must end the
    // same way.
    auto waiting = [] {
        InstallTurn turn({});
        return std::make_pair(turn.held(), turn.after_handoff());
    };
    auto second = std::async(std::launch::async, waiting);
    auto third = std::async(std::launch::async, waiting);
    let_first_end.set_value();
    first.join();
    EXPECT_EQ(second.get(), std::make_pair(false, true));
    EXPECT_EQ(third.get(), std::make_pair(false, true));
    // A run that comes later gets no turn either, and does not wait.
    EXPECT_EQ(waiting(), std::make_pair(false, true));
}

}  // namespace
}  // namespace orvelle::update
