// What a chart view shows when its page cannot be shown: the program's own
// page for a failed load, and when a view whose web process ended is loaded
// again or given that page instead.

#include <gtest/gtest.h>

#include "platform/failed_load_page.h"
#include "platform/recovery.h"

using namespace orvelle::platform;

namespace {

TEST(FailedLoadPage, EscapesOutsideText) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://charts.example/a.html", "https://charts.example/a.html"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a&b", "a&amp;b"},
        {R"(" onload="x)", "&quot; onload=&quot;x"},
        {"it's", "it&#39;s"},
        {"&amp;", "&amp;amp;"},
        {"", ""},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_html(text), escaped) << text;
}

TEST(FailedLoadPage, ShowsTheAddressAndTheReasonEscapedAndNoMarkupOfTheirs) {
    const std::string address = "https://charts.example/<b>x</b>?q=\"1\"&r='2'";
    const std::string reason = "Could not connect: <img src=x onerror=alert(1)>";
    const std::string page = failed_load_page(address, reason, {22, 25, 32, 255});
    EXPECT_NE(page.find(escape_html(address)), std::string::npos);
    EXPECT_NE(page.find(escape_html(reason)), std::string::npos);
    for (const char* raw : {"<b>x</b>", "<img", "\"1\"", "'2'"}) EXPECT_EQ(page.find(raw), std::string::npos) << raw;
    EXPECT_NE(page.find("Reload"), std::string::npos) << "it says how to try again";
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos) << "no script runs in it";
}

