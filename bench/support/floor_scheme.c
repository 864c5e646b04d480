/*
 * Answers each "floor" request with a file under the folder passed at registration, which is also
 * made a secure scheme; a file that cannot be opened finishes the request with its read error
 * instead.
 */
#include "floor_scheme.h"

static void serve(WebKitURISchemeRequest* request, gpointer data) {
    const char* dist = data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    char* file = g_build_filename(dist, path && *path ? path : "/index.html", NULL);
    GFile* f = g_file_new_for_path(file);
    GError* error = NULL;
    GFileInputStream* stream = g_file_read(f, NULL, &error);
    if (!stream) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    } else {
        /* The type follows the suffix alone: anything but .js, .css or .ico goes out as text/html. */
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

void floor_register_scheme(WebKitWebContext* context, const char* dist_dir) {
    /* The folder's pointer is passed with no destroy function, so its string must outlive the
       context; argv does. */
    webkit_web_context_register_uri_scheme(context, "floor", serve, (gpointer)dist_dir, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "floor");
}
