#pragma once
// The GTK backend's own class, shared by its implementation files only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/failed_load_page.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/page_dialog.h"
#include "platform/recovery.h"
#include "platform/stall_watch.h"

namespace orvelle::platform::gtk {

struct WindowRecord {
    std::string label;
    GtkWindow* window = nullptr;    // owned by GTK (toplevel)
    GtkOverlay* overlay = nullptr;  // the window's only child
    GObjectPtr<GtkCssProvider> css;
    // The window's background, the colour of the theme in use.
    Rgba background;
    int initial_width = 0, initial_height = 0;
    int last_width = 0, last_height = 0, last_scale = 0;
    bool fullscreen = false;
    // Whether the window manager has taken the window off the screen (another
    // desktop, a withdrawn window) and whether it lost the keyboard focus,
    // each until it comes back. Minimised is the window's own state.
    bool unmapped = false;
    bool focus_lost = false;
    // The window's tooltip: a toolkit popup of its own, made when first shown.
    GtkWindow* tooltip = nullptr;  // owned by GTK (toplevel), which destroys it with the window
    GtkLabel* tooltip_label = nullptr;
    GObjectPtr<GtkCssProvider> tooltip_css;
};

// A page's call waiting for its answer. The reply belongs to the view whose
// page sent the call and is let go on the UI thread as soon as the answer is
// sent or the view starts to go, whichever comes first: kept until a late
// answer dropped at exit, replies went after the views and content managers
// they belonged to.
// It holds no script context. A value for the answer would have to be made
// in the engine's shared context of the moment the answer goes, which the
// engine drops and makes anew after some idle seconds while a long call (an
// install's lasts a whole download) waits; a context kept from the call's
// start outlives its own, and letting it go later tears down a script
// machine beside the engine's current one. The answer travels as the reply's
// message text instead, which needs none; the relay tells it from the
// engine's own failures (see relay_script).
class OpenReply {
public:
    explicit OpenReply(WebKitScriptMessageReply* reply);
    OpenReply(const OpenReply&) = delete;
    OpenReply& operator=(const OpenReply&) = delete;
    ~OpenReply() { drop(); }

    // Sends the answer and lets go of the reply; does nothing once dropped.
    void send(const std::string& text);
    // Lets go of the reply unanswered: the page that asked is going.
    void drop();
    bool open() const { return m_reply != nullptr; }
    // Ties the reply to its view's record: test and debug builds check that
    // it is let go before that goes.
    void belongs_to(std::weak_ptr<const void> view) {
        m_view = std::move(view);
        m_tied = true;
    }

private:
    WebKitScriptMessageReply* m_reply;
    std::weak_ptr<const void> m_view;
    bool m_tied = false;
};

// Lets go of the engine's request for a page's dialog: the page is answered
// with what was set on the request, dismissed unless the user accepted.
struct ScriptDialogRelease {
    void operator()(WebKitScriptDialog* request) const {
        webkit_script_dialog_close(request);
        webkit_script_dialog_unref(request);
    }
};

// A page's dialog the user is asked in a window of the program
// (gtk_page_dialogs.cpp). Gone, it has closed its window and answered the
// page: dismissed, unless an accepted answer was set on the request first.
struct PageDialog {
    PageDialog(WebKitScriptDialog* request, PageDialogKind kind) : request(request), kind(kind) {}
    PageDialog(const PageDialog&) = delete;
    PageDialog& operator=(const PageDialog&) = delete;
    ~PageDialog() {
        if (!window) return;
        g_signal_handler_disconnect(window, destroy_handler);
        gtk_widget_destroy(window);
    }

