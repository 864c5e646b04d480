// The hung-page rule, run against pages that answer or keep busy over a
// timeline of whole seconds, as the backend runs it: a look about once a
// second, each page answering its question at once unless busy.

#include "platform/stall_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

namespace {

using namespace orvelle::platform;
using namespace std::chrono_literals;

// One busy span: the listed pages leave every question unanswered from second `from` up to, but
// not including, second `to`.
struct Busy {
    std::set<std::string> labels;  // pages that answer nothing...
    int from, to;                  // ...from this second until before that one
};

// A reply to the shown question, given at second `at`, after that second's look.
struct Answer {
    int at;
    StallAnswer answer;
};

// What the backend is told to do at a second: show a question (labels and
// cause), withdraw it (no labels), or end a process (stopped).
struct Seen {
    int at;
    std::vector<std::string> labels;
    std::optional<std::string> cause = std::nullopt;
    bool stopped = false;

    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    out << "{at " << seen.at << (seen.stopped ? " stop" : "");
    for (const auto& label : seen.labels) out << " " << label;
    if (seen.cause) out << " cause " << *seen.cause;
    return out << "}";
}

// From second `at` on, the view is left out of the views passed to look.
struct Closed {
    std::string label;
    int at;  // the tab is closed from this second on
};

struct Case {
    const char* name;
    std::vector<WatchedView> views;
    std::vector<Busy> busy;
    std::vector<Answer> answers;
    std::vector<int> looks;  // the seconds the backend looks at
    std::vector<Seen> expected;
    std::vector<Closed> closed = {};
};

// Looks at every second from 0 through `until`, both ends included.
std::vector<int> every_second(int until) {
    std::vector<int> looks;
    for (int t = 0; t <= until; ++t) looks.push_back(t);
    return looks;
}

// Looks every `step` seconds from 0. For example, every(6, 60) gives 0, 6, …, 60: eleven looks.
std::vector<int> every(int step, int until) {
    std::vector<int> looks;
    for (int t = 0; t <= until; t += step) looks.push_back(t);
    return looks;
}

// Replays one case. At each look it first drops closed views, then delivers owed answers from
// pages no longer busy, then calls look. Probes are answered at once unless the page is busy, in
// which case they are owed. Withdraw is recorded before ask, then that second's replies are
// applied, and a stop clears what the stopped pages owe.
std::vector<Seen> run(const Case& c) {
    StallWatch watch;
    // Second t maps to one hour past the clock's epoch plus t seconds. Every test in this file
    // uses this mapping.
    const auto at = [](int t) { return StallClock::time_point{} + 1h + std::chrono::seconds(t); };
    const auto busy = [&c](const std::string& label, int t) {
        return std::ranges::any_of(c.busy,
                                   [&](const Busy& b) { return b.labels.contains(label) && t >= b.from && t < b.to; });
    };
    std::set<std::string> asked;  // questions not yet answered
    std::vector<Seen> seen;
    for (int t : c.looks) {
        std::vector<WatchedView> views;
        std::ranges::copy_if(c.views, std::back_inserter(views), [&c, t](const WatchedView& view) {
            return std::ranges::none_of(
                c.closed, [&](const Closed& closed) { return closed.label == view.label && t >= closed.at; });
        });
        // Owed answers arrive before look runs, so a page that stops being busy at second t is
        // heard from in time for that look.
        for (auto it = asked.begin(); it != asked.end();) {
            if (busy(*it, t)) {
                ++it;
            } else {
                watch.heard_from(*it);
                it = asked.erase(it);
            }
        }
        StallStep step = watch.look(views, at(t));
        for (const auto& label : step.probe) {
            if (busy(label, t)) {
                asked.insert(label);
            } else {
                watch.heard_from(label);
            }
        }
        // A withdrawal is recorded as a Seen with no labels. A withdrawal and a new question may
        // both come from the same look.
        if (step.withdraw) seen.push_back({t, {}});
        if (step.ask) seen.push_back({t, step.ask->labels, step.ask->cause});
        for (const Answer& answer : c.answers) {
            if (answer.at != t) continue;
            if (auto stopped = watch.answer(answer.answer, at(t))) {
                seen.push_back({t, stopped->labels, stopped->cause, true});
                // Pages of a stopped process owe nothing any more, so they are asked afresh at
                // later looks.
                for (const auto& label : stopped->labels) asked.erase(label);
            }
        }
    }
    return seen;
}

TEST(StallWatch, AsksOnlyAboutPagesBusyForFifteenSecondsAsTable) {
    const WatchedView a{"a", "chart-site", true}, b{"b", "chart-site", true}, fresh{"n", "chart-site", false},
        away{"c", "own:c", true};
    const auto wait = StallAnswer::wait, stop = StallAnswer::stop;
    // For example, with a page busy from 10, its probe at 10 goes unanswered and it is asked about
    // at 27, 17 s later. Busy from 10 to 24, it answers at 24 after 14 s and is never asked about.
    // In "told to wait", the reply at 27 delays the next question to 42. With looks 6 s apart, the
    // count reaches 18 s at 36. In the held-up case, the jump from 2 to 32 counts little, and the
    // page answers at 33.
    const Case cases[] = {
        {"busy for 8 s: never asked", {a, b}, {{{"a", "b"}, 10, 18}}, {}, every_second(60), {}},
        {"busy for 14 s: never asked", {a, b}, {{{"a", "b"}, 10, 24}}, {}, every_second(60), {}},
        {"hung: asked once a question has waited 17 s (sent up to 2 s before the page got busy), with the tabs of "
         "its process and no cause among several pages",
         {a, away, b},
         {{{"a", "b"}, 9, 100}},
         {},
         every_second(40),
         {{27, {"a", "b"}}}},
        {"the one page of its process is the cause; a view still without a page waits with it",
         {a, fresh, away},
         {{{"a", "n"}, 10, 100}},
         {},
         every_second(40),
         {{27, {"a", "n"}, "a"}}},
        {"a process of another site alone", {a, away}, {{{"c"}, 10, 100}}, {}, every_second(40), {{27, {"c"}, "c"}}},
        {"answering again for 5 s withdraws the question",
         {a, b},
         {{{"a", "b"}, 10, 30}},
         {},
         every_second(60),
         {{27, {"a", "b"}}, {35, {}}}},
        {"a page busy 18 s and free 1 s in turn is asked about once, and the question stays",
         {a, b},
         {{{"a", "b"}, 0, 18},
          {{"a", "b"}, 19, 37},
          {{"a", "b"}, 38, 56},
          {{"a", "b"}, 57, 75},
          {{"a", "b"}, 76, 94},
          {{"a", "b"}, 95, 113}},
         {},
         every_second(100),
         {{17, {"a", "b"}}}},
        {"a page closed while the question shows still counts as a cause: the tab left is not blamed",
         {a, b},
         {{{"a", "b"}, 10, 100}},
         {{32, stop}},
         every_second(40),
         {{27, {"a", "b"}}, {30, {"b"}}, {32, {"b"}, std::nullopt, true}},
         {{"a", 30}}},
        {"a closed page counts until its process answers a question put after it went; then the page left alone is",
         {a, b},
         {{{"a", "b"}, 10, 35}, {{"b"}, 50, 100}},
         {},
         every_second(80),
         {{27, {"a", "b"}}, {30, {"b"}}, {40, {}}, {68, {"b"}, "b"}},
         {{"a", 30}}},
        {"told to wait: asked again 15 s after the answer",
         {a, b},
         {{{"a", "b"}, 10, 100}},
         {{27, wait}},
         every_second(50),
         {{27, {"a", "b"}}, {42, {"a", "b"}}}},
        {"told to stop: its process is ended, and its fresh pages are asked afresh",
         {a, b},
         {{{"a", "b"}, 10, 28}},
         {{27, stop}},
         every_second(60),
         {{27, {"a", "b"}}, {27, {"a", "b"}, std::nullopt, true}}},
        {"two hung processes: one question at a time",
         {a, away},
         {{{"a"}, 10, 28}, {{"c"}, 10, 100}},
         {{27, stop}, {29, stop}},
         every_second(40),
         {{27, {"a"}, "a"}, {27, {"a"}, "a", true}, {28, {"c"}, "c"}, {29, {"c"}, "c", true}}},
        {"a page silent while the program itself was held up is not held to it",
         {a, b},
         {{{"a", "b"}, 1, 33}},
         {},
         {0, 1, 2, 32, 33, 34, 35},
         {}},
        {"a page that stays silent is found out though every look comes late",
         {a, b},
         {{{"a", "b"}, 0, 1000}},
         {},
         every(6, 60),
         {{36, {"a", "b"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c), c.expected);
    }
}

TEST(StallWatch, NamesTheShownTabFirstThenTheMostRecentlyShown) {
    StallWatch watch;
    // The last field ranks recency and the fourth marks the shown tab. No view is ever heard from,
    // so all stay silent until a question comes.
    const std::vector<WatchedView> views{{"old", "p", true, false, 3},
                                         {"never", "p", true, false, 0},
                                         {"recent", "p", true, false, 5},
                                         {"shown", "p", true, true, 9},
                                         {"elsewhere", "q", true, false, 8}};
    const auto at = [](int t) { return StallClock::time_point{} + 1h + std::chrono::seconds(t); };
    std::optional<StallQuestion> asked;
    for (int t = 0; t <= 20 && !asked; ++t) asked = watch.look(views, at(t)).ask;
    ASSERT_TRUE(asked);
    // The shown tab leads, then the rest by recency from 5 down to 0. "elsewhere", in process q,
    // is not part of this question.
    EXPECT_EQ(asked->labels, (std::vector<std::string>{"shown", "recent", "old", "never"}));
}

TEST(StallWatch, TellsHowLongItWaitedAsItCountsAsTable) {
    const auto at = [](int t) { return StallClock::time_point{} + 1h + std::chrono::seconds(t); };
    const struct {
        const char* name;
        int step;  // seconds between looks
        std::chrono::seconds waited;
    } cases[] = {
        {"a look every second: asked once it waited 17 s", 1, 17s},
        {"looks 6 s apart: each counts 3 s", 6, 18s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StallWatch watch;
        const std::vector<WatchedView> views{{"a", "p", true}};
        std::optional<StallQuestion> asked;
        for (int t = 0; t <= 120 && !asked; t += c.step) asked = watch.look(views, at(t)).ask;
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->waited, c.waited);
        // Still silent, it keeps the figure it was asked with.
        EXPECT_FALSE(watch.look(views, at(121)).ask);
        EXPECT_EQ(watch.question()->waited, c.waited);
    }
}

TEST(StallWatch, AsksEachPageAgainOnlyOnceItAnswered) {
    StallWatch watch;
    const std::vector<WatchedView> views{{"a", "p", true}, {"b", "p", true}};
    const auto at = [](int t) { return StallClock::time_point{} + 1h + std::chrono::seconds(t); };
    // The first look probes both views. Only "a" answers, and a look 1 s later probes nothing.
    EXPECT_EQ(watch.look(views, at(0)).probe, (std::vector<std::string>{"a", "b"}));
    watch.heard_from("a");
    EXPECT_TRUE(watch.look(views, at(1)).probe.empty()) << "too soon";
    // At 2 s "a" is probed again, but "b" is not, since it still owes its answer to the first
    // probe.
    EXPECT_EQ(watch.look(views, at(2)).probe, (std::vector<std::string>{"a"})) << "b still owes its answer";
    // A view that goes takes its question with it; one that comes is asked at once.
    const std::vector<WatchedView> later{{"a", "p", true}, {"c", "p", true}};
    // "b" has gone and "c" is new, so only "c" is probed. "a" was probed at 2 s, which is too soon
    // to probe again.
    EXPECT_EQ(watch.look(later, at(3)).probe, (std::vector<std::string>{"c"}));
}

}  // namespace
