#pragma once

#include <chrono>
#include <string>

namespace orvelle::app {

enum class GuardOutcome { first_instance, already_running, unavailable };

// Takes the session's single-instance lock: an exclusive, non-blocking flock
// on a file in the user's runtime folder, held until the instance lets it
// go at the end of its exit, or its process ends. The descriptor is
// close-on-exec, so programs this one starts never hold it.
//
// An instance that is ending says so in the file while it still holds the
// lock (it writes what the user made first). A start that finds it so waits
// for the lock, up to `wait_for_ending`, and then starts, so that a reopen
// right after a close (the user's, or the updater's relaunch) opens; a start
// that finds an instance running leaves it alone and ends, as before.
GuardOutcome acquire_single_instance_guard(const std::string& lock_path,
                                           std::chrono::milliseconds wait_for_ending = std::chrono::milliseconds(0));

// Tells later starts that this instance is ending.
void mark_instance_ending();
// Lets go of the lock this process holds, if any.
void release_single_instance_guard();

// The lock file's path for this user's session.
std::string single_instance_lock_path();

}  // namespace orvelle::app