    std::unique_ptr<WebKitScriptDialog, ScriptDialogRelease> request;
    PageDialogKind kind;
    GtkWidget* window = nullptr;  // owned by GTK (toplevel)
    gulong destroy_handler = 0;
    GtkEntry* entry = nullptr;  // a prompt's, in the window
};

struct WebViewRecord {
    std::string label;
    std::string window;
    WebKitWebView* view = nullptr;  // owned by its overlay
    Rect rect;
    bool auto_resize = false;
    DataStore store = DataStore::shell;
    std::function<NewWindowDecision(const std::string&)> on_new_window;
    std::string last_url;  // the last address it committed to
    // The address its latest load set out for.
    std::string started_url;
    RecoveryHistory recovery;
    // Whether it has ever been shown: one made hidden has never had a frame.
    bool ever_shown = false;
    // The host it was made for: while it shows a page of that host, it
    // shares the chart views' web process (see new_web_view).
    std::string site;
    // The host of the site whose web process serves its document; and
    // whether it has shown any document, after which the engine moves it to
    // a process of another site on the way to a page of that site.
    std::string served_host;
    bool committed_before = false;
    // When it was last shown, in the order of showing (0: never).
    unsigned long long last_shown = 0;
    // The address it loads when it is next shown (empty: none): its process
    // was stopped, or its load lost, while it was hidden.
    std::string load_when_shown;
    // The number of the latest question the stall watch put to its page;
    // an answer to an earlier one tells nothing of its present document.
    unsigned probe = 0;
    // The address whose failed-load page it shows (empty when it shows
    // none), and whether such a page is on its way.
    std::string failed_address;
    bool failed_page_pending = false;
    // How often its load since the last document came was made again after
    // the network layer cancelled it (see load_failed_cb).
    unsigned cancel_retries = 0;
    // What the latest failed-load page says, to draw it again on another
    // background.
    struct {
        std::string address;
        std::string reason;
        LoadFailure failure = LoadFailure::network;
    } failed_page;
    // The background the program's own pages in it take: the theme's, which
    // a chart page's own background (dark for a dark variant in the light
    // theme) need not be.
    Rgba page_theme;
    // A chart page's relay is brought on its first call: whether it is on
    // its way, and whether another knock came meanwhile (perhaps from the
    // next document, which the one on its way may miss).
    bool relay_on_its_way = false;
    bool relay_knocked_again = false;
    // Its page's dialog on show, one at a time: while it waits for the user,
    // the page can ask nothing more.
    std::unique_ptr<PageDialog> page_dialog;
    // The replies its pages wait for; their owners are the answers' sinks.
    std::vector<std::weak_ptr<OpenReply>> open_replies;
    // Lives as long as the record: a reply let go after it outlived its view.
    std::shared_ptr<const void> alive = std::make_shared<char>();
};

class GtkApp final : public App {
public:
    explicit GtkApp(std::shared_ptr<Runtime> runtime) : App(std::move(runtime)) {}
    ~GtkApp() override;

    WindowRecord* find_window(std::string_view label) const;
    WebViewRecord* find_webview(std::string_view label) const;
    static std::string label_of(gpointer widget);

    // The stall watch's question to the user, for tests to read and answer
    // as a user would (see test_control.cpp).
    struct StallQuestionShown {
        std::optional<StallQuestion> question;
        std::string text;
        int asked = 0;  // questions shown since start
        // The dialog on show and its buttons, for a test to click as a user.
        GtkWidget* dialog = nullptr;
        GtkWidget* wait = nullptr;
        GtkWidget* stop = nullptr;
    };
    StallQuestionShown stall_question_shown() const;

    // Presses the question's Wait or Stop button; false when none is on show.
    bool press_stall_button(StallAnswer answer);

protected:
    Result<int> run_impl() override;
    void request_exit_impl(int code) override;
    void exit_timer_impl(std::chrono::milliseconds after, std::function<void()> fire) override;
    void end_loop_impl(int code, ExitClock::time_point latest) override;
    void ended_in_time_impl() override;

