// The exit's rule over timelines in milliseconds from the exit's start: what
// each way out does next, given the step just taken and how it went, and
// when that next step is cut short.

#include "platform/exit_rule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fake/fake_app.h"

namespace {

using namespace orvelle::platform;
using namespace std::chrono_literals;

constexpr auto W = ExitWay::window_closed;
constexpr auto S = ExitWay::signal;
constexpr auto R = ExitWay::requested;
constexpr auto L = ExitWay::display_lost;

struct Case {
    const char* name;
    ExitWay way;
    std::optional<ExitStep> done;
    bool complete;
    int now_ms;
    ExitStep step;
    int until_ms;
};

const ExitClock::time_point T0{std::chrono::seconds(1000)};
ExitClock::time_point at(int ms) {
    return T0 + std::chrono::milliseconds(ms);
}

const Case CASES[] = {
    // Everything in flight is asked to stop before anything is waited for.
    {"a close stops work first", W, std::nullopt, true, 0, ExitStep::stop_work, 0},
    {"a signal stops work first", S, std::nullopt, true, 0, ExitStep::stop_work, 0},
    {"a hand-off stops work first", R, std::nullopt, true, 0, ExitStep::stop_work, 0},
    {"a lost display stops work first", L, std::nullopt, true, 0, ExitStep::stop_work, 0},
    // The page gets what remains of the bound, less the write's and end's.
    {"the page gets two seconds at once", W, ExitStep::stop_work, true, 0, ExitStep::hear_page, 2000},
    {"the page gets what remains after a slow start", S, ExitStep::stop_work, true, 700, ExitStep::hear_page, 2000},
    {"no time left for the page: straight to the write", W, ExitStep::stop_work, true, 2100, ExitStep::write, 2500},
    {"a lost display hears no page", L, ExitStep::stop_work, true, 10, ExitStep::write, 2500},
    // The write comes after the page, answered or not.
    {"the page answered: the write", W, ExitStep::hear_page, true, 40, ExitStep::write, 2500},
    {"the page was cut off: the write still", W, ExitStep::hear_page, false, 2000, ExitStep::write, 2500},
    {"a write begun late ends at once", W, ExitStep::hear_page, false, 2700, ExitStep::write, 2700},
    // A write that failed is tried once more while time remains.
    {"written: the lock goes", W, ExitStep::write, true, 300, ExitStep::release_lock, 300},
    {"a failed write is tried again", W, ExitStep::write, false, 300, ExitStep::write_again, 2500},
    {"a lost display tries a failed write again", L, ExitStep::write, false, 300, ExitStep::write_again, 2500},
    {"a write cut off by the bound is not tried again", W, ExitStep::write, false, 2500, ExitStep::release_lock, 2500},
    {"the second attempt is the last", W, ExitStep::write_again, false, 900, ExitStep::release_lock, 900},
    // The lock goes before the end, and the end comes by the bound.
    {"the lock let go: the end, by the bound", W, ExitStep::release_lock, true, 350, ExitStep::end, 3000},
    {"an end asked again keeps its bound", S, ExitStep::end, true, 400, ExitStep::end, 3000},
    {"an end past the bound is at once", L, ExitStep::release_lock, true, 3200, ExitStep::end, 3200},
};

class ExitRuleTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExitRuleTest, TakesTheStepInOrderWithinTheBound) {
    const Case& c = GetParam();
    const ExitState state{c.way, T0, c.done, c.complete};
    const ExitMove move = next_exit_step(state, at(c.now_ms));
    EXPECT_EQ(move.step, c.step);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(move.until - T0).count(), c.until_ms);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitRuleTest, ::testing::ValuesIn(CASES), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(*c) ? *c : '_';
    return name;
});

