#include "update/install_turn.h"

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
        InstallTurn turn({});
        ASSERT_TRUE(turn.held());
        first_holds.set_value();
        let_first_end.get_future().wait();
        first_done = true;
    });
    first_holds.get_future().wait();
    auto second = std::async(std::launch::async, [&] {
        InstallTurn turn({});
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
    auto waiter = std::async(std::launch::async, [&] { return InstallTurn(stop.get_token()).held(); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    stop.request_stop();
    EXPECT_FALSE(waiter.get());
}

}  // namespace
}  // namespace orvelle::update
