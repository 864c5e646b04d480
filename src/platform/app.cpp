#include "platform/app.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvelle::platform {

namespace {

constexpr double MAX_POSITION = 16384.0;
constexpr double MAX_SIZE = 16384.0;

std::string not_found_text(std::string_view kind, std::string_view label) {
    return std::string(kind) + " not found: " + std::string(label);
}

}  // namespace

std::string format_number(double value) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end);
}

std::optional<std::string> label_problem(std::string_view label) {
    if (label.empty()) return "a label must not be empty";
    for (const char c : label) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '/' || c == ':' || c == '_';
        if (!allowed) return "a label may contain only ASCII letters, digits and `-`, `/`, `:`, `_`";
    }
    return std::nullopt;
}

int clamp_position(double logical) {
    if (std::isnan(logical)) return 0;
    return static_cast<int>(std::lround(std::clamp(logical, -MAX_POSITION, MAX_POSITION)));
}

int clamp_size(double logical) {
    if (std::isnan(logical)) return 1;
    return static_cast<int>(std::lround(std::clamp(logical, 1.0, MAX_SIZE)));
}

void App::missing_state(std::string_view type_name) {
    std::fprintf(stderr, "state() called before manage() for %.*s\n", static_cast<int>(type_name.size()),
                 type_name.data());
    std::abort();
}

Result<int> App::run() {
    set_ui_thread();
    auto code = run_impl();
    // Everything in flight ends here, while every platform object still
    // exists; only then may the caller destroy them.
    m_runtime->stop();
    return code;
}

void App::request_exit(int code) {
    request_exit_impl(code);
}

void App::deliver_window_event(const std::string& window, const WindowEvent& event) {
    if (on_window_event) on_window_event(*this, window, event);
}

Result<void> App::create_window(const WindowSpec& spec) {
    if (auto problem = label_problem(spec.label)) return fail("invalid window label: " + *problem);
    if (has_window_impl(spec.label)) return fail("a window with the label `" + spec.label + "` already exists");
    return create_window_impl(spec);
}

#define ORVELLE_NEED_WINDOW(label) \
    if (!has_window_impl(label)) return fail(not_found_text("window", label))
#define ORVELLE_NEED_WEBVIEW(label) \
    if (!has_webview_impl(label)) return fail(not_found_text("webview", label))

Result<void> App::set_window_background(std::string_view window, Rgba color) {
    ORVELLE_NEED_WINDOW(window);
    return set_window_background_impl(window, color);
}

Result<void> App::set_window_fullscreen(std::string_view window, bool enabled) {
    ORVELLE_NEED_WINDOW(window);
    return set_window_fullscreen_impl(window, enabled);
}

Result<bool> App::is_window_fullscreen(std::string_view window) const {
    ORVELLE_NEED_WINDOW(window);
    return is_window_fullscreen_impl(window);
}

Result<void> App::set_window_always_on_top(std::string_view window, bool enabled) {
    ORVELLE_NEED_WINDOW(window);
    return set_window_always_on_top_impl(window, enabled);
}

Result<void> App::minimize_window(std::string_view window) {
    ORVELLE_NEED_WINDOW(window);
    return minimize_window_impl(window);
}

Result<void> App::toggle_maximize_window(std::string_view window) {
    ORVELLE_NEED_WINDOW(window);
    return toggle_maximize_window_impl(window);
}

Result<void> App::close_window(std::string_view window) {
    ORVELLE_NEED_WINDOW(window);
    return close_window_impl(window);
}

void App::when_messages_handled(std::string_view label, std::chrono::milliseconds limit,
                                std::function<void(bool)> done) {
    if (!has_webview_impl(label)) {
        done(true);
        return;
    }
    when_messages_handled_impl(label, limit, std::move(done));
}

void App::show_notice(std::string_view window, std::string_view text) {
    if (has_window_impl(window)) show_notice_impl(window, text);
}

Result<void> App::start_window_drag(std::string_view window) {
    ORVELLE_NEED_WINDOW(window);
    return start_window_drag_impl(window);
}

Result<double> App::window_scale_factor(std::string_view window) const {
    ORVELLE_NEED_WINDOW(window);
    return window_scale_factor_impl(window);
}

