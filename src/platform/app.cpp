/*
 * The platform-neutral half of App. It validates labels, clamps geometry and checks that a window
 * or webview exists before forwarding each call to its *_impl counterpart, so the implementations
 * only see known labels and in-range integers. The exit is run as a chain of steps. next_exit_step
 * picks each step from the shared ExitRun state. Quick steps finish at once, while others are
 * awaited under a timer bound, and each answer moves the chain on. When the display is lost,
 * exit_for_lost_display runs the rest of the chain synchronously. emit moves itself onto the UI
 * thread and sends the event to every listener registered for it.
 */
#include "platform/app.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvelle::platform {

namespace {

// Positions are clamped to ±16384 before rounding, so lround never sees a value outside int's
// range: clamp_position(1e9) gives 16384, and infinities clamp too.
constexpr double MAX_POSITION = 16384.0;
constexpr double MAX_SIZE = 16384.0;

std::string not_found_text(std::string_view kind, std::string_view label) {
    return std::string(kind) + " not found: " + std::string(label);
}

}  // namespace

// Without a format, std::to_chars writes the shortest text that reads back as the same double
// (0.25 gives "0.25", 5.0 gives "5"). Even the longest such text fits in 32 bytes.
std::string format_number(double value) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end);
}

// Returns the reason a label is refused, or nullopt when it is accepted. Bytes are checked one by
// one, so any non-ASCII UTF-8 byte fails: "main/page:1" passes, while "a b" and "é" do not.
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
    // NaN is caught first because std::clamp passes NaN through and lround's result for it is
    // unspecified.
    if (std::isnan(logical)) return 0;
    // lround rounds half away from zero: -3.5 gives -4, and 2.4 gives 2.
    return static_cast<int>(std::lround(std::clamp(logical, -MAX_POSITION, MAX_POSITION)));
}

int clamp_size(double logical) {
    // Sizes are never below 1: NaN, 0 and -5 all give 1, 0.4 is raised to 1.0, and 1.6 gives 2.
    if (std::isnan(logical)) return 1;
    return static_cast<int>(std::lround(std::clamp(logical, 1.0, MAX_SIZE)));
}

void App::missing_state(std::string_view type_name) {
    // %.*s with an explicit length is used because a string_view need not be null-terminated.
    std::fprintf(stderr, "state() called before manage() for %.*s\n", static_cast<int>(type_name.size()),
                 type_name.data());
    std::abort();
}

Result<int> App::run() {
    // set_ui_thread is called before run_impl starts the loop, so calls made from inside the loop
    // already see it.
    set_ui_thread();
    auto code = run_impl();
    // Everything in flight ends here, while every platform object still
    // exists; only then may the caller destroy them.
    m_runtime->stop();
    ended_in_time_impl();
    return code;
}

void App::request_exit(int code) {
    request_exit_impl(code);
}

// ---------------------------------------------------------------- the exit

namespace {

std::chrono::milliseconds left_until(ExitClock::time_point until) {
    // The remaining time is rounded up to whole milliseconds and floored at zero, so a timer never
    // fires before the deadline: 2.3 ms left gives 3 ms, and a passed deadline gives 0.
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(until - ExitClock::now()));
}

// What is lost when the bound cuts a step short.
const char* cut_off_text(ExitStep step) {
    switch (step) {
        case ExitStep::hear_page:
            return "the shell page's last messages";
        case ExitStep::write:
        case ExitStep::write_again:
            return "the last write of the user's records";
        default:
            return "its last step";
    }
}

}  // namespace

void App::begin_exit(ExitWay way, int code) {
    // Only the first request starts an exit, and nothing here clears m_exit, so later calls are
    // ignored. The run starts with no step done, completion true, no current step and turn 0.
    if (m_exit) return;
    m_exit = ExitRun{ExitState{way, ExitClock::now(), std::nullopt, true}, code, std::nullopt, 0};
    take_exit_step();
}

void App::take_exit_step() {
    // The current step is recorded and turn is bumped before acting. A synchronous step calls
    // exit_step_ended, which recurses back here for the next step. An awaited step returns and
    // resumes from its callback or timer. A missing hook counts as complete.
    ExitRun& run = *m_exit;
    const ExitMove move = next_exit_step(run.state, ExitClock::now());
    run.current = move.step;
    ++run.turn;
    switch (move.step) {
        case ExitStep::stop_work:
            m_runtime->request_stop();
            if (exit_steps.stopping) exit_steps.stopping();
            exit_step_ended(true, false);
            return;
        case ExitStep::hear_page:
            if (!exit_steps.hear_page) {
                exit_step_ended(true, false);
                return;
            }
            // The limit is computed once, when the step starts, and handed to the hook, while
            // await_exit_step arms its own timer for the same deadline.
            await_exit_step(move.until, [this, limit = left_until(move.until)](std::function<void(bool)> done) {
                exit_steps.hear_page(limit, std::move(done));
            });
            return;
        case ExitStep::write:
        case ExitStep::write_again:
            if (!exit_steps.write) {
                exit_step_ended(true, false);
                return;
            }
            await_exit_step(move.until,
                            [this, again = move.step == ExitStep::write_again](std::function<void(bool)> done) {
                                exit_steps.write(again, std::move(done));
                            });
            return;
        case ExitStep::release_lock:
            if (exit_steps.release_lock) exit_steps.release_lock();
            exit_step_ended(true, false);
            return;
        case ExitStep::end:
            // end does not go through exit_step_ended: the exit code and final deadline go to
            // end_loop_impl, and the chain stops here.
            end_loop_impl(run.code, move.until);
            return;
    }
}

