#include <gtest/gtest.h>

#include <thread>

#include "common/runtime.h"
#include "platform/fake/fake_app.h"

using namespace orvelle::platform;

TEST(Mailbox, RunsPostedWorkOnTheLoopAndBreaksWhatIsLeftWhenClosed) {
    auto runtime = std::make_shared<orvelle::Runtime>();
    auto& mailbox = runtime->mailbox();
    mailbox.bind_ui_thread();
    int wakes = 0;
    mailbox.set_waker([&] { ++wakes; });
    int ran = 0;
    ASSERT_TRUE(mailbox.post([&] { ++ran; }));
    ASSERT_TRUE(mailbox.post([&] { ++ran; }));
    EXPECT_EQ(wakes, 1) << "the loop is woken when the queue turns non-empty";
    mailbox.drain();
    EXPECT_EQ(ran, 2);

    // A worker waiting on work that never runs gets a broken promise, not a hang.
    auto task = std::make_shared<std::packaged_task<int()>>([] { return 1; });
    auto future = task->get_future();
    ASSERT_TRUE(mailbox.post([task] { (*task)(); }));
    task.reset();
    mailbox.close();
    EXPECT_THROW(future.get(), std::future_error);
    EXPECT_FALSE(mailbox.post([&] { ++ran; }));
    mailbox.drain();
    EXPECT_EQ(ran, 2);
}

TEST(Responder, AnswersExactlyOnceOnTheUiThread) {
    fake::FakeApp app;
    std::vector<std::pair<bool, nlohmann::json>> answers;
    std::thread::id answered_on;
    Responder responder(&app, [&](bool ok, const nlohmann::json& value) {
        answers.emplace_back(ok, value);
        answered_on = std::this_thread::get_id();
    });
    std::thread worker([responder]() mutable {
        responder.reject("first");
        responder.resolve(1);
    });
    worker.join();
    EXPECT_TRUE(answers.empty()) << "a worker's answer waits for the UI thread";
    app.drain();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (std::pair<bool, nlohmann::json>{false, "first"}));
    EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST(Bridge, GateFrameworkCommandsAndNotFound) {
    fake::FakeApp app;
    ASSERT_TRUE(app.create_window({"main", "t", 100, 100, 0, 0, false, {}}));
    app.call_gate = [](const Caller& caller, const std::string& command) -> std::optional<std::string> {
        if (caller.webview_label != "shell") return "Command " + command + " not allowed by ACL";
        return std::nullopt;
    };
    std::vector<nlohmann::json> answers;
    auto call = [&](const std::string& label, const std::string& command, nlohmann::json args) {
        Invocation invocation;
        invocation.caller = {"main", label, ""};
        invocation.command = command;
        invocation.args = std::move(args);
        invocation.responder = Responder(&app, [&](bool ok, const nlohmann::json& v) {
            answers.push_back({{"ok", ok}, {"value", v}});
        });
        app.handle_page_call(std::move(invocation));
        return answers.back();
    };
    EXPECT_EQ(call("chart-1", "plugin:window|minimize", {}),
              (nlohmann::json{{"ok", false}, {"value", "Command plugin:window|minimize not allowed by ACL"}}));
    EXPECT_FALSE(app.windows.at("main").minimized);
    EXPECT_EQ(call("shell", "plugin:window|minimize", {{"label", "main"}}),
              (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(app.windows.at("main").minimized);
    EXPECT_EQ(call("shell", "plugin:window|is_fullscreen", {{"label", "main"}}),
              (nlohmann::json{{"ok", true}, {"value", false}}));
    EXPECT_EQ(call("shell", "plugin:window|set_fullscreen", {{"label", "main"}, {"value", true}})["ok"], true);
    EXPECT_TRUE(app.windows.at("main").fullscreen);
    EXPECT_EQ(call("shell", "plugin:window|set_fullscreen", {{"label", "main"}, {"value", 1}})["ok"], false);
    EXPECT_EQ(call("shell", "plugin:window|maximize", {}),
              (nlohmann::json{{"ok", false}, {"value", "Command plugin:window|maximize not found"}}));
    EXPECT_EQ(call("shell", "open_chart", {}),
              (nlohmann::json{{"ok", false}, {"value", "Command open_chart not found"}}));

    // Events reach the pages that listen, as data.
    ASSERT_TRUE(app.add_webview("main", WebViewSpec{"shell"}, 0, 0, 1, 1));
    EXPECT_EQ(call("shell", "plugin:event|listen", {{"event", "update-progress"}, {"handler", 7}}),
              (nlohmann::json{{"ok", true}, {"value", 7}}));
    app.emit("update-progress", {{"phase", "downloading"}});
    app.emit("other", {{"phase", "x"}});
    ASSERT_EQ(app.sent_events.size(), 1u);
    EXPECT_EQ(app.sent_events[0].second, (nlohmann::json{{"phase", "downloading"}}));
    call("shell", "plugin:event|unlisten", {{"event", "update-progress"}, {"eventId", 7}});
    app.emit("update-progress", {});
    EXPECT_EQ(app.sent_events.size(), 1u);
}