TEST(FailedLoadPage, ReadsOnTheViewsBackground) {
    struct Case {
        Rgba background;
        bool light;
        const char* page_background;
        const char* text;
    };
    const Case cases[] = {
        {{22, 25, 32, 255}, false, "background:#161920", "color:#e8e9ec"},
        {{255, 255, 255, 255}, true, "background:#ffffff", "color:#1c2029"},
        {{240, 230, 140, 255}, true, "background:#f0e68c", "color:#1c2029"},
        {{46, 107, 79, 255}, false, "background:#2e6b4f", "color:#e8e9ec"},
        {{0, 0, 0, 255}, false, "background:#000000", "color:#e8e9ec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page_background);
        EXPECT_EQ(is_light_colour(c.background), c.light);
        const std::string page = failed_load_page("https://a.example/", "gone", c.background);
        EXPECT_NE(page.find(std::string(c.page_background) + ";" + c.text), std::string::npos);
    }
}

// A page shown already takes a new background's colours from a script: the
// very rules a page made on that background carries, and nothing else.
TEST(FailedLoadPage, TakesANewBackgroundsColoursInPlace) {
    const Rgba backgrounds[] = {{22, 25, 32, 255}, {255, 255, 255, 255}, {240, 230, 140, 255}};
    const std::string open = "<style id=\"colours\">";
    for (const auto& background : backgrounds) {
        const std::string page = failed_load_page("https://a.example/", "gone", background);
        const auto from = page.find(open);
        ASSERT_NE(from, std::string::npos);
        const auto start = from + open.size();
        const std::string rules = page.substr(start, page.find("</style>", start) - start);
        EXPECT_NE(rules.find("background:#"), std::string::npos);
        EXPECT_EQ(failed_load_recolour_script(background),
                  "document.getElementById('colours')?.replaceChildren('" + rules + "');");
        EXPECT_EQ(rules.find_first_of("'\\<"), std::string::npos) << rules;
    }
    EXPECT_NE(failed_load_recolour_script({255, 255, 255, 255}), failed_load_recolour_script({22, 25, 32, 255}));
}

// Each kind of failure gets advice that fits it, and every one says how to
// try again.
TEST(FailedLoadPage, GivesAHintThatFitsTheFailure) {
    struct Case {
        LoadFailure failure;
        const char* hint;
    };
    const Case cases[] = {
        {LoadFailure::network, "Check your network connection, then press Reload"},
        {LoadFailure::host_not_found, "Check that the address is spelt right"},
        {LoadFailure::connection_refused, "The site is not taking connections"},
        {LoadFailure::untrusted_certificate, "Check the date and time of this computer"},
        {LoadFailure::address_refused, "Check the address, then press Reload"},
        {LoadFailure::process_ended_again, "Press Reload (&#8635;) in the top bar to load it again."},
        {LoadFailure::stopped_responding, "Press Reload (&#8635;) in the top bar to load it again."},
        {LoadFailure::network_process_lost, "The engine ends it when it does not answer in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint);
        const std::string page = failed_load_page("https://a.example/", "gone", {22, 25, 32, 255}, c.failure);
        EXPECT_NE(page.find(std::string("<p class=\"hint\">") + c.hint), std::string::npos);
        EXPECT_NE(std::string(failed_load_hint(c.failure)).find("Reload (&#8635;) in the top bar"), std::string::npos);
    }
    // The network's hint is the one every failure had before: a page that
    // names no kind keeps it.
    EXPECT_EQ(failed_load_page("https://a.example/", "gone", {22, 25, 32, 255}),
              failed_load_page("https://a.example/", "gone", {22, 25, 32, 255}, LoadFailure::network));
}

// One view's history of process ends, step by step: whether it was loading
// when its process ended, how long after the previous end, and what it does.
TEST(Recovery, DecidesAsTable) {
    using namespace std::chrono_literals;
    using std::chrono::steady_clock;
    struct Step {
        bool has_page;
        bool was_loading;
        steady_clock::duration after;
        Recovery expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const auto R = Recovery::reload, F = Recovery::show_failed_page, N = Recovery::nothing;
    const Case cases[] = {
        {"a view that never showed a page", {{false, true, 0s, N}, {false, false, 1s, N}}},
        {"an idle view recovers whenever it is hit", {{true, false, 0s, R}, {true, false, 1s, R}, {true, true, 1s, R}}},
        {"loading at both ends, right after the reload", {{true, true, 0s, R}, {true, true, 1s, F}}},
        {"loading at both ends, 33 s apart", {{true, true, 0s, R}, {true, true, 33s, F}}},
        {"loading at both ends, hours apart", {{true, true, 0s, R}, {true, true, 5h, F}}},
        {"an end it sat idle at in between: not the cause",
         {{true, true, 0s, R}, {true, false, 20min, R}, {true, true, 20min, R}, {true, true, 20min, F}}},
        {"the loop stops however the page ends it",
         {{true, false, 0s, R}, {true, false, 1s, R}, {true, false, 1s, R}, {true, false, 1s, F}}},
        {"ends minutes apart still count",
         {{true, false, 0s, R}, {true, false, 3min, R}, {true, false, 3min, R}, {true, false, 3min, F}}},
        {"quiet for longer than the window: a fresh run",
         {{true, false, 0s, R},
          {true, false, 1s, R},
          {true, false, 1s, R},
          {true, false, 11min, R},
          {true, false, 1s, R}}},
        {"the window slides: only the ends within it count",
         {{true, false, 0s, R},
          {true, false, 6min, R},
          {true, false, 3min, R},
          {true, false, 2min, R},
          {true, false, 1min, F}}},
        {"after the failed page, a new load starts afresh",
         {{true, true, 0s, R}, {true, true, 1s, F}, {true, true, 5s, R}, {true, true, 1s, F}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryHistory history;
        auto now = steady_clock::time_point{} + 1h;
        for (std::size_t index = 0; index < c.steps.size(); ++index) {
            const Step& step = c.steps[index];
            now += step.after;
            EXPECT_EQ(recover_after_process_end(history, step.has_page, step.was_loading, now), step.expected)
                << "step " << index;
        }
    }
}

// A view whose hung process the user stopped, by its part in it: the cause
// is never loaded again; every other view loads its page again, the tab on
// show at once and the others when shown, however often the user stops, and
// without spending the budget kept for processes that end on their own.
// Each step: part, has a page, shown, what it does.
TEST(Recovery, DecidesAfterAStopAsTable) {
    using namespace std::chrono_literals;
    struct Step {
        StoppedAs part;
        bool has_page;
        bool shown;
        Recovery expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const auto R = Recovery::reload, L = Recovery::load_when_shown, S = Recovery::show_stopped_page,
               N = Recovery::nothing;
    const auto C = StoppedAs::cause, B = StoppedAs::bystander, U = StoppedAs::unknown;
    const Case cases[] = {
        {"the known cause is stopped for good, shown or not", {{C, true, true, S}, {C, true, false, S}}},
        {"a view without a page yet is left to its load",
         {{C, false, true, N}, {B, false, false, N}, {U, false, true, N}}},
        {"the tab on show loads at once, the others when shown", {{B, true, true, R}, {U, true, false, L}}},
        {"stops whose cause is unknown never end a page, however many",
         {{U, true, false, L},
          {U, true, false, L},
          {U, true, false, L},
          {U, true, false, L},
          {U, true, true, R},
          {U, true, true, R},
          {U, true, true, R},
          {U, true, true, R}}},
        {"a bystander reloads however often",
         {{B, true, true, R}, {B, true, true, R}, {B, true, true, R}, {B, true, false, L}, {B, true, true, R}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryHistory history;
        auto now = std::chrono::steady_clock::time_point{} + 1h;
        for (std::size_t index = 0; index < c.steps.size(); ++index) {
            const Step& step = c.steps[index];
            now += 20s;
            EXPECT_EQ(recover_after_stop(history, step.part, step.has_page, step.shown), step.expected)
                << "step " << index;
        }
    }
}

// Stops spend nothing of the budget against a page that ends its process
// as it loads: three stops, and the three ends of the process after them
// still reload, the fourth in ten minutes does not.
TEST(Recovery, StopsLeaveTheBudgetForEndsOfTheProcess) {
    using namespace std::chrono_literals;
    RecoveryHistory history;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(recover_after_stop(history, StoppedAs::unknown, true, true), Recovery::reload);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(recover_after_process_end(history, true, false, now += 20s), Recovery::reload) << "end " << i;
    }
    EXPECT_EQ(recover_after_process_end(history, true, false, now += 20s), Recovery::show_failed_page);
}

// A view whose load the engine lost with its network process, loss after
// loss: it loads again, at once when shown and when next shown otherwise,
// until the fourth loss in a row, which gets the failed-load page and starts
// a fresh run; a document that came between (the record's count cleared) ends
// the run; and the losses spend nothing of the budget kept for processes that
// end on their own.
TEST(Recovery, DecidesAfterALostLoadAsTable) {
    struct Step {
        bool shown;
        bool document_came_before;
        Recovery expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"shown, lost four times in a row",
         {{true, false, Recovery::reload},
          {true, false, Recovery::reload},
          {true, false, Recovery::reload},
          {true, false, Recovery::show_failed_page},
          {true, false, Recovery::reload}}},
        {"hidden, then shown",
         {{false, false, Recovery::load_when_shown},
          {false, false, Recovery::load_when_shown},
          {true, false, Recovery::reload},
          {true, false, Recovery::show_failed_page}}},
        {"a document between losses",
         {{true, false, Recovery::reload},
          {true, false, Recovery::reload},
          {true, false, Recovery::reload},
          {true, true, Recovery::reload},
          {false, false, Recovery::load_when_shown}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryHistory history;
        for (std::size_t index = 0; index < c.steps.size(); ++index) {
            const Step& step = c.steps[index];
            if (step.document_came_before) history.lost_loads = 0;
            EXPECT_EQ(recover_lost_load(history, step.shown), step.expected) << "step " << index;
        }
    }
    using namespace std::chrono_literals;
    RecoveryHistory history;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(recover_lost_load(history, true), Recovery::reload);
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(recover_after_process_end(history, true, false, now += 20s), Recovery::reload) << "end " << i;
    }
}

}  // namespace
