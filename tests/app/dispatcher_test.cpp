#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "build_config.h"
#include "tests/support/fake_app_fixture.h"

using namespace orvelle;
using nlohmann::json;
using orvelle::testing::Answer;
using orvelle::testing::is_null_success;
using orvelle::testing::is_rejection;

namespace {

// Threads of this process now.
std::size_t process_threads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

class Dispatcher : public orvelle::testing::FakeAppTest {
protected:
    void SetUp() override {
        FakeAppTest::SetUp();
        add_chart("chart-1");
    }
};

const std::string CHART_URL = std::string("https://") + build::CHART_HOST + "/charts/a.html";

}  // namespace

// What the dispatcher accepts and how it words what it refuses: the
// arguments are read strictly, in table order, and a refused call runs nothing.
TEST_F(Dispatcher, ArgumentTable) {
    const json bounds = {{"label", "chart-1"}, {"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}};
    auto with = [](json base, const std::string& key, json value) {
        base[key] = std::move(value);
        return base;
    };
    auto without = [](json base, const std::string& key) {
        base.erase(key);
        return base;
    };
    struct Case {
        const char* name;
        std::string command;
        json args;
        std::optional<std::string> rejection;  // nothing: the command runs and resolves null
    };
    const Case cases[] = {
        {"integer number", "set_chart_bounds", bounds, {}},
        {"fraction and exponent numbers", "set_chart_bounds", with(with(bounds, "x", 10.5), "y", 2e1), {}},
        {"number as a string", "set_chart_bounds", with(bounds, "x", "10"),
         "invalid args `x` for command `set_chart_bounds`: invalid type: string \"10\", expected a number"},
        {"null number", "set_chart_bounds", with(bounds, "width", nullptr),
         "invalid args `width` for command `set_chart_bounds`: invalid type: null, expected a number"},
        {"first bad argument in table order", "set_chart_bounds", with(without(bounds, "label"), "x", "a"),
         "invalid args `label` for command `set_chart_bounds`: command set_chart_bounds missing required key label"},
        {"extra keys are ignored", "set_chart_bounds", with(bounds, "extra", json::array()), {}},
        {"keys are case-sensitive", "set_chart_bounds", with(without(bounds, "x"), "X", 10),
         "invalid args `x` for command `set_chart_bounds`: command set_chart_bounds missing required key x"},
        {"boolean as 1", "set_chart_visible", json{{"label", "chart-1"}, {"visible", 1}},
         "invalid args `visible` for command `set_chart_visible`: invalid type: integer `1`, expected a boolean"},
        {"boolean", "set_chart_visible", json{{"label", "chart-1"}, {"visible", true}}, {}},
        {"missing label", "close_chart", json::object(),
         "invalid args `label` for command `close_chart`: command close_chart missing required key label"},
        {"no object at all", "close_chart", nullptr,
         "invalid args `label` for command `close_chart`: command close_chart missing required key label"},
        {"label as a number", "close_chart", json{{"label", 1}},
         "invalid args `label` for command `close_chart`: invalid type: integer `1`, expected a string"},
        {"no arguments, empty object", "focus_shell", json::object(), {}},
        {"no arguments, no object", "focus_shell", nullptr, {}},
        {"no arguments, no object", "clear_cache", nullptr, {}},
        {"boolean as a string", "set_window_fullscreen", json{{"enabled", "true"}},
         "invalid args `enabled` for command `set_window_fullscreen`: invalid type: string \"true\", expected a "
         "boolean"},
        {"theme as an object", "set_window_theme", json{{"theme", json::object()}},
         "invalid args `theme` for command `set_window_theme`: invalid type: a map, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.clear_log();
        Answer answer = call(c.command, c.args);
        if (c.rejection) {
            EXPECT_TRUE(is_rejection(answer, *c.rejection));
            EXPECT_TRUE(app.log().empty()) << "a refused call ran: " << app.log().front();
        } else {
            EXPECT_TRUE(is_null_success(answer));
        }
    }
    EXPECT_EQ(app.webviews.at("chart-1").rect, (platform::Rect{10, 20, 300, 200}));  // the last accepted bounds
}

TEST_F(Dispatcher, BytesPayloadIsRefusedByKey) {
    Answer answer = wait(send("navigate_chart", json::object(), /*bytes_payload=*/true));
    EXPECT_TRUE(is_rejection(answer,
                             "invalid args `label` for command `navigate_chart`: command navigate_chart "
                             "expected a value for key label but the IPC call used a bytes payload"));
}

TEST_F(Dispatcher, UnknownNamesAreNotFound) {
    for (const std::string name : {"Close_chart", "close_charts", "nope", "", "Report_update_client",
                                   "report_update_statuses", "install_assigned_updates"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_rejection(call(name, {{"label", "chart-1"}}), "Command " + name + " not found"));
    }
}

// The update commands' arguments are read in their task like any other
// task command's: the answer names the first key they need.
TEST_F(Dispatcher, UpdateCommandsArgumentsAreReadLikeOthers) {
    for (const std::string name : {"report_update_client", "report_update_status", "install_assigned_update"}) {
        SCOPED_TRACE(name);
        std::string expected = "invalid args `clientId` for command `";
        expected.append(name).append("`: command ").append(name).append(" missing required key clientId");
        EXPECT_TRUE(is_rejection(call(name, {{"label", "chart-1"}}), expected));
    }
}

TEST_F(Dispatcher, TaskCommandsAnswerLaterFromAWorker) {
    const json args = {{"label", "chart-2"}, {"url", CHART_URL}, {"theme", "dark"}, {"x", 48}, {"y", 32},
                       {"width", 100},       {"height", 100}};
    auto first = send("open_chart", args);
    json third = args;
    third["label"] = "chart-3";
    auto second = send("open_chart", third);
    // The dispatcher has returned; the views are made on the UI thread, which
    // is this test's thread, so nothing can have been answered yet.
    EXPECT_FALSE(first->has_value());
    EXPECT_FALSE(second->has_value());
    EXPECT_TRUE(is_null_success(wait(first)));
    EXPECT_TRUE(is_null_success(wait(second)));
    EXPECT_TRUE(app.has_webview("chart-2"));
    EXPECT_TRUE(app.has_webview("chart-3"));

    // Task arguments are read inside the task.
    EXPECT_TRUE(is_rejection(call("chart_variant_exists", {{"url", 5}}),
                             "invalid args `url` for command `chart_variant_exists`: invalid type: integer `5`, "
                             "expected a string"));
    EXPECT_TRUE(is_rejection(call("chart_variant_exists", {{"url", "http://" + std::string(build::CHART_HOST) + "/"}}),
                             "chart URL must use the " + std::string(build::CHART_HOST) + " HTTPS host"));
}

// A chart view is made shown unless the call asks for it hidden.
TEST_F(Dispatcher, OpenChartMakesTheViewShownUnlessAskedHidden) {
    const json args = {{"url", CHART_URL}, {"theme", "dark"}, {"x", 48}, {"y", 32}, {"width", 100}, {"height", 100}};
    struct Case {
        const char* label;
        std::optional<json> visible;  // nothing: left out
        std::optional<bool> shown;    // nothing: refused
    };
    const Case cases[] = {
        {"chart-absent", {}, true},    {"chart-true", true, true},  {"chart-false", false, false},
        {"chart-string", "false", {}}, {"chart-null", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        json call_args = args;
        call_args["label"] = c.label;
        if (c.visible) call_args["visible"] = *c.visible;
        Answer answer = call("open_chart", call_args);
        if (!c.shown) {
            EXPECT_TRUE(is_rejection(answer, "invalid args `visible` for command `open_chart`: invalid type: " +
                                                 std::string(c.visible->is_null() ? "null" : "string \"false\"") +
                                                 ", expected a boolean"));
            EXPECT_FALSE(app.has_webview(c.label));
            continue;
        }
        ASSERT_TRUE(is_null_success(answer));
        EXPECT_EQ(app.webviews.at(c.label).visible, *c.shown);
        EXPECT_EQ(app.webviews.at(c.label).rect, (platform::Rect{48, 32, 100, 100}));
    }
}

TEST_F(Dispatcher, CloseWhileOpeningLeavesNoView) {
    const json args = {{"label", "chart-9"}, {"url", CHART_URL}, {"theme", "dark"}, {"x", 48}, {"y", 32},
                       {"width", 100},       {"height", 100}};
    auto opened = send("open_chart", args);
    Answer closed = call("close_chart", {{"label", "chart-9"}});
    EXPECT_TRUE(is_null_success(closed));
    Answer open_answer = wait(opened);
    EXPECT_FALSE(open_answer.ok);
    EXPECT_FALSE(app.has_webview("chart-9"));
    EXPECT_FALSE(layouts()->find("chart-9"));

    // The label is free again afterwards.
    EXPECT_TRUE(is_null_success(call("open_chart", args)));
    EXPECT_TRUE(app.has_webview("chart-9"));
}

TEST_F(Dispatcher, AnswersNeverArriveAfterTheLoopHasEnded) {
    const json args = {{"label", "chart-4"}, {"url", CHART_URL}, {"theme", "dark"}, {"x", 0}, {"y", 0},
                       {"width", 1},         {"height", 1}};
    auto slot = send("open_chart", args);
    // Ending the loop stops the runtime: the worker's wait for the UI thread
    // breaks instead of hanging, and it has finished once end_loop returns.
    app.end_loop();
    app.drain();
    EXPECT_FALSE(slot->has_value());
    EXPECT_FALSE(app.has_webview("chart-4"));
    EXPECT_EQ(app.runtime().pool().thread_count(), 0u) << "every worker was joined";
    // Work that arrives later is refused with an answer; nothing runs.
    Answer late = call("close_chart", {{"label", "chart-1"}});
    EXPECT_TRUE(is_null_success(late)) << "commands of the UI thread still answer";
    auto refused = send("chart_variant_exists", {{"url", CHART_URL}});
    EXPECT_TRUE(is_rejection(refused->value_or(Answer{}), "the application is shutting down"));
}

// Many task commands at once run on a bounded number of threads: the rest
// wait their turn, and every one is answered.
TEST_F(Dispatcher, TaskThreadsAreBounded) {
    constexpr int CALLS = 200;
    std::vector<std::shared_ptr<std::optional<Answer>>> slots;
    slots.reserve(CALLS);
    for (int i = 0; i < CALLS; ++i) {
        slots.push_back(send("open_chart", {{"label", "chart-b" + std::to_string(i)},
                                            {"url", CHART_URL},
                                            {"theme", "dark"},
                                            {"x", 0},
                                            {"y", 0},
                                            {"width", 1},
                                            {"height", 1}}));
    }
    // Every started worker now waits for this (the UI) thread.
    EXPECT_LE(process_threads(), Runtime::DEFAULT_WORKERS + 1);
    for (auto& slot : slots) EXPECT_TRUE(is_null_success(wait(slot)));
    EXPECT_EQ(app.webviews.size(), CALLS + 2u);
}

// A thread that cannot start answers the call with an error; the program goes on.
TEST(DispatcherThreads, AFailedThreadStartAnswersAnError) {
    auto refuse = [](const std::function<void()>&) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    platform::fake::FakeApp app(std::make_shared<Runtime>(4, refuse));
    std::optional<Answer> answer;
    platform::Invocation call;
    call.caller = {"main", "shell", "orvelle://localhost/index.html"};
    call.command = "chart_variant_exists";
    call.args = {{"url", CHART_URL}};
    call.responder = platform::Responder(&app, [&](bool ok, const json& value) { answer = Answer{ok, value}; });
    ASSERT_TRUE(app::dispatch_command(app, call));
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_TRUE(answer->value.get<std::string>().starts_with("could not start a worker thread: "))
        << answer->value.dump();
}

// A reopened label is not stopped by the close of an earlier opening.
TEST_F(Dispatcher, CloseStopsOnlyTheOpeningsUnderWay) {
    const json args = {{"label", "chart-7"}, {"url", CHART_URL}, {"theme", "dark"}, {"x", 48}, {"y", 32},
                       {"width", 100},       {"height", 100}};
    auto first = send("open_chart", args);
    EXPECT_TRUE(is_null_success(call("close_chart", {{"label", "chart-7"}})));
    auto second = send("open_chart", args);
    EXPECT_TRUE(is_rejection(wait(first), "chart was closed before it opened"));
    EXPECT_TRUE(is_null_success(wait(second)));
    EXPECT_TRUE(app.has_webview("chart-7"));
    EXPECT_EQ(layouts()->find("chart-7"), (chart_views::Origin{48, 32}));
}

// The origin is recorded in the step that makes the view: a close that runs
// right after it, before the opening's worker resumes, leaves no origin behind.
TEST_F(Dispatcher, OriginIsRecordedWithTheView) {
    auto opened = send("open_chart", {{"label", "chart-8"},
                                      {"url", CHART_URL},
                                      {"theme", "dark"},
                                      {"x", 48},
                                      {"y", 32},
                                      {"width", 100},
                                      {"height", 100}});
    // The opening asks the UI thread twice: whether the window is there, then
    // to create the view.
    ASSERT_TRUE(app.wait_for_posted(std::chrono::seconds(10))) << "the opening never reached the UI thread";
    ASSERT_TRUE(app.runtime().mailbox().run_next());
    ASSERT_TRUE(app.wait_for_posted(std::chrono::seconds(10))) << "the opening never asked for its view";
    // Queued behind the step that creates the view, so both run in one drain.
    auto closed = std::make_shared<std::optional<Answer>>();
    app.post_to_ui([&] {
        EXPECT_TRUE(app.has_webview("chart-8"));
        EXPECT_EQ(layouts()->find("chart-8"), (chart_views::Origin{48, 32})) << "recorded with the view";
        *closed = call("close_chart", {{"label", "chart-8"}});
    });
    app.drain();
    EXPECT_TRUE(is_null_success(wait(opened)));
    EXPECT_TRUE(is_null_success(wait(closed)));
    EXPECT_FALSE(app.has_webview("chart-8"));
    EXPECT_FALSE(layouts()->find("chart-8")) << "a closed view's origin came back";
}

// Labels are read strictly: a NUL or any other byte outside the label
// alphabet is refused before anything runs, so no record is ever made under
// a label that a C string would cut short.
TEST_F(Dispatcher, LabelsAreChecked) {
    const std::string refusal = "a label may contain only ASCII letters, digits and `-`, `/`, `:`, `_`";
    const json open = {{"url", CHART_URL}, {"theme", "dark"}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}};
    struct Case {
        std::string command;
        std::string label;
        std::string problem;  // empty: accepted
    };
    const Case cases[] = {
        {"open_chart", std::string("chart-\0x", 8), refusal},
        {"open_chart", "chart-a b", refusal},
        {"open_chart", "chart-\u00e9", refusal},
        {"open_chart", "", "a label must not be empty"},
        {"open_chart", "chart-A/b:c_d-9", ""},
        {"close_chart", std::string("chart-1\0", 8), refusal},
        {"set_chart_visible", "chart-1\n", refusal},
        {"set_chart_zoom", "chart 1", refusal},
        {"set_chart_bounds", "chart-1;", refusal},
        {"chart_action", "chart-1\t", refusal},
        {"navigate_chart", "chart-1.", refusal},
        {"sync_chart_theme", "chart-1%", refusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + json(c.label).dump());
        json args = open;
        args["label"] = c.label;
        args["visible"] = true;
        args["factor"] = 1.0;
        args["action"] = "reload";
        args["theme"] = "dark";
        app.clear_log();
        Answer answer = call(c.command, args);
        if (c.problem.empty()) {
            EXPECT_TRUE(is_null_success(answer));
        } else {
            EXPECT_TRUE(is_rejection(answer, "invalid args `label` for command `" + c.command + "`: " + c.problem));
            EXPECT_TRUE(app.log().empty()) << "a refused call ran: " << app.log().front();
        }
    }
    EXPECT_EQ(app.webview_labels(), (std::vector<std::string>{"chart-1", "chart-A/b:c_d-9", "shell"}));
    // The platform keeps to the same rule whoever calls it.
    platform::WebViewSpec spec;
    spec.label = std::string("chart-\0x", 8);
    EXPECT_FALSE(app.add_webview("main", spec, 0, 0, 1, 1));
    EXPECT_FALSE(app.create_window({std::string("w\0", 2), "t", 1, 1, 0, 0, false, {}}));
}

// The shell page's theme reaches the window's background and the engine's
// title tooltips, in the page's own tooltip colours (255: the light theme's
// white background, 22: the dark #161920).
TEST_F(Dispatcher, TheWindowThemeStylesTheTitleTooltips) {
    const std::pair<const char*, const char*> themes[] = {
        {"light", "set_title_tooltip_style 255 32 203"},
        {"dark", "set_title_tooltip_style 22 243 56"},
        {"system", "set_title_tooltip_style 22 243 56"},
    };
    for (const auto& [theme, style] : themes) {
        SCOPED_TRACE(theme);
        app.clear_log();
        ASSERT_TRUE(is_null_success(call("set_window_theme", json{{"theme", theme}})));
        EXPECT_EQ(app.log().back(), style);
    }
}
