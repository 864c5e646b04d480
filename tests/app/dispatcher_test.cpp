#include <gtest/gtest.h>

#include "app/command_args.h"
#include "build_config.h"
#include "tests/support/fake_app_fixture.h"

using namespace orvelle;
using orvelle::testing::Answer;
using orvelle::testing::is_null_success;
using orvelle::testing::is_rejection;
using nlohmann::json;

namespace {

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
         "invalid args `enabled` for command `set_window_fullscreen`: invalid type: string \"true\", expected a boolean"},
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
    EXPECT_TRUE(is_rejection(answer, "invalid args `label` for command `navigate_chart`: command navigate_chart "
                                     "expected a value for key label but the IPC call used a bytes payload"));
}

TEST_F(Dispatcher, UnknownNamesAreNotFound) {
    for (const std::string name : {"Close_chart", "close_charts", "nope", "", "report_update_client",
                                   "report_update_status", "install_assigned_update"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_rejection(call(name, {{"label", "chart-1"}}), "Command " + name + " not found"));
    }
}

TEST_F(Dispatcher, TaskCommandsAnswerLaterFromAWorker) {
    const json args = {{"label", "chart-2"}, {"url", CHART_URL}, {"theme", "dark"},
                       {"x", 48}, {"y", 32}, {"width", 100}, {"height", 100}};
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

TEST_F(Dispatcher, CloseWhileOpeningLeavesNoView) {
    const json args = {{"label", "chart-9"}, {"url", CHART_URL}, {"theme", "dark"},
                       {"x", 48}, {"y", 32}, {"width", 100}, {"height", 100}};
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
    const json args = {{"label", "chart-4"}, {"url", CHART_URL}, {"theme", "dark"},
                       {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}};
    auto slot = send("open_chart", args);
    app.end_loop();  // the worker's wait for the UI thread breaks instead of hanging
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    app.drain();
    EXPECT_FALSE(slot->has_value());
    EXPECT_FALSE(app.has_webview("chart-4"));
}

// The integer 0..255 type the status reports read: written as an integer, in
// range, nothing else.
struct ProgressArgs {
    std::uint8_t progress = 0;
    static constexpr auto fields = std::make_tuple(app::Field{"progress", &ProgressArgs::progress});
};

TEST(CommandArgs, ByteArguments) {
    struct Case {
        std::string text;  // the argument object as the page sends it
        std::optional<int> value;
        std::string reason;
    };
    const Case cases[] = {
        {R"({"progress": 100})", 100, ""},
        {R"({"progress": 0})", 0, ""},
        {R"({"progress": 255})", 255, ""},
        {R"({"progress": 100.5})", {}, "invalid type: floating point `100.5`, expected an integer from 0 to 255"},
        {R"({"progress": 1e2})", {}, "invalid type: floating point `100.0`, expected an integer from 0 to 255"},
        {R"({"progress": -1})", {}, "invalid value: integer `-1`, expected an integer from 0 to 255"},
        {R"({"progress": 256})", {}, "invalid value: integer `256`, expected an integer from 0 to 255"},
        {R"({"progress": "5"})", {}, "invalid type: string \"5\", expected an integer from 0 to 255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        platform::Invocation call;
        call.args = json::parse(c.text);
        auto read = app::read_args<ProgressArgs>("report_update_status", call);
        if (c.value) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read->progress, *c.value);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), "invalid args `progress` for command `report_update_status`: " + c.reason);
        }
    }
}