// A whole exit walked through as App walks it, each step taking the time
// given: every way out ends within the bound, in the same order.
TEST(ExitRule, EveryWayOutKeepsTheOrderAndTheBound) {
    struct Walk {
        ExitWay way;
        int page_ms;      // how long the page takes to answer (-1: never)
        int write_ms;     // how long a write takes
        bool fails_once;  // the first write fails
        std::vector<ExitStep> steps;
    };
    const std::vector<Walk> walks = {
        {W,
         30,
         20,
         false,
         {ExitStep::stop_work, ExitStep::hear_page, ExitStep::write, ExitStep::release_lock, ExitStep::end}},
        {S,
         -1,
         20,
         false,
         {ExitStep::stop_work, ExitStep::hear_page, ExitStep::write, ExitStep::release_lock, ExitStep::end}},
        {R,
         30,
         20,
         true,
         {ExitStep::stop_work, ExitStep::hear_page, ExitStep::write, ExitStep::write_again, ExitStep::release_lock,
          ExitStep::end}},
        {L,
         30,
         20,
         true,
         {ExitStep::stop_work, ExitStep::write, ExitStep::write_again, ExitStep::release_lock, ExitStep::end}},
        {W,
         -1,
         100000,
         false,
         {ExitStep::stop_work, ExitStep::hear_page, ExitStep::write, ExitStep::release_lock, ExitStep::end}},
    };
    for (const auto& walk : walks) {
        ExitState state{walk.way, T0, std::nullopt, true};
        int now = 0;
        std::vector<ExitStep> taken;
        int writes = 0;
        for (;;) {
            const ExitMove move = next_exit_step(state, at(now));
            taken.push_back(move.step);
            const int until =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(move.until - T0).count());
            ASSERT_LE(until, 3000);
            if (move.step == ExitStep::end) break;
            bool complete = true;
            int took = 0;
            if (move.step == ExitStep::hear_page) {
                complete = walk.page_ms >= 0 && now + walk.page_ms <= until;
                took = complete ? walk.page_ms : until - now;
            } else if (move.step == ExitStep::write || move.step == ExitStep::write_again) {
                const bool fails = walk.fails_once && writes++ == 0;
                complete = !fails && now + walk.write_ms <= until;
                took = std::min(walk.write_ms, until - now);
            }
            now += took;
            state.done = move.step;
            state.complete = complete;
        }
        EXPECT_EQ(taken, walk.steps);
        EXPECT_LE(now, 3000);
    }
}

}  // namespace

// App carrying the rule out with the program's steps, on the recording fake:
// work is asked to stop before anything is waited for, the page gets what
// remains of the bound, a failed write is tried again, and the lock goes
// before the end.
namespace {

TEST(ExitOnTheApp, StepsComeInTheRulesOrderAndWorkStopsFirst) {
    fake::FakeApp app;
    std::vector<std::string> steps;
    std::stop_token work_stop;
    bool stopped_before_page = false;
    std::function<void(bool)> page_done;
    std::function<void(bool)> write_done;
    std::chrono::milliseconds page_limit{0};
    ASSERT_TRUE(app.runtime().spawn([&work_stop](std::stop_token stop) { work_stop = std::move(stop); }));
    while (!work_stop.stop_possible()) std::this_thread::yield();
    app.exit_steps.stopping = [&] { steps.emplace_back("stopping"); };
    app.exit_steps.hear_page = [&](std::chrono::milliseconds limit, std::function<void(bool)> done) {
        steps.emplace_back("hear_page");
        stopped_before_page = work_stop.stop_requested();
        page_limit = limit;
        page_done = std::move(done);
    };
    app.exit_steps.write = [&](bool again, std::function<void(bool)> done) {
        steps.emplace_back(again ? "write_again" : "write");
        write_done = std::move(done);
    };
    app.exit_steps.release_lock = [&] { steps.emplace_back("release_lock"); };

    app.begin_exit(ExitWay::window_closed, 0);
    app.begin_exit(ExitWay::signal, 3);  // a second way out changes nothing
    EXPECT_TRUE(stopped_before_page);
    EXPECT_GT(page_limit, 1900ms);
    EXPECT_LE(page_limit, 2000ms);
    // The page never answers: the bound cuts it off and the write follows.
    ASSERT_EQ(app.exit_timers.size(), 1U);
    app.exit_timers[0].second();
    page_done(true);  // too late: ignored
    ASSERT_TRUE(write_done);
    std::exchange(write_done, nullptr)(false);
    ASSERT_TRUE(write_done);
    std::exchange(write_done, nullptr)(true);
    EXPECT_EQ(steps, (std::vector<std::string>{"stopping", "hear_page", "write", "write_again", "release_lock"}));
    EXPECT_EQ(app.exit_code, 0);
    EXPECT_EQ(app.log().back(), "end_loop 0");
}

TEST(ExitOnTheApp, ALostDisplayRunsWhatRemainsAtOnceWithoutThePage) {
    fake::FakeApp app;
    std::vector<std::string> steps;
    app.exit_steps.hear_page = [&](std::chrono::milliseconds, const std::function<void(bool)>&) {
        steps.emplace_back("hear_page");
    };
    app.exit_steps.write_now = [&](bool again, ExitClock::time_point until) {
        steps.emplace_back(again ? "write_now_again" : "write_now");
        EXPECT_GT(until, ExitClock::now());
        return again;
    };
    app.exit_steps.release_lock = [&] { steps.emplace_back("release_lock"); };
    // The display goes while the exit waits for the page.
    app.begin_exit(ExitWay::signal, 0);
    EXPECT_EQ(app.exit_for_lost_display(), 0);
    EXPECT_EQ(steps, (std::vector<std::string>{"hear_page", "write_now", "write_now_again", "release_lock"}));

    fake::FakeApp lost;
    EXPECT_EQ(lost.exit_for_lost_display(), 1);
}

}  // namespace
