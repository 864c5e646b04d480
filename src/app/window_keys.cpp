#include "app/window_keys.h"

#include <algorithm>
#include <cctype>

#include "app/window_shortcuts.h"

namespace orvelle::app {

namespace {

constexpr std::string_view MAIN_WINDOW = "main";
constexpr std::string_view SHELL_VIEW = "shell";
constexpr std::string_view CHART_PREFIX = "chart-";

bool is_ascii_letter(std::string_view name) {
    return name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0])) != 0;
}

bool is_ascii_digit(std::string_view name) {
    return name.size() == 1 && name[0] >= '0' && name[0] <= '9';
}

bool is_function_key(std::string_view name) {
    static constexpr std::string_view KEYS[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                "F7", "F8", "F9", "F10", "F11", "F12"};
    return std::ranges::find(KEYS, name) != std::end(KEYS);
}

// The key value and code a page would see for a keysym, for the keys the
// shortcut table may name; nothing for any other key. Shift+Tab arrives as
// ISO_Left_Tab, which is still the Tab key.
std::optional<TypedKey> typed_key(const platform::PressedKey& press) {
    const std::string_view name = press.key;
    TypedKey typed{{}, {}, press.ctrl, press.shift, press.alt, press.meta};
    if (name == "Escape" || is_function_key(name)) {
        typed.key = typed.code = std::string(name);
    } else if (name == "Tab" || name == "ISO_Left_Tab" || name == "KP_Tab") {
        typed.key = typed.code = "Tab";
    } else if (is_ascii_letter(name)) {
        typed.key = std::string(name);
        typed.code = std::string("Key") + static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    } else if (is_ascii_digit(name)) {
        typed.key = std::string(name);
        typed.code = "Digit" + typed.key;
    } else if (name.size() == 4 && name.starts_with("KP_") && is_ascii_digit(name.substr(3))) {
        typed.key = std::string(name.substr(3));
        typed.code = "Numpad" + typed.key;
    } else {
        return std::nullopt;
    }
    return typed;
}

bool same_key(std::string_view typed, std::string_view row_key) {
    return std::ranges::equal(typed, row_key, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// Whether a row names this chord, as the shell page reads the row.
bool chord_matches(const WindowShortcut& row, const TypedKey& typed) {
    if (!same_key(typed.key, row.key)) return false;
    if (row.mods == WindowShortcut::Mods::ctrl && (!(typed.ctrl || typed.meta) || typed.alt)) return false;
    switch (row.shift) {
        case WindowShortcut::Shift::held:
            return typed.shift;
        case WindowShortcut::Shift::not_held:
            return !typed.shift;
        case WindowShortcut::Shift::either:
            break;
    }
    return true;
}

// Whether the program can tell that the row's condition holds. A row for
// the open settings dialog is the page's alone: the dialog hides every
// chart view, so such a key is never typed in one.
bool condition_holds(const WindowShortcut& row, bool fullscreen) {
    switch (row.when) {
        case WindowShortcut::When::always:
            return true;
        case WindowShortcut::When::fullscreen:
            return fullscreen;
        case WindowShortcut::When::settings_open:
            break;
    }
    return false;
}

}  // namespace

KeyFocus key_focus(std::string_view webview_label) {
    if (webview_label == SHELL_VIEW) return KeyFocus::shell;
    if (webview_label.starts_with(CHART_PREFIX)) return KeyFocus::chart;
    return KeyFocus::elsewhere;
}

WindowKeyAction window_key_action(const platform::PressedKey& press, KeyFocus focus, bool fullscreen) {
    return window_key_action(press, focus, fullscreen, WINDOW_SHORTCUTS);
}

WindowKeyAction window_key_action(const platform::PressedKey& press, KeyFocus focus, bool fullscreen,
                                  std::span<const WindowShortcut> rows) {
    // The shell page's own handler sees what is typed there.
    if (focus == KeyFocus::shell) return {};
    auto typed = typed_key(press);
    if (!typed) return {};
    for (const WindowShortcut& row : rows) {
        if (condition_holds(row, fullscreen) && chord_matches(row, *typed)) {
            return {row.leaves_fullscreen, std::move(typed)};
        }
    }
    return {};
}

std::string typed_key_script(const TypedKey& key) {
    const nlohmann::json init{{"key", key.key},        {"code", key.code},   {"ctrlKey", key.ctrl},
                              {"shiftKey", key.shift}, {"altKey", key.alt},  {"metaKey", key.meta},
                              {"bubbles", true},       {"cancelable", true}, {"composed", true}};
    return "(() => { const target = document.body ?? document.documentElement;"
           " target?.dispatchEvent(new KeyboardEvent(\"keydown\", " +
           init.dump() + ")); })();";
}

bool handle_window_key(platform::App& app, const platform::PressedKey& press) {
    if (press.window != MAIN_WINDOW) return false;
    const auto fullscreen = app.is_window_fullscreen(MAIN_WINDOW);
    const auto action = window_key_action(press, key_focus(press.focused_webview), fullscreen && *fullscreen);
    // Leaving needs no page. The shell page then gets the same key and
    // follows with its own full-screen state, as if it had been typed there.
    if (action.leave_fullscreen) (void)app.set_window_fullscreen(MAIN_WINDOW, false);
    if (action.to_shell && app.has_webview(SHELL_VIEW))
        (void)app.eval_script(SHELL_VIEW, typed_key_script(*action.to_shell));
    return action.leave_fullscreen || action.to_shell.has_value();
}

}  // namespace orvelle::app
