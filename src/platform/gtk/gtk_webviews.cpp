// Web views: creation, placement over the window, and the policies that
// decide where a view may go and what happens when its web process ends.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "platform/failed_load_page.h"
#include "platform/gtk/gtk_app_internal.h"
#include "platform/gtk/resize_edges.h"
#include "platform/navigation.h"

namespace orvelle::platform::gtk {

namespace {

GdkRGBA to_gdk(Rgba c) {
    return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

// The kind of failure the engine's error stands for, as far as the advice
// to the user goes.
LoadFailure failure_of(const GError* error) {
    if (error->domain == G_RESOLVER_ERROR) return LoadFailure::host_not_found;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) return LoadFailure::connection_refused;
    return LoadFailure::network;
}

// The hidden view's label: no view a command makes is looked up outside the
// records, so a record of the same name is never taken for it.
constexpr const char WARM_VIEW_LABEL[] = "orvelle-warm-chart-process";
constexpr const char ENDED_WARM_VIEW_LABEL[] = "orvelle-ended-chart-process";

// The engine answers a load it will not make (an address on a port it keeps
// closed, for one) with an empty document in its place and no failure at
// all; the view would stand blank without a word. Not so when the page
// itself set out for that empty document, nor for the program's own
// failed-load page, which is never replaced.
bool refused_by_engine(const WebViewRecord& record, const gchar* committed) {
    return record.store == DataStore::charts && !record.failed_page_pending && committed &&
           std::string_view(committed) == "about:blank" && !record.started_url.empty() &&
           record.started_url != "about:blank";
}

// The engine's own failure of every load under way when its network process
// ends: it names no cause, and its text is translated, so it is known by its
// domain and code.
bool lost_with_network_process(const GError* error) {
    constexpr int INTERNAL_ERROR = 300;
    return error->domain == g_quark_from_static_string("WebKitErrorDomain") && error->code == INTERNAL_ERROR;
}

// The engine keeps the last frame a view's page sent it, a buffer the size of
// the view, and lets it go only some seconds after the view last painted it.
// A view shown and then hidden before its page came (a tab opened and left at
// once) gets that frame while hidden and never paints it, so it kept it for
// good. Painting it once, into a throwaway pixel, starts that countdown.
// Shown and hidden again in this one step, it is never on screen, and its
// page never hears of it. A view never shown has no frame: doing this to it
// only makes its first showing slower.
void let_go_of_hidden_frame(GtkWidget* view) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(view, &allocation);
    // Never laid out, it has no frame of its size to let go of.
    if (allocation.width <= 1 || allocation.height <= 1) return;
    gtk_widget_show(view);
    // Showing asks for a layout, and the toolkit paints nothing that waits
    // for one: the place it had is its place.
    gtk_widget_size_allocate(view, &allocation);
    cairo_surface_t* pixel = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(pixel);
    gtk_widget_draw(view, cr);
    cairo_destroy(cr);
    cairo_surface_destroy(pixel);
    gtk_widget_hide(view);
}

}  // namespace

std::string host_of(const gchar* address) {
    if (!address) return {};
    GUri* uri = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr);
    if (!uri) return {};
    const gchar* host = g_uri_get_host(uri);
    std::string found = host ? host : "";
    g_uri_unref(uri);
    return found;
}

// ---------------------------------------------------------------- web views

