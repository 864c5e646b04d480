/*
 * Runs the two helper modes that finish an update outside the application. The installer mode
 * starts the system installer on the package and polls it without blocking, reporting rising
 * progress while it runs. When it ends, the mode maps its exit code to a final phase, message and
 * relaunch switch. The replace mode keeps trying to copy the staged program over the application
 * until the old one is free. All reporting, relaunching and pausing goes through HelperServices,
 * so the two run_ functions can be driven with substitutes. install_msi_mode and
 * finish_update_mode wire in real services that post blocking status reports and relaunch the
 * application.
 */
#include "update/installer_modes.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "update/file_copy.h"
#include "update/helper_modes.h"
#include "update/os_error.h"
#include "update/outcome_reports.h"
#include "update/process_spawn.h"
#include "update/status_report.h"
#include "update/temp_folder.h"

namespace orvelle::update {
namespace {

constexpr const char* COMPLETED_SWITCH = "--report-update-completed";
constexpr const char* FAILED_SWITCH = "--report-update-failed";
constexpr const char* APPLYING = "Windows Installer is applying the update";

// The exit code of a child as the installer's outcome reads it: its own
// code, or 128 and the signal's number for a child that a signal ended.
std::uint32_t exit_code_of(int status) {
    // A child ended by signal 9 gives 137. A status that is neither exited nor signalled gives 1.
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 1;
}

// Whether `application` can be replaced now: the system refuses to open a
// program for writing while it runs. Nothing is written here.
Result<void> application_is_free(const std::string& application) {
    // Opening for writing without O_TRUNC changes nothing, and O_CLOEXEC keeps the descriptor out
    // of any process started meanwhile. A missing file counts as free.
    int fd = ::open(application.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno == ENOENT) return {};
    return fail(os_error_text(errno));
}

}  // namespace

InstallerOutcome installer_outcome(std::uint32_t exit_code, std::uint8_t current_progress,
                                   const std::string& log_path) {
    // Codes 0 and 3010 both lead to a relaunch at progress 98 with the completed switch; every
    // other code keeps the current progress.
    if (exit_code == 0)
        return {"relaunching", 98, "Windows Installer completed the update; restarting application", COMPLETED_SWITCH};
    if (exit_code == 3010)
        return {"relaunching", 98, "Windows Installer completed the update; Windows has scheduled a required restart",
                COMPLETED_SWITCH};
    // The code is printed as signed, so 4294967295 appears as -1.
    return {"failed", current_progress,
            "Windows Installer failed with exit code " + std::to_string(static_cast<std::int32_t>(exit_code)) +
                ". Diagnostic log: " + log_path,
            FAILED_SWITCH};
}

// Windir "/win" gives "/win/System32/msiexec.exe"; a root that already ends in '/' gets no second
// one.
std::string installer_path(const char* windir) {
    std::string root = windir ? windir : "C:\\Windows";
    if (!root.empty() && root.back() != '/') root += '/';
    return root + "System32/msiexec.exe";
}

void run_installer_mode(const std::string& installer, const std::string& package, const std::string& log_path,
                        const HelperServices& services) {
    // A relative path would be looked up from wherever the helper happens to
    // run; only an absolute one names the system's installer.
    // An ignored SIGCHLD would reap the installer before its code is read.
    std::signal(SIGCHLD, SIG_DFL);
    // Starts out as a failure with ENOENT, so a path that is not absolute is reported as not found
    // without anything being spawned.
    Spawned child{-1, ENOENT};
    if (!installer.empty() && installer.front() == '/')
        child =
            spawn_process(installer, {"/i", package, "/passive", "/norestart", "VELMARO_UPDATER=1", "/L*V", log_path});
    // A failure to start leaves the package in place; only a run that has ended gets it unlinked
    // below.
    if (child.pid < 0) {
        services.report("failed", 85, "Could not start Windows Installer: " + os_error_text(child.error));
        services.relaunch(FAILED_SWITCH);
        return;
    }
    std::uint8_t progress = INSTALLER_PROGRESS_START;
    services.report("installing", progress, APPLYING);
    for (;;) {
        int status = 0;
        pid_t ended = ::waitpid(child.pid, &status, WNOHANG);
        if (ended == 0) {
            // Each poll adds one until INSTALLER_PROGRESS_CAP and then stays there: at the cap,
            // min gives CAP-1 and +1 gives the cap again.
            progress = static_cast<std::uint8_t>(std::min<int>(progress, INSTALLER_PROGRESS_CAP - 1) + 1);
            services.report("installing", progress, APPLYING);
            services.sleep(INSTALLER_POLL_INTERVAL);
            continue;
        }
        // An interrupted wait is retried at once, with no report and no pause.
        if (ended < 0) {
            if (errno == EINTR) continue;
            services.report("failed", progress, "Could not monitor Windows Installer: " + os_error_text(errno));
            services.relaunch(FAILED_SWITCH);
            return;
        }
        // The package is unlinked after reporting and relaunching, whatever the outcome.
        InstallerOutcome outcome = installer_outcome(exit_code_of(status), progress, log_path);
        services.report(outcome.phase, outcome.progress, outcome.message);
        services.relaunch(outcome.relaunch_switch);
        ::unlink(package.c_str());
        return;
    }
}

void run_replace_mode(const std::string& staged, const std::string& application, const HelperServices& services) {
    std::string last_error;
    // Each attempt first checks that the program is free, then replaces it. A failure of either
    // step is kept in last_error and followed by a pause of REPLACE_RETRY_DELAY.
    for (int attempt = 0; attempt < REPLACE_ATTEMPTS; ++attempt) {
        Result<void> replaced = application_is_free(application);
        if (replaced) replaced = replace_file(staged, application);
        if (replaced) {
            ::unlink(staged.c_str());
            services.report("relaunching", 98, "Restarting updated application");
            services.relaunch(COMPLETED_SWITCH);
            return;
        }
        last_error = replaced.error();
        services.sleep(REPLACE_RETRY_DELAY);
    }
    // Only the last attempt's failure reaches the message, and the staged copy is left in place.
    services.report("failed", 85, "Could not replace the application executable: " + last_error);
    services.relaunch(FAILED_SWITCH);
}

}  // namespace orvelle::update

