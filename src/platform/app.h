#pragma once
// The little the program needs of a web-view framework: one application with
// managed state, windows and child web views found by label, a command bridge
// from pages to native handlers, events to pages, an asset scheme and an exit
// with a code. Native code keeps no view handles; every call names a label.
//
// Public methods are non-virtual: they check their input and then call the
// protected *_impl virtuals, which the GTK backend and the recording fake
// implement. Everything here runs on the UI thread unless it says otherwise.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include "common/result.h"
#include "common/runtime.h"
#include "platform/bridge.h"
#include "platform/exit_rule.h"
#include "platform/types.h"

namespace orvelle::platform {

class App {
public:
    virtual ~App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- Managed state, looked up by type. Registered before run().
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(m_state_mutex);
        m_states[std::type_index(typeid(T))] = std::move(value);
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard lock(m_state_mutex);
        auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }
    // A missing state is a programming error: it ends the process.
    template <class T>
    std::shared_ptr<T> state(std::string_view type_name) const {
        if (auto found = try_state<T>()) return found;
        missing_state(type_name);
    }

    // ---- Settings, assigned before run().
    // Names the folders of the web engine's stored data and cache.
    std::string data_folder_name = "orvelle";
    // The scheme of the shell's assets ("scheme://localhost/...").
    std::string asset_scheme = "orvelle";
    // The icon of every window that has none of its own.
    std::optional<RgbaImage> default_icon;

    // ---- Callbacks, assigned before run().
    // Called once on the UI thread when the loop is ready; a failure is fatal.
    std::function<Result<void>(App&)> on_setup;
    // Called for every resize and scale-factor change of every window.
    std::function<void(App&, const std::string& window_label, const WindowEvent&)> on_window_event;
    // The program's invoke handler: answers whether it took the call.
    std::function<bool(Invocation&)> on_invoke;
    // Decides whether a page may make a call; returns the refusal text.
    std::function<std::optional<std::string>(const Caller&, const std::string& command)> call_gate;
    // Whether a page may call anything at all; absent means it may.
    std::function<bool(const Caller&)> may_call_any;
    // Called on the UI thread as a document is created for a page in a web
    // view, before the page's own scripts have run very far.
    std::function<void(App&, const std::string& webview_label)> on_page_committed;
    // Called on the UI thread for every key pressed in a window, before the
    // web view with the keyboard focus sees it; true keeps it from that view.
    std::function<bool(App&, const PressedKey&)> on_key_press;
    // Whether a page may put its window into full screen; absent means it
    // may. Leaving full screen is never refused.
    std::function<bool(const Caller&)> may_enter_fullscreen;
    // Called on the UI thread for every event a page emits, after the call
    // gate let the emit through.
    std::function<void(App&, const Caller&, const std::string& event, const nlohmann::json& payload)> on_page_event;
    // Serves the asset scheme for the shell web view; nothing means not found.
    std::function<std::optional<AssetResponse>(const std::string& path)> serve_asset;
    // The program's part of the exit (exit_rule.h), called on the UI thread
    // in the rule's order, each at most once per exit. Steps left unset are
    // done at once. Every way out enters the same exit: the last window
    // closed, request_exit, a signal to end (SIGTERM, SIGINT, SIGHUP) and a
    // lost display; only the last runs it all at once, as nothing can be
    // heard any more.
    struct ExitSteps {
        // The exit has begun (the runtime's work is asked to stop already).
        std::function<void()> stopping;
        // Calls done(true) once the pages' messages sent so far are handled,
        // done(false) when they are not within `limit`.
        std::function<void(std::chrono::milliseconds limit, std::function<void(bool)> done)> hear_page;
        // Calls done(true) once what was received is on the disk, done(false)
        // when writing it failed; `again` asks for a failed write once more.
        std::function<void(bool again, std::function<void(bool)> done)> write;
        // The same, waiting on the calling thread until `until` at most: for
        // a lost display, when the loop cannot run any more.
        std::function<bool(bool again, ExitClock::time_point until)> write_now;
        std::function<void()> release_lock;
    };
    ExitSteps exit_steps;