WebKitWebView* GtkApp::new_web_view(const WebViewSpec& spec) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    install_bridge(content.get(), spec);
    if (!spec.init_script.empty()) {
        auto* script = webkit_user_script_new(spec.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }
    if (!spec.style_sheet.empty()) {
        std::vector<const gchar*> pages;
        for (const auto& page : spec.style_sheet_pages) pages.push_back(page.c_str());
        pages.push_back(nullptr);
        auto* sheet = webkit_user_style_sheet_new(spec.style_sheet.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_STYLE_LEVEL_AUTHOR, pages.data(), nullptr);
        webkit_user_content_manager_add_style_sheet(content.get(), sheet);
        webkit_user_style_sheet_unref(sheet);
    }

    // Chart views all show one site: letting them share one web process
    // saves a whole process per tab. They join a view that shows the same
    // host, never one that has left for another site, whose process is that
    // site's alone.
    WebKitWebView* related = nullptr;
    if (spec.store == DataStore::charts) {
        const std::string host = host_of(spec.url.c_str());
        for (const auto& [label, record] : m_webviews) {
            if (record->store == DataStore::charts && !host.empty() &&
                host_of(webkit_web_view_get_uri(record->view)) == host) {
                related = record->view;
                break;
            }
        }
        // No chart view to join yet: the first takes over the process the
        // blank view has kept ready since start-up. The blank view has shown
        // no site, so the engine keeps the new view in its process whatever
        // it loads. It goes once the new view is loading (see
        // add_webview_impl): from then on only chart views keep the process.
        if (!related) related = find_warm_view();
    }
    GtkWidget* widget = related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                          "user-content-manager", content.get(), nullptr))
                                : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_for(spec.store),
                                                          "user-content-manager", content.get(), nullptr));
    if (spec.store == DataStore::charts) {
        // Chart views show pages of the web, none of which may take the
        // screen (see enter_fullscreen_cb). Without the Fullscreen API such a
        // page hears a refusal; with it, refused by the handler alone, the
        // page would believe it had the screen and style itself to match.
        webkit_settings_set_enable_fullscreen(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget)), FALSE);
    }
    if (spec.on_new_window) {
        // Let scripted window.open requests through to "create", where the
        // handler answers them, instead of the engine's popup blocker
        // dropping them unseen.
        webkit_settings_set_javascript_can_open_windows_automatically(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget)), TRUE);
    }
    return WEBKIT_WEB_VIEW(widget);
}

Result<void> GtkApp::add_webview_impl(std::string_view window, const WebViewSpec& spec, Rect rect) {
    auto* window_record = find_window(window);
    auto record = std::make_unique<WebViewRecord>();
    record->label = spec.label;
    record->window = std::string(window);
    record->rect = rect;
    record->auto_resize = spec.auto_resize;
    record->store = spec.store;
    record->on_new_window = spec.on_new_window;
    record->ever_shown = spec.shown;
    record->site = host_of(spec.url.c_str());
    record->served_host = record->site;
    if (spec.shown) record->last_shown = ++m_views_shown;
    record->page_theme = window_record->background;

    WebKitWebView* view = new_web_view(spec);
    record->view = view;
    set_label(view, spec.label);
    GdkRGBA background = to_gdk(spec.background);
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), this);
    g_signal_connect(view, "create", G_CALLBACK(create_cb), this);
    g_signal_connect(view, "destroy", G_CALLBACK(webview_destroy_cb), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), this);
    if (spec.store == DataStore::charts) {
        g_signal_connect(view, "load-failed", G_CALLBACK(load_failed_cb), this);
        g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(load_failed_with_tls_errors_cb), this);
    }
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_terminated_cb), this);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(enter_fullscreen_cb), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(script_dialog_cb), this);
    g_signal_connect(view, "print", G_CALLBACK(print_cb), this);

    auto& added = *m_webviews.emplace(spec.label, std::move(record)).first->second;
    gtk_overlay_add_overlay(window_record->overlay, GTK_WIDGET(view));
    raise_resize_edges(window_record->overlay);
    gtk_widget_show(GTK_WIDGET(view));
    if (!spec.shown) place_hidden(*window_record, GTK_WIDGET(view));
    load(added, spec.url);
    if (spec.store == DataStore::charts) {
        if (auto* warm = find_warm_view()) gtk_widget_destroy(GTK_WIDGET(warm));
        watch_for_stalls();
    } else if (spec.store == DataStore::shell && !std::exchange(m_warm_up_planned, true)) {
        // Launched beside the shell page's own process, not after it: the
        // first chart view cannot be asked for before the shell page has
        // loaded and run, and by then its process is ready instead of only
        // starting. Launched one after the other, the two launches added up
        // to most of the time a restore of stored tabs took; side by side,
        // the shell page's first paint is no later within what can be
        // measured on a busy machine.
        warm_up_chart_process(added.window);
    }
    return {};
}

void GtkApp::place_hidden(const WindowRecord& window, GtkWidget* view) {
    // Laid out now, as the next layout would lay it out, so that its page
    // takes its own size from the start; hidden in the same turn of the
    // loop, before any frame is drawn. A page laid out at another size
    // would lay itself out again when first shown.
    GtkAllocation area;
    gtk_widget_get_allocation(GTK_WIDGET(window.overlay), &area);
    if (area.width > 1 && area.height > 1) gtk_widget_size_allocate(GTK_WIDGET(window.overlay), &area);
    gtk_widget_hide(view);
}

