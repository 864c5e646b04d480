// The stall watch's hands: it puts the watch's questions to the chart
// views' pages, tells the watch of their answers, asks the user about a hung
// process and carries out the answer. What counts as hung, and who is
// blamed, is the watch's rule (stall_watch.h) and recovery's.
#include <set>
#include <string>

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

// The key of the web process that serves a view, as far as the program can
// tell: chart views showing their own site share one; a page of another
// site runs in a process of its own.
std::string process_of(const WebViewRecord& record) {
    const std::string host = host_of(webkit_web_view_get_uri(record.view));
    if (!host.empty() && host == record.site) return "site " + host;
    return "view " + record.label;
}

// A tab as the user knows it: its page's title, else its address.
std::string tab_name(const WebViewRecord& record) {
    const gchar* title = webkit_web_view_get_title(record.view);
    const gchar* uri = webkit_web_view_get_uri(record.view);
    const gchar* name = title && *title ? title : uri && *uri ? uri : record.label.c_str();
    if (!g_utf8_validate(name, -1, nullptr)) return record.label;
    if (g_utf8_strlen(name, -1) <= TITLE_CHARS) return name;
    GCharPtr cut(g_utf8_substring(name, 0, TITLE_CHARS - 1));
    return std::string(cut.get()) + "\u2026";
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
        if (record->store != DataStore::charts || asking.contains(process_of(*record))) continue;
        views.push_back(WatchedView{label, process_of(*record), !record->last_url.empty()});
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
    std::vector<std::string> names;
    for (const auto& label : question.labels) {
        if (auto* record = find_webview(label)) names.push_back(tab_name(*record));
    }
    if (names.empty()) return;
    const std::string seconds = std::to_string(std::chrono::seconds(HUNG_AFTER).count());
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
        gtk_dialog_set_default_response(GTK_DIALOG(m_stall_dialog), WAIT_RESPONSE);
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
        stopping.loading.emplace(label, webkit_web_view_is_loading(record->view));
    }
    m_stopping = &stopping;
    webkit_web_view_terminate_web_process(through->view);
    m_stopping = nullptr;
}

void GtkApp::recover_after_stopping(WebViewRecord& record, StoppedAs part, bool was_loading) {
    if (record.last_url.empty()) {
        // Its first page had not come yet, so no script of it can have held
        // the process up: that load may go on.
        if (!record.started_url.empty()) load(record, record.started_url);
        return;
    }
    switch (recover_after_stop(record.recovery, part, true, was_loading, std::chrono::steady_clock::now())) {
        case Recovery::reload:
            g_warning("the web process of view %s was stopped; reloading %s", record.label.c_str(),
                      record.last_url.c_str());
            load(record, record.last_url);
            break;
        case Recovery::show_stopped_page:
            g_warning("view %s held up its web process, which was stopped; not reloading %s", record.label.c_str(),
                      record.last_url.c_str());
            show_failed_page(record, record.last_url, STOPPED_RESPONDING, LoadFailure::stopped_responding);
            break;
        case Recovery::show_failed_page:
            g_warning("the web process of view %s was stopped again; not reloading %s", record.label.c_str(),
                      record.last_url.c_str());
            show_failed_page(record, record.last_url, PROCESS_ENDED_AGAIN, LoadFailure::process_ended_again);
            break;
        case Recovery::nothing:
            break;
    }
}

}  // namespace orvelle::platform::gtk
