#pragma once
// Where a web view's own navigations may take it. Chart views show the web
// and nothing else: a page that sends its view to a local file, a data:
// document, view-source: or the program's own pages is refused, redirects
// included. The shell view never leaves its own origin, so no link or
// script can replace the interface; a blob: of its own origin stays allowed,
// because saving a file through one is a download, not a way out.

#include <string_view>

#include "platform/types.h"

namespace orvelle::platform {

// `target` is the address the engine is about to load; `asset_scheme` the
// scheme of the shell's own origin ("scheme://localhost").
bool navigation_allowed(DataStore store, std::string_view target, std::string_view asset_scheme);

}  // namespace orvelle::platform