WebKitWebView* GtkApp::find_warm_view(bool ended) const {
    const char* wanted = ended ? ENDED_WARM_VIEW_LABEL : WARM_VIEW_LABEL;
    if (find_webview(wanted)) return nullptr;
    for (const auto& [label, window] : m_windows) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(window->overlay));
        WebKitWebView* found = nullptr;
        for (GList* child = children; child && !found; child = child->next) {
            if (WEBKIT_IS_WEB_VIEW(child->data) && label_of(child->data) == wanted) {
                found = WEBKIT_WEB_VIEW(child->data);
            }
        }
        g_list_free(children);
        if (found) return found;
    }
    return nullptr;
}

void GtkApp::warm_up_chart_process(const std::string& window) {
    // Launching a web process takes the engine the better part of a second
    // on a busy machine; started only with the first chart view, it keeps
    // the first chart page waiting that long. Once a chart view is there,
    // its process is running already.
    auto* window_record = find_window(window);
    if (!window_record || find_warm_view()) return;
    for (const auto& [label, record] : m_webviews) {
        if (record->store == DataStore::charts) return;
    }
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_for(DataStore::charts), "can-focus", FALSE, nullptr));
    set_label(view, WARM_VIEW_LABEL);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(warm_process_ended_cb), this);
    // Never shown, so never drawn and never given input; the overlay holds
    // it, and it goes with the window.
    gtk_overlay_add_overlay(window_record->overlay, GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "about:blank");
}

void GtkApp::warm_process_ended_cb(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self) {
    // Nothing of the user's was in it: the first chart view starts a
    // process of its own instead. The engine still uses the view once this
    // handler returns, so it goes a moment later; meanwhile no chart view
    // may take it.
    auto* app = static_cast<GtkApp*>(self);
    set_label(view, ENDED_WARM_VIEW_LABEL);
    if (!app->m_warm_drop) app->m_warm_drop = g_idle_add(drop_ended_warm_view_cb, app);
}

gboolean GtkApp::drop_ended_warm_view_cb(gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    app->m_warm_drop = 0;
    if (auto* ended = app->find_warm_view(true)) gtk_widget_destroy(GTK_WIDGET(ended));
    return G_SOURCE_REMOVE;
}

void GtkApp::load(WebViewRecord& record, const std::string& url) {
    // Known before the engine tells that the load started, which a stalled
    // web process never lets it tell.
    record.started_url = url;
    record.load_when_shown.clear();
    // A page waiting on its dialog would not let the load start.
    record.page_dialog.reset();
    webkit_web_view_load_uri(record.view, url.c_str());
}

void GtkApp::load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    auto* record = app->find_webview(label_of(view));
    if (!record) return;
    if (event == WEBKIT_LOAD_STARTED) {
        const gchar* uri = webkit_web_view_get_uri(view);
        record->started_url = uri ? uri : "";
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        const gchar* uri = webkit_web_view_get_uri(view);
        if (refused_by_engine(*record, uri)) {
            g_warning("the engine put a blank document in place of %s in view %s", record->started_url.c_str(),
                      record->label.c_str());
            show_failed_page(*record, record->started_url, ADDRESS_REFUSED, LoadFailure::address_refused);
            return;
        }
        // A document came: its process runs. A question put to the document
        // before may never be answered (its process may be another's now).
        app->m_stall_watch.heard_from(record->label);
        if (uri && *uri) record->last_url = uri;
        // A failed-load page comes in the process the failed load was in:
        // the one of the failed address's site, unless it was the view's
        // first load, which the engine keeps in the process it made the
        // view in.
        if (const std::string host = host_of(uri);
            !host.empty() && (!record->failed_page_pending || record->committed_before)) {
            record->served_host = host;
        }
        record->committed_before = true;
        // The failed-load page is given its address as its own; after the
        // engine lost its network process, it comes as an empty document's
        // instead, and Reload would load that.
        record->failed_address = record->failed_page_pending ? record->failed_page.address : "";
        record->failed_page_pending = false;
        record->cancel_retries = 0;
        record->recovery.lost_loads = 0;
        // The new document exists from here on, its document-start scripts run.
        const std::string label = record->label;
        if (app->on_page_committed) app->on_page_committed(*app, label);
    } else if (event == WEBKIT_LOAD_FINISHED && record->ever_shown && !gtk_widget_get_visible(GTK_WIDGET(view))) {
        let_go_of_hidden_frame(GTK_WIDGET(view));
    }
}