void App::exit_step_ended(bool complete, bool cut) {
    // The caller must ensure a step is under way, because the cut message dereferences
    // run.current. After recording the result, the next step is taken at once.
    ExitRun& run = *m_exit;
    if (cut) {
        std::fprintf(stderr, "Ending without %s: the exit's bound of %lld ms ran out.\n", cut_off_text(*run.current),
                     static_cast<long long>(EXIT_BUDGET.count()));
    }
    run.state.done = run.current;
    run.state.complete = complete;
    run.current.reset();
    take_exit_step();
}

void App::await_exit_step(ExitClock::time_point until,
                          const std::function<void(std::function<void(bool)> done)>& start) {
    // The weak pointer makes answers that arrive after the App is gone do nothing. Each step bumps
    // turn, so once the first answer advances the chain, the other answer finds a different turn
    // and is dropped.
    auto ended = [self = std::weak_ptr<App*>(m_exit_self), turn = m_exit->turn](bool complete, bool cut) {
        auto alive = self.lock();
        if (!alive) return;
        App& app = **alive;
        // Only the first word of the step under way counts.
        if (!app.m_exit || app.m_exit->turn != turn || !app.m_exit->current) return;
        app.exit_step_ended(complete, cut);
    };
    // The timer is armed before the step starts, so a step that answers synchronously still wins,
    // and its later timer is ignored.
    exit_timer_impl(left_until(until), [ended] { ended(false, true); });
    start([ended](bool complete) { ended(complete, false); });
}

int App::exit_for_lost_display() {
    // A lost display may come before any exit began. In that case a run is created here with exit
    // code 1.
    if (!m_exit)
        m_exit = ExitRun{ExitState{ExitWay::display_lost, ExitClock::now(), std::nullopt, true}, 1, std::nullopt, 0};
    ExitRun& run = *m_exit;
    run.state.way = ExitWay::display_lost;
    ++run.turn;  // what was under way answers no more: it is taken again here
    // The step under way is rewound to the step before it, so next_exit_step's choice can take it
    // again, now synchronously. For write_again, the first write is recorded as incomplete.
    if (run.current == ExitStep::hear_page) {
        run.state.done = ExitStep::stop_work;
    } else if (run.current == ExitStep::write) {
        run.state.done = ExitStep::hear_page;
    } else if (run.current == ExitStep::write_again) {
        run.state.done = ExitStep::write;
        run.state.complete = false;
    }
    run.current.reset();
    // The loop only leaves through end. Each pass records the step just taken and whether it
    // completed.
    for (;;) {
        const ExitMove move = next_exit_step(run.state, ExitClock::now());
        bool complete = true;
        switch (move.step) {
            case ExitStep::stop_work:
                m_runtime->request_stop();
                if (exit_steps.stopping) exit_steps.stopping();
                break;
            case ExitStep::hear_page:
                // A page cannot be heard without a display, so this step is recorded as incomplete
                // without waiting.
                complete = false;
                break;
            case ExitStep::write:
            case ExitStep::write_again:
                if (exit_steps.write_now)
                    complete = exit_steps.write_now(move.step == ExitStep::write_again, move.until);
                if (!complete && ExitClock::now() >= move.until) {
                    std::fprintf(stderr, "Ending without %s: the exit's bound of %lld ms ran out.\n",
                                 cut_off_text(move.step), static_cast<long long>(EXIT_BUDGET.count()));
                }
                break;
            case ExitStep::release_lock:
                if (exit_steps.release_lock) exit_steps.release_lock();
                break;
            case ExitStep::end:
                return run.code;
        }
        run.state.done = move.step;
        run.state.complete = complete;
    }
}

void App::deliver_window_event(const std::string& window, const WindowEvent& event) {
    if (on_window_event) on_window_event(*this, window, event);
}

Result<void> App::create_window(const WindowSpec& spec) {
    if (auto problem = label_problem(spec.label)) return fail("invalid window label: " + *problem);
    if (has_window_impl(spec.label)) return fail("a window with the label `" + spec.label + "` already exists");
    return create_window_impl(spec);
}

// These macros return fail(...) from the enclosing function, so they fit only functions returning
// a Result. They are undefined after the last window and webview method.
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
    // A webview that does not exist has no messages pending, so done(true) is called at once, on
    // the caller's stack.
    if (!has_webview_impl(label)) {
        done(true);
        return;
    }
    when_messages_handled_impl(label, limit, std::move(done));
}

void App::show_notice(std::string_view window, std::string_view text) {
    // Notices and tooltip hiding are dropped silently for a missing window rather than failing.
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
    // The window is checked before the new label, so a bad window wins over a bad label. The
    // geometry is clamped like the position and size setters.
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
    // The failure goes through done rather than a return value, synchronously, before any
    // implementation work.
    if (!has_webview_impl(label)) {
        done(fail(not_found_text("webview", label)));
        return;
    }
    clear_browsing_data_impl(label, std::move(done));
}

Result<void> App::close_webview(std::string_view label) {
    ORVELLE_NEED_WEBVIEW(label);
    auto closed = close_webview_impl(label);
    // Listeners are forgotten only when the close succeeded, so a failed close keeps the page's
    // subscriptions.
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
    // Off the UI thread, the call reposts itself with its own copies of the event name and
    // payload, and it runs again on the UI thread.
    if (!on_ui_thread()) {
        post_to_ui([this, event = std::string(event), payload] { emit(event, payload); });
        return;
    }
    // Only webviews listening for this event name are sent it, each with the id it registered
    // under.
    for (const auto& [webview, id] : m_listeners.listeners(std::string(event))) {
        // A page that went away between listening and now simply misses it.
        (void)send_event_impl(webview, event, payload, id);
    }
}

}  // namespace orvelle::platform
