/*
 * Stands in for the windowing backend in tests. Most operations append a text line to a log under
 * a mutex, and a failure armed with fail_next for an operation's name is returned by that
 * operation's next call, which then leaves the fake's state unchanged. Successful calls update
 * plain maps and lists of windows, web views, tooltips, notices and sent events, which tests read
 * directly. run_impl runs the optional on_setup hook, drains the runtime's mailbox once, and
 * returns the exit code recorded by request_exit or end_loop, or 0.
 */
#include "platform/fake/fake_app.h"

#include <sstream>

namespace orvelle::platform::fake {

namespace {

// Uses the stream's default formatting of six significant digits: 1.0 gives "1" and 1.25 gives
// "1.25".
std::string fmt(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// join({"close_window", "main"}) gives "close_window main"; an empty first part adds no leading
// space.
std::string join(std::initializer_list<std::string> parts) {
    std::string line;
    for (const auto& part : parts) {
        if (!line.empty()) line += ' ';
        line += part;
    }
    return line;
}

}  // namespace

FakeApp::FakeApp(std::shared_ptr<Runtime> runtime) : App(std::move(runtime)) {
    // Calls set_ui_thread from the constructing thread, before any test can use the fake.
    set_ui_thread();
}

std::vector<std::string> FakeApp::log() const {
    // Returns a copy taken under the lock, so a caller can read it while other threads keep
    // recording.
    std::lock_guard lock(m_mutex);
    return m_log;
}

void FakeApp::clear_log() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

void FakeApp::fail_next(const std::string& operation, const std::string& message) {
    std::lock_guard lock(m_mutex);
    // Arms one failure per operation name; a second call before the failure is used replaces the
    // message instead of queueing another.
    m_failures[operation] = message;
}

// The line is logged whether or not the call then fails. An armed failure is used once and erased.
// With fail_next("close_window", "gone"), the next close_window logs its line and returns "gone"
// while the window stays, and the call after that succeeds.
Result<void> FakeApp::record(const std::string& operation, const std::string& line) {
    std::lock_guard lock(m_mutex);
    m_log.push_back(line);
    auto it = m_failures.find(operation);
    if (it == m_failures.end()) return {};
    auto message = it->second;
    m_failures.erase(it);
    return fail(message);
}

bool FakeApp::drain_for(std::chrono::milliseconds timeout) {
    // Blocks for up to `timeout` waiting for mailbox work; if none comes, it returns false without
    // draining.
    if (!runtime().mailbox().wait_for_work(timeout)) return false;
    drain();
    return true;
}

Result<int> FakeApp::run_impl() {
    if (on_setup) {
        auto ready = on_setup(*this);
        // A failed on_setup ends the run with its error before the mailbox is drained.
        if (!ready) return fail(ready.error());
    }
    drain();
    // Drains once, then returns the code set by request_exit or end_loop during setup or the
    // drain, or 0 when neither ran.
    return exit_code.value_or(0);
}

void FakeApp::request_exit_impl(int code) {
    (void)record("request_exit", join({"request_exit", std::to_string(code)}));
    // The code is kept even when an armed request_exit failure made record fail, because that
    // outcome is discarded.
    exit_code = code;
}

void FakeApp::exit_timer_impl(std::chrono::milliseconds after, std::function<void()> fire) {
    // Timers are only stored with their delay; nothing here fires them or waits on them.
    exit_timers.emplace_back(after, std::move(fire));
}

void FakeApp::end_loop_impl(int code, ExitClock::time_point /*latest*/) {
    (void)record("end_loop", join({"end_loop", std::to_string(code)}));
    exit_code = code;
}

Result<void> FakeApp::create_window_impl(const WindowSpec& spec) {
    auto outcome = record("create_window", join({"create_window", spec.label}));
    // operator[] lets a new window replace an existing one with the same label.
    if (outcome) windows[spec.label] = FakeWindow{spec, spec.background};
    return outcome;
}

bool FakeApp::has_window_impl(std::string_view label) const {
    return windows.find(label) != windows.end();
}

Result<void> FakeApp::set_window_background_impl(std::string_view window, Rgba c) {
    auto outcome =
        record("set_window_background", join({"set_window_background", std::string(window), std::to_string(c.r),
                                              std::to_string(c.g), std::to_string(c.b), std::to_string(c.a)}));
    // The window must exist: the iterator from find is used without a check, as in the other
    // per-window operations.
    if (outcome) windows.find(window)->second.background = c;
    return outcome;
}

Result<void> FakeApp::set_window_fullscreen_impl(std::string_view window, bool enabled) {
    auto outcome = record("set_window_fullscreen",
                          join({"set_window_fullscreen", std::string(window), enabled ? "true" : "false"}));
    if (outcome) windows.find(window)->second.fullscreen = enabled;
    return outcome;
}

Result<bool> FakeApp::is_window_fullscreen_impl(std::string_view window) const {
    return windows.find(window)->second.fullscreen;
}

Result<void> FakeApp::set_window_always_on_top_impl(std::string_view window, bool enabled) {
    auto outcome = record("set_window_always_on_top",
                          join({"set_window_always_on_top", std::string(window), enabled ? "true" : "false"}));
    if (outcome) windows.find(window)->second.always_on_top = enabled;
    return outcome;
}

Result<void> FakeApp::minimize_window_impl(std::string_view window) {
    auto outcome = record("minimize_window", join({"minimize_window", std::string(window)}));
    if (outcome) windows.find(window)->second.minimized = true;
    return outcome;
}

Result<void> FakeApp::toggle_maximize_window_impl(std::string_view window) {
    auto outcome = record("toggle_maximize_window", join({"toggle_maximize_window", std::string(window)}));
    // Each successful call flips the flag, so two calls restore the original state.
    if (outcome) windows.find(window)->second.maximized = !windows.find(window)->second.maximized;
    return outcome;
}

Result<void> FakeApp::close_window_impl(std::string_view window) {
    auto outcome = record("close_window", join({"close_window", std::string(window)}));
    if (outcome) {
        // The window's web views, matched by window name, are removed first, so no entry is left
        // naming a window that has gone.
        std::erase_if(webviews, [&](const auto& entry) { return entry.second.window == window; });
        windows.erase(windows.find(window));
    }
    return outcome;
}

// Every message of a recorded page is handled as it is sent.
void FakeApp::when_messages_handled_impl(std::string_view /*label*/, std::chrono::milliseconds /*limit*/,
                                         std::function<void(bool)> done) {
    // done runs at once with true, before this returns.
    done(true);
}

void FakeApp::show_notice_impl(std::string_view window, std::string_view text) {
    (void)record("show_notice", join({"show_notice", std::string(window)}));
    // The log line carries only the window; the text is kept in notices.
    notices.emplace_back(std::string(window), std::string(text));
}

Result<void> FakeApp::start_window_drag_impl(std::string_view window) {
    return record("start_window_drag", join({"start_window_drag", std::string(window)}));
}

Result<double> FakeApp::window_scale_factor_impl(std::string_view window) const {
    {
        std::lock_guard lock(m_mutex);
        auto it = m_failures.find("window_scale_factor");
        if (it != m_failures.end()) return fail(it->second);
    }
    return windows.find(window)->second.scale_factor;
}

Result<void> FakeApp::add_webview_impl(std::string_view window, const WebViewSpec& spec, Rect rect) {
    auto outcome = record("add_webview", join({"add_webview", std::string(window), spec.label, std::to_string(rect.x),
                                               std::to_string(rect.y), std::to_string(rect.width),
                                               std::to_string(rect.height), spec.url}));
    // A web view added under an existing label replaces the old entry.
    if (outcome)
        webviews[spec.label] =
            FakeWebView{std::string(window), spec, rect, spec.shown, 1.0, spec.url, {}, false, false, {}};
    return outcome;
}

bool FakeApp::has_webview_impl(std::string_view label) const {
    return webviews.find(label) != webviews.end();
}

std::vector<std::string> FakeApp::webview_labels_impl() const {
    std::vector<std::string> labels;
    for (const auto& [label, view] : webviews) labels.push_back(label);
    return labels;
}

Result<void> FakeApp::set_webview_position_impl(std::string_view label, int x, int y) {
    auto outcome = record("set_webview_position",
                          join({"set_webview_position", std::string(label), std::to_string(x), std::to_string(y)}));
    if (outcome) {
        auto& view = webviews.find(label)->second;
        view.rect.x = x;
        view.rect.y = y;
    }
    return outcome;
}

Result<void> FakeApp::set_webview_size_impl(std::string_view label, int width, int height) {
    auto outcome =
        record("set_webview_size",
               join({"set_webview_size", std::string(label), std::to_string(width), std::to_string(height)}));
    if (outcome) {
        auto& view = webviews.find(label)->second;
        view.rect.width = width;
        view.rect.height = height;
    }
    return outcome;
}

Result<void> FakeApp::set_webview_visible_impl(std::string_view label, bool visible) {
    auto outcome =
        record("set_webview_visible", join({"set_webview_visible", std::string(label), visible ? "true" : "false"}));
    if (outcome) webviews.find(label)->second.visible = visible;
    return outcome;
}

Result<void> FakeApp::set_webview_zoom_impl(std::string_view label, double factor) {
    auto outcome = record("set_webview_zoom", join({"set_webview_zoom", std::string(label), fmt(factor)}));
    if (outcome) webviews.find(label)->second.zoom = factor;
    return outcome;
}

Result<void> FakeApp::set_webview_background_impl(std::string_view label, Rgba c) {
    auto outcome =
        record("set_webview_background", join({"set_webview_background", std::string(label), std::to_string(c.r),
                                               std::to_string(c.g), std::to_string(c.b)}));
    if (outcome) webviews.find(label)->second.spec.background = c;
    return outcome;
}

Result<void> FakeApp::navigate_webview_impl(std::string_view label, std::string_view url) {
    auto outcome = record("navigate_webview", join({"navigate_webview", std::string(label), std::string(url)}));
    if (outcome) webviews.find(label)->second.url = std::string(url);
    return outcome;
}

Result<void> FakeApp::eval_script_impl(std::string_view label, std::string_view script) {
    auto outcome = record("eval_script", join({"eval_script", std::string(label), std::string(script)}));
    if (outcome) webviews.find(label)->second.scripts.emplace_back(script);
    return outcome;
}

Result<bool> FakeApp::shows_failed_load_impl(std::string_view label) const {
    return webviews.find(label)->second.failed_load;
}

Result<void> FakeApp::step_history_impl(std::string_view label, HistoryStep step) {
    // The name is picked by the step's integer value, so HistoryStep must keep the order back,
    // forward, reload.
    static constexpr const char* NAMES[] = {"back", "forward", "reload"};
    auto outcome = record("step_history", join({"step_history", std::string(label), NAMES[static_cast<int>(step)]}));
    if (outcome) webviews.find(label)->second.steps.push_back(step);
    return outcome;
}

Result<void> FakeApp::focus_webview_impl(std::string_view label) {
    auto outcome = record("focus_webview", join({"focus_webview", std::string(label)}));
    if (outcome) webviews.find(label)->second.focused = true;
    return outcome;
}

void FakeApp::clear_browsing_data_impl(std::string_view label, std::function<void(Result<void>)> done) {
    // done runs before this returns, with record's outcome, so an armed clear_browsing_data
    // failure reaches the callback.
    done(record("clear_browsing_data", join({"clear_browsing_data", std::string(label)})));
}

Result<void> FakeApp::close_webview_impl(std::string_view label) {
    auto outcome = record("close_webview", join({"close_webview", std::string(label)}));
    if (outcome) webviews.erase(webviews.find(label));
    return outcome;
}

Result<void> FakeApp::send_event_impl(std::string_view label, std::string_view event, const nlohmann::json& payload,
                                      std::uint32_t listener_id) {
    auto outcome =
        record("send_event", join({"send_event", std::string(label), std::string(event), std::to_string(listener_id)}));
    // The log keeps the label, the event and the listener id; the payload goes only to
    // sent_events.
    if (outcome) sent_events.emplace_back(std::string(label), payload);
    return outcome;
}

Result<void> FakeApp::show_tooltip_impl(std::string_view webview, std::string_view text, int x, int y,
                                        const TooltipStyle& style) {
    auto outcome = record("show_tooltip", join({"show_tooltip", std::string(webview), std::to_string(x),
                                                std::to_string(y), std::to_string(style.background.r)}));
    if (outcome) {
        // Tooltips are kept per window of the web view, so a second tooltip in that window
        // replaces the first, and hide_tooltip clears it by window name.
        const auto& window = webviews.find(webview)->second.window;
        tooltips[window] = std::string(text);
    }
    return outcome;
}

void FakeApp::hide_tooltip_impl(std::string_view window) {
    (void)record("hide_tooltip", join({"hide_tooltip", std::string(window)}));
    tooltips.erase(std::string(window));
}

Result<void> FakeApp::set_title_tooltip_style_impl(const TooltipStyle& style) {
    // Only the red channel of each style colour goes into the log.
    return record("set_title_tooltip_style", join({"set_title_tooltip_style", std::to_string(style.background.r),
                                                   std::to_string(style.text.r), std::to_string(style.border.r)}));
}

}  // namespace orvelle::platform::fake
