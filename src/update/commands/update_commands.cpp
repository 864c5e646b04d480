#include "update/commands/update_commands.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "update/client/body_text.h"
#include "update/client/client_identity.h"
#include "update/client/heartbeat.h"
#include "update/client/stale_files.h"
#include "update/client/status_report.h"
#include "update/install/install_assigned_update.h"

namespace orvelle::update {
namespace {

// member.version when member is an object and version a string.
std::optional<std::string> version_of(const nlohmann::json& answer, const char* member) {
    if (!answer.is_object()) return std::nullopt;
    auto record = answer.find(member);
    if (record == answer.end() || !record->is_object()) return std::nullopt;
    auto version = record->find("version");
    if (version == record->end() || !version->is_string()) return std::nullopt;
    return version->get<std::string>();
}

// A failure crosses the bridge to the page, which shows a line of it at
// most; whatever a server or a file put into it stops well before that
// could cost the page anything.
constexpr std::size_t MAX_FAILURE_TEXT = 4096;

Failure page_failure(const std::string& failure) {
    return fail(shortened_text(failure, MAX_FAILURE_TEXT));
}

}  // namespace

Result<nlohmann::json> report_update_client(platform::App&, std::string_view client_id, std::string_view app_session_id,
                                            std::stop_token stop) {
    // The page's first heartbeat comes at start, when no update of this
    // process is under way yet.
    remove_stale_update_files();
    if (auto saved = save_client_identity(client_id); !saved) return page_failure(saved.error());
    auto answer = send_heartbeat(client_id, std::move(stop));
    if (!answer) return page_failure(answer.error());
    if (answer->is_object()) (*answer)["appSessionId"] = app_session_id;
    return answer;
}

Result<void> report_update_status(platform::App& app, std::string_view client_id, std::string_view phase,
                                  std::uint8_t progress, std::string_view message, const std::stop_token& stop) {
    auto answer = send_heartbeat(client_id, stop);
    if (!answer) return page_failure(answer.error());
    auto version = version_of(*answer, "update");
    if (!version) version = version_of(*answer, "updateStatus");
    if (!version) return fail(NO_ASSIGNED_VERSION);
    // The page reports a failed install here and checks again soon after: the
    // server must have this report by then, or its answer would still show
    // the install under way and the page would start it again.
    post_status_report_in_turn(app, client_id, *version, phase, std::min<std::uint8_t>(progress, 100), message, stop);
    return {};
}

Result<void> invoke_install_assigned_update(platform::App& app, std::string_view client_id, std::stop_token stop) {
    auto installed = install_assigned_update(app, client_id, std::move(stop));
    if (!installed) return page_failure(installed.error());
    return {};
}

}  // namespace orvelle::update