    Result<void> create_window_impl(const WindowSpec& spec) override;
    bool has_window_impl(std::string_view label) const override { return find_window(label) != nullptr; }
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
    bool has_webview_impl(std::string_view label) const override { return find_webview(label) != nullptr; }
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
    void create_web_contexts();
    WebKitWebContext* context_for(DataStore store);
    WebKitWebView* new_web_view(const WebViewSpec& spec);
    // Gives a view just added to the window its place and size, and hides it.
    static void place_hidden(const WindowRecord& window, GtkWidget* view);
    // The hidden blank view that holds a chart web process ready for the
    // first chart view, made with the first shell view; not a web view of
    // the program's (no commands, no recovery), found by its own label.
    void warm_up_chart_process(const std::string& window);
    // The blank view, or the one whose process has ended, due to go.
    WebKitWebView* find_warm_view(bool ended = false) const;
    static void warm_process_ended_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean drop_ended_warm_view_cb(gpointer self);
    // Registers the command bridge's handlers and scripts for a new view.
    void install_bridge(WebKitUserContentManager* content, const WebViewSpec& spec);
    void relayout_overlay(const WebViewRecord& record);
    // Loads an address in the web view.
    static void load(WebViewRecord& record, const std::string& url);
    // Loads again, or later, or gives up on, a page whose load the engine
    // lost with its network process (see recover_lost_load).
    static void record_lost_load(WebViewRecord& record, const std::string& address);
    // Shows the program's own page for a failed load, under the failed address.
    static void show_failed_page(WebViewRecord& record, const std::string& address, const std::string& reason,
                                 LoadFailure failure = LoadFailure::network);
    // Gives the failed-load page the view shows, or has on its way, the
    // colours of another theme.
    static void retheme_failed_page(WebViewRecord& record, Rgba background);

    static gboolean child_position_cb(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation, gpointer self);
    static gboolean configure_cb(GtkWidget* window, GdkEventConfigure* event, gpointer self);
    static void scale_factor_cb(GObject* window, GParamSpec*, gpointer self);
    static gboolean window_state_cb(GtkWidget* window, GdkEventWindowState* event, gpointer self);
    static gboolean key_press_cb(GtkWidget* window, GdkEventKey* event, gpointer self);
    static gboolean focus_out_cb(GtkWidget* window, GdkEventFocus* event, gpointer self);
    static gboolean focus_in_cb(GtkWidget* window, GdkEventFocus* event, gpointer self);
    static gboolean map_cb(GtkWidget* window, GdkEvent* event, gpointer self);
    static gboolean unmap_cb(GtkWidget* window, GdkEvent* event, gpointer self);
    static void window_destroy_cb(GtkWidget* window, gpointer self);
    static gboolean delete_event_cb(GtkWidget* window, GdkEvent* event, gpointer self);
    static gboolean exit_signal_cb(gpointer self);
    // Enters the exit. A close or a signal hides the windows first, so that
    // the user sees the program gone at once.
    void leave(ExitWay way, int code);
    struct HardEnd;
    void end_process_at(ExitClock::time_point latest, int code);
    static void webview_destroy_cb(GtkWidget* view, gpointer self);
    static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean load_failed_cb(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                   gpointer self);
    static gboolean load_failed_with_tls_errors_cb(WebKitWebView* view, gchar* failing_uri,
                                                   GTlsCertificate* certificate, GTlsCertificateFlags errors,
                                                   gpointer self);
    static void web_process_terminated_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
    // The stall watch (gtk_stall.cpp): looks at the chart views' pages about
    // once a second while there are any.
    void watch_for_stalls();
    static gboolean stall_look_cb(gpointer self);
    void look_for_stalls();
    void probe_page(WebViewRecord& record);
    void ask_about_stall(const StallQuestion& question);
    // Shows the question, naming each tab by its caption in the tab strip
    // (label to caption) or else by its page.
    void show_stall_question(const StallQuestion& question, const std::map<std::string, std::string>& captions);
    static void tab_captions_cb(GObject* view, GAsyncResult* result, gpointer data);
    void close_stall_question();
    static void stall_response_cb(GtkDialog* dialog, gint response, gpointer self);
    static void stall_dialog_destroy_cb(GtkWidget* dialog, gpointer self);
    bool answer_stall_question(StallAnswer answer);
    // Ends the process of the views the user chose to stop.
    void stop_hung_process(const StallQuestion& question);
    // What a view does when its process ended because the user stopped it.
    static void recover_after_stopping(WebViewRecord& record, StoppedAs part, bool shown);
    // A page's own dialogs and its print() (gtk_page_dialogs.cpp).
    static gboolean script_dialog_cb(WebKitWebView* view, WebKitScriptDialog* request, gpointer self);
    static gboolean print_cb(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);
    void show_page_dialog(WebViewRecord& record, WebKitScriptDialog* request, PageDialogKind kind);
    static void page_dialog_response_cb(GtkDialog* window, gint response, gpointer self);
    static void page_dialog_destroy_cb(GtkWidget* window, gpointer self);
    static gboolean decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static gboolean enter_fullscreen_cb(WebKitWebView* view, gpointer self);
    static GtkWidget* create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static gboolean script_message_cb(WebKitUserContentManager* manager, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer data);
    static void relay_knock_cb(WebKitUserContentManager* manager, JSCValue* message, gpointer data);
    // Runs a script in the view's page (in `world`, or the page's own when
    // null) and calls answered on the UI thread once the page has answered,
    // or failed to (a process that ended or a document that went answers
    // too): with the view's record while that same view is there, else with
    // null. Nothing is called once the backend has gone.
    void evaluate(WebViewRecord& record, std::string_view script, const char* world,
                  std::function<void(WebViewRecord*)> answered);
    // Puts a question to the process of `record`'s view that it answers on
    // its main thread, running no script of the page; `answered` as above.
    void ask_process(WebViewRecord& record, std::function<void(WebViewRecord*)> answered);
    // Runs the relay in the top frame's document of `record`'s view.
    void bring_relay(WebViewRecord& record);
    // Keeps a reply of the view's page, to drop it when the view goes.
    static void keep_open_reply(WebViewRecord& record, const std::shared_ptr<OpenReply>& reply);
    // Lets go of every reply the view's pages still wait for; called before
    // the view goes.
    static void drop_open_replies(WebViewRecord& record);
    static void asset_request_cb(WebKitURISchemeRequest* request, gpointer self);

