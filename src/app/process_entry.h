#pragma once
// The process entry: which role this process plays, chosen from its first
// argument alone, and running it.

#include <string>
#include <variant>
#include <vector>

#include "update/install/helper_modes.h"

namespace orvelle::update {

// Runs the application (after an optional outcome report).
struct ApplicationMode {
    // Set for "--report-update-completed SERVER CLIENT_ID VERSION".
    bool report_outcome = false;
    std::string server, client_id, version;
};
struct InstallMsiMode {
    InstallMsiArguments args;
};
struct FinishUpdateMode {
    FinishUpdateArguments args;
};
struct ReportUninstallMode {};
// A helper switch with too few arguments: nothing is done.
struct NothingMode {};

using ProcessMode = std::variant<ApplicationMode, InstallMsiMode, FinishUpdateMode, ReportUninstallMode, NothingMode>;

// `args` are the arguments after the program's path, as raw bytes.
ProcessMode select_mode(const std::vector<std::string>& args);

// Runs the mode; `run_application` starts the application and returns its
// exit code. Returns the process's exit code.
int run_mode(const ProcessMode& mode, int (*run_application)());

}  // namespace orvelle::update
