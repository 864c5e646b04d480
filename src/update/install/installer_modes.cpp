#include "update/install/installer_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "update/client/status_report.h"
#include "update/files/os_error.h"
#include "update/files/private_file.h"
#include "update/files/temp_folder.h"
#include "update/install/file_copy.h"
#include "update/install/handoff.h"
#include "update/install/helper_modes.h"
#include "update/install/outcome_reports.h"
#include "update/install/process_spawn.h"

namespace orvelle::update {
namespace {

constexpr const char* APPLYING = "Windows Installer is applying the update";

// The exit code of a child as the installer's outcome reads it: its own
// code, or 128 and the signal's number for a child that a signal ended.
std::uint32_t exit_code_of(int status) {
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 1;
}

// Whether `application` can be replaced now: the system refuses to open a
// program for writing while it runs. Nothing is written here.
Result<void> application_is_free(const std::string& application) {
    int fd = ::open(application.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    return os_failure(errno, application);
}

// What makes a replacement impossible from the start. The application must
// be there: a program whose file was replaced or removed while it ran names
// itself ".../orvelle (deleted)", and writing a new file of some such name
// would install the update where nothing runs it. The staged file must not
// be the application itself, which its removal afterwards would delete, and
// must lie in a folder no other user can change, or it could be swapped
// after it was verified.
Result<void> replacement_possible(const std::string& staged, const std::string& application) {
    struct stat target {};
    if (::stat(application.c_str(), &target) != 0)
        return fail("the application " + application + " cannot be found: " + os_error_text(errno));
    if (!S_ISREG(target.st_mode)) return fail("the application " + application + " is not a regular file.");
    struct stat source {};
    if (staged == application ||
        (::stat(staged.c_str(), &source) == 0 && source.st_dev == target.st_dev && source.st_ino == target.st_ino))
        return fail("the update and the application are the same file.");
    std::string folder = std::filesystem::path(staged).parent_path().string();
    if (Result<std::string> safe = safe_folder_path(folder.empty() ? "." : folder); !safe) return safe.failure();
    return {};
}

// One attempt: the staged file is opened and checked, and exactly the file
// that passed is copied. The staged file comes first, so that what is wrong
// with it shows while the application still runs.
Result<void> replace_once(const std::string& staged, const std::string& application) {
    Result<FileHandle> source = open_private_file(staged, O_RDONLY);
    if (!source) return source.failure();
    if (Result<void> free = application_is_free(application); !free) return free;
    return replace_file_from(source->get(), application);
}

}  // namespace

bool may_pass_later(int error_number) {
    switch (error_number) {
        case ETXTBSY:  // the application still runs
        case EAGAIN:   // a lease that another program holds on a file
        case EINTR:
        case EMFILE:  // descriptors, memory or disk space short for a moment
        case ENFILE:
        case ENOMEM:
        case ENOBUFS:
        case ENOSPC:
        case EDQUOT:
            return true;
        default:
            return false;
    }
}

bool failure_may_pass_later(const Failure& failure) {
    return failure.error_number && may_pass_later(*failure.error_number);
}

// The outcome table keeps the system installer's codes as they are. On
// Linux a child's exit status has 8 bits, so 3010 (success, restart
// required) and the codes above 255 cannot arrive from a real child here:
// exit_code_of gives 0 to 255, or 128 and a signal's number.
InstallerOutcome installer_outcome(std::uint32_t exit_code, std::uint8_t current_progress,
                                   const std::string& log_path) {
    if (exit_code == 0)
        return {"relaunching", RELAUNCH_PROGRESS, "Windows Installer completed the update; restarting application",
                REPORT_COMPLETED_SWITCH};
    if (exit_code == 3010)
        return {"relaunching", RELAUNCH_PROGRESS,
                "Windows Installer completed the update; Windows has scheduled a required restart",
                REPORT_COMPLETED_SWITCH};
    return {"failed", current_progress,
            "Windows Installer failed with exit code " + std::to_string(static_cast<std::int32_t>(exit_code)) +
                ". Diagnostic log: " + log_path,
            REPORT_FAILED_SWITCH};
}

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
    // The installer takes the package by name: only a package that no other
    // user can swap meanwhile is the one that was verified.
    if (Result<FileHandle> checked = open_installable_file(package); !checked) {
        services.report("failed", HANDOFF_PROGRESS, "Could not start Windows Installer: " + checked.error());
        services.relaunch(REPORT_FAILED_SWITCH);
        return;
    }
    Spawned child{-1, ENOENT};
    if (!installer.empty() && installer.front() == '/')
        child =
            spawn_process(installer, {"/i", package, "/passive", "/norestart", "VELMARO_UPDATER=1", "/L*V", log_path});
    if (child.pid < 0) {
        services.report("failed", HANDOFF_PROGRESS,
                        "Could not start Windows Installer: " + os_error_text(child.error, installer));
        services.relaunch(REPORT_FAILED_SWITCH);
        return;
    }
    std::uint8_t progress = INSTALLER_PROGRESS_START;
    services.report("installing", progress, APPLYING);
    for (;;) {
        int status = 0;
        pid_t ended = ::waitpid(child.pid, &status, WNOHANG);
        if (ended == 0) {
            progress = static_cast<std::uint8_t>(std::min<int>(progress, INSTALLER_PROGRESS_CAP - 1) + 1);
            services.report("installing", progress, APPLYING);
            services.sleep(INSTALLER_POLL_INTERVAL);
            continue;
        }
        if (ended < 0) {
            if (errno == EINTR) continue;
            services.report("failed", progress, "Could not monitor Windows Installer: " + os_error_text(errno));
            services.relaunch(REPORT_FAILED_SWITCH);
            return;
        }
        InstallerOutcome outcome = installer_outcome(exit_code_of(status), progress, log_path);
        services.report(outcome.phase, outcome.progress, outcome.message);
        services.relaunch(outcome.relaunch_switch);
        ::unlink(package.c_str());
        return;
    }
}

void run_replace_mode(const std::string& staged, const std::string& application, const HelperServices& services) {
    if (Result<void> possible = replacement_possible(staged, application); !possible) {
        services.report("failed", HANDOFF_PROGRESS,
                        "Could not replace the application executable: " + possible.error());
        services.relaunch(REPORT_FAILED_SWITCH);
        return;
    }
    std::string last_error;
    for (int attempt = 0; attempt < REPLACE_ATTEMPTS; ++attempt) {
        Result<void> replaced = replace_once(staged, application);
        if (replaced) {
            ::unlink(staged.c_str());
            services.report("relaunching", RELAUNCH_PROGRESS, "Restarting updated application");
            services.relaunch(REPORT_COMPLETED_SWITCH);
            return;
        }
        last_error = replaced.error();
        if (!failure_may_pass_later(replaced.failure())) break;
        services.sleep(REPLACE_RETRY_DELAY);
    }
    services.report("failed", HANDOFF_PROGRESS, "Could not replace the application executable: " + last_error);
    services.relaunch(REPORT_FAILED_SWITCH);
}

}  // namespace orvelle::update

namespace orvelle::update {
namespace {

HelperServices real_services(const std::string& application, const std::string& server, const std::string& client_id,
                             const std::string& version) {
    HelperServices services;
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
    run_installer_mode(installer_path(std::getenv("WINDIR")), package, installer_log_path(package, args.version),
                       real_services(args.executable.string(), args.server, args.client_id, args.version));
}

void finish_update_mode(const FinishUpdateArguments& args) {
    run_replace_mode(args.staged.string(), args.executable.string(),
                     real_services(args.executable.string(), args.server, args.client_id, args.version));
}

}  // namespace orvelle::update
