#pragma once
// The main window's own keys. The shell page's shortcuts belong to the
// window, not to whichever web view has the keyboard focus: typed in a chart
// view they are kept from its page and handed to the shell page. And while
// the window is in full screen, Escape and F11 leave it whatever a chart
// page does with keys.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/app.h"

namespace orvelle::app {

// Where the keyboard focus is when a key is pressed.
enum class KeyFocus { shell, chart, elsewhere };

KeyFocus key_focus(std::string_view webview_label);

// A key as the page's keydown event carries it.
struct TypedKey {
    std::string key;
    std::string code;
    bool ctrl = false, shift = false, alt = false, meta = false;
    friend bool operator==(const TypedKey&, const TypedKey&) = default;
};

// One row of the window's shortcut table, as the native side reads it. The
// rows are generated at build time from the shell page's own table
// (frontend/src/shortcut_table.js), so both sides know the same chords.
struct WindowShortcut {
    // any: whatever modifiers are held; ctrl: Ctrl or Meta held, Alt not.
    enum class Mods { any, ctrl };
    enum class Shift { either, held, not_held };
    // The state the row needs. Only the shell page knows whether its
    // dialog is open.
    enum class When { always, fullscreen, settings_open };
    std::string_view key;  // the key's value in lower case
    Mods mods;
    Shift shift;
    When when;
    bool leaves_fullscreen;
};

struct WindowKeyAction {
    // The program itself takes the window out of full screen.
    bool leave_fullscreen = false;
    // The shell page gets this key as if it had been typed there.
    std::optional<TypedKey> to_shell;
    friend bool operator==(const WindowKeyAction&, const WindowKeyAction&) = default;
};

// What the program does with a key pressed in the main window; nothing for
// a key that goes on to the web view with the focus. The rows are the
// window's shortcut table unless a test gives others.
WindowKeyAction window_key_action(const platform::PressedKey& press, KeyFocus focus, bool fullscreen);
WindowKeyAction window_key_action(const platform::PressedKey& press, KeyFocus focus, bool fullscreen,
                                  std::span<const WindowShortcut> rows);

// The script that types a key into the shell page.
std::string typed_key_script(const TypedKey& key);

// Acts on a key pressed in a window: true when the program took it.
bool handle_window_key(platform::App& app, const platform::PressedKey& press);

}  // namespace orvelle::app