    std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> m_windows;
    std::map<std::string, std::unique_ptr<WebViewRecord>, std::less<>> m_webviews;
    GObjectPtr<WebKitWebContext> m_shell_context;
    GObjectPtr<WebKitWebContext> m_chart_context;
    int m_exit_code = 0;
    std::vector<guint> m_exit_signals;
    std::shared_ptr<HardEnd> m_hard_end;
    StallWatch m_stall_watch;
    guint m_stall_check = 0;              // the stall watch's next look
    GtkWidget* m_stall_dialog = nullptr;  // the question on show, owned by GTK (toplevel)
    // The engine's title tooltips' look, for the whole screen (made when first set).
    GObjectPtr<GtkCssProvider> m_title_tooltip_css;
    int m_stall_questions_asked = 0;
    // The latest reading of the tab strip's captions for the question.
    unsigned m_stall_captions_read = 0;
    unsigned long long m_views_shown = 0;  // how many times a chart view was shown
    // While a hung process is being stopped: every view told now that its
    // process ended was in it, and whether it was the tab on show.
    struct Stopping {
        StallQuestion question;
        std::map<std::string, bool, std::less<>> shown;
    };
    const Stopping* m_stopping = nullptr;
    guint m_warm_drop = 0;  // the pending removal of the blank view whose process ended
    bool m_warm_up_planned = false;
    bool m_loop_running = false;
    // Handed out weakly to callbacks the engine may run after this object is
    // gone (the asset scheme, the bridge's handlers); owns nothing.
    std::shared_ptr<GtkApp> m_self{this, [](GtkApp*) {}};
};

// Every window and web view carries its label; the backend's files share this.
void set_label(gpointer widget, const std::string& label);

// The host of an address, or nothing.
std::string host_of(const gchar* address);

#ifdef ORVELLE_TEST_BUILD
// A line-based JSON control socket that tests use to drive the program.
void start_test_control(GtkApp& app);
#endif

}  // namespace orvelle::platform::gtk
