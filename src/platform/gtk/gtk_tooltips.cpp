// Tooltips: one popup of the toolkit's own per window. A page can draw its
// own tooltip only inside its web view, where another web view laid over it
// may cover it; a popup lies above the window and every web view in it.
#include "platform/gtk/gtk_app_internal.h"

namespace orvelle::platform::gtk {

namespace {

std::string css_colour(Rgba c) {
    return "rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           format_number(c.a / 255.0) + ")";
}

// The look of the shell page's own tooltip, so the two agree wherever both show.
std::string tooltip_css(const TooltipStyle& style) {
    return "box { background-color: " + css_colour(style.background) + "; border: 1px solid " +
           css_colour(style.border) + "; padding: 6px 9px; }\nlabel { color: " + css_colour(style.text) +
           "; font: 12px \"Segoe UI\", sans-serif; }";
}

// The toolkit's own tooltip, which the engine shows for a title: the
// toolkit's theme draws it dark whatever the shell page's theme, with round
// corners that a screen without a compositor fills with black.
std::string title_tooltip_css(const TooltipStyle& style) {
    return "tooltip.background { background-color: " + css_colour(style.background) + "; border: 1px solid " +
           css_colour(style.border) +
           "; border-radius: 0; box-shadow: none; }\ntooltip, tooltip * { color: " + css_colour(style.text) +
           "; text-shadow: none; -gtk-icon-shadow: none; }";
}

void add_provider(GtkWidget* widget, GtkCssProvider* provider) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Like the page's tooltip, it takes no pointer events: a click meant for
// whatever lies beneath goes there.
void pass_pointer_through_cb(GtkWidget* popup, gpointer /*data*/) {
    cairo_region_t* nothing = cairo_region_create();
    gdk_window_input_shape_combine_region(gtk_widget_get_window(popup), nothing, 0, 0);
    cairo_region_destroy(nothing);
}

// A request may come late, from a pointer event the page saw before the
// window went away: the window must still be where the user looks.
bool window_in_sight(const WindowRecord& window) {
    if (window.unmapped || window.focus_lost || !gtk_widget_get_mapped(GTK_WIDGET(window.window))) return false;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.window));
    return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

}  // namespace

Result<void> GtkApp::show_tooltip_impl(std::string_view webview, std::string_view text, int x, int y,
                                       const TooltipStyle& style) {
    auto* view = find_webview(webview);
    auto* window = find_window(view->window);
    if (!window) return fail("the web view's window is gone");
    if (!window_in_sight(*window)) return fail("the window is minimised, off the screen or not in use");
    if (!gtk_widget_get_mapped(GTK_WIDGET(view->view))) return fail("the web view is not shown");
    if (!window->tooltip) {
        window->tooltip = GTK_WINDOW(gtk_window_new(GTK_WINDOW_POPUP));
        gtk_window_set_type_hint(window->tooltip, GDK_WINDOW_TYPE_HINT_TOOLTIP);
        gtk_window_set_transient_for(window->tooltip, window->window);
        // Also when the window goes without its destroy handler (the backend
        // disconnects its handlers before it destroys what is left).
        gtk_window_set_destroy_with_parent(window->tooltip, TRUE);
        gtk_window_set_accept_focus(window->tooltip, FALSE);
        gtk_window_set_resizable(window->tooltip, FALSE);
        g_signal_connect(window->tooltip, "realize", G_CALLBACK(pass_pointer_through_cb), nullptr);
        window->tooltip_css = GObjectPtr<GtkCssProvider>(gtk_css_provider_new());
        auto* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        window->tooltip_label = GTK_LABEL(gtk_label_new(nullptr));
        add_provider(box, window->tooltip_css.get());
        add_provider(GTK_WIDGET(window->tooltip_label), window->tooltip_css.get());
        gtk_container_add(GTK_CONTAINER(box), GTK_WIDGET(window->tooltip_label));
        gtk_container_add(GTK_CONTAINER(window->tooltip), box);
        gtk_widget_show_all(box);
    }
    GErrorPtr error;
    if (!gtk_css_provider_load_from_data(window->tooltip_css.get(), tooltip_css(style).c_str(), -1, error.out())) {
        return fail(std::string("the tooltip style was refused: ") + error.message());
    }
    gtk_label_set_text(window->tooltip_label, std::string(text).c_str());

    int in_window_x = 0, in_window_y = 0;
    if (!gtk_widget_translate_coordinates(GTK_WIDGET(view->view), GTK_WIDGET(window->window), x, y, &in_window_x,
                                          &in_window_y)) {
        return fail("the web view is not shown");
    }
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window->window)), &origin_x, &origin_y);
    GtkRequisition size{};
    gtk_widget_get_preferred_size(GTK_WIDGET(window->tooltip), nullptr, &size);
    // A shorter text than the last one gets a smaller popup.
    gtk_window_resize(window->tooltip, size.width, size.height);
    gtk_window_move(window->tooltip, origin_x + in_window_x, origin_y + in_window_y - size.height / 2);
    gtk_widget_show(GTK_WIDGET(window->tooltip));
    return {};
}

void GtkApp::hide_tooltip_impl(std::string_view window) {
    auto* record = find_window(window);
    if (record && record->tooltip) gtk_widget_hide(GTK_WIDGET(record->tooltip));
}

Result<void> GtkApp::set_title_tooltip_style_impl(const TooltipStyle& style) {
    // The toolkit makes the engine's tooltip window itself, for the screen.
    if (!m_title_tooltip_css) {
        auto* screen = gdk_screen_get_default();
        if (!screen) return fail("no screen to draw tooltips on");
        m_title_tooltip_css = GObjectPtr<GtkCssProvider>(gtk_css_provider_new());
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(m_title_tooltip_css.get()),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    GErrorPtr error;
    if (!gtk_css_provider_load_from_data(m_title_tooltip_css.get(), title_tooltip_css(style).c_str(), -1,
                                         error.out())) {
        return fail(std::string("the tooltip style was refused: ") + error.message());
    }
    return {};
}

}  // namespace orvelle::platform::gtk
