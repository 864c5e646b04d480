#include "app/window_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "app/window_shortcuts.h"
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

// The keysym X reports for a row's chord.
std::string keysym_for(const WindowShortcut& row) {
    const bool shifted = row.shift == WindowShortcut::Shift::held;
    if (row.key == "tab") return shifted ? "ISO_Left_Tab" : "Tab";
    if (row.key == "escape") return "Escape";
    std::string name(row.key);
    if (name.size() > 1 || shifted) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

bool same_letters(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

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

// Every chord of the shell page's shortcut table (the table is generated from
// the page's own) is taken from a chart view, in the state it needs, and the
// window leaves full screen where the row says so; a row only the page can
// judge (the settings dialog hides every chart view) is left to the page.
TEST(WindowKeys, EveryRowOfThePagesShortcutTableIsTakenFromAChartView) {
    ASSERT_FALSE(std::empty(WINDOW_SHORTCUTS));
    for (const WindowShortcut& row : WINDOW_SHORTCUTS) {
        const std::string keysym = keysym_for(row);
        const Mods mods{row.mods == WindowShortcut::Mods::ctrl, row.shift == WindowShortcut::Shift::held};
        const bool fullscreen = row.when == WindowShortcut::When::fullscreen;
        SCOPED_TRACE(keysym + (mods.ctrl ? " with Ctrl" : "") + (mods.shift ? " with Shift" : "") +
                     (fullscreen ? " in full screen" : ""));
        const auto action = window_key_action(press(keysym, mods), KeyFocus::chart, fullscreen);
        if (row.when == WindowShortcut::When::settings_open) {
            EXPECT_FALSE(action.leave_fullscreen);
            continue;
        }
        ASSERT_TRUE(action.to_shell.has_value());
        EXPECT_TRUE(same_letters(action.to_shell->key, row.key));
        EXPECT_EQ(action.leave_fullscreen, row.leaves_fullscreen);
    }
}

// The program keeps no chord list of its own: a row added to the table is
// taken from a chart view, and a chord the table lacks stays with the page.
TEST(WindowKeys, TheTableAloneSaysWhatTheWindowTakes) {
    using Row = WindowShortcut;
    const Row rows[] = {
        {"k", Row::Mods::ctrl, Row::Shift::not_held, Row::When::always, false},
        {"f5", Row::Mods::any, Row::Shift::either, Row::When::always, false},
        {"escape", Row::Mods::any, Row::Shift::either, Row::When::settings_open, false},
        {"q", Row::Mods::any, Row::Shift::either, Row::When::fullscreen, true},
    };
    struct Case {
        const char* name;
        PressedKey key;
        bool fullscreen;
        WindowKeyAction expected;
    };
    const WindowKeyAction pass{};
    const Case cases[] = {
        {"Ctrl+K", press("k", CTRL), false, {false, typed("k", "KeyK", CTRL)}},
        {"Meta+K", press("k", META), false, {false, typed("k", "KeyK", META)}},
        {"Ctrl+Shift+K is not the row's chord", press("K", CTRL_SHIFT), false, pass},
        {"Ctrl+Alt+K", press("k", CTRL_ALT), false, pass},
        {"F5", press("F5"), false, {false, typed("F5", "F5")}},
        {"Ctrl+T is in the page's table, not in this one", press("t", CTRL), false, pass},
        {"F11 likewise", press("F11"), false, pass},
        {"a row only the page can judge", press("Escape"), false, pass},
        {"Q outside full screen", press("q"), false, pass},
        {"Q in full screen", press("q"), true, {true, typed("q", "KeyQ")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(window_key_action(c.key, KeyFocus::chart, c.fullscreen, rows), c.expected);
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