    // Runs the event loop on the calling thread, which becomes the UI thread,
    // and returns the exit code once the loop ends. Before it returns, the
    // runtime stops: nothing is left running that could touch this object.
    // Fails when the framework cannot start (no display, for example).
    Result<int> run();
    // Ends the program with this exit code, through the exit. Safe from any
    // thread.
    void request_exit(int code);
    // Begins the exit (UI thread); once begun, later calls change nothing.
    void begin_exit(ExitWay way, int code);
    // The display connection has gone: runs what remains of the exit at once
    // on the calling (UI) thread and hands back the code the process is to
    // end with, at once.
    int exit_for_lost_display();
    bool exiting() const { return m_exit.has_value(); }

    // ---- Windows.
    Result<void> create_window(const WindowSpec& spec);
    bool has_window(std::string_view label) const { return has_window_impl(label); }
    Result<void> set_window_background(std::string_view window, Rgba color);
    Result<void> set_window_fullscreen(std::string_view window, bool enabled);
    Result<bool> is_window_fullscreen(std::string_view window) const;
    Result<void> set_window_always_on_top(std::string_view window, bool enabled);
    Result<void> minimize_window(std::string_view window);
    Result<void> toggle_maximize_window(std::string_view window);
    Result<void> close_window(std::string_view window);
    Result<void> start_window_drag(std::string_view window);
    Result<double> window_scale_factor(std::string_view window) const;

    // ---- Child web views of a window.
    Result<void> add_webview(std::string_view window, const WebViewSpec& spec, double x, double y, double width,
                             double height);
    bool has_webview(std::string_view label) const { return has_webview_impl(label); }
    std::vector<std::string> webview_labels() const { return webview_labels_impl(); }
    Result<void> set_webview_position(std::string_view label, double x, double y);
    Result<void> set_webview_size(std::string_view label, double width, double height);
    Result<void> set_webview_visible(std::string_view label, bool visible);
    Result<void> set_webview_zoom(std::string_view label, double factor);
    // The colour the web view shows where its page draws nothing, which the
    // program's failed-load page takes for its own: one it shows already
    // takes the new colour too.
    Result<void> set_webview_background(std::string_view label, Rgba color);
    Result<void> navigate_webview(std::string_view label, std::string_view url);
    // Hands a script to the page without waiting for it or its result.
    Result<void> eval_script(std::string_view label, std::string_view script);
    // Calls done once on the UI thread: when every message that the view's
    // page sent before this call has been handled (true), at once when there
    // is no such view (true), or when the page has not answered within the
    // limit (false): a hung page never does.
    void when_messages_handled(std::string_view label, std::chrono::milliseconds limit, std::function<void(bool)> done);
    Result<void> focus_webview(std::string_view label);
    // Whether the web view shows the program's page for a failed load.
    Result<bool> shows_failed_load(std::string_view label) const;
    // Steps the web view's history or loads its page again, natively. On the
    // failed-load page a script would act on that page, not on the address
    // that failed.
    Result<void> step_history(std::string_view label, HistoryStep step);
    // Clears every kind of browsing data of the web view's data store and
    // calls done on the UI thread with the outcome.
    void clear_browsing_data(std::string_view label, std::function<void(Result<void>)> done);
    Result<void> close_webview(std::string_view label);

    // ---- A message for the user, in a small window of its own above the
    // window, which the user closes.
    void show_notice(std::string_view window, std::string_view text);

    // ---- Events to pages: every listener of the event gets the payload.
    void emit(std::string_view event, const nlohmann::json& payload);

