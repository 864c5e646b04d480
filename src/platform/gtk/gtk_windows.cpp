// Windows: the frameless main window, its style, state and events.
#include <charconv>

#include "platform/gtk/gtk_app_internal.h"
#include "platform/gtk/resize_edges.h"

namespace orvelle::platform::gtk {

namespace {

// Not the C library's formatting: it follows the user's locale, and "0,5"
// is no CSS number.
std::string css_number(double value) {
    return format_number(value);
}

std::string window_css(Rgba c) {
    return "window { background-color: rgba(" + css_number(c.r) + "," + css_number(c.g) + "," + css_number(c.b) + "," +
           css_number(c.a / 255.0) + "); }";
}

Result<void> load_css(GtkCssProvider* provider, const std::string& css) {
    GErrorPtr error;
    if (!gtk_css_provider_load_from_data(provider, css.c_str(), -1, error.out())) {
        return fail(std::string("the window style was refused: ") + error.message());
    }
    return {};
}

void keep_focus_cb(GtkWindow* window, GtkDirectionType /*direction*/, gpointer /*data*/) {
    g_signal_stop_emission_by_name(window, "move-focus");
}

// The web view that has the keyboard focus, or nothing.
std::string focused_webview(GtkWindow* window) {
    for (GtkWidget* widget = gtk_window_get_focus(window); widget; widget = gtk_widget_get_parent(widget)) {
        if (WEBKIT_IS_WEB_VIEW(widget)) return GtkApp::label_of(widget);
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------- windows

Result<void> GtkApp::create_window_impl(const WindowSpec& spec) {
    auto record = std::make_unique<WindowRecord>();
    record->label = spec.label;
    record->background = spec.background;
    record->initial_width = spec.width;
    record->initial_height = spec.height;

    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    set_label(window, spec.label);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    gtk_window_set_decorated(window, spec.decorations);
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = spec.min_width;
        hints.min_height = spec.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    record->css = GObjectPtr<GtkCssProvider>(gtk_css_provider_new());
    if (auto loaded = load_css(record->css.get(), window_css(spec.background)); !loaded) {
        gtk_widget_destroy(GTK_WIDGET(window));
        return loaded;
    }
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(record->css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    auto* overlay = GTK_OVERLAY(gtk_overlay_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(overlay));
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(child_position_cb), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(configure_cb), this);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(scale_factor_cb), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(window_state_cb), this);
    g_signal_connect(window, "destroy", G_CALLBACK(window_destroy_cb), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(delete_event_cb), this);
    // The engine hands back keys a page has already acted on (Ctrl+Tab among
    // them); the window's own Tab bindings would then move the keyboard focus
    // from the shell page into a chart view. The web views are no focus chain.
    g_signal_connect(window, "move-focus", G_CALLBACK(keep_focus_cb), nullptr);
    // Connected to the window, this runs before the window hands the key to
    // the web view with the focus, so the program sees its shortcuts first.
    g_signal_connect(window, "key-press-event", G_CALLBACK(key_press_cb), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(focus_out_cb), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(focus_in_cb), this);
    g_signal_connect(window, "map-event", G_CALLBACK(map_cb), this);
    g_signal_connect(window, "unmap-event", G_CALLBACK(unmap_cb), this);

    if (!spec.decorations) add_resize_edges(window, overlay);
    record->window = window;
    record->overlay = overlay;
    record->last_scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    m_windows.emplace(spec.label, std::move(record));
    gtk_widget_show_all(GTK_WIDGET(window));
    return {};
}

gboolean GtkApp::configure_cb(GtkWidget* window, GdkEventConfigure* event, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    auto* record = app->find_window(label_of(window));
    if (!record) return FALSE;
    // Moves arrive here too; only a new size is a resize.
    if (event->width == record->last_width && event->height == record->last_height) return FALSE;
    // A tooltip placed for the old layout would point at nothing now.
    app->hide_tooltip(record->label);
    record->last_width = event->width;
    record->last_height = event->height;
    const int scale = gtk_widget_get_scale_factor(window);
    WindowEvent resized{WindowEvent::Kind::resized, static_cast<std::uint32_t>(event->width * scale),
                        static_cast<std::uint32_t>(event->height * scale), std::nullopt};
    app->deliver_window_event(record->label, resized);
    return FALSE;
}

void GtkApp::scale_factor_cb(GObject* window, GParamSpec*, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    auto* record = app->find_window(label_of(window));
    if (!record) return;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    if (scale == record->last_scale) return;
    record->last_scale = scale;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    WindowEvent changed{WindowEvent::Kind::scale_factor_changed, static_cast<std::uint32_t>(width * scale),
                        static_cast<std::uint32_t>(height * scale), static_cast<double>(scale)};
    app->deliver_window_event(record->label, changed);
}

gboolean GtkApp::window_state_cb(GtkWidget* window, GdkEventWindowState* event, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    if (auto* record = app->find_window(label_of(window))) {
        record->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        app->hide_tooltip(record->label);
    }
    return FALSE;
}

gboolean GtkApp::key_press_cb(GtkWidget* window, GdkEventKey* event, gpointer self) {
    const gchar* name = gdk_keyval_name(event->keyval);
    if (!name) return FALSE;
    auto state = static_cast<GdkModifierType>(event->state);
    gdk_keymap_add_virtual_modifiers(gdk_keymap_get_for_display(gtk_widget_get_display(window)), &state);
    PressedKey press;
    press.window = label_of(window);
    press.focused_webview = focused_webview(GTK_WINDOW(window));
    press.key = name;
    press.ctrl = (state & GDK_CONTROL_MASK) != 0;
    press.shift = (state & GDK_SHIFT_MASK) != 0;
    press.alt = (state & GDK_MOD1_MASK) != 0;
    press.meta = (state & (GDK_META_MASK | GDK_SUPER_MASK)) != 0;
    return static_cast<GtkApp*>(self)->deliver_key_press(press) ? TRUE : FALSE;
}

// Tooltips float above every window; one must not outlive the user's
// attention to this one, nor its place on the screen.
gboolean GtkApp::focus_out_cb(GtkWidget* window, GdkEventFocus* /*event*/, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    if (auto* record = app->find_window(label_of(window))) record->focus_lost = true;
    app->hide_tooltip(label_of(window));
    return FALSE;
}

gboolean GtkApp::focus_in_cb(GtkWidget* window, GdkEventFocus* /*event*/, gpointer self) {
    if (auto* record = static_cast<GtkApp*>(self)->find_window(label_of(window))) record->focus_lost = false;
    return FALSE;
}

gboolean GtkApp::map_cb(GtkWidget* window, GdkEvent* /*event*/, gpointer self) {
    if (auto* record = static_cast<GtkApp*>(self)->find_window(label_of(window))) record->unmapped = false;
    return FALSE;
}

gboolean GtkApp::unmap_cb(GtkWidget* window, GdkEvent* /*event*/, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    if (auto* record = app->find_window(label_of(window))) record->unmapped = true;
    app->hide_tooltip(label_of(window));
    return FALSE;
}

void GtkApp::window_destroy_cb(GtkWidget* window, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    app->m_windows.erase(label_of(window));
    if (app->m_windows.empty() && app->m_loop_running) app->leave(ExitWay::window_closed, app->m_exit_code);
}

// Closing the last window ends the program, which keeps it (hidden) until
// the program is ready to end, so that its pages' last messages still count.
gboolean GtkApp::delete_event_cb(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    if (app->m_windows.size() > 1) return FALSE;
    app->leave(ExitWay::window_closed, 0);
    return TRUE;
}

void GtkApp::show_notice_impl(std::string_view window, std::string_view text) {
    auto* parent = find_window(window)->window;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                               GTK_BUTTONS_CLOSE, "%s", std::string(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(parent));
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

Result<void> GtkApp::set_window_background_impl(std::string_view window, Rgba color) {
    auto* record = find_window(window);
    if (auto loaded = load_css(record->css.get(), window_css(color)); !loaded) return loaded;
    record->background = color;
    // A failed-load page is the program's own and follows the theme, whatever
    // the address it stands at: a catalogue chart's stays at its old variant
    // while the site is down, or moves to the new one and fails again.
    for (const auto& [label, view] : m_webviews) {
        if (view->window == record->label && view->store == DataStore::charts) retheme_failed_page(*view, color);
    }
    return {};
}

Result<void> GtkApp::set_window_fullscreen_impl(std::string_view window, bool enabled) {
    auto* record = find_window(window);
    if (enabled) {
        gtk_window_fullscreen(record->window);
    } else {
        gtk_window_unfullscreen(record->window);
    }
    return {};
}

Result<bool> GtkApp::is_window_fullscreen_impl(std::string_view window) const {
    return find_window(window)->fullscreen;
}

Result<void> GtkApp::set_window_always_on_top_impl(std::string_view window, bool enabled) {
    gtk_window_set_keep_above(find_window(window)->window, enabled);
    return {};
}

Result<void> GtkApp::minimize_window_impl(std::string_view window) {
    gtk_window_iconify(find_window(window)->window);
    return {};
}

Result<void> GtkApp::toggle_maximize_window_impl(std::string_view window) {
    auto* gtk_window = find_window(window)->window;
    if (gtk_window_is_maximized(gtk_window)) {
        gtk_window_unmaximize(gtk_window);
    } else {
        gtk_window_maximize(gtk_window);
    }
    return {};
}

Result<void> GtkApp::close_window_impl(std::string_view window) {
    gtk_window_close(find_window(window)->window);
    return {};
}

Result<void> GtkApp::start_window_drag_impl(std::string_view window) {
    auto* gtk_window = find_window(window)->window;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(gtk_window)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer device to drag the window with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk_window, 1, x, y, GDK_CURRENT_TIME);
    return {};
}

Result<double> GtkApp::window_scale_factor_impl(std::string_view window) const {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(find_window(window)->window)));
}

}  // namespace orvelle::platform::gtk
