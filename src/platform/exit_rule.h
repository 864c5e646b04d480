#pragma once
// How the program ends, whichever way out was taken: the order of the steps
// and how long each may take. Everything in flight is asked to stop first,
// so that nothing (an update's verification, staging, report or helper)
// goes on after the user has closed; the shell page then gets what remains
// of the bound, less what the write needs, for the messages it sent before
// the close; what it sent is written, and a write that failed is tried once
// more; the single-instance lock is let go, so a new start opens at once;
// and the process ends. The whole exit, whatever the pages, the disk and
// the workers do, ends within EXIT_BUDGET of its start.
//
// This is the rule alone; App carries it out with the steps the program
// gives, and the backend supplies the clock's timers and the end itself.

#include <chrono>
#include <optional>

namespace orvelle::platform {

using ExitClock = std::chrono::steady_clock;

// From the exit's start to the process's end.
inline constexpr std::chrono::milliseconds EXIT_BUDGET{3000};

enum class ExitWay {
    window_closed,  // the user closed the last window
    requested,      // the program asked (the update hand-off, the control socket)
    signal,         // SIGTERM, SIGINT or SIGHUP
    display_lost,   // the display connection went: nothing more can be heard
};

enum class ExitStep {
    stop_work,     // ask everything in flight to stop; tell new starts that this one ends
    hear_page,     // wait for the messages the shell page sent before the exit
    write,         // wait until what the page sent is on the disk
    write_again,   // the write failed: try it once more
    release_lock,  // let go of the single-instance lock
    end,           // end the process
};

// Where an exit stands.
struct ExitState {
    ExitWay way = ExitWay::window_closed;
    ExitClock::time_point began;
    // The last step taken, and whether it finished in full (the page
    // answered, the write succeeded) rather than failing or being cut off.
    std::optional<ExitStep> done;
    bool complete = true;
};

// The step to take now, and when it is cut short: when the process ends at
// the latest, for `end`.
struct ExitMove {
    ExitStep step;
    ExitClock::time_point until;

    bool operator==(const ExitMove&) const = default;
};

ExitMove next_exit_step(const ExitState& state, ExitClock::time_point now);

}  // namespace orvelle::platform
