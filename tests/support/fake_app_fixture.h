/*
 * Test base with a fake app preset as the program: managed chart and update state, a main window,
 * and a shell view. The log is cleared so each test sees only its own effects. send builds a call
 * as the shell page would and routes it through app::dispatch_command. The answer lands in a slot
 * shared with the responder. wait drains posted UI work until that slot fills or 20 s pass, and
 * call combines the two. Two predicates check an Answer for a given rejection or a null success.
 */
#pragma once
// A recording fake with the program's window, shell view and managed state,
// and a way to call commands as a page would and collect the answers.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "chart_views/chart_layouts.h"
#include "platform/fake/fake_app.h"
#include "update/client/status_report_queue.h"

namespace orvelle::testing {

// One recorded answer: whether it resolved, and the value or rejection text.
struct Answer {
    bool ok = false;
    nlohmann::json value;
};

class FakeAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // State is registered on the app so commands dispatched later, and layouts(), can find it.
        app.manage(std::make_shared<chart_views::ChartLayouts>());
        app.manage(std::make_shared<chart_views::ChartOpenings>());
        app.manage(std::make_shared<update::StatusReportQueue>());
        ASSERT_TRUE(app.create_window({"main", "Orvelle", 1280, 800, 800, 520, false, {22, 25, 32, 255}}));
        platform::WebViewSpec shell;
        shell.label = "shell";
        shell.url = "orvelle://localhost/index.html";
        ASSERT_TRUE(app.add_webview("main", shell, 0, 0, 1280, 800));
        // Clearing the log after setup leaves only what each test itself causes in the record.
        app.clear_log();
    }

    void add_chart(const std::string& label, double x = 48, double y = 32, double w = 1232, double h = 768) {
        platform::WebViewSpec spec;
        spec.label = label;
        spec.url = "https://example.invalid/";
        spec.store = platform::DataStore::charts;
        ASSERT_TRUE(app.add_webview("main", spec, x, y, w, h));
        // The position given to the view is also recorded in the layouts state, so the view and
        // the layouts state agree on it.
        layouts()->insert(label, {x, y});
        app.clear_log();
    }

    std::shared_ptr<chart_views::ChartLayouts> layouts() { return app.try_state<chart_views::ChartLayouts>(); }

    // Sends a call through the bridge's gate-less path, as the shell page's
    // call reaches the dispatcher, and returns the slot its answer lands in.
    std::shared_ptr<std::optional<Answer>> send(const std::string& command, nlohmann::json args,
                                                bool bytes_payload = false) {
        // The slot is shared with the responder's callback, which may run after send returns, once
        // a worker's answer is drained.
        auto slot = std::make_shared<std::optional<Answer>>();
        platform::Invocation call;
        call.caller = {"main", "shell", "orvelle://localhost/index.html"};
        call.command = command;
        call.args = std::move(args);
        call.bytes_payload = bytes_payload;
        call.responder = platform::Responder(&app, [slot](bool ok, const nlohmann::json& value) {
            *slot = Answer{ok, value};
        });
        // on_invoke is reset on every send, so anything a test stored there is replaced by the
        // dispatcher.
        app.on_invoke = [this](platform::Invocation& invocation) { return app::dispatch_command(app, invocation); };
        app.handle_page_call(std::move(call));
        return slot;
    }

    // Runs UI work that workers post until the answer arrives.
    Answer wait(const std::shared_ptr<std::optional<Answer>>& slot) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!slot->has_value() && std::chrono::steady_clock::now() < deadline) {
            // Drains in 20 ms slices, so the loop checks the slot again between slices until the
            // deadline.
            app.drain_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(slot->has_value()) << "no answer";
        // With no answer, the test has already failed above, and a rejected Answer with "no
        // answer" is returned so that later checks fail too.
        return slot->value_or(Answer{false, "no answer"});
    }

    Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        return wait(send(command, std::move(args)));
    }

    platform::fake::FakeApp app;
};

// Passes only for a rejection whose value equals the given text exactly. Otherwise it reports what
// came back.
inline ::testing::AssertionResult is_rejection(const Answer& answer, const std::string& text) {
    if (answer.ok) return ::testing::AssertionFailure() << "resolved with " << answer.value.dump();
    if (answer.value != text) return ::testing::AssertionFailure() << "rejected with " << answer.value.dump();
    return ::testing::AssertionSuccess();
}

// Passes only for a resolution with a null value. Otherwise it reports the rejection or the value
// received.
inline ::testing::AssertionResult is_null_success(const Answer& answer) {
    if (!answer.ok) return ::testing::AssertionFailure() << "rejected with " << answer.value.dump();
    if (!answer.value.is_null()) return ::testing::AssertionFailure() << "resolved with " << answer.value.dump();
    return ::testing::AssertionSuccess();
}

}  // namespace orvelle::testing
