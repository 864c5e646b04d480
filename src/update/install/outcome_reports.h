#pragma once
// The last steps of an update outside the running application: relaunching
// it, reporting the outcome from the relaunched program, and the uninstall
// report.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvelle::update {

inline constexpr char REPORT_COMPLETED_SWITCH[] = "--report-update-completed";
inline constexpr char REPORT_FAILED_SWITCH[] = "--report-update-failed";
// The progress of the last report before the relaunch.
inline constexpr std::uint8_t RELAUNCH_PROGRESS = 98;

// Starts the executable with exactly [switch, server, client_id, version] and
// does not wait for it. When it cannot be started, reports "failed" at 98 %.
void relaunch(const std::filesystem::path& executable, std::string_view server, std::string_view client_id,
              std::string_view version, std::string_view switch_argument);

// Reports "completed" at 100 % when the version, its leading "v"s removed, is
// this program's; otherwise "failed". Waits for the report.
void report_update_completed_mode(std::string_view server, std::string_view client_id, std::string_view version);
// The outcome report's phase and message for a requested version.
struct OutcomeReport {
    std::string phase;
    std::string message;
};
OutcomeReport outcome_report_for(std::string_view requested_version);

// Posts {"clientId": saved identity} to the built-in origin within 3 s; a
// failure goes to standard error.
void report_uninstall_mode();
// The same against any origin, with the failure text instead of a message
// (tests); success when the answer's status is below 400 or above 599.
Result<void> send_uninstall_report(std::string_view origin, std::string_view client_id);

}  // namespace orvelle::update
