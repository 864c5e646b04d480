#pragma once
// When a chart page counts as hung, and what is done about it. The engine
// says little of its web processes: it looks at one only when it waits on it
// for input or a load, so a page that loops from a timer while the user only
// moves the mouse goes unnoticed. The program asks each chart view's page
// itself, every few seconds, whatever the user does: a tiny script that any
// page that runs answers at once. A page that has not answered for
// HUNG_AFTER is hung; nothing is ended for that alone: the user is asked,
// with the tabs that share its process named, whether to wait or to stop
// them. A page that is only busy for a while answers before that, whatever
// the machine's load, and never hears of it.
//
// This is the rule alone; the backend sends the questions to the pages,
// tells of their answers, shows the question and carries out the answer.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::platform {

using StallClock = std::chrono::steady_clock;

// How often a page that answered is asked again.
inline constexpr std::chrono::seconds STALL_PROBE_INTERVAL{2};
// How long a page may be busy before the user is asked about it; asked and
// told to wait, how long until the user is asked again.
inline constexpr std::chrono::seconds HUNG_AFTER{15};
// How long a process whose question is on show must answer every look
// before the question is withdrawn: a page that is free for a moment between
// long runs would otherwise raise the question anew at each run.
inline constexpr std::chrono::seconds ANSWERED_BEFORE_WITHDRAWN{5};
// The longest gap between two looks that counts in full. The program's own
// thread held up longer (a machine under heavy load, a debugger) may have
// had the answer waiting in its queue: the excess is not held against the
// page, though a page that stays silent is still found out in the end.
inline constexpr std::chrono::seconds MAX_COUNTED_GAP{3};

// A chart view as the watch sees it.
struct WatchedView {
    std::string label;
    // The web process that serves it, as far as the program can tell: views
    // that share a key wait on one another when it is held up.
    std::string process;
    bool has_page = false;  // it has shown a page
    bool shown = false;     // it is the tab on show
    // When it was last shown, in the order of showing (larger is later; 0:
    // never): the question names the tabs the user knows best first.
    unsigned long long last_shown = 0;
};

// What the user is asked about: the views of one process that wait on it.
struct StallQuestion {
    std::string process;
    // The tab on show first, then the most recently shown.
    std::vector<std::string> labels;
    // The view whose page holds the process up, when the program can tell:
    // only when it is the one page the process serves. Pages that share a
    // process all stop answering together, whichever of them runs.
    std::optional<std::string> cause;
    // How long the process had not answered when the user was first asked,
    // as this rule counts it.
    std::chrono::seconds waited{};

    bool operator==(const StallQuestion&) const = default;
};

// What to do at one look.
struct StallStep {
    std::vector<std::string> probe;  // views to ask now
    // A question to show, or the new form of the one on show (more or fewer
    // views wait on it).
    std::optional<StallQuestion> ask;
    bool withdraw = false;  // the question on show no longer stands: close it
};

enum class StallAnswer { wait, stop };

class StallWatch {
public:
    // One look, at `now`, at the views there are. The backend looks about
    // once a second.
    StallStep look(const std::vector<WatchedView>& views, StallClock::time_point now);
    // Its page answered (or showed another sign of life: a new document).
    void heard_from(std::string_view label);
    // The user's answer to the question on show; on stop, the question
    // whose process is to be ended.
    std::optional<StallQuestion> answer(StallAnswer answer, StallClock::time_point now);
    // The question on show, if any.
    const std::optional<StallQuestion>& question() const { return m_question; }

private:
    struct Probe {
        bool waiting = false;  // asked and not yet answered
        StallClock::duration waited{};
        StallClock::time_point sent;
        std::string process;
        bool has_page = false;
    };
    // A page closed while its process may still run it: a closed page's
    // script goes on until the process gets to the close, so it may be the
    // one that holds the process up.
    struct Closed {
        std::string process;
        StallClock::time_point at;  // the look that found it gone
    };
    std::optional<StallQuestion> hung_process(const std::vector<WatchedView>& views, StallClock::time_point now) const;
    StallQuestion question_for(const std::string& process, const std::vector<WatchedView>& views,
                               StallClock::time_point now) const;

    std::map<std::string, Probe, std::less<>> m_probes;
    // Closed pages that still count as possible causes, until their process
    // answers a question put to it after they went.
    std::map<std::string, Closed, std::less<>> m_closed;
    // Since when the process of the question on show has answered every look.
    std::optional<StallClock::time_point> m_answering_since;
    // Processes the user chose to wait for, until when.
    std::map<std::string, StallClock::time_point, std::less<>> m_waiting_until;
    std::optional<StallQuestion> m_question;
    std::optional<StallClock::time_point> m_last_look;
};

}  // namespace orvelle::platform
