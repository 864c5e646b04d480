// The stall watch's hands: it puts the watch's questions to the chart
// views' pages, tells the watch of their answers, asks the user about a hung
// process and carries out the answer. What counts as hung, and who is
// blamed, is the watch's rule (stall_watch.h) and recovery's.
#include <map>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/gtk/gtk_app_internal.h"

namespace orvelle::platform::gtk {

namespace {

// The answer of a page to a question of the watch. Holds no view: the view
// is found by its label when the answer comes.
constexpr gint WAIT_RESPONSE = 1;
constexpr gint STOP_RESPONSE = 2;
// Tabs named in the question; titles are the pages' own, so they are cut short.
constexpr std::size_t NAMED_TABS = 8;
constexpr glong TITLE_CHARS = 60;

// The key of the web process that serves a view's document. The engine
// names no process to the program (WebKitGTK has no call for it); what it
// does tell is where each document comes from. A view made beside a chart
// view joins that view's process (see new_web_view); the engine moves it to
// a process of another site on its way to a page of that site, except on its
// first load, which stays where the view was made; and a failed-load page
// comes in the process its failed load was in (see load_changed_cb). So
// chart views whose document is served by their own site's process share
// one process, and any other has a process of its own.
std::string process_of(const WebViewRecord& record) {
    if (!record.served_host.empty() && record.served_host == record.site) return "site " + record.site;
    return "view " + record.label;
}

// Reads the tab strip's caption of every tab: the names the user knows.
constexpr char TAB_CAPTIONS[] =
    "Array.from(document.querySelectorAll('#tabs .tab-item[data-tab-label]'),"
    " (tab) => [tab.dataset.tabLabel, tab.querySelector('.tab-label')?.textContent ?? ''])";
// Read in a world of the program's own, which no script of the page can change.
constexpr char CAPTIONS_WORLD[] = "orvelle-stall-watch";

struct CaptionsRead {
    std::weak_ptr<GtkApp> app;
    unsigned reading;
};

std::string cut_short(const std::string& name) {
    if (g_utf8_strlen(name.c_str(), -1) <= TITLE_CHARS) return name;
    GCharPtr cut(g_utf8_substring(name.c_str(), 0, TITLE_CHARS - 1));
    return std::string(cut.get()) + "\u2026";
}

// A tab the strip does not name: its page's title, else its address.
std::string tab_name(const WebViewRecord& record) {
    const gchar* title = webkit_web_view_get_title(record.view);
    const gchar* uri = webkit_web_view_get_uri(record.view);
    const gchar* name = title && *title ? title : uri && *uri ? uri : record.label.c_str();
    if (!g_utf8_validate(name, -1, nullptr)) return record.label;
    return cut_short(name);
}

}  // namespace

void GtkApp::watch_for_stalls() {
    if (!m_stall_check) m_stall_check = g_timeout_add(1000, stall_look_cb, this);
}

gboolean GtkApp::stall_look_cb(gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    app->look_for_stalls();
    if (app->m_stall_dialog || app->m_stall_watch.question()) return G_SOURCE_CONTINUE;
    for (const auto& [label, record] : app->m_webviews) {
        if (record->store == DataStore::charts) return G_SOURCE_CONTINUE;
    }
    app->m_stall_check = 0;
    return G_SOURCE_REMOVE;
}

void GtkApp::look_for_stalls() {
    // A process whose page waits on the user's answer to its dialog is not
    // hung: the views it serves are left out until the answer.
    std::set<std::string> asking;
    for (const auto& [label, record] : m_webviews) {
        if (record->store == DataStore::charts && record->page_dialog) asking.insert(process_of(*record));
    }
    std::vector<WatchedView> views;
    for (const auto& [label, record] : m_webviews) {
        // One waiting to be shown runs nothing: it has no process.
        if (record->store != DataStore::charts || !record->load_when_shown.empty()) continue;
        if (asking.contains(process_of(*record))) continue;
        views.push_back(WatchedView{label, process_of(*record), !record->last_url.empty(),
                                    static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(record->view))),
                                    record->last_shown});
    }
    StallStep step = m_stall_watch.look(views, StallClock::now());
    for (const auto& label : step.probe) {
        if (auto* record = find_webview(label)) probe_page(*record);
    }
    if (step.withdraw) close_stall_question();
    if (step.ask) ask_about_stall(*step.ask);
}

