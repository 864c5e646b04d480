#pragma once
// The asset scheme's answers to the shell web view: the shell page's files,
// the page itself with the user's records in its document.

#include <optional>
#include <string>

#include "app/user_records.h"
#include "config/shell_assets.h"
#include "platform/app.h"

namespace orvelle::app {

// Answers a request path of the asset scheme; nothing means not found.
// Whatever spelling of the path the scheme serves the shell page for ("/",
// "", "/index.html", "/index", ...), the page carries the records current
// at this load, so that its script reads them before anything else runs.
std::optional<platform::AssetResponse> serve_shell_asset(const config::ShellAssets& assets, const UserRecords& records,
                                                         const std::string& path);

}  // namespace orvelle::app
