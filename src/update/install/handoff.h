#pragma once
// Handing a verified update to a helper copy of the program: the hand-off id
// that names the copy, the helper's arguments, and its start.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvelle::update {

inline constexpr std::uint8_t HANDOFF_PROGRESS = 85;

// "{process id}-{nanoseconds since 1970}", the time in steps of 100 ns and 0
// for a clock set before 1970.
std::string handoff_id(std::uint32_t process_id, std::chrono::system_clock::time_point now);

// The helper's arguments: "--install-msi" for an "msi" update, else
// "--finish-update", then the update file, the running program, the update
// server origin, the client identity and the version, each as one argument.
std::vector<std::string> handoff_arguments(std::string_view format, const std::string& update_file,
                                           const std::string& executable, const std::string& server_origin,
                                           const std::string& client_id, const std::string& version);

// The path of the running program, also when its file has been replaced or
// removed since it started.
Result<std::string> running_executable();
// The program's path from the text of /proc/self/exe.
std::string executable_from_link(std::string link);

// Starts the helper copy in a session of its own without waiting for it.
// The failure is "The update process could not be started (code {}: {})"
// with the system's error number and its text.
Result<pid_t> start_update_process(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace orvelle::update
