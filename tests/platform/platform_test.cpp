/*
 * Tests of the platform layer, driven through a runtime's mailbox and a fake app. They cover: work
 * posted to the UI thread; responders that answer once and only on that thread; the bridge's gate
 * and its window and event commands; the screening of raw page messages; and where each data
 * store's views may navigate. Page calls are built as Invocations carrying a Responder whose
 * callback records the answer. They are fed to handle_page_call or receive_page_message, and the
 * tests then check the recorded answers and the fake's windows and sent_events.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/runtime.h"
#include "platform/fake/fake_app.h"
#include "platform/navigation.h"

using namespace orvelle::platform;

TEST(Mailbox, RunsPostedWorkOnTheLoopAndBreaksWhatIsLeftWhenClosed) {
    auto runtime = std::make_shared<orvelle::Runtime>();
    auto& mailbox = runtime->mailbox();
    // The test thread is bound as the mailbox's UI thread before anything is posted or drained.
    mailbox.bind_ui_thread();
    int wakes = 0;
    mailbox.set_waker([&] { ++wakes; });
    int ran = 0;
    ASSERT_TRUE(mailbox.post([&] { ++ran; }));
    ASSERT_TRUE(mailbox.post([&] { ++ran; }));
    // Two posts but one wake: the waker fires only when the queue goes from empty to non-empty.
    // The second post finds work already queued.
    EXPECT_EQ(wakes, 1) << "the loop is woken when the queue turns non-empty";
    mailbox.drain();
    EXPECT_EQ(ran, 2);

    // A worker waiting on work that never runs gets a broken promise, not a hang.
    auto task = std::make_shared<std::packaged_task<int()>>([] { return 1; });
    auto future = task->get_future();
    ASSERT_TRUE(mailbox.post([task] { (*task)(); }));
    // After this reset, the queued lambda is the task's only owner. When close discards the queue,
    // the task is destroyed without running and its future reports a broken promise as
    // std::future_error.
    task.reset();
    mailbox.close();
    EXPECT_THROW(future.get(), std::future_error);
    // After close, post refuses work by returning false. The drain that follows has nothing to
    // run, so ran stays at 2.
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
    // The worker holds its own copy of the responder and both rejects and resolves. Only the first
    // answer, the rejection, is ever delivered.
    std::thread worker([responder]() mutable {
        responder.reject("first");
        responder.resolve(1);
    });
    worker.join();
    // Answers given on a worker are queued for the UI thread and reach the callback only when the
    // test thread drains the app.
    EXPECT_TRUE(answers.empty()) << "a worker's answer waits for the UI thread";
    app.drain();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (std::pair<bool, nlohmann::json>{false, "first"}));
    EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST(Bridge, GateFrameworkCommandsAndNotFound) {
    fake::FakeApp app;
    ASSERT_TRUE(app.create_window({"main", "t", 100, 100, 0, 0, false, {}}));
    // The gate refuses any caller whose view is not "shell" and returns the refusal text verbatim
    // as the rejection value. Returning nullopt lets the call through.
    app.call_gate = [](const Caller& caller, const std::string& command) -> std::optional<std::string> {
        if (caller.webview_label != "shell") return "Command " + command + " not allowed by ACL";
        return std::nullopt;
    };
    std::vector<nlohmann::json> answers;
    // The answer is read right after handle_page_call, with no drain, so each command here is
    // expected to answer before handle_page_call returns.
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
    // A refused call leaves the window untouched, as the minimized check right after shows.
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
    // The value 1 is a number, not a boolean, so set_fullscreen rejects it even for the trusted
    // caller.
    EXPECT_EQ(call("shell", "plugin:window|set_fullscreen", {{"label", "main"}, {"value", 1}})["ok"], false);
    // Passing the gate does not make a command exist: both maximize and open_chart get the
    // not-found text with the command's name in it.
    EXPECT_EQ(call("shell", "plugin:window|maximize", {}),
              (nlohmann::json{{"ok", false}, {"value", "Command plugin:window|maximize not found"}}));
    EXPECT_EQ(call("shell", "open_chart", {}),
              (nlohmann::json{{"ok", false}, {"value", "Command open_chart not found"}}));

    // Events reach the pages that listen, as data.
    WebViewSpec shell;
    shell.label = "shell";
    // The shell view must exist before listening, so there is a page for emitted events to reach.
    ASSERT_TRUE(app.add_webview("main", shell, 0, 0, 1, 1));
    // listen answers with the handler number it was given, 7 here, and unlisten below names the
    // same number as eventId.
    EXPECT_EQ(call("shell", "plugin:event|listen", {{"event", "update-progress"}, {"handler", 7}}),
              (nlohmann::json{{"ok", true}, {"value", 7}}));
    // Only the event with a listener reaches a page, so sent_events grows by one. Its second
    // member is the payload unchanged.
    app.emit("update-progress", {{"phase", "downloading"}});
    app.emit("other", {{"phase", "x"}});
    ASSERT_EQ(app.sent_events.size(), 1u);
    EXPECT_EQ(app.sent_events[0].second, (nlohmann::json{{"phase", "downloading"}}));
    call("shell", "plugin:event|unlisten", {{"event", "update-progress"}, {"eventId", 7}});
    app.emit("update-progress", {});
    // After unlisten, emitting the same event reaches no page.
    EXPECT_EQ(app.sent_events.size(), 1u);
}

// Only the pages the program trusts may put a window into full screen; any
// page granted the command may take it out. An emitted event reaches the
// program and the pages that listen.
TEST(Bridge, FullScreenEntryIsJudgedByTheCallerAndEmitsReachEveryListener) {
    fake::FakeApp app;
    ASSERT_TRUE(app.create_window({"main", "t", 100, 100, 0, 0, false, {}}));
    // Entering full screen is allowed only for the shell view. Leaving it is judged only by the
    // gate, and this fake has no gate set.
    app.may_enter_fullscreen = [](const Caller& caller) { return caller.webview_label == "shell"; };
    std::vector<std::string> events;
    // Every emit that reaches the program is recorded as caller label, event name and payload in
    // JSON text.
    app.on_page_event = [&](App&, const Caller& caller, const std::string& event, const nlohmann::json& payload) {
        events.push_back(caller.webview_label + " " + event + " " + payload.dump());
    };
    nlohmann::json answer;
    auto call = [&](const std::string& label, const std::string& command, nlohmann::json args) {
        Invocation invocation;
        invocation.caller = {"main", label, ""};
        invocation.command = command;
        invocation.args = std::move(args);
        invocation.responder = Responder(&app, [&](bool ok, const nlohmann::json& v) {
            answer = {{"ok", ok}, {"value", v}};
        });
        app.handle_page_call(std::move(invocation));
        return answer;
    };
    struct Case {
        const char* caller;
        bool value;
        bool allowed;
        bool fullscreen_after;
    };
    // Rows run in order and share one window. The third row is refused yet finds full screen still
    // on from the shell's row. The fourth row lets chart-1 turn it off.
    const Case cases[] = {
        {"chart-1", true, false, false}, {"shell", true, true, true},   {"chart-1", true, false, true},
        {"chart-1", false, true, false}, {"shell", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.caller) + (c.value ? " true" : " false"));
        auto got = call(c.caller, "plugin:window|set_fullscreen", {{"label", "main"}, {"value", c.value}});
        EXPECT_EQ(got["ok"], c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(got["value"], FULLSCREEN_ENTRY_REFUSED);
        }
        EXPECT_EQ(app.windows.at("main").fullscreen, c.fullscreen_after);
    }

    WebViewSpec shell;
    shell.label = "shell";
    ASSERT_TRUE(app.add_webview("main", shell, 0, 0, 1, 1));
    call("shell", "plugin:event|listen", {{"event", "ping"}, {"handler", 3}});
    // "ping" reaches both the program and the listening shell page. "bare" has no payload, so the
    // program sees null, and no page listens to it. An emit without an event name is rejected and
    // recorded nowhere, so sent_events holds only the ping.
    EXPECT_EQ(call("shell", "plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}),
              (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(call("shell", "plugin:event|emit", {{"event", "bare"}}),
              (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(call("shell", "plugin:event|emit", {{"payload", 1}})["ok"], false);
    EXPECT_EQ(events, (std::vector<std::string>{"shell ping {\"n\":1}", "shell bare null"}));
    ASSERT_EQ(app.sent_events.size(), 1u);
    EXPECT_EQ(app.sent_events[0].second, (nlohmann::json{{"n", 1}}));
}

// What a page's message goes through before it becomes a call: a caller that
// may call nothing is refused before its text is read, a text over its view's
// limit before it is parsed.
TEST(Bridge, MessagesAreScreenedBeforeTheyAreRead) {
    fake::FakeApp app;
    // Only chart-1 is refused outright. chart-2 and the shell may call, subject to their views'
    // limits.
    app.may_call_any = [](const Caller& caller) { return caller.webview_label != "chart-1"; };
    std::vector<std::string> invoked;
    // Stands in for the dispatcher: it records the command and resolves, so every message handed
    // on gets an answer.
    app.on_invoke = [&](Invocation& call) {
        invoked.push_back(call.command);
        call.responder.resolve();
        return true;
    };
    struct Case {
        const char* name;
        std::string webview;
        std::optional<std::string> text;
        bool read;                           // the text was asked for
        std::optional<std::string> refusal;  // nothing: handed on
    };
    const std::string call_text = R"({"cmd":"focus_shell","args":{}})";
    const std::string padded = R"({"cmd":"focus_shell","args":{"pad":")";
    // Builds a call text of exactly the given size: the padded prefix, then x filler, then the
    // three closing bytes "}}. For example, with a prefix of L bytes and size n, the filler is n -
    // L - 3 bytes and the total is n.
    const auto sized = [&](std::size_t size) { return padded + std::string(size - padded.size() - 3, 'x') + "\"}}"; };
    // The refused caller's text is never read, even at 100 MiB. The shell's limit comes from
    // MAX_MESSAGE_BYTES and chart-2's from MAX_CHART_MESSAGE_BYTES. Each limit admits a text of
    // exactly that size and refuses one byte more. Length is checked before parsing, and parsing
    // before the call shape.
    const Case cases[] = {
        {"a page that may call nothing", "chart-1", call_text, false, CALLER_MAY_CALL_NOTHING},
        {"a page that may call nothing, huge", "chart-1", std::string(100 << 20, 'x'), false, CALLER_MAY_CALL_NOTHING},
        {"over the limit", "shell", sized(MAX_MESSAGE_BYTES + 1), true, MESSAGE_TOO_LARGE},
        {"at the limit", "shell", sized(MAX_MESSAGE_BYTES), true, std::nullopt},
        {"a chart page over its limit", "chart-2", sized(MAX_CHART_MESSAGE_BYTES + 1), true, CHART_MESSAGE_TOO_LARGE},
        {"a chart page at its limit", "chart-2", sized(MAX_CHART_MESSAGE_BYTES), true, std::nullopt},
        {"not text", "shell", std::nullopt, true, "invalid IPC message: expected JSON text"},
        {"not a call", "shell", "[1]", true, "invalid IPC message: expected {cmd, args}"},
        {"a call", "shell", call_text, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        invoked.clear();
        bool read = false;
        std::optional<std::pair<bool, nlohmann::json>> answer;
        // The text is supplied through a callback, so the test can see whether it was read at all.
        app.receive_page_message(
            Caller{"main", c.webview, "https://example.invalid/"},
            [&] {
                read = true;
                return c.text;
            },
            message_limit(c.webview == "shell" ? DataStore::shell : DataStore::charts),
            Responder(&app, [&](bool ok, const nlohmann::json& value) { answer.emplace(ok, value); }));
        EXPECT_EQ(read, c.read);
        // Every row gets an answer. Refusals come straight from screening; messages handed on are
        // answered by on_invoke's resolve.
        ASSERT_TRUE(answer);
        if (c.refusal) {
            EXPECT_EQ(*answer, (std::pair<bool, nlohmann::json>{false, *c.refusal}));
            EXPECT_TRUE(invoked.empty());
        } else {
            EXPECT_EQ(invoked, std::vector<std::string>{"focus_shell"});
        }
    }
}

// Where a view's own navigations may go.
TEST(Navigation, ChartViewsStayOnTheWebAndTheShellOnItsOrigin) {
    struct Case {
        DataStore store;
        std::string target;
        bool allowed;
    };
    const DataStore C = DataStore::charts, S = DataStore::shell;
    // Chart views may go to http and https on any host, with the scheme matched in any case. They
    // may also open about:blank and blobs of https origins. Every other scheme, including the
    // program's own scheme and blobs of it, is refused, as is an empty target.
    const Case cases[] = {
        {C, "https://localhost/a.html", true},
        {C, "http://localhost:8080/a.html", true},
        {C, "HTTPS://elsewhere.example/", true},
        {C, "about:blank", true},
        {C, "blob:https://localhost/0b7c", true},
        {C, "file:///etc/passwd", false},
        {C, "FILE:///etc/passwd", false},
        {C, "data:text/html,<p>x", false},
        {C, "view-source:https://localhost/", false},
        {C, "orvelle://localhost/index.html", false},
        {C, "blob:orvelle://localhost/0b7c", false},
        {C, "javascript:alert(1)", false},
        {C, "about:config", false},
        {C, "ftp://localhost/", false},
        {C, "", false},
        {S, "orvelle://localhost/index.html", true},
        {S, "orvelle://localhost", true},
        {S, "orvelle://localhost/?x#y", true},
        {S, "blob:orvelle://localhost/6f1e", true},
        {S, "orvelle://localhost.evil/index.html", false},
        {S, "orvelle://localhost:8080/index.html", false},
        {S, "orvelle://other/index.html", false},
        {S, "https://localhost/", false},
        {S, "https://evil.example/", false},
        {S, "about:blank", false},
        {S, "file:///etc/passwd", false},
        {S, "data:text/html,x", false},
        {S, "blob:https://evil.example/6f1e", false},
        {S, "", false},
    };
    for (const auto& c : cases) {
        // The third argument is the scheme that the shell rows accept.
        EXPECT_EQ(navigation_allowed(c.store, c.target, "orvelle"), c.allowed)
            << (c.store == S ? "shell " : "chart ") << c.target;
    }
}
