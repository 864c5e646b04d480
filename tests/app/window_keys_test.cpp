#include "app/window_keys.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_app.h"

using namespace orvelle;
using namespace orvelle::app;
using platform::PressedKey;

namespace {

struct Mods {
    bool ctrl = false, shift = false, alt = false, meta = false;
};

PressedKey press(const std::string& keysym, Mods mods = {}, const std::string& focus = "chart-1") {
    return PressedKey{"main", focus, keysym, mods.ctrl, mods.shift, mods.alt, mods.meta};
}

TypedKey typed(const std::string& key, const std::string& code, Mods mods = {}) {
    return TypedKey{key, code, mods.ctrl, mods.shift, mods.alt, mods.meta};
}

constexpr Mods CTRL{true};
constexpr Mods CTRL_SHIFT{true, true};
constexpr Mods META{false, false, false, true};
constexpr Mods CTRL_ALT{true, false, true};

}  // namespace

// The shell page's shortcut table, seen from a chart view: exactly its keys
// go to the shell page, every other key stays with the chart page; and in
// full screen Escape and F11 also take the window out of it.
TEST(WindowKeys, TheTableOfWhatTheWindowTakesFromAChartView) {
    struct Case {
        const char* name;
        PressedKey key;
        bool fullscreen;
        WindowKeyAction expected;
    };
    const WindowKeyAction pass{};
    const auto to_shell = [](TypedKey key) { return WindowKeyAction{false, std::move(key)}; };
    const auto leave = [](TypedKey key) { return WindowKeyAction{true, std::move(key)}; };
    const Case cases[] = {
        {"Ctrl+T", press("t", CTRL), false, to_shell(typed("t", "KeyT", CTRL))},
        {"Meta+T", press("t", META), false, to_shell(typed("t", "KeyT", META))},
        {"Ctrl+Shift+T", press("T", CTRL_SHIFT), false, to_shell(typed("T", "KeyT", CTRL_SHIFT))},
        {"Ctrl+T with Caps Lock", press("T", CTRL), false, to_shell(typed("T", "KeyT", CTRL))},
        {"Ctrl+W", press("w", CTRL), false, to_shell(typed("w", "KeyW", CTRL))},
        {"Ctrl+Shift+W stays with the page", press("W", CTRL_SHIFT), false, pass},
        {"Ctrl+Tab", press("Tab", CTRL), false, to_shell(typed("Tab", "Tab", CTRL))},
        {"Ctrl+Shift+Tab arrives as ISO_Left_Tab", press("ISO_Left_Tab", CTRL_SHIFT), false,
         to_shell(typed("Tab", "Tab", CTRL_SHIFT))},
        {"Ctrl+1", press("1", CTRL), false, to_shell(typed("1", "Digit1", CTRL))},
        {"Ctrl+9", press("9", CTRL), false, to_shell(typed("9", "Digit9", CTRL))},
        {"Ctrl+keypad 3", press("KP_3", CTRL), false, to_shell(typed("3", "Numpad3", CTRL))},
        {"Ctrl+0 is no shortcut", press("0", CTRL), false, pass},
        {"Ctrl+Alt+T stays with the page", press("t", CTRL_ALT), false, pass},
        {"T alone stays with the page", press("t"), false, pass},
        {"Tab alone stays with the page", press("Tab"), false, pass},
        {"Ctrl+X stays with the page", press("x", CTRL), false, pass},
        {"Ctrl+F stays with the page", press("f", CTRL), false, pass},
        {"F11 goes full screen through the shell page", press("F11"), false, to_shell(typed("F11", "F11"))},
        {"F11 with modifiers too", press("F11", CTRL), false, to_shell(typed("F11", "F11", CTRL))},
        {"Escape outside full screen stays with the page", press("Escape"), false, pass},
        {"Escape in full screen", press("Escape"), true, leave(typed("Escape", "Escape"))},
        {"F11 in full screen", press("F11"), true, leave(typed("F11", "F11"))},
        {"Shift+Escape in full screen", press("Escape", {false, true}), true,
         leave(typed("Escape", "Escape", {false, true}))},
        {"Ctrl+T in full screen", press("t", CTRL), true, to_shell(typed("t", "KeyT", CTRL))},
        {"other keys in full screen stay with the page", press("space"), true, pass},
        {"a modifier alone", press("Control_L", CTRL), false, pass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(window_key_action(c.key, key_focus(c.key.focused_webview), c.fullscreen), c.expected);
    }
}

// The shell page handles what is typed in it; with the focus in no web view
// at all (the focused chart view was hidden), the shortcuts still work.
TEST(WindowKeys, WhereTheFocusIsDecidesWhetherTheWindowSteps) {
    struct Case {
        const char* focus;
        KeyFocus where;
        bool taken;
    };
    const Case cases[] = {
        {"shell", KeyFocus::shell, false}, {"chart-0b0e4d3c", KeyFocus::chart, true}, {"chart-", KeyFocus::chart, true},
        {"", KeyFocus::elsewhere, true},   {"charts", KeyFocus::elsewhere, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focus);
        EXPECT_EQ(key_focus(c.focus), c.where);
        for (const bool fullscreen : {false, true}) {
            for (const char* keysym : {"Escape", "F11"}) {
                const auto action = window_key_action(press(keysym, {}, c.focus), c.where, fullscreen);
                const bool expected = c.taken && (fullscreen || std::string(keysym) == "F11");
                EXPECT_EQ(action.to_shell.has_value(), expected) << keysym << fullscreen;
                EXPECT_EQ(action.leave_fullscreen, c.taken && fullscreen) << keysym << fullscreen;
            }
            EXPECT_EQ(window_key_action(press("t", CTRL, c.focus), c.where, fullscreen).to_shell.has_value(), c.taken);
        }
    }
}

TEST(WindowKeys, TheKeyIsTypedIntoTheShellPageAsData) {
    EXPECT_EQ(typed_key_script(typed("Tab", "Tab", CTRL_SHIFT)),
              "(() => { const target = document.body ?? document.documentElement; "
              "target?.dispatchEvent(new KeyboardEvent(\"keydown\", "
              "{\"altKey\":false,\"bubbles\":true,\"cancelable\":true,\"code\":\"Tab\",\"composed\":true,"
              "\"ctrlKey\":true,\"key\":\"Tab\",\"metaKey\":false,\"shiftKey\":true})); })();");
}

// On the platform: the window leaves full screen without asking any page,
// the shell page gets the key, and nothing reaches the chart view.
TEST(WindowKeys, HandlingLeavesFullScreenNativelyAndTypesIntoTheShell) {
    platform::fake::FakeApp app;
    ASSERT_TRUE(app.create_window({"main", "t", 100, 100, 0, 0, false, {}}));
    for (const char* label : {"shell", "chart-1"}) {
        platform::WebViewSpec spec;
        spec.label = label;
        ASSERT_TRUE(app.add_webview("main", spec, 0, 0, 10, 10));
    }
    app.on_key_press = handle_window_key;
    ASSERT_TRUE(app.set_window_fullscreen("main", true));
    app.clear_log();

    EXPECT_FALSE(app.press_key(press("a")));
    EXPECT_FALSE(app.press_key(press("Escape", {}, "shell"))) << "the shell page handles its own keys";
    EXPECT_TRUE(app.windows.at("main").fullscreen);
    EXPECT_TRUE(app.log().empty());

    EXPECT_TRUE(app.press_key(press("Escape")));
    EXPECT_FALSE(app.windows.at("main").fullscreen);
    ASSERT_EQ(app.log().size(), 2u);
    EXPECT_EQ(app.log()[0], "set_window_fullscreen main false");
    EXPECT_EQ(app.webviews.at("shell").scripts, std::vector<std::string>{typed_key_script(typed("Escape", "Escape"))});
    EXPECT_TRUE(app.webviews.at("chart-1").scripts.empty());

    // Out of full screen, Escape belongs to the chart page again.
    EXPECT_FALSE(app.press_key(press("Escape")));
    EXPECT_TRUE(app.press_key(press("w", CTRL)));
    EXPECT_EQ(app.webviews.at("shell").scripts.back(), typed_key_script(typed("w", "KeyW", CTRL)));

    // Other windows keep their keys.
    PressedKey elsewhere = press("w", CTRL);
    elsewhere.window = "other";
    EXPECT_FALSE(app.press_key(elsewhere));
}
