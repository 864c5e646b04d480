#include "app/window_keys.h"

#include <cctype>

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

// The key value and code a page would see for a keysym, for the keys the
// shell page's shortcuts are made of; nothing for any other key. Shift+Tab
// arrives as ISO_Left_Tab, which is still the Tab key.
std::optional<TypedKey> typed_key(const platform::PressedKey& press) {
    const std::string_view name = press.key;
    TypedKey typed{{}, {}, press.ctrl, press.shift, press.alt, press.meta};
    if (name == "Escape" || name == "F11") {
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

// The chords of the shell page's shortcut table that need Ctrl (or Meta):
// new tab, reopen, close (not with Shift), next and previous tab, tab 1 to 9.
bool is_tab_chord(const TypedKey& typed) {
    if (!(typed.ctrl || typed.meta) || typed.alt) return false;
    const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(typed.key[0])));
    if (typed.key == "Tab") return true;
    if (typed.key.size() != 1) return false;
    if (first == 't') return true;
    if (first == 'w') return !typed.shift;
    return first >= '1' && first <= '9';
}

}  // namespace

KeyFocus key_focus(std::string_view webview_label) {
    if (webview_label == SHELL_VIEW) return KeyFocus::shell;
    if (webview_label.starts_with(CHART_PREFIX)) return KeyFocus::chart;
    return KeyFocus::elsewhere;
}

WindowKeyAction window_key_action(const platform::PressedKey& press, KeyFocus focus, bool fullscreen) {
    // The shell page's own handler sees what is typed there.
    if (focus == KeyFocus::shell) return {};
    auto typed = typed_key(press);
    if (!typed) return {};
    const bool leaves = typed->key == "Escape" || typed->key == "F11";
    if (leaves && fullscreen) return {true, std::move(typed)};
    if (typed->key == "F11" || is_tab_chord(*typed)) return {false, std::move(typed)};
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
