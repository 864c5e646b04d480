// A page's own dialogs (alert, confirm, prompt, the question whether to
// leave it) and its print(). While one waits for its answer, the page's web
// process waits with it, and every chart view shares that process. The
// engine's own dialog is drawn inside the view: in a hidden tab nobody saw
// it, and every chart tab froze. So a dialog the user cannot see is answered
// at once as dismissed, and one the user can see is asked in a dialog over
// the window and answered when the user answers, so that nothing else of
// the program waits meanwhile.
#include <string>

#include "platform/gtk/gtk_app_internal.h"

namespace orvelle::platform::gtk {

namespace {

PageDialogKind kind_of(WebKitScriptDialog* request) {
    switch (webkit_script_dialog_get_dialog_type(request)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            return PageDialogKind::confirm;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            return PageDialogKind::prompt;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            return PageDialogKind::leave_page;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
        default:
            return PageDialogKind::alert;
    }
}

// Sets the answer on the request; the page gets it when the request is let go.
void set_answer(WebKitScriptDialog* request, PageDialogKind kind, const PageDialogAnswer& answer) {
    if (kind == PageDialogKind::confirm || kind == PageDialogKind::leave_page) {
        webkit_script_dialog_confirm_set_confirmed(request, answer.confirmed ? TRUE : FALSE);
    }
    // A prompt given no text answers null.
    if (kind == PageDialogKind::prompt && answer.text)
        webkit_script_dialog_prompt_set_text(request, answer.text->c_str());
}

// The page's text as the dialog shows it.
std::string shown_text(const gchar* message) {
    GCharPtr valid(g_utf8_make_valid(message ? message : "", -1));
    return page_dialog_text(valid.get());
}

// The page's text wraps anywhere, so that a word of any length stays
// within the dialog's width.
void wrap_anywhere(GtkMessageDialog* dialog) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)));
    for (GList* child = children; child; child = child->next) {
        if (GTK_IS_LABEL(child->data)) gtk_label_set_line_wrap_mode(GTK_LABEL(child->data), PANGO_WRAP_WORD_CHAR);
    }
    g_list_free(children);
}

}  // namespace

gboolean GtkApp::script_dialog_cb(WebKitWebView* view, WebKitScriptDialog* request, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    auto* record = app->find_webview(label_of(view));
    const PageDialogKind kind = kind_of(request);
    // A page waiting on its dialog asks nothing more, so a second one of a
    // view would come only from a page that had a way around that: it gets
    // no second window either.
    if (record && !record->page_dialog && gtk_widget_is_visible(GTK_WIDGET(view)) && app->find_window(record->window)) {
        app->show_page_dialog(*record, request, kind);
        return TRUE;
    }
    // The engine lets go of the request as soon as this handler returns,
    // which answers the page with what is set now. Letting go of it here
    // would end it inside the engine's own handling of it.
    set_answer(request, kind, page_dialog_answer(kind, false));
    return TRUE;
}

gboolean GtkApp::print_cb(WebKitWebView*, WebKitPrintOperation*, gpointer) {
    // Refused in every view, shown or not: the engine's print dialog runs
    // a loop of its own, modal over the whole window, until it is answered,
    // and a page that calls print() again and again would keep the user
    // from every tab. The program prints nothing.
    return TRUE;
}

void GtkApp::show_page_dialog(WebViewRecord& record, WebKitScriptDialog* request, PageDialogKind kind) {
    auto* window = find_window(record.window);
    const PageDialogLook look = page_dialog_look(kind, host_of(webkit_web_view_get_uri(record.view)));
    auto dialog = std::make_unique<PageDialog>(webkit_script_dialog_ref(request), kind);
    // Not modal: the user may also answer by leaving the tab or closing it,
    // which a page that asks again and again leaves as the only way out.
    // Texts are set as plain text, never as markup.
    GtkWidget* shown = gtk_message_dialog_new(window->window, GTK_DIALOG_DESTROY_WITH_PARENT,
                                              kind == PageDialogKind::alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                              GTK_BUTTONS_NONE, "%s", look.headline.c_str());
    const std::string text = look.page_text ? shown_text(webkit_script_dialog_get_message(request)) : "";
    if (!text.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(shown), "%s", text.c_str());
    wrap_anywhere(GTK_MESSAGE_DIALOG(shown));
    if (look.entry) {
        dialog->entry = GTK_ENTRY(gtk_entry_new());
        gtk_entry_set_text(dialog->entry, webkit_script_dialog_prompt_get_default_text(request));
        gtk_entry_set_activates_default(dialog->entry, TRUE);
        gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(shown))),
                           GTK_WIDGET(dialog->entry), FALSE, FALSE, 0);
    }
    if (!look.refuse.empty()) gtk_dialog_add_button(GTK_DIALOG(shown), look.refuse.c_str(), GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(shown), look.accept.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(shown), look.enter_accepts ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_REJECT);
    gtk_window_set_title(GTK_WINDOW(shown), gtk_window_get_title(window->window));
    set_label(shown, record.label);
    g_signal_connect(shown, "response", G_CALLBACK(page_dialog_response_cb), this);
    dialog->destroy_handler = g_signal_connect(shown, "destroy", G_CALLBACK(page_dialog_destroy_cb), this);
    dialog->window = shown;
    record.page_dialog = std::move(dialog);
    gtk_widget_show_all(shown);
}

void GtkApp::page_dialog_response_cb(GtkDialog* window, gint response, gpointer self) {
    auto* record = static_cast<GtkApp*>(self)->find_webview(label_of(window));
    if (!record || !record->page_dialog || record->page_dialog->window != GTK_WIDGET(window)) return;
    PageDialog& dialog = *record->page_dialog;
    // Any way of closing it but the accepting button dismisses it.
    const gchar* entry = dialog.entry ? gtk_entry_get_text(dialog.entry) : "";
    set_answer(dialog.request.get(), dialog.kind,
               page_dialog_answer(dialog.kind, response == GTK_RESPONSE_ACCEPT, entry ? entry : ""));
    record->page_dialog.reset();
}

void GtkApp::page_dialog_destroy_cb(GtkWidget* window, gpointer self) {
    // Gone with the window it stood over, unanswered.
    auto* record = static_cast<GtkApp*>(self)->find_webview(label_of(window));
    if (!record || !record->page_dialog || record->page_dialog->window != window) return;
    record->page_dialog->window = nullptr;
    record->page_dialog.reset();
}

}  // namespace orvelle::platform::gtk
