#pragma once
// The built-in facts every update-server exchange shares.

#include <string_view>

#include "build_config.h"

namespace orvelle::update {

// The plain-HTTP origin of the update server, without a trailing slash.
inline constexpr std::string_view UPDATE_SERVER_ORIGIN = build::UPDATE_SERVER_ORIGIN;
// The program's own version as heartbeats and outcome reports state it.
inline constexpr std::string_view APP_VERSION = build::APP_VERSION;

inline constexpr std::string_view HEARTBEAT_PATH = "/api/client/heartbeat";
inline constexpr std::string_view UPDATE_STATUS_PATH = "/api/client/update-status";
inline constexpr std::string_view UNINSTALL_PATH = "/api/client/uninstall";

// The origin with every "/" at its end removed; a path it carries stays.
std::string_view trim_trailing_slashes(std::string_view origin);

}  // namespace orvelle::update
