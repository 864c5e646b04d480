#pragma once

#include <memory>

#include "platform/app.h"

namespace orvelle::platform::gtk {

// The GTK 3 + WebKitGTK backend.
std::unique_ptr<App> make_gtk_app();

}  // namespace orvelle::platform::gtk