gboolean GtkApp::load_failed_cb(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                gpointer self) {
    auto* record = static_cast<GtkApp*>(self)->find_webview(label_of(view));
    if (!record || !failing_uri || !*failing_uri) return FALSE;
    // A load that was stopped or replaced, or that the view refused, failed
    // nowhere the user needs to hear about.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return FALSE;
    }
    // The network layer's own cancellation, which the program never asks
    // for (its stops and replaced loads are the engine's, above), is how the
    // engine now and then reports a certificate it refused on a busy
    // machine. Each load the engine makes, it also opens a connection to the
    // site ahead of it; when the load's request joins that connection while
    // its handshake is still under way, the refusal of the certificate ends
    // the early connection's own request, and the load's is cancelled with
    // it, its reason lost. Asked again, the site gives it, unless the same
    // race comes again, which a busy machine now and then makes it do: a few
    // times per load, and a cancellation that keeps coming is shown as it is.
    constexpr unsigned CANCEL_RETRIES = 3;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && record->cancel_retries < CANCEL_RETRIES) {
        ++record->cancel_retries;
        g_warning("the load of %s in view %s was cancelled by the network layer; loading it again (%u of %u)",
                  failing_uri, record->label.c_str(), record->cancel_retries, CANCEL_RETRIES);
        load(*record, failing_uri);
        return TRUE;
    }
    if (lost_with_network_process(error)) {
        record_lost_load(*record, failing_uri);
        return TRUE;
    }
    g_warning("the load of %s in view %s failed: %s (%s %d)", failing_uri, record->label.c_str(), error->message,
              g_quark_to_string(error->domain), error->code);
    show_failed_page(*record, failing_uri, error->message, failure_of(error));
    return TRUE;
}

void GtkApp::record_lost_load(WebViewRecord& record, const std::string& address) {
    const bool shown = gtk_widget_get_visible(GTK_WIDGET(record.view));
    switch (platform::recover_lost_load(record.recovery, shown)) {
        case Recovery::reload:
            g_warning("the load of %s in view %s was lost with the web engine's network process; loading it again",
                      address.c_str(), record.label.c_str());
            load(record, address);
            break;
        case Recovery::load_when_shown:
            g_warning("the load of %s in view %s was lost with the web engine's network process; it loads when shown",
                      address.c_str(), record.label.c_str());
            record.load_when_shown = address;
            break;
        case Recovery::show_failed_page:
        case Recovery::show_stopped_page:
        case Recovery::nothing:
            g_warning(
                "the load of %s in view %s was lost with the web engine's network process again; not loading it "
                "again",
                address.c_str(), record.label.c_str());
            show_failed_page(record, address, NETWORK_PROCESS_LOST, LoadFailure::network_process_lost);
            break;
    }
}

gboolean GtkApp::load_failed_with_tls_errors_cb(WebKitWebView* view, gchar* failing_uri, GTlsCertificate*,
                                                GTlsCertificateFlags errors, gpointer self) {
    auto* record = static_cast<GtkApp*>(self)->find_webview(label_of(view));
    if (!record || !failing_uri || !*failing_uri) return FALSE;
    g_warning("the load of %s in view %s failed: the site's certificate is not trusted (flags 0x%x)", failing_uri,
              record->label.c_str(), static_cast<unsigned>(errors));
    // The engine's own text for this ("Unacceptable TLS certificate", or
    // that the load was cancelled) tells the user nothing they can act on.
    show_failed_page(*record, failing_uri, UNTRUSTED_CERTIFICATE, LoadFailure::untrusted_certificate);
    return TRUE;
}

void GtkApp::show_failed_page(WebViewRecord& record, const std::string& address, const std::string& reason,
                              LoadFailure failure) {
    // The page takes the theme's background, so it reads the same in the
    // dark and the light theme.
    const std::string page = failed_load_page(address, reason, record.page_theme, failure);
    record.failed_page_pending = true;
    record.failed_page = {address, reason, failure};
    // Shown as the content of the failed address, so the view's address,
    // history and Reload stay with that address.
    webkit_web_view_load_alternate_html(record.view, page.c_str(), address.c_str(), nullptr);
}