void GtkApp::probe_page(WebViewRecord& record) {
    // Asked of the page's process, not of its page: running a script in
    // every tab every two seconds kept about 60 KiB more of the engine's
    // script heap per idle tab. Any page that runs answers at once; a page
    // whose process is held up answers once it runs again, or never. Failed
    // or not, the process has done with the question: a process that ended,
    // or a document that went, answers too.
    ask_process(record, [this, probe = ++record.probe](WebViewRecord* answered) {
        if (answered && answered->probe == probe) m_stall_watch.heard_from(answered->label);
    });
}

void GtkApp::ask_about_stall(const StallQuestion& question) {
    // Named as the tab strip names them, which the shell page alone knows;
    // its process is not the chart views', so it answers at once.
    const unsigned reading = ++m_stall_captions_read;
    const WebViewRecord* first = find_webview(question.labels.front());
    const WebViewRecord* shell = nullptr;
    for (const auto& [label, record] : m_webviews) {
        if (first && record->store == DataStore::shell && record->window == first->window) shell = record.get();
    }
    if (!shell) {
        show_stall_question(question, {});
        return;
    }
    webkit_web_view_evaluate_javascript(shell->view, TAB_CAPTIONS, -1, CAPTIONS_WORLD, nullptr, nullptr,
                                        tab_captions_cb, new CaptionsRead{m_self, reading});
}

void GtkApp::tab_captions_cb(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<CaptionsRead> read(static_cast<CaptionsRead*>(data));
    GErrorPtr error;
    GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    const std::shared_ptr<GtkApp> app = read->app.lock();
    // A later question reads them anew; one answered or withdrawn meanwhile
    // is not shown.
    if (!app || read->reading != app->m_stall_captions_read || !app->m_stall_watch.question()) return;
    std::map<std::string, std::string> captions;
    if (value) {
        GCharPtr json(jsc_value_to_json(value.get(), 0));
        const auto list = nlohmann::json::parse(json.get() ? json.get() : "", nullptr, false);
        if (list.is_array()) {
            for (const auto& entry : list) {
                if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string() &&
                    !entry[1].get<std::string>().empty()) {
                    captions.insert_or_assign(entry[0].get<std::string>(), entry[1].get<std::string>());
                }
            }
        }
    }
    app->show_stall_question(*app->m_stall_watch.question(), captions);
}

void GtkApp::show_stall_question(const StallQuestion& question, const std::map<std::string, std::string>& captions) {
    std::vector<std::string> names;
    for (const auto& label : question.labels) {
        auto* record = find_webview(label);
        if (!record) continue;
        const auto caption = captions.find(label);
        names.push_back(caption != captions.end() && g_utf8_validate(caption->second.c_str(), -1, nullptr)
                            ? cut_short(caption->second)
                            : tab_name(*record));
    }
    if (names.empty()) return;
    const std::string seconds = std::to_string(question.waited.count());
    std::string text;
    if (names.size() == 1) {
        text = "\u201c" + names[0] + "\u201d has not responded for " + seconds +
               " seconds. You can wait for it or stop it.";
    } else {
        text = "These tabs share one web process, which has not responded for " + seconds +
               " seconds; one of their pages keeps it busy:\n";
        for (std::size_t i = 0; i < names.size() && i < NAMED_TABS; ++i) text += "\n\u2022 " + names[i];
        if (names.size() > NAMED_TABS) text += "\n\u2022 and " + std::to_string(names.size() - NAMED_TABS) + " more";
        text += "\n\nYou can wait for them or stop them.";
    }
    text += question.cause ? " A stopped page is not loaded again until you reload it."
                           : " Stopped tabs load their pages again.";

    if (!m_stall_dialog) {
        // Not modal: the shell page and the other windows stay usable while
        // the question waits, and the tabs can be closed from the strip.
        auto* window = find_window(find_webview(question.labels.front())->window);
        m_stall_dialog = gtk_message_dialog_new(
            window ? window->window : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
            "%s", names.size() == 1 ? "A chart page is not responding" : "Chart pages are not responding");
        gtk_dialog_add_buttons(GTK_DIALOG(m_stall_dialog), "_Wait", WAIT_RESPONSE, "_Stop", STOP_RESPONSE, nullptr);
        // It comes up while the user may be typing in the window: it takes
        // no keyboard focus, and has no default button for a typed Enter to
        // press. The user answers it with a click, or focuses it first.
        gtk_window_set_focus_on_map(GTK_WINDOW(m_stall_dialog), FALSE);
        gtk_window_set_title(GTK_WINDOW(m_stall_dialog), "Orvelle");
        g_signal_connect(m_stall_dialog, "response", G_CALLBACK(stall_response_cb), this);
        g_signal_connect(m_stall_dialog, "destroy", G_CALLBACK(stall_dialog_destroy_cb), this);
        ++m_stall_questions_asked;
        g_warning("the web process of %s has not responded for %s s; asking the user", question.labels.front().c_str(),
                  seconds.c_str());
    }
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(m_stall_dialog), "%s", text.c_str());
    g_object_set_data_full(G_OBJECT(m_stall_dialog), "orvelle-text", g_strdup(text.c_str()), g_free);
    gtk_widget_show_all(m_stall_dialog);
}

