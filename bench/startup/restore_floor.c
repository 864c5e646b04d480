/* The engine's floor for restoring tabs: the smallest WebKitGTK program that
 * does the work the program does when it restores them. It shows the same
 * shell page, read from disk through a custom scheme, in a frameless
 * 1280 x 800 window, and at once makes one chart view per address, one by
 * one, each at the place of the program's chart views (48 px from the left,
 * 32 from the top, to the bottom right corner). As the program does, the
 * view of the last address, the active tab, is made first and shown; the
 * others are made hidden. The views share one web process of their own
 * context, as the program's do. Usage: restore_floor DIST_DIR URL... */

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "floor_scheme.h"

struct restore {
    GtkOverlay* overlay;
    WebKitWebContext* charts;
    char** urls;
    int count, next;
    GtkWidget* first;
};

/* Makes the next view, and asks for the one after on the next turn of the
 * loop, as the program makes one per command: the last address's first,
 * shown, then the others in order. */
static gboolean open_next(gpointer data) {
    struct restore* r = data;
    const int index = r->next == 0 ? r->count - 1 : r->next - 1;
    GtkWidget* view = r->first ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", r->first, NULL))
                               : webkit_web_view_new_with_context(r->charts);
    gtk_widget_set_margin_start(view, 48);
    gtk_widget_set_margin_top(view, 32);
    gtk_overlay_add_overlay(r->overlay, view);
    if (!r->first) {
        gtk_widget_show(view);
        r->first = view;
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), r->urls[index]);
    return ++r->next < r->count ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    gtk_init(&argc, &argv);
    WebKitWebContext* shell = webkit_web_context_new();
    floor_register_scheme(shell, argv[1]);
    struct restore r = {.charts = webkit_web_context_new(), .urls = argv + 2, .count = argc - 2};

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget* overlay = gtk_overlay_new();
    r.overlay = GTK_OVERLAY(overlay);
    gtk_container_add(GTK_CONTAINER(window), overlay);
    GtkWidget* page = webkit_web_view_new_with_context(shell);
    gtk_container_add(GTK_CONTAINER(overlay), page);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(page), "floor://localhost/index.html");
    g_idle_add(open_next, &r);

    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show(page);
    gtk_widget_show(overlay);
    gtk_widget_show(window);
    gtk_main();
    return 0;
}
