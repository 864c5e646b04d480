/* The engine's floor for start-up: the smallest WebKitGTK program that shows
 * the same shell page, read from disk through a custom scheme, in a frameless
 * 1280 x 800 window. Usage: startup_floor DIST_DIR */

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "floor_scheme.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    floor_register_scheme(context, argv[1]);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