Result<void> App::add_webview(std::string_view window, const WebViewSpec& spec, double x, double y, double width,
                              double height) {
    ORVELLE_NEED_WINDOW(window);
    if (auto problem = label_problem(spec.label)) return fail("invalid webview label: " + *problem);
    if (has_webview_impl(spec.label)) return fail("a webview with label `" + spec.label + "` already exists");
    Rect rect{clamp_position(x), clamp_position(y), clamp_size(width), clamp_size(height)};
    return add_webview_impl(window, spec, rect);
}

Result<void> App::set_webview_position(std::string_view label, double x, double y) {
    ORVELLE_NEED_WEBVIEW(label);
    return set_webview_position_impl(label, clamp_position(x), clamp_position(y));
}

Result<void> App::set_webview_size(std::string_view label, double width, double height) {
    ORVELLE_NEED_WEBVIEW(label);
    return set_webview_size_impl(label, clamp_size(width), clamp_size(height));
}

Result<void> App::set_webview_visible(std::string_view label, bool visible) {
    ORVELLE_NEED_WEBVIEW(label);
    return set_webview_visible_impl(label, visible);
}

Result<void> App::set_webview_zoom(std::string_view label, double factor) {
    ORVELLE_NEED_WEBVIEW(label);
    // Outside this range the engine lays pages out in negative or overflowing
    // viewports while reporting nothing wrong.
    if (!(factor >= MIN_ZOOM && factor <= MAX_ZOOM)) {
        return fail("zoom factor " + format_number(factor) + " is outside the range the web engine supports (" +
                    format_number(MIN_ZOOM) + " to " + format_number(MAX_ZOOM) + ")");
    }
    return set_webview_zoom_impl(label, factor);
}

Result<void> App::set_webview_background(std::string_view label, Rgba color) {
    ORVELLE_NEED_WEBVIEW(label);
    return set_webview_background_impl(label, color);
}

Result<void> App::navigate_webview(std::string_view label, std::string_view url) {
    ORVELLE_NEED_WEBVIEW(label);
    return navigate_webview_impl(label, url);
}

Result<void> App::eval_script(std::string_view label, std::string_view script) {
    ORVELLE_NEED_WEBVIEW(label);
    return eval_script_impl(label, script);
}

Result<void> App::focus_webview(std::string_view label) {
    ORVELLE_NEED_WEBVIEW(label);
    return focus_webview_impl(label);
}

Result<bool> App::shows_failed_load(std::string_view label) const {
    ORVELLE_NEED_WEBVIEW(label);
    return shows_failed_load_impl(label);
}

Result<void> App::step_history(std::string_view label, HistoryStep step) {
    ORVELLE_NEED_WEBVIEW(label);
    return step_history_impl(label, step);
}

void App::clear_browsing_data(std::string_view label, std::function<void(Result<void>)> done) {
    if (!has_webview_impl(label)) {
        done(fail(not_found_text("webview", label)));
        return;
    }
    clear_browsing_data_impl(label, std::move(done));
}

Result<void> App::close_webview(std::string_view label) {
    ORVELLE_NEED_WEBVIEW(label);
    auto closed = close_webview_impl(label);
    if (closed) m_listeners.forget_webview(std::string(label));
    return closed;
}

Result<void> App::show_tooltip(std::string_view webview, std::string_view text, double x, double y,
                               const TooltipStyle& style) {
    ORVELLE_NEED_WEBVIEW(webview);
    // A tooltip names a thing in a few words; a page's novel is no tooltip.
    if (text.empty() || text.size() > MAX_TOOLTIP_BYTES) {
        return fail("a tooltip text must have 1 to " + std::to_string(MAX_TOOLTIP_BYTES) + " bytes");
    }
    return show_tooltip_impl(webview, text, clamp_position(x), clamp_position(y), style);
}

void App::hide_tooltip(std::string_view window) {
    if (has_window_impl(window)) hide_tooltip_impl(window);
}

Result<void> App::set_title_tooltip_style(const TooltipStyle& style) {
    return set_title_tooltip_style_impl(style);
}

#undef ORVELLE_NEED_WINDOW
#undef ORVELLE_NEED_WEBVIEW

void App::emit(std::string_view event, const nlohmann::json& payload) {
    if (!on_ui_thread()) {
        post_to_ui([this, event = std::string(event), payload] { emit(event, payload); });
        return;
    }
    for (const auto& [webview, id] : m_listeners.listeners(std::string(event))) {
        // A page that went away between listening and now simply misses it.
        (void)send_event_impl(webview, event, payload, id);
    }
}

}  // namespace orvelle::platform