    // ---- One tooltip per window, drawn by the toolkit above every web view.
    // Shows it with its left edge at (x, y) of the web view and its middle at
    // that height.
    Result<void> show_tooltip(std::string_view webview, std::string_view text, double x, double y,
                              const TooltipStyle& style);
    void hide_tooltip(std::string_view window);
    // The look of the tooltips that the web engine shows for the title of
    // what lies under the pointer, in every web view: they lie above the
    // chart views as the window's own does, so they take the same colours.
    Result<void> set_title_tooltip_style(const TooltipStyle& style);

    // ---- Threads.
    // The mailbox and workers this application runs on. The runtime outlives
    // the application and stops before it.
    Runtime& runtime() const { return *m_runtime; }
    bool on_ui_thread() const { return m_runtime->mailbox().on_ui_thread(); }
    // Runs fn on the UI thread. False once the runtime is stopping: fn is
    // then dropped without running.
    bool post_to_ui(std::function<void()> fn) { return m_runtime->mailbox().post(std::move(fn)); }
    // Runs fn on the UI thread and hands back its result. On the UI thread
    // itself fn runs at once. When the runtime stops first, the future is
    // broken (std::future_error), so a waiting worker never hangs.
    template <class F>
    auto run_on_ui(F fn) -> std::future<decltype(fn())> {
        using R = decltype(fn());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto future = task->get_future();
        if (on_ui_thread()) {
            (*task)();
        } else if (!post_to_ui([task] { (*task)(); })) {
            *task = std::packaged_task<R()>();  // breaks the promise now, not at the end
        }
        return future;
    }

    // ---- The command bridge, called by backends with a page's message.
    // Applies the call gate, answers framework commands itself and hands
    // the rest to on_invoke. Always answers exactly once.
    void handle_page_call(Invocation call);
    // A page's message as a backend receives it, with the address of the
    // document that sent it. It is refused unread when that caller may call
    // nothing, refused unparsed when its text is larger than the view's
    // limit, and otherwise parsed into a call and handled. read_text hands
    // over the text (nothing when the message is not text) and is called at
    // most once.
    void receive_page_message(Caller caller, const std::function<std::optional<std::string>()>& read_text,
                              MessageLimit limit, Responder responder);

protected:
    explicit App(std::shared_ptr<Runtime> runtime) : m_runtime(std::move(runtime)) {}
    void set_ui_thread() { m_runtime->mailbox().bind_ui_thread(); }
    void deliver_window_event(const std::string& window, const WindowEvent& event);
    bool deliver_key_press(const PressedKey& key) { return on_key_press && on_key_press(*this, key); }

    virtual Result<int> run_impl() = 0;
    virtual void request_exit_impl(int code) = 0;
    // The exit's mechanism: a call of `fire` on the UI thread after a while;
    // ending the loop with the code, the process ending by `latest` whatever
    // is left running then.
    virtual void exit_timer_impl(std::chrono::milliseconds after, std::function<void()> fire) = 0;
    virtual void end_loop_impl(int code, ExitClock::time_point latest) = 0;
    // The loop has ended and every worker has finished.
    virtual void ended_in_time_impl() {}

    virtual Result<void> create_window_impl(const WindowSpec& spec) = 0;
    virtual bool has_window_impl(std::string_view label) const = 0;
    virtual Result<void> set_window_background_impl(std::string_view window, Rgba color) = 0;
    virtual Result<void> set_window_fullscreen_impl(std::string_view window, bool enabled) = 0;
    virtual Result<bool> is_window_fullscreen_impl(std::string_view window) const = 0;
    virtual Result<void> set_window_always_on_top_impl(std::string_view window, bool enabled) = 0;
    virtual Result<void> minimize_window_impl(std::string_view window) = 0;
    virtual Result<void> toggle_maximize_window_impl(std::string_view window) = 0;
    virtual Result<void> close_window_impl(std::string_view window) = 0;
    virtual void when_messages_handled_impl(std::string_view label, std::chrono::milliseconds limit,
                                            std::function<void(bool)> done) = 0;
    virtual void show_notice_impl(std::string_view window, std::string_view text) = 0;
    virtual Result<void> start_window_drag_impl(std::string_view window) = 0;
    virtual Result<double> window_scale_factor_impl(std::string_view window) const = 0;

