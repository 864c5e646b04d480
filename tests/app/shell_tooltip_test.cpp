/*
 * Tests how the shell page's sidebar tooltip is read and shown. read_tooltip_payload turns a page
 * payload into either an optional TooltipRequest or an error text. handle_page_event, installed as
 * FakeApp's page-event hook, uses the payload to show or hide the window's tooltip. The second
 * test sends events through the framework's "plugin:event|emit" command from chosen web views and
 * checks FakeApp's tooltips map and its log.
 */
#include "app/shell_tooltip.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_app.h"

using namespace orvelle;
using namespace orvelle::app;
using nlohmann::json;

// A null payload succeeds with no request, which means hide. The last TooltipRequest field is true
// only for "light"; a missing theme reads as dark and "system" is refused. A fractional left such
// as 56.5 is kept as read.
TEST(SidebarTooltip, ReadsWhatThePageAsksFor) {
    struct Case {
        const char* name;
        json payload;
        std::optional<TooltipRequest> shown;  // when read
        const char* error;                    // when refused
    };
    const Case cases[] = {
        {"null hides", nullptr, std::nullopt, nullptr},
        {"dark",
         {{"text", "Toggle sidebar"}, {"left", 56}, {"top", 50}, {"theme", "dark"}},
         TooltipRequest{"Toggle sidebar", 56, 50, false},
         nullptr},
        {"light",
         {{"text", "Settings"}, {"left", 56.5}, {"top", 700}, {"theme", "light"}},
         TooltipRequest{"Settings", 56.5, 700, true},
         nullptr},
        {"no theme is dark",
         {{"text", "All Charts"}, {"left", 1}, {"top", 2}},
         TooltipRequest{"All Charts", 1, 2, false},
         nullptr},
        {"a list", json::array(), std::nullopt, "a tooltip payload is null or an object"},
        {"no text", {{"left", 1}, {"top", 2}}, std::nullopt, "a tooltip needs a `text` (non-empty string)"},
        {"empty text",
         {{"text", ""}, {"left", 1}, {"top", 2}},
         std::nullopt,
         "a tooltip needs a `text` (non-empty string)"},
        {"text not a string",
         {{"text", 5}, {"left", 1}, {"top", 2}},
         std::nullopt,
         "a tooltip needs a `text` (non-empty string)"},
        {"left as text",
         {{"text", "a"}, {"left", "1"}, {"top", 2}},
         std::nullopt,
         "a tooltip needs `left` and `top` (finite numbers)"},
        {"no top", {{"text", "a"}, {"left", 1}}, std::nullopt, "a tooltip needs `left` and `top` (finite numbers)"},
        {"unknown theme",
         {{"text", "a"}, {"left", 1}, {"top", 2}, {"theme", "system"}},
         std::nullopt,
         "a tooltip's `theme` is \"light\" or \"dark\""},
    };
    // Each error case must fail with exactly its text; every other case must succeed and equal its
    // expected value, an empty optional included.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_tooltip_payload(c.payload);
        if (c.error) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.error);
        } else {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, c.shown);
        }
    }
}

// Through the framework's emit: the shell page's event shows and hides the
// window's tooltip; a bad payload, a too long text or another sender never
// leaves one showing.
TEST(SidebarTooltip, TheShellPagesEventDrivesTheWindowsTooltip) {
    platform::fake::FakeApp app;
    // One window with two views, "shell" and "chart-1", so the sender of an event can be varied.
    ASSERT_TRUE(app.create_window({"main", "t", 100, 100, 0, 0, false, {}}));
    for (const char* label : {"shell", "chart-1"}) {
        platform::WebViewSpec spec;
        spec.label = label;
        ASSERT_TRUE(app.add_webview("main", spec, 0, 0, 10, 10));
    }
    app.on_page_event = handle_page_event;
    // Builds an emit call as if it came from the view `from` and returns whether the responder
    // answered ok. The asserts expect ok even for bad payloads or other senders, so a refusal
    // shows only in the tooltip state.
    const auto emit = [&](const std::string& from, const std::string& event, json payload) {
        platform::Invocation call;
        call.caller = {"main", from, ""};
        call.command = "plugin:event|emit";
        call.args = {{"event", event}, {"payload", std::move(payload)}};
        bool ok = false;
        call.responder = platform::Responder(&app, [&](bool answered_ok, const json&) { ok = answered_ok; });
        app.handle_page_call(std::move(call));
        return ok;
    };
    const json shown{{"text", "Toggle sidebar"}, {"left", 56.4}, {"top", 48}, {"theme", "light"}};

    ASSERT_TRUE(emit("shell", "sidebar-tooltip", shown));
    EXPECT_EQ(app.tooltips.at("main"), "Toggle sidebar");
    // A left of 56.4 is logged as 56, and the light theme as 255.
    EXPECT_EQ(app.log().back(), "show_tooltip shell 56 48 255");

    ASSERT_TRUE(emit("shell", "sidebar-tooltip", nullptr));
    EXPECT_FALSE(app.tooltips.contains("main"));

    ASSERT_TRUE(emit("shell", "sidebar-tooltip", shown));
    // The text is not a string, so this payload fails to read; the tooltip shown just before must
    // be gone afterwards.
    ASSERT_TRUE(emit("shell", "sidebar-tooltip", {{"text", 1}}));
    EXPECT_FALSE(app.tooltips.contains("main")) << "a bad payload hides";

    ASSERT_TRUE(emit("shell", "sidebar-tooltip", shown));
    json long_text = shown;
    // One byte over MAX_TOOLTIP_BYTES; this payload is well formed but still hides the tooltip.
    long_text["text"] = std::string(platform::MAX_TOOLTIP_BYTES + 1, 'x');
    ASSERT_TRUE(emit("shell", "sidebar-tooltip", long_text));
    EXPECT_FALSE(app.tooltips.contains("main")) << "a text too long to show hides";

    // Runs with nothing shown, so a tooltip afterwards could only come from these two emits.
    ASSERT_TRUE(emit("chart-1", "sidebar-tooltip", shown));
    ASSERT_TRUE(emit("shell", "other-event", shown));
    EXPECT_FALSE(app.tooltips.contains("main")) << "only the shell page's sidebar has a tooltip";
}
