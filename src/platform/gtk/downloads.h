#pragma once
// Downloads started by the pages of one web context are saved into the
// user's download folder under the name the page gives, never over an
// existing file.

#include <webkit2/webkit2.h>

namespace orvelle::platform::gtk {

void save_downloads_to_folder(WebKitWebContext* context);

}  // namespace orvelle::platform::gtk
