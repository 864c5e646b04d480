#pragma once
// A recording stand-in for the web-view platform, for unit tests: it keeps
// windows and web views as plain records, writes every operation into a log
// and can be told to fail the next call of an operation.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app.h"

namespace orvelle::platform::fake {

struct FakeWebView {
    std::string window;
    WebViewSpec spec;
    Rect rect;
    bool visible = true;
    double zoom = 1.0;
    std::string url;
    std::vector<std::string> scripts;
    bool focused = false;
    bool failed_load = false;  // shows the program's page for a failed load
    std::vector<HistoryStep> steps;
};

struct FakeWindow {
    WindowSpec spec;
    Rgba background;
    bool fullscreen = false;
    bool always_on_top = false;
    bool minimized = false;
    bool maximized = false;
    double scale_factor = 1.0;
};

class FakeApp final : public App {
public:
    explicit FakeApp(std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>());
    // Ends the pretend loop first, so no worker outlives the records.
    ~FakeApp() override { end_loop(); }

    // Every operation, in order, as "name arg arg ...".
    std::vector<std::string> log() const;
    void clear_log();
    // The next call of the named operation (e.g. "set_webview_size") fails
    // with this text.
    void fail_next(const std::string& operation, const std::string& message);

    std::map<std::string, FakeWindow, std::less<>> windows;
    std::map<std::string, FakeWebView, std::less<>> webviews;
    std::vector<std::pair<std::string, nlohmann::json>> sent_events;  // label, payload
    std::map<std::string, std::string> tooltips;                      // window, text shown
    std::vector<std::pair<std::string, std::string>> notices;         // window, text
    std::optional<int> exit_code;
    // The exit's timers, in the order they were set, for a test to fire.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> exit_timers;

    // Runs what other threads posted to the UI thread, until the queue is empty.
    void drain() { runtime().mailbox().drain(); }
    // Waits until something is posted or the timeout passes, then drains.
    bool drain_for(std::chrono::milliseconds timeout);
    // Waits until something is posted or the timeout passes, without running it.
    bool wait_for_posted(std::chrono::milliseconds timeout) { return runtime().mailbox().wait_for_work(timeout); }
    // Ends the pretend loop as the real one ends: the runtime stops, so UI
    // work is refused and every worker has finished when this returns.
    void end_loop() { runtime().stop(); }
    // Makes the calling thread the UI thread.
    void become_ui_thread() { set_ui_thread(); }
    void fire_window_event(const std::string& window, const WindowEvent& event) { deliver_window_event(window, event); }
    // A key pressed in a window; true when the program kept it from the page.
    bool press_key(const PressedKey& key) { return deliver_key_press(key); }

protected:
    Result<int> run_impl() override;
    void request_exit_impl(int code) override;
    void exit_timer_impl(std::chrono::milliseconds after, std::function<void()> fire) override;
    void end_loop_impl(int code, ExitClock::time_point latest) override;

    Result<void> create_window_impl(const WindowSpec& spec) override;
    bool has_window_impl(std::string_view label) const override;
    Result<void> set_window_background_impl(std::string_view window, Rgba color) override;
    Result<void> set_window_fullscreen_impl(std::string_view window, bool enabled) override;
    Result<bool> is_window_fullscreen_impl(std::string_view window) const override;
    Result<void> set_window_always_on_top_impl(std::string_view window, bool enabled) override;
    Result<void> minimize_window_impl(std::string_view window) override;
    Result<void> toggle_maximize_window_impl(std::string_view window) override;
    Result<void> close_window_impl(std::string_view window) override;
    void when_messages_handled_impl(std::string_view label, std::chrono::milliseconds limit,
                                    std::function<void(bool)> done) override;
    void show_notice_impl(std::string_view window, std::string_view text) override;
    Result<void> start_window_drag_impl(std::string_view window) override;
    Result<double> window_scale_factor_impl(std::string_view window) const override;

    Result<void> add_webview_impl(std::string_view window, const WebViewSpec& spec, Rect rect) override;
    bool has_webview_impl(std::string_view label) const override;
    std::vector<std::string> webview_labels_impl() const override;
    Result<void> set_webview_position_impl(std::string_view label, int x, int y) override;
    Result<void> set_webview_size_impl(std::string_view label, int width, int height) override;
    Result<void> set_webview_visible_impl(std::string_view label, bool visible) override;
    Result<void> set_webview_zoom_impl(std::string_view label, double factor) override;
    Result<void> set_webview_background_impl(std::string_view label, Rgba color) override;
    Result<void> navigate_webview_impl(std::string_view label, std::string_view url) override;
    Result<void> eval_script_impl(std::string_view label, std::string_view script) override;
    Result<void> focus_webview_impl(std::string_view label) override;
    Result<bool> shows_failed_load_impl(std::string_view label) const override;
    Result<void> step_history_impl(std::string_view label, HistoryStep step) override;
    void clear_browsing_data_impl(std::string_view label, std::function<void(Result<void>)> done) override;
    Result<void> close_webview_impl(std::string_view label) override;
    Result<void> show_tooltip_impl(std::string_view webview, std::string_view text, int x, int y,
                                   const TooltipStyle& style) override;
    void hide_tooltip_impl(std::string_view window) override;
    Result<void> set_title_tooltip_style_impl(const TooltipStyle& style) override;
    Result<void> send_event_impl(std::string_view label, std::string_view event, const nlohmann::json& payload,
                                 std::uint32_t listener_id) override;

private:
    // Records the call; answers the injected failure if there is one.
    Result<void> record(const std::string& operation, const std::string& line);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_log;
    std::map<std::string, std::string> m_failures;
};

}  // namespace orvelle::platform::fake
