#pragma once
// The work of the two helper modes that install an update while the
// application is closed: running the system installer on a package, or
// replacing the program's executable. Both report through blocking status reports, relaunch
// the application once, and never end with anything but exit code 0.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/result.h"

namespace orvelle::update {

inline constexpr std::chrono::milliseconds INSTALLER_POLL_INTERVAL{2000};
inline constexpr std::uint8_t INSTALLER_PROGRESS_START = 86;
inline constexpr std::uint8_t INSTALLER_PROGRESS_CAP = 96;
inline constexpr int REPLACE_ATTEMPTS = 120;
inline constexpr std::chrono::milliseconds REPLACE_RETRY_DELAY{500};

// What a helper mode does to the world besides its files, so the modes run
// the same with recording stand-ins in tests.
struct HelperServices {
    // A blocking status report to the helper's server, client and version.
    std::function<void(const std::string& phase, std::uint8_t progress, const std::string& message)> report;
    // Starts the application with "--report-update-completed" or
    // "--report-update-failed".
    std::function<void(const std::string& outcome_switch)> relaunch;
    std::function<void(std::chrono::milliseconds)> sleep;
};

struct InstallerOutcome {
    std::string phase;  // "relaunching" or "failed"
    std::uint8_t progress = 0;
    std::string message;
    std::string relaunch_switch;
};

// The outcome for the installer's exit code, taken as the unsigned 32-bit
// value the system installer gives; 0 and 3010 are success.
InstallerOutcome installer_outcome(std::uint32_t exit_code, std::uint8_t current_progress, const std::string& log_path);

// The installer program: $WINDIR/System32/msiexec.exe. WINDIR must be an
// absolute path; otherwise the path names nothing that can start.
std::string installer_path(const char* windir);

// Installs `package` with the system installer, polling it every 2 s, then
// relaunches the application from `application` and deletes the package.
void run_installer_mode(const std::string& installer, const std::string& package, const std::string& log_path,
                        const HelperServices& services);

// Whether a replacement that failed with `error_number` can pass on a later
// attempt. The replacement waits for the application to end (the system
// refuses to open a running program for writing), and for what ends by
// itself within that wait: a lease another program holds, a moment short of
// descriptors, memory or disk space. What is wrong with the staged file
// itself (missing, a FIFO, a link, a folder, a second name, another user's)
// or with the application's place stays so, and is reported at once.
bool may_pass_later(int error_number);
// The same for a failed attempt: only a failure the system reported with
// such a number passes later, never a refusal of the program's own.
bool failure_may_pass_later(const Failure& failure);

// Replaces the program at `application` with `staged` once the program is
// no longer running, then relaunches it. Failures that cannot pass later
// end the attempts at once.
void run_replace_mode(const std::string& staged, const std::string& application, const HelperServices& services);

}  // namespace orvelle::update
