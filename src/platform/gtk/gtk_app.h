#pragma once

#include <memory>

#include "platform/app.h"

namespace orvelle::platform::gtk {

// The GTK 3 + WebKitGTK backend, running on the given runtime, which must
// outlive it.
std::unique_ptr<App> make_gtk_app(std::shared_ptr<Runtime> runtime);

}  // namespace orvelle::platform::gtk