void GtkApp::web_process_terminated_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    auto* record = app->find_webview(label_of(view));
    if (!record) return;
    // The page that asked has gone with its process; the engine keeps its
    // dialog open all the same.
    record->page_dialog.reset();
    // Its next document is asked afresh.
    app->m_stall_watch.heard_from(record->label);
    if (const Stopping* stopping = app->m_stopping) {
        // A view made while the process was already held up joins it
        // unasked, and is told with the others.
        const auto& cause = stopping->question.cause;
        const StoppedAs part = !cause                    ? StoppedAs::unknown
                               : *cause == record->label ? StoppedAs::cause
                                                         : StoppedAs::bystander;
        const auto shown = stopping->shown.find(record->label);
        recover_after_stopping(*record, part, shown != stopping->shown.end() && shown->second);
        return;
    }
    // The user loses a moment, not the view: it shows the last page it had
    // shown again, or goes on to its first. A view on its way to its first
    // page is loaded again too, or a restore of many tabs would lose for
    // good every page still on its way when one page ended the process; its
    // load may have ended it (a redirect to a local file does), so it counts
    // as a page loading at the end. A page that ends the process each time
    // it loads is not tried forever: it gets the failed-load page instead.
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "was ended"
                                                                         : "ended";
    const bool first_load = record->last_url.empty() && !record->started_url.empty();
    const std::string page = first_load ? record->started_url : record->last_url;
    const Recovery decision =
        recover_after_process_end(record->recovery, !page.empty(), first_load || webkit_web_view_is_loading(view),
                                  std::chrono::steady_clock::now());
    switch (decision) {
        case Recovery::reload:
            g_warning("the web process of view %s %s; %s %s", record->label.c_str(), why,
                      first_load ? "loading its first page" : "reloading", page.c_str());
            load(*record, page);
            break;
        case Recovery::show_failed_page:
            g_warning("the web process of view %s %s again; not reloading %s", record->label.c_str(), why,
                      page.c_str());
            if (record->store == DataStore::charts) {
                show_failed_page(*record, page, PROCESS_ENDED_AGAIN, LoadFailure::process_ended_again);
            }
            break;
        case Recovery::show_stopped_page:
        case Recovery::load_when_shown:
        case Recovery::nothing:
            g_warning("the web process of view %s %s", record->label.c_str(), why);
            break;
    }
}

void GtkApp::webview_destroy_cb(GtkWidget* view, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    const auto record = app->m_webviews.find(label_of(view));
    if (record == app->m_webviews.end()) return;
    // The view, its content manager and its pages' script contexts still
    // exist here: what the pages wait for goes first.
    drop_open_replies(*record->second);
    record->second->page_dialog.reset();
    app->m_webviews.erase(record);
}

gboolean GtkApp::child_position_cb(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    auto* record = app->find_webview(label_of(child));
    if (!record) return FALSE;
    Rect r = record->rect;
    if (record->auto_resize) {
        // Keep the view's proportions of the window it was added to.
        auto* window = app->find_window(record->window);
        GtkAllocation area;
        gtk_widget_get_allocation(GTK_WIDGET(overlay), &area);
        if (window && window->initial_width > 0 && window->initial_height > 0) {
            const double sx = static_cast<double>(area.width) / window->initial_width;
            const double sy = static_cast<double>(area.height) / window->initial_height;
            r = Rect{static_cast<int>(std::lround(r.x * sx)), static_cast<int>(std::lround(r.y * sy)),
                     std::max(1, static_cast<int>(std::lround(r.width * sx))),
                     std::max(1, static_cast<int>(std::lround(r.height * sy)))};
        }
    }
    *allocation = GdkRectangle{r.x, r.y, r.width, r.height};
    return TRUE;
}

void GtkApp::relayout_overlay(const WebViewRecord& record) {
    // Overlay children do not change the overlay's own size: placing them
    // again is enough.
    if (auto* window = find_window(record.window)) gtk_widget_queue_allocate(GTK_WIDGET(window->overlay));
}

Result<void> GtkApp::set_webview_position_impl(std::string_view label, int x, int y) {
    auto* record = find_webview(label);
    // The shell page places every tab on each layout pass; most stay put.
    if (record->rect.x == x && record->rect.y == y) return {};
    record->rect.x = x;
    record->rect.y = y;
    relayout_overlay(*record);
    return {};
}

