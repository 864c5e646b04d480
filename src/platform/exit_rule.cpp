#include "platform/exit_rule.h"

namespace orvelle::platform {

namespace {

// What the write keeps of the budget: the writer writes what came before
// the close while the page is heard, and the last write of 10,000 tabs
// (about 1.5 MB) takes tens of milliseconds on an idle machine.
constexpr std::chrono::milliseconds WRITE_SHARE{500};
// What the end keeps: joining the workers and letting go of the windows.
constexpr std::chrono::milliseconds END_SHARE{500};

}  // namespace

ExitMove next_exit_step(const ExitState& state, ExitClock::time_point now) {
    const auto end_by = state.began + EXIT_BUDGET;
    const auto write_by = end_by - END_SHARE;
    const auto hear_by = write_by - WRITE_SHARE;
    const auto at_most = [now](ExitClock::time_point until) { return until < now ? now : until; };
    if (!state.done) return {ExitStep::stop_work, now};
    switch (*state.done) {
        case ExitStep::stop_work:
            // Once the display has gone, nothing more comes from the page.
            if (state.way == ExitWay::display_lost || now >= hear_by) return {ExitStep::write, at_most(write_by)};
            return {ExitStep::hear_page, hear_by};
        case ExitStep::hear_page:
            return {ExitStep::write, at_most(write_by)};
        case ExitStep::write:
            // A write cut short by the bound is still going: another would
            // only wait behind it.
            if (!state.complete && now < write_by) return {ExitStep::write_again, write_by};
            return {ExitStep::release_lock, now};
        case ExitStep::write_again:
            return {ExitStep::release_lock, now};
        case ExitStep::release_lock:
        case ExitStep::end:
            return {ExitStep::end, at_most(end_by)};
    }
    return {ExitStep::end, at_most(end_by)};
}

}  // namespace orvelle::platform
