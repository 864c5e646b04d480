/* The engine's floor for many chart views: the smallest WebKitGTK program
 * that shows the same shell page, read from disk through a custom scheme, in
 * a frameless 1280 x 800 window, with COUNT web views laid over it at the
 * place of the program's chart views (48 px from the left, 32 from the top,
 * to the bottom right corner). The views share one web process of their own
 * context, as the program's do, and only the last one is shown. View i loads
 * URL_PREFIX followed by i. Once the window is on screen its X window id is
 * written to standard output.
 * Usage: views_floor DIST_DIR COUNT URL_PREFIX */

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include "floor_scheme.h"

static gboolean mapped(GtkWidget* window, GdkEvent* event, gpointer data) {
    (void)event;
    (void)data;
    printf("%lu\n", (unsigned long)gdk_x11_window_get_xid(gtk_widget_get_window(window)));
    fflush(stdout);
    return FALSE;
}

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const int count = atoi(argv[2]);
    gtk_init(&argc, &argv);
    WebKitWebContext* shell = webkit_web_context_new();
    floor_register_scheme(shell, argv[1]);
    WebKitWebContext* charts = webkit_web_context_new();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window), overlay);
    GtkWidget* page = webkit_web_view_new_with_context(shell);
    gtk_container_add(GTK_CONTAINER(overlay), page);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(page), "floor://localhost/index.html");

    GtkWidget* first = NULL;
    for (int i = 0; i < count; i++) {
        GtkWidget* view = first ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, NULL))
                                : webkit_web_view_new_with_context(charts);
        if (!first) first = view;
        gtk_widget_set_margin_start(view, 48);
        gtk_widget_set_margin_top(view, 32);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), view);
        char* url = g_strdup_printf("%s%d", argv[3], i);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
        g_free(url);
        if (i == count - 1) gtk_widget_show(view);
    }
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(window, "map-event", G_CALLBACK(mapped), NULL);
    gtk_widget_show(page);
    gtk_widget_show(overlay);
    gtk_widget_show(window);
    gtk_main();
    return 0;
}
