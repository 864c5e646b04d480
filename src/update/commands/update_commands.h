#pragma once
// The three update commands of the shell page, as typed bodies: the
// dispatcher reads their arguments as it reads every command's, on a worker,
// and answers the page's promise with what they return.

#include <cstdint>
#include <stop_token>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/app.h"

namespace orvelle::update {

inline constexpr char NO_ASSIGNED_VERSION[] = "No assigned update version is available";

// Saves the identity, sends a heartbeat and gives the server's answer
// written anew, appSessionId set on an object.
Result<nlohmann::json> report_update_client(platform::App& app, std::string_view client_id,
                                            std::string_view app_session_id, std::stop_token stop = {});
// Learns the version from a heartbeat and posts a status report with
// progress capped at 100, behind the client's earlier reports; answers once
// the report has been posted.
Result<void> report_update_status(platform::App& app, std::string_view client_id, std::string_view phase,
                                  std::uint8_t progress, std::string_view message, const std::stop_token& stop = {});
// Runs install_assigned_update.
Result<void> invoke_install_assigned_update(platform::App& app, std::string_view client_id, std::stop_token stop = {});

}  // namespace orvelle::update
