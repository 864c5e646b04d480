/* The engine's floor for switching tabs: the smallest WebKitGTK program that
 * shows the same shell page, read from disk through a custom scheme, in a
 * frameless 1280 x 800 window, with one chart view per address laid over it
 * at the place of the program's chart views (48 px from the left, 32 from
 * the top, to the bottom right corner). The views share one web process of
 * their own context, as the program's do, and only the last is shown. The
 * others are laid out at their place while hidden, as the program's are,
 * and only then load their pages, so that each page takes the size it will
 * be shown at: a page laid out at the window's size, as a view never shown
 * would lay it out, takes its own size only when first shown, which is not
 * the program's work. Each Ctrl+Tab the window gets hides the view shown
 * and shows the next, the first after the last: two views change, as the
 * program's tab switch needs. Once the window is on screen its X window id
 * is written to standard output. Usage: switch_floor DIST_DIR URL... */

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

#include "floor_scheme.h"

struct views {
    GtkWidget** list;
    char** urls;
    int count, shown;
    gboolean placed;
};

static gboolean key_pressed(GtkWidget* window, GdkEventKey* event, gpointer data) {
    (void)window;
    struct views* views = data;
    if (event->keyval != GDK_KEY_Tab || !(event->state & GDK_CONTROL_MASK)) return FALSE;
    gtk_widget_hide(views->list[views->shown]);
    views->shown = (views->shown + 1) % views->count;
    gtk_widget_show(views->list[views->shown]);
    return TRUE;
}

/* Lays each hidden view out as the program does (shown, the overlay laid
 * out once with its own allocation, and hidden again in the same turn of
 * the loop, before anything is drawn), then loads its page, which so takes
 * the view's size from the start. */
static void place_hidden(GtkWidget* overlay, struct views* views) {
    if (views->placed) return;
    views->placed = TRUE;
    GtkAllocation area;
    gtk_widget_get_allocation(overlay, &area);
    for (int i = 0; i < views->count; i++) {
        if (i == views->shown) continue;
        gtk_widget_show(views->list[i]);
        gtk_widget_size_allocate(overlay, &area);
        gtk_widget_hide(views->list[i]);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(views->list[i]), views->urls[i]);
    }
}

static gboolean mapped(GtkWidget* window, GdkEvent* event, gpointer data) {
    (void)event;
    place_hidden(gtk_bin_get_child(GTK_BIN(window)), data);
    printf("%lu\n", (unsigned long)gdk_x11_window_get_xid(gtk_widget_get_window(window)));
    fflush(stdout);
    return FALSE;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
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

    struct views views = {.list = g_new0(GtkWidget*, argc - 2), .urls = argv + 2, .count = argc - 2, .shown = argc - 3};
    for (int i = 0; i < views.count; i++) {
        GtkWidget* view = i ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", views.list[0], NULL))
                            : webkit_web_view_new_with_context(charts);
        views.list[i] = view;
        gtk_widget_set_margin_start(view, 48);
        gtk_widget_set_margin_top(view, 32);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), view);
        if (i == views.shown) {
            gtk_widget_show(view);
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), views.urls[i]);
        }
    }
    g_signal_connect(window, "key-press-event", G_CALLBACK(key_pressed), &views);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(window, "map-event", G_CALLBACK(mapped), &views);
    gtk_widget_show(page);
    gtk_widget_show(overlay);
    gtk_widget_show(window);
    gtk_main();
    return 0;
}
