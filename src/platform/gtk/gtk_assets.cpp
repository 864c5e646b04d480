// The asset scheme: the shell page's files, served to the shell view only.
#include "platform/gtk/gtk_app_internal.h"

namespace orvelle::platform::gtk {

// ---------------------------------------------------------------- assets

void GtkApp::asset_request_cb(WebKitURISchemeRequest* request, gpointer self) {
    // The web context, and so this handler, can outlive the backend.
    const std::shared_ptr<GtkApp> app = static_cast<std::weak_ptr<GtkApp>*>(self)->lock();
    // Only a request whose web view is labelled "shell" is served; any other view, or none, is
    // refused below.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (!view || label_of(view) != "shell" || !app || !app->serve_asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                            "the program's assets are served to the shell only");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    // A request with no path is passed to serve_asset as the empty string.
    auto asset = app->serve_asset(path ? path : "");
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The body moves into a heap vector so the GBytes can point at its data without a copy; the
    // free function deletes the vector when the last reference to those bytes goes.
    auto* body = new std::vector<std::uint8_t>(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
    // The stream holds its own reference to the bytes, so dropping this one leaves the data alive
    // until WebKit finishes reading; the length is read before this.
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace orvelle::platform::gtk
