/*
 * Checks how the fake app parses, gates and carries out the framework's window and event commands.
 * Each case builds a fresh Stage, sends one call from a named web view, and compares the
 * responder's answer with the expected one. Then the program emits "ping" as a probe, and the test
 * compares the ordered record of platform operations. That record shows both what the call did and
 * which listeners it left behind. The helpers below build the expected answer shapes and
 * argument-error texts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/fake_app.h"

using namespace orvelle::platform;
using nlohmann::json;

namespace {

// Two windows, pages in each and a listener of the panel's; the panel sits
// in the second window, so a call without `label` shows whose window it hit.
struct Stage {
    Stage() {
        EXPECT_TRUE(app.create_window({"main", "t", 100, 100, 0, 0, false, {}}));
        EXPECT_TRUE(app.create_window({"aux", "t", 100, 100, 0, 0, false, {}}));
        // Only aux is marked full screen, straight on the fake's state, so `is_fullscreen` without
        // a label, called from panel, answers true, while naming main answers false.
        app.windows.at("aux").fullscreen = true;
        // The braced list deduces `std::pair<const char*, const char*>`, so each entry is a window
        // and the label of a page added to it.
        for (const auto& [window, label] : {std::pair{"main", "shell"}, {"main", "chart-1"}, {"aux", "panel"}}) {
            WebViewSpec spec;
            spec.label = label;
            EXPECT_TRUE(app.add_webview(window, spec, 0, 0, 1, 1));
        }
        // Returns a refusal text only for "stranger" and lets every other caller through. The
        // cases show this refusal comes before any unknown-command or argument check.
        app.call_gate = [](const Caller& caller, const std::string& command) -> std::optional<std::string> {
            if (caller.webview_label == "stranger") return "Command " + command + " not allowed by ACL";
            return std::nullopt;
        };
        // Refuses entry only for chart-1; the cases show chart-1 may still leave full screen.
        app.may_enter_fullscreen = [](const Caller& caller) { return caller.webview_label != "chart-1"; };
        // Shows whether the program hears of an emit before any page does.
        app.on_page_event = [this](App&, const Caller& caller, const std::string& event, const json& payload) {
            // Collecting the log first puts the platform operations logged so far ahead of this
            // entry in `happened`.
            take_log();
            happened.push_back("page_event " + caller.webview_label + " " + event + " " + payload.dump());
        };
        // Every case starts with panel listening under handler 3, and the answer echoes that id.
        EXPECT_EQ(call("panel", "plugin:event|listen", R"({"event": "ping", "handler": 3})"),
                  (json{{"ok", true}, {"value", 3}}));
        // Drops whatever set-up logged, so a case's record starts with its own call.
        app.clear_log();
    }
    // Copying is deleted because the `on_page_event` lambda captures `this`, so a copy would still
    // write into the original's `happened`.
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    ~Stage() = default;

    // Moves the log lines in their order and then clears the log, so a later call never records a
    // line twice.
    void take_log() {
        for (auto& line : app.log()) happened.push_back(std::move(line));
        app.clear_log();
    }

    // Sends one command as if from the page `webview` and returns `{ok, value}` from the
    // responder.
    json call(const std::string& webview, const std::string& command, const std::string& args) {
        Invocation invocation;
        // The caller's window follows from the label: "panel" maps to "aux", and any other label,
        // "stranger" included, maps to "main".
        invocation.caller = {webview == "panel" ? "aux" : "main", webview, "orvelle://localhost/index.html"};
        invocation.command = command;
        // `json::parse` throws on malformed text. Every case's text is valid JSON, even "null",
        // "[1]" and "\"ping\"".
        invocation.args = json::parse(args);
        // If the responder never resolves, the result stays this string, and the comparison shows
        // it.
        json answer = "no answer";
        invocation.responder = Responder(&app, [&](bool ok, const json& value) {
            answer = {{"ok", ok}, {"value", value}};
        });
        // `answer` is read as soon as this returns, so only a reply given during the call is seen.
        app.handle_page_call(std::move(invocation));
        return answer;
    }

    fake::FakeApp app;
    std::vector<std::string> happened;
};

// With no argument it gives `{"ok": true, "value": null}`, the answer of commands that return
// nothing.
json ok(json value = nullptr) {
    return {{"ok", true}, {"value", std::move(value)}};
}
json refused(const std::string& text) {
    return {{"ok", false}, {"value", text}};
}
// Uses the command's short name, not its full form. For example, `bad("label", "close", "invalid
// type: boolean `true`, expected a string")` gives "invalid args `label` for command `close`:
// invalid type: boolean `true`, expected a string".
std::string bad(const std::string& key, const std::string& command, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}
// For example, `missing("value", "set_fullscreen")` gives "invalid args `value` for command
// `set_fullscreen`: command set_fullscreen missing required key value".
std::string missing(const std::string& key, const std::string& command) {
    return bad(key, command, "command " + command + " missing required key " + key);
}

TEST(FrameworkCommands, ReadTheirArgumentsStrictlyAndActOnTheNamedOrCallersWindow) {
    // Handler and event ids are read as unsigned 32-bit integers. So 4294967295 is accepted, while
    // -1 and 4294967296 are refused as values and 9.5 is refused as a type.
    const std::string id_range = "expected an integer from 0 to 4294967295";
    // What a later "ping" from the program reaches while the panel's
    // listener 3 is still there.
    const std::string heard = "send_event panel ping 3";
    struct Case {
        std::string caller;
        std::string command;
        std::string args;
        json answer;
        // Ordered lines from both the call and the probe emit. An empty list means the call did
        // nothing and the probe reached no page.
        std::vector<std::string> happened;  // the platform's operations, then the probe's
    };
    // The table also pins down a few edge cases. "null" and array arguments read as if no `label`
    // were given, but they still lack the required `value`. Unlisten by panel removes listener 3,
    // while the same unlisten from shell leaves it in place. An emit logs the program's
    // `page_event` and then one `send_event` line for the single listener, before the probe adds
    // its own.
    const Case cases[] = {
        // Window commands: `label` names the window, its absence the caller's.
        {"panel", "plugin:window|is_fullscreen", "{}", ok(true), {heard}},
        {"panel", "plugin:window|is_fullscreen", R"({"label": "main"})", ok(false), {heard}},
        {"panel", "plugin:window|is_fullscreen", "null", ok(true), {heard}},
        {"panel", "plugin:window|is_fullscreen", R"({"label": "gone"})", refused("window not found: gone"), {heard}},
        {"panel", "plugin:window|minimize", "{}", ok(), {"minimize_window aux", heard}},
        {"panel", "plugin:window|minimize", R"({"label": "main"})", ok(), {"minimize_window main", heard}},
        {"panel", "plugin:window|minimize", "[1]", ok(), {"minimize_window aux", heard}},
        {"panel",
         "plugin:window|minimize",
         R"({"label": 5})",
         refused(bad("label", "minimize", "invalid type: integer `5`, expected a string")),
         {heard}},
        {"panel",
         "plugin:window|minimize",
         R"({"label": null})",
         refused(bad("label", "minimize", "invalid type: null, expected a string")),
         {heard}},
        {"panel", "plugin:window|toggle_maximize", "{}", ok(), {"toggle_maximize_window aux", heard}},
        {"panel",
         "plugin:window|internal_toggle_maximize",
         R"({"label": "main"})",
         ok(),
         {"toggle_maximize_window main", heard}},
        {"panel",
         "plugin:window|internal_toggle_maximize",
         R"({"label": {}})",
         refused(bad("label", "internal_toggle_maximize", "invalid type: a map, expected a string")),
         {heard}},
        {"panel", "plugin:window|close", R"({"label": "main"})", ok(), {"close_window main", heard}},
        {"panel",
         "plugin:window|close",
         R"({"label": true})",
         refused(bad("label", "close", "invalid type: boolean `true`, expected a string")),
         {heard}},
        {"panel", "plugin:window|start_dragging", "{}", ok(), {"start_window_drag aux", heard}},
        {"panel",
         "plugin:window|start_dragging",
         R"({"label": ["main"]})",
         refused(bad("label", "start_dragging", "invalid type: a sequence, expected a string")),
         {heard}},

        // Full screen: `value` is required, entering is up to the caller.
        {"panel",
         "plugin:window|set_fullscreen",
         R"({"value": false})",
         ok(),
         {"set_window_fullscreen aux false", heard}},
        {"panel",
         "plugin:window|set_fullscreen",
         R"({"label": "main", "value": true})",
         ok(),
         {"set_window_fullscreen main true", heard}},
        {"panel",
         "plugin:window|set_fullscreen",
         R"({"label": "main"})",
         refused(missing("value", "set_fullscreen")),
         {heard}},
        {"panel", "plugin:window|set_fullscreen", "null", refused(missing("value", "set_fullscreen")), {heard}},
        {"panel",
         "plugin:window|set_fullscreen",
         R"({"value": "true"})",
         refused(bad("value", "set_fullscreen", "invalid type: string \"true\", expected a boolean")),
         {heard}},
        {"panel",
         "plugin:window|set_fullscreen",
         R"({"label": 1, "value": false})",
         refused(bad("label", "set_fullscreen", "invalid type: integer `1`, expected a string")),
         {heard}},
        {"chart-1",
         "plugin:window|set_fullscreen",
         R"({"label": "main", "value": true})",
         refused(FULLSCREEN_ENTRY_REFUSED),
         {heard}},
        {"chart-1",
         "plugin:window|set_fullscreen",
         R"({"label": "main", "value": false})",
         ok(),
         {"set_window_fullscreen main false", heard}},
        {"chart-1",
         "plugin:window|set_fullscreen",
         R"({"label": "main", "value": 1})",
         refused(bad("value", "set_fullscreen", "invalid type: integer `1`, expected a boolean")),
         {heard}},

        // Listeners belong to the calling web view, under the page's id.
        {"panel",
         "plugin:event|listen",
         R"({"event": "ping", "handler": 9})",
         ok(9),
         {heard, "send_event panel ping 9"}},
        {"shell",
         "plugin:event|listen",
         R"({"event": "ping", "handler": 4294967295})",
         ok(4294967295u),
         {heard, "send_event shell ping 4294967295"}},
        {"panel",
         "plugin:event|listen",
         R"({"event": "ping", "handler": 0})",
         ok(0),
         {"send_event panel ping 0", heard}},
        {"panel",
         "plugin:event|listen",
         R"({"event": "ping", "handler": -1})",
         refused(bad("handler", "listen", "invalid value: integer `-1`, " + id_range)),
         {heard}},
        {"panel",
         "plugin:event|listen",
         R"({"event": "ping", "handler": 4294967296})",
         refused(bad("handler", "listen", "invalid value: integer `4294967296`, " + id_range)),
         {heard}},
        {"panel",
         "plugin:event|listen",
         R"({"event": "ping", "handler": 9.5})",
         refused(bad("handler", "listen", "invalid type: floating point `9.5`, " + id_range)),
         {heard}},
        {"panel", "plugin:event|listen", R"({"event": "ping"})", refused(missing("handler", "listen")), {heard}},
        {"panel", "plugin:event|listen", R"({"handler": 9})", refused(missing("event", "listen")), {heard}},
        {"panel",
         "plugin:event|listen",
         R"({"event": 7, "handler": 9})",
         refused(bad("event", "listen", "invalid type: integer `7`, expected a string")),
         {heard}},
        {"panel", "plugin:event|listen", R"("ping")", refused(missing("event", "listen")), {heard}},
        {"panel", "plugin:event|unlisten", R"({"event": "ping", "eventId": 3})", ok(), {}},
        {"shell", "plugin:event|unlisten", R"({"event": "ping", "eventId": 3})", ok(), {heard}},
        {"panel",
         "plugin:event|unlisten",
         R"({"event": "ping", "eventId": "3"})",
         refused(bad("eventId", "unlisten", "invalid type: string \"3\", " + id_range)),
         {heard}},
        {"panel",
         "plugin:event|unlisten",
         R"({"event": "ping", "eventId": -3})",
         refused(bad("eventId", "unlisten", "invalid value: integer `-3`, " + id_range)),
         {heard}},
        {"panel",
         "plugin:event|unlisten",
         R"({"event": "ping", "handler": 3})",
         refused(missing("eventId", "unlisten")),
         {heard}},
        {"panel", "plugin:event|unlisten", "[]", refused(missing("event", "unlisten")), {heard}},

        // An emit reaches the program first, then every listening page.
        {"shell",
         "plugin:event|emit",
         R"({"event": "ping", "payload": {"n": 1}})",
         ok(),
         {R"(page_event shell ping {"n":1})", heard, heard}},
        {"shell", "plugin:event|emit", R"({"event": "ping"})", ok(), {"page_event shell ping null", heard, heard}},
        {"shell",
         "plugin:event|emit",
         R"({"event": "other", "payload": "</script>"})",
         ok(),
         {R"(page_event shell other "</script>")", heard}},
        {"shell", "plugin:event|emit", R"({"payload": 1})", refused(missing("event", "emit")), {heard}},
        {"shell",
         "plugin:event|emit",
         R"({"event": ["ping"]})",
         refused(bad("event", "emit", "invalid type: a sequence, expected a string")),
         {heard}},

        // Unknown framework commands are named; the gate comes before all.
        {"shell", "plugin:window|maximize", "{}", refused("Command plugin:window|maximize not found"), {heard}},
        {"shell",
         "plugin:event|emit_to",
         R"({"event": "ping"})",
         refused("Command plugin:event|emit_to not found"),
         {heard}},
        {"shell", "plugin:window|", "{}", refused("Command plugin:window| not found"), {heard}},
        {"stranger",
         "plugin:window|minimize",
         "{}",
         refused("Command plugin:window|minimize not allowed by ACL"),
         {heard}},
        {"stranger",
         "plugin:window|maximize",
         "[]",
         refused("Command plugin:window|maximize not allowed by ACL"),
         {heard}},
        {"stranger",
         "plugin:event|listen",
         R"({"event": 1})",
         refused("Command plugin:event|listen not allowed by ACL"),
         {heard}},
    };
    // A fresh Stage for each case stops one case's listeners or window state from reaching the
    // next.
    for (const auto& c : cases) {
        // Names the caller, command and arguments in any failure message from this case.
        SCOPED_TRACE(c.caller + " " + c.command + " " + c.args);
        Stage stage;
        EXPECT_EQ(stage.call(c.caller, c.command, c.args), c.answer);
        // The probe comes after the call's answer, so any `send_event` lines it causes follow the
        // call's own operations.
        stage.app.emit("ping", "probe");
        // Gathers both the call's and the probe's log lines into `happened` before the comparison.
        stage.take_log();
        EXPECT_EQ(stage.happened, c.happened);
    }
}

}  // namespace
