#pragma once
// A frameless window has no frame for the window manager to grab, and its web
// views cover every pixel. Thin input strips along the edges, kept above the
// web views, give the pointer a resize cursor and start the window manager's
// resize when pressed.

#include <gtk/gtk.h>

namespace orvelle::platform::gtk {

void add_resize_edges(GtkWindow* window, GtkOverlay* overlay);
// Puts the strips back on top after a web view was added above them.
void raise_resize_edges(GtkOverlay* overlay);

}  // namespace orvelle::platform::gtk
