/* The engine's floor for start-up: the smallest WebKitGTK program that shows
 * the same shell page, read from disk through a custom scheme, in a frameless
 * 1280 x 800 window. Usage: startup_floor DIST_DIR */

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* dist;

static void serve(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    char* file = g_build_filename(dist, path && *path ? path : "/index.html", NULL);
    GFile* f = g_file_new_for_path(file);
    GError* error = NULL;
    GFileInputStream* stream = g_file_read(f, NULL, &error);
    if (!stream) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    } else {
        const char* type = g_str_has_suffix(file, ".js")    ? "text/javascript"
                           : g_str_has_suffix(file, ".css") ? "text/css"
                           : g_str_has_suffix(file, ".ico") ? "image/vnd.microsoft.icon"
                                                            : "text/html";
        webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, type);
        g_object_unref(stream);
    }
    g_object_unref(f);
    g_free(file);
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    dist = argv[1];
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "floor", serve, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "floor");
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
