#pragma once
// Where the shell page's own files are served from. The shell web view loads
// "orvelle://localhost/index.html"; only pages at this origin, shown in the
// shell web view, count as local to the command gate. Chart views must never
// be allowed to load it.

#include <string_view>

namespace orvelle::config {

inline constexpr std::string_view ASSET_SCHEME = "orvelle";
inline constexpr std::string_view ASSET_HOST = "localhost";
inline constexpr std::string_view ASSET_ORIGIN = "orvelle://localhost";

}  // namespace orvelle::config