    virtual Result<void> add_webview_impl(std::string_view window, const WebViewSpec& spec, Rect rect) = 0;
    virtual bool has_webview_impl(std::string_view label) const = 0;
    virtual std::vector<std::string> webview_labels_impl() const = 0;
    virtual Result<void> set_webview_position_impl(std::string_view label, int x, int y) = 0;
    virtual Result<void> set_webview_size_impl(std::string_view label, int width, int height) = 0;
    virtual Result<void> set_webview_visible_impl(std::string_view label, bool visible) = 0;
    virtual Result<void> set_webview_zoom_impl(std::string_view label, double factor) = 0;
    virtual Result<void> set_webview_background_impl(std::string_view label, Rgba color) = 0;
    virtual Result<void> navigate_webview_impl(std::string_view label, std::string_view url) = 0;
    virtual Result<void> eval_script_impl(std::string_view label, std::string_view script) = 0;
    virtual Result<void> focus_webview_impl(std::string_view label) = 0;
    virtual Result<bool> shows_failed_load_impl(std::string_view label) const = 0;
    virtual Result<void> step_history_impl(std::string_view label, HistoryStep step) = 0;
    virtual void clear_browsing_data_impl(std::string_view label, std::function<void(Result<void>)> done) = 0;
    virtual Result<void> close_webview_impl(std::string_view label) = 0;
    virtual Result<void> show_tooltip_impl(std::string_view webview, std::string_view text, int x, int y,
                                           const TooltipStyle& style) = 0;
    virtual void hide_tooltip_impl(std::string_view window) = 0;
    virtual Result<void> set_title_tooltip_style_impl(const TooltipStyle& style) = 0;
    // Delivers one event to one web view's page client.
    virtual Result<void> send_event_impl(std::string_view label, std::string_view event, const nlohmann::json& payload,
                                         std::uint32_t listener_id) = 0;

private:
    [[noreturn]] static void missing_state(std::string_view type_name);
    bool answer_framework_command(Invocation& call);

    struct ExitRun {
        ExitState state;
        int code = 0;
        std::optional<ExitStep> current;  // the step under way
        std::uint64_t turn = 0;           // tells a step's own answer from a late one
    };
    // Takes the rule's next step once the one under way has ended (complete
    // or not; cut short by the bound when `cut`).
    void exit_step_ended(bool complete, bool cut);
    void take_exit_step();
    // Runs a step that answers later, cut short at `until`.
    void await_exit_step(ExitClock::time_point until, const std::function<void(std::function<void(bool)> done)>& start);
    std::optional<ExitRun> m_exit;
    std::shared_ptr<App*> m_exit_self = std::make_shared<App*>(this);

    mutable std::mutex m_state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_states;
    std::shared_ptr<Runtime> m_runtime;
    EventListeners m_listeners;
};

// Window and web view labels: not empty, and only ASCII letters, digits and
// `-`, `/`, `:`, `_`. Anything else (a NUL, a space, any other byte) could
// be cut short or read differently on its way through the platform. Why a
// label is refused, or nothing when it is valid.
std::optional<std::string> label_problem(std::string_view label);

// A number as text in the shortest form that reads back the same, with a
// "." whatever the user's locale: for CSS, scripts and messages.
std::string format_number(double value);

// Pixel values the window system accepts: X11 keeps positions in 16 signed
// bits and sizes in 16 unsigned bits, so anything outside (or not a number)
// is clamped before it becomes an integer.
int clamp_position(double logical);
// Zoom factors the web engine renders sanely.
inline constexpr double MIN_ZOOM = 0.01;
inline constexpr double MAX_ZOOM = 100.0;
int clamp_size(double logical);
// The longest tooltip text, in bytes.
inline constexpr std::size_t MAX_TOOLTIP_BYTES = 256;

}  // namespace orvelle::platform
