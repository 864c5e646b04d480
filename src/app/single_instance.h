#pragma once

#include <string>

namespace orvelle::app {

enum class GuardOutcome { first_instance, already_running, unavailable };

// Takes the session's single-instance lock: an exclusive, non-blocking flock
// on a file in the user's runtime folder, held until the process ends. The
// descriptor is close-on-exec, so programs this one starts never hold it.
GuardOutcome acquire_single_instance_guard(const std::string& lock_path);

// The lock file's path for this user's session.
std::string single_instance_lock_path();

}  // namespace orvelle::app
