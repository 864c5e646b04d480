#pragma once
// Plain records exchanged between the program and its web-view platform.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvelle::platform {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The program's one dark background: the main window, the shell page's view
// before it paints, dark chart views and the sidebar's dark tooltip all share
// it, so nothing flashes a different shade.
inline constexpr Rgba DARK_BACKGROUND{22, 25, 32, 255};

// Logical pixels of a window's client area.
struct Rect {
    int x = 0, y = 0, width = 1, height = 1;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct WindowSpec {
    std::string label;
    std::string title;
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;
    bool decorations = true;
    Rgba background;
};

enum class NewWindowDecision { deny };

// A step through a web view's history, or a load of its page again.
enum class HistoryStep { back, forward, reload };

// Which stored browsing data a web view uses. The shell page keeps its
// preferences and tabs in local storage, so clearing the chart views' data
// must never reach it: the two kinds live in separate data stores.
enum class DataStore { shell, charts };

struct WebViewSpec {
    std::string label;
    std::string url;
    Rgba background;
    DataStore store = DataStore::shell;
    // The web view follows the window's size in proportion.
    bool auto_resize = false;
    // Injected into the main frame only, at document start.
    std::string init_script;
    // A style sheet for the main frame's documents at addresses that match
    // one of `style_sheet_pages` ("https://host/*"; any port), applied by
    // the engine as if it were the page's own last sheet. No script of the
    // page can see, change or remove it.
    std::string style_sheet;
    std::vector<std::string> style_sheet_pages;
    // Asked when the page requests a new window; absent means deny.
    std::function<NewWindowDecision(const std::string& url)> on_new_window;
    // Made hidden, the view loads its page at its place and size but draws
    // nothing until it is shown.
    bool shown = true;
};

struct WindowEvent {
    enum class Kind { resized, scale_factor_changed };
    Kind kind = Kind::resized;
    std::uint32_t width = 0, height = 0;  // physical pixels
    std::optional<double> scale_factor;   // only for scale_factor_changed
};

// A key pressed in a window, as the window receives it before the web view
// with the keyboard focus does.
struct PressedKey {
    std::string window;
    // The label of the web view that has the keyboard focus; empty when none has.
    std::string focused_webview;
    // The key's X keysym name ("t", "T", "Tab", "ISO_Left_Tab", "KP_1", "F11").
    std::string key;
    bool ctrl = false, shift = false, alt = false, meta = false;
};

// The colours of a tooltip the platform draws.
struct TooltipStyle {
    Rgba background, text, border;
};

// 8-bit RGBA pixels, rows top to bottom.
struct RgbaImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

struct AssetResponse {
    std::vector<std::uint8_t> body;
    std::string content_type;
};

}  // namespace orvelle::platform