void GtkApp::close_stall_question() {
    if (!m_stall_dialog) return;
    g_warning("the hung web process responds again");
    gtk_widget_destroy(std::exchange(m_stall_dialog, nullptr));
}

void GtkApp::stall_response_cb(GtkDialog*, gint response, gpointer self) {
    // Closed any other way, the dialog asked nothing of the user: waiting
    // loses nothing, and the question comes back if it still stands.
    static_cast<GtkApp*>(self)->answer_stall_question(response == STOP_RESPONSE ? StallAnswer::stop
                                                                                : StallAnswer::wait);
}

void GtkApp::stall_dialog_destroy_cb(GtkWidget* dialog, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    if (app->m_stall_dialog != dialog) return;
    app->m_stall_dialog = nullptr;
    (void)app->m_stall_watch.answer(StallAnswer::wait, StallClock::now());
}

bool GtkApp::answer_stall_question(StallAnswer answer) {
    if (!m_stall_watch.question()) return false;
    const std::optional<StallQuestion> stop = m_stall_watch.answer(answer, StallClock::now());
    if (m_stall_dialog) gtk_widget_destroy(std::exchange(m_stall_dialog, nullptr));
    if (stop) stop_hung_process(*stop);
    return true;
}

bool GtkApp::press_stall_button(StallAnswer answer) {
    if (!m_stall_dialog) return false;
    gtk_dialog_response(GTK_DIALOG(m_stall_dialog), answer == StallAnswer::stop ? STOP_RESPONSE : WAIT_RESPONSE);
    return true;
}

GtkApp::StallQuestionShown GtkApp::stall_question_shown() const {
    StallQuestionShown shown{m_stall_watch.question(), "", m_stall_questions_asked};
    if (m_stall_dialog) {
        const auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(m_stall_dialog), "orvelle-text"));
        shown.text = text ? text : "";
        shown.dialog = m_stall_dialog;
        shown.wait = gtk_dialog_get_widget_for_response(GTK_DIALOG(m_stall_dialog), WAIT_RESPONSE);
        shown.stop = gtk_dialog_get_widget_for_response(GTK_DIALOG(m_stall_dialog), STOP_RESPONSE);
    }
    return shown;
}

void GtkApp::stop_hung_process(const StallQuestion& question) {
    // Ended through any one of its views, the process ends for all of them,
    // each told at once.
    WebViewRecord* through = nullptr;
    for (const auto& label : question.labels) {
        if ((through = find_webview(label))) break;
    }
    if (!through) return;
    g_warning("the user stopped the hung web process of %s", through->label.c_str());
    Stopping stopping{question, {}};
    for (const auto& [label, record] : m_webviews) {
        stopping.shown.emplace(label, gtk_widget_get_visible(GTK_WIDGET(record->view)));
    }
    m_stopping = &stopping;
    webkit_web_view_terminate_web_process(through->view);
    m_stopping = nullptr;
}

void GtkApp::recover_after_stopping(WebViewRecord& record, StoppedAs part, bool shown) {
    if (record.last_url.empty()) {
        // Its first page had not come yet, so no script of it can have held
        // the process up: that load may go on.
        if (!record.started_url.empty()) load(record, record.started_url);
        return;
    }
    switch (recover_after_stop(record.recovery, part, true, shown)) {
        case Recovery::reload:
            g_warning("the web process of view %s was stopped; reloading %s", record.label.c_str(),
                      record.last_url.c_str());
            load(record, record.last_url);
            break;
        case Recovery::load_when_shown:
            g_warning("the web process of view %s was stopped; %s loads when shown", record.label.c_str(),
                      record.last_url.c_str());
            record.load_when_shown = record.last_url;
            break;
        case Recovery::show_stopped_page:
            g_warning("view %s held up its web process, which was stopped; not reloading %s", record.label.c_str(),
                      record.last_url.c_str());
            show_failed_page(record, record.last_url, STOPPED_RESPONDING, LoadFailure::stopped_responding);
            break;
        case Recovery::show_failed_page:
        case Recovery::nothing:
            break;
    }
}

}  // namespace orvelle::platform::gtk