Result<void> GtkApp::set_webview_size_impl(std::string_view label, int width, int height) {
    auto* record = find_webview(label);
    if (record->rect.width == width && record->rect.height == height) return {};
    record->rect.width = width;
    record->rect.height = height;
    relayout_overlay(*record);
    return {};
}

Result<void> GtkApp::set_webview_visible_impl(std::string_view label, bool visible) {
    auto* record = find_webview(label);
    auto* view = GTK_WIDGET(record->view);
    if (visible) {
        record->ever_shown = true;
        record->last_shown = ++m_views_shown;
        gtk_widget_show(view);
        if (!record->load_when_shown.empty()) load(*record, std::string(record->load_when_shown));
    } else {
        // Nobody sees its dialog any more.
        record->page_dialog.reset();
        gtk_widget_hide(view);
    }
    return {};
}

Result<void> GtkApp::set_webview_zoom_impl(std::string_view label, double factor) {
    webkit_web_view_set_zoom_level(find_webview(label)->view, factor);
    return {};
}

Result<void> GtkApp::set_webview_background_impl(std::string_view label, Rgba color) {
    WebViewRecord& record = *find_webview(label);
    const GdkRGBA background = to_gdk(color);
    GdkRGBA current;
    webkit_web_view_get_background_color(record.view, &current);
    if (!gdk_rgba_equal(&current, &background)) webkit_web_view_set_background_color(record.view, &background);
    retheme_failed_page(record, color);
    return {};
}

void GtkApp::retheme_failed_page(WebViewRecord& record, Rgba background) {
    // The same theme again (every tab's opening sends its theme) changes
    // nothing: making a failed-load page on its way again would cancel it.
    if (record.page_theme == background) return;
    record.page_theme = background;
    // The failed-load page took the former colour for its own. One on its
    // way is made again; one shown is given its new colours in place, so that
    // the view's history stays as it is.
    if (record.failed_page_pending) {
        const auto failed = record.failed_page;
        show_failed_page(record, failed.address, failed.reason, failed.failure);
    } else if (!record.failed_address.empty()) {
        const std::string script = failed_load_recolour_script(background);
        webkit_web_view_evaluate_javascript(record.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
}

Result<void> GtkApp::navigate_webview_impl(std::string_view label, std::string_view url) {
    load(*find_webview(label), std::string(url));
    return {};
}

Result<void> GtkApp::eval_script_impl(std::string_view label, std::string_view script) {
    webkit_web_view_evaluate_javascript(find_webview(label)->view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
}

namespace {

struct Evaluation {
    std::weak_ptr<GtkApp> app;
    std::string label;
    std::function<void(WebViewRecord*)> answered;
};

// The view's record, if it is still there and still the view asked.
void deliver(const Evaluation& evaluation, GObject* view) {
    const std::shared_ptr<GtkApp> alive = evaluation.app.lock();
    if (!alive) return;
    auto* record = alive->find_webview(evaluation.label);
    evaluation.answered(record && record->view == WEBKIT_WEB_VIEW(view) ? record : nullptr);
}

void evaluated_cb(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    GErrorPtr error;
    GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    deliver(*evaluation, view);
}

// A name the engine has no editing command for: the page's process looks it
// up and answers at once that it cannot run it. A real command would not
// do: asked whether Copy can run, the engine asks the page's own
// "beforecopy" listeners.
constexpr char NO_SUCH_COMMAND[] = "OrvelleLivenessProbe";

void process_answered_cb(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    deliver(*evaluation, view);
}

// A wait for a page's answer that ends once, by the answer or the limit.
struct AnswerWait {
    std::function<void(bool)> done;
    guint timer = 0;

    void end(bool answered) {
        if (!done) return;
        if (timer) g_source_remove(timer);
        timer = 0;
        auto finish = std::move(done);
        done = nullptr;
        finish(answered);
    }
};

gboolean answer_limit_cb(gpointer data) {
    auto& wait = *static_cast<std::shared_ptr<AnswerWait>*>(data);
    wait->timer = 0;
    wait->end(false);
    return G_SOURCE_REMOVE;
}

}  // namespace

void GtkApp::evaluate(WebViewRecord& record, std::string_view script, const char* world,
                      std::function<void(WebViewRecord*)> answered) {
    webkit_web_view_evaluate_javascript(record.view, script.data(), static_cast<gssize>(script.size()), world, nullptr,
                                        nullptr, evaluated_cb,
                                        new Evaluation{m_self, record.label, std::move(answered)});
}

void GtkApp::ask_process(WebViewRecord& record, std::function<void(WebViewRecord*)> answered) {
    webkit_web_view_can_execute_editing_command(record.view, NO_SUCH_COMMAND, nullptr, process_answered_cb,
                                                new Evaluation{m_self, record.label, std::move(answered)});
}

// The page's messages and the answer to a script come to this process over
// one channel, in the order the page sent them: once a script's answer is
// here, so is every message the page sent before it.
void GtkApp::when_messages_handled_impl(std::string_view label, std::chrono::milliseconds limit,
                                        std::function<void(bool)> done) {
    auto wait = std::make_shared<AnswerWait>();
    wait->done = std::move(done);
    wait->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()), answer_limit_cb,
                                     new std::shared_ptr<AnswerWait>(wait),
                                     [](gpointer data) { delete static_cast<std::shared_ptr<AnswerWait>*>(data); });
    evaluate(*find_webview(label), "0", nullptr, [wait](WebViewRecord*) { wait->end(true); });
}

Result<void> GtkApp::focus_webview_impl(std::string_view label) {
    gtk_widget_grab_focus(GTK_WIDGET(find_webview(label)->view));
    return {};
}

Result<bool> GtkApp::shows_failed_load_impl(std::string_view label) const {
    return !find_webview(label)->failed_address.empty();
}

Result<void> GtkApp::step_history_impl(std::string_view label, HistoryStep step) {
    WebViewRecord& record = *find_webview(label);
    // A page waiting on its dialog would not let the step start.
    record.page_dialog.reset();
    WebKitWebView* view = record.view;
    // The engine's reload of the failed-load page now and then fails inside
    // the engine ("WebKit encountered an internal error") without asking the
    // site, which left the user's first Reload doing nothing. Loading the
    // failed address again always asks the site; the view already stands at
    // that address, so its history gains no step.
    if (step == HistoryStep::reload && !record.failed_address.empty()) {
        load(record, record.failed_address);
        return {};
    }
    switch (step) {
        case HistoryStep::back:
            webkit_web_view_go_back(view);
            break;
        case HistoryStep::forward:
            webkit_web_view_go_forward(view);
            break;
        case HistoryStep::reload:
            webkit_web_view_reload(view);
            break;
    }
    return {};
}

void GtkApp::clear_browsing_data_impl(std::string_view label, std::function<void(Result<void>)> done) {
    auto* manager = webkit_web_view_get_website_data_manager(find_webview(label)->view);
    auto* callback = new std::function<void(Result<void>)>(std::move(done));
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<void>)>> done(
                static_cast<std::function<void(Result<void>)>*>(data));
            GErrorPtr error;
            if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out())) {
                (*done)(Result<void>{});
            } else {
                (*done)(fail(error.message()));
            }
        },
        callback);
}