namespace orvelle::update {
namespace {

HelperServices real_services(const std::string& application, const std::string& server, const std::string& client_id,
                             const std::string& version) {
    HelperServices services;
    // [=] copies the strings into each closure, so the services stay valid after the arguments are
    // gone.
    services.report = [=](const std::string& phase, std::uint8_t progress, const std::string& message) {
        post_status_report_blocking(server, client_id, version, phase, progress, message);
    };
    services.relaunch = [=](const std::string& outcome_switch) {
        relaunch(application, server, client_id, version, outcome_switch);
    };
    services.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    return services;
}

// The log lies beside the update's other files; should that folder be
// unusable now, beside the package.
std::string installer_log_path(const std::string& package, const std::string& version) {
    std::string name = installer_log_name(static_cast<std::uint32_t>(::getpid()), version);
    if (Result<std::string> folder = private_temp_folder()) return *folder + "/" + name;
    return std::filesystem::path(package).parent_path().string() + "/" + name;
}

}  // namespace

void install_msi_mode(const InstallMsiArguments& args) {
    std::string package = args.package.string();
    // WINDIR may be unset, in which case installer_path uses its own default root.
    run_installer_mode(installer_path(std::getenv("WINDIR")), package, installer_log_path(package, args.version),
                       real_services(args.executable.string(), args.server, args.client_id, args.version));
}

void finish_update_mode(const FinishUpdateArguments& args) {
    run_replace_mode(args.staged.string(), args.executable.string(),
                     real_services(args.executable.string(), args.server, args.client_id, args.version));
}

}  // namespace orvelle::update
