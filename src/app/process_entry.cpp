#include "app/process_entry.h"

#include <cstdio>

#include "update/client/body_text.h"
#include "update/install/outcome_reports.h"

namespace orvelle::update {
namespace {

// Invalid UTF-8 in a strict argument counts as no text at all.
std::string strict_text(const std::vector<std::string>& args, std::size_t index) {
    if (index >= args.size() || !is_valid_utf8(args[index])) return {};
    return args[index];
}

}  // namespace

ProcessMode select_mode(const std::vector<std::string>& args) {
    if (args.empty()) return ApplicationMode{};
    const std::string& mode = args[0];
    const std::size_t following = args.size() - 1;
    if (mode == "--install-msi") {
        if (following < 5) return NothingMode{};
        return InstallMsiMode{{args[1], args[2], utf8_lossy(args[3]), utf8_lossy(args[4]), utf8_lossy(args[5])}};
    }
    if (mode == "--finish-update") {
        if (following < 2) return NothingMode{};
        return FinishUpdateMode{{args[1], args[2], strict_text(args, 3), strict_text(args, 4), strict_text(args, 5)}};
    }
    if (mode == "--report-uninstall") return ReportUninstallMode{};
    if (mode == REPORT_COMPLETED_SWITCH && following >= 3)
        return ApplicationMode{true, utf8_lossy(args[1]), utf8_lossy(args[2]), utf8_lossy(args[3])};
    // "--report-update-failed", a report switch with too few arguments and
    // any other word all start the application without a report.
    return ApplicationMode{};
}

int run_mode(const ProcessMode& mode, int (*run_application)()) {
    if (const auto* application = std::get_if<ApplicationMode>(&mode)) {
        if (application->report_outcome)
            report_update_completed_mode(application->server, application->client_id, application->version);
        return run_application();
    }
    if (const auto* install = std::get_if<InstallMsiMode>(&mode)) install_msi_mode(install->args);
    if (const auto* finish = std::get_if<FinishUpdateMode>(&mode)) finish_update_mode(finish->args);
    if (std::holds_alternative<ReportUninstallMode>(mode)) report_uninstall_mode();
    // Helper modes report through the update server, never the exit code.
    return 0;
}

}  // namespace orvelle::update