Result<void> GtkApp::close_webview_impl(std::string_view label) {
    // The destroy handler forgets the record.
    gtk_widget_destroy(GTK_WIDGET(find_webview(label)->view));
    return {};
}

// ---------------------------------------------------------------- policies

gboolean GtkApp::decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    auto* record = app->find_webview(label_of(view));
    if (!record) return FALSE;
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (record->on_new_window) (void)record->on_new_window(target);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!navigation_allowed(record->store, target, app->asset_scheme)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean GtkApp::enter_fullscreen_cb(WebKitWebView* view, gpointer self) {
    // A page's own request (the Fullscreen API on a click) answers to the
    // same rule as its call for full screen through the bridge: a page that
    // could take the screen could keep the user there.
    auto* app = static_cast<GtkApp*>(self);
    auto* record = app->find_webview(label_of(view));
    if (!record) return TRUE;
    const gchar* uri = webkit_web_view_get_uri(view);
    const Caller caller{record->window, record->label, uri ? uri : ""};
    return app->may_enter_fullscreen && !app->may_enter_fullscreen(caller) ? TRUE : FALSE;
}

GtkWidget* GtkApp::create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
    // A script's window.open arrives here rather than as a new-window policy
    // decision; the view's handler decides where, if anywhere, it loads.
    auto* record = static_cast<GtkApp*>(self)->find_webview(label_of(view));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (record && record->on_new_window) (void)record->on_new_window(uri ? uri : "");
    // No page ever gets a second window.
    return nullptr;
}

}  // namespace orvelle::platform::gtk
