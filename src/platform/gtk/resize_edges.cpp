/*
 * Lays thin input strips along the edges of a frameless window, as children of its overlay, so the
 * pointer can resize it. Each strip carries a pointer to its entry in the static edge table under
 * a data key; every handler here finds its edge through that key and ignores children without it.
 * The overlay's position handler sizes the strips from the overlay's current allocation. A press
 * hands the drag to the window manager, and a window-state change hides the strips while the
 * window is maximised or full-screen.
 */
#include "platform/gtk/resize_edges.h"

#include <algorithm>

#include "platform/gtk/glib_ptr.h"

namespace orvelle::platform::gtk {

namespace {

constexpr int BORDER = 5;   // strip thickness, logical pixels
constexpr int CORNER = 12;  // corner square side
constexpr const char EDGE_KEY[] = "orvelle-resize-edge";

struct Edge {
    GdkWindowEdge edge;
    const char* cursor;
};

// Four sides and four corners, each with the cursor name it shows while the pointer is over it.
constexpr Edge EDGES[] = {
    {GDK_WINDOW_EDGE_NORTH, "n-resize"},       {GDK_WINDOW_EDGE_SOUTH, "s-resize"},
    {GDK_WINDOW_EDGE_WEST, "w-resize"},        {GDK_WINDOW_EDGE_EAST, "e-resize"},
    {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"}, {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"}, {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"},
};

const Edge* edge_of(GtkWidget* widget) {
    return static_cast<const Edge*>(g_object_get_data(G_OBJECT(widget), EDGE_KEY));
}

// Sides start and end CORNER pixels in from each end, leaving room for the corner pieces, which
// are CORNER wide and BORDER tall. For an 800×600 overlay, north is {12, 0, 776, 5} and north-east
// is {788, 0, 12, 5}.
GdkRectangle place(GdkWindowEdge edge, int width, int height) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH:
            return {CORNER, 0, width - 2 * CORNER, BORDER};
        case GDK_WINDOW_EDGE_SOUTH:
            return {CORNER, height - BORDER, width - 2 * CORNER, BORDER};
        case GDK_WINDOW_EDGE_WEST:
            return {0, CORNER, BORDER, height - 2 * CORNER};
        case GDK_WINDOW_EDGE_EAST:
            return {width - BORDER, CORNER, BORDER, height - 2 * CORNER};
        case GDK_WINDOW_EDGE_NORTH_WEST:
            return {0, 0, CORNER, BORDER};
        case GDK_WINDOW_EDGE_NORTH_EAST:
            return {width - CORNER, 0, CORNER, BORDER};
        case GDK_WINDOW_EDGE_SOUTH_WEST:
            return {0, height - BORDER, CORNER, BORDER};
        case GDK_WINDOW_EDGE_SOUTH_EAST:
            return {width - CORNER, height - BORDER, CORNER, BORDER};
    }
    return {0, 0, 1, 1};
}

gboolean position_cb(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation, gpointer) {
    const Edge* edge = edge_of(child);
    // Returning FALSE leaves every other overlay child to the other position handlers.
    if (!edge) return FALSE;
    GtkAllocation area;
    gtk_widget_get_allocation(GTK_WIDGET(overlay), &area);
    *allocation = place(edge->edge, area.width, area.height);
    // If the overlay is narrower than two corners, the side length goes negative: a 20-pixel width
    // gives 20 − 24 = −4, which is clamped to 1.
    allocation->width = std::max(allocation->width, 1);
    allocation->height = std::max(allocation->height, 1);
    return TRUE;
}

void realize_cb(GtkWidget* strip, gpointer) {
    // The strip's GdkWindow only exists once it is realized, so the cursor cannot be set when the
    // strip is created.
    GdkWindow* window = gtk_widget_get_window(strip);
    GObjectPtr<GdkCursor> cursor(gdk_cursor_new_from_name(gtk_widget_get_display(strip), edge_of(strip)->cursor));
    gdk_window_set_cursor(window, cursor.get());
}

gboolean press_cb(GtkWidget* strip, GdkEventButton* event, gpointer) {
    // Double and triple clicks arrive with other event types and are not treated as resize
    // presses.
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(strip)), edge_of(strip)->edge,
                                 static_cast<int>(event->button), static_cast<int>(event->x_root),
                                 static_cast<int>(event->y_root), event->time);
    return TRUE;
}

// A maximised or full-screen window has nothing to resize by hand.
gboolean state_cb(GtkWidget*, GdkEventWindowState* event, gpointer overlay) {
    const bool fixed = event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
    for (GList* it = children; it; it = it->next) {
        if (edge_of(GTK_WIDGET(it->data))) gtk_widget_set_visible(GTK_WIDGET(it->data), !fixed);
    }
    g_list_free(children);
    return FALSE;
}

}  // namespace

void add_resize_edges(GtkWindow* window, GtkOverlay* overlay) {
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(position_cb), nullptr);
    g_signal_connect(window, "window-state-event", G_CALLBACK(state_cb), overlay);
    for (const auto& edge : EDGES) {
        GtkWidget* strip = gtk_event_box_new();
        // The entry points into the static table and is never freed; the cast only satisfies the
        // gpointer parameter.
        g_object_set_data(G_OBJECT(strip), EDGE_KEY, const_cast<Edge*>(&edge));
        // With app-paintable set, the toolkit paints no background, so the strips stay invisible
        // over the web views.
        gtk_widget_set_app_paintable(strip, TRUE);
        gtk_widget_add_events(strip, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(strip, "realize", G_CALLBACK(realize_cb), nullptr);
        g_signal_connect(strip, "button-press-event", G_CALLBACK(press_cb), nullptr);
        gtk_overlay_add_overlay(overlay, strip);
        gtk_widget_show(strip);
    }
}

void raise_resize_edges(GtkOverlay* overlay) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
    for (GList* it = children; it; it = it->next) {
        // Moving each strip to the end puts it on top of the overlay, and the strips keep their
        // order among themselves.
        if (edge_of(GTK_WIDGET(it->data))) gtk_overlay_reorder_overlay(overlay, GTK_WIDGET(it->data), -1);
    }
    g_list_free(children);
}

}  // namespace orvelle::platform::gtk
