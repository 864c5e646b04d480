/*
 * Carries out the page's three update commands. Each reads its arguments through app::read_args
 * with the field table of its own Args struct. Every failure, whether from reading, saving, the
 * heartbeat or the install, becomes a rejection shortened to MAX_FAILURE_TEXT.
 * report_update_client clears stale files, saves the identity and forwards the heartbeat answer.
 * report_update_status takes the assigned version from such an answer and starts a status report.
 * invoke_install_assigned_update passes its outcome straight back.
 */
#include "update/update_commands.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app/command_args.h"
#include "update/body_text.h"
#include "update/client_identity.h"
#include "update/heartbeat.h"
#include "update/install_assigned_update.h"
#include "update/stale_files.h"
#include "update/status_report.h"

namespace orvelle::update {

using app::Field;

namespace {

struct ReportUpdateClientArgs {
    std::string client_id, app_session_id;
    static constexpr auto fields = std::make_tuple(
        Field<ReportUpdateClientArgs, std::string>{"clientId", &ReportUpdateClientArgs::client_id},
        Field<ReportUpdateClientArgs, std::string>{"appSessionId", &ReportUpdateClientArgs::app_session_id});
};

struct ReportUpdateStatusArgs {
    std::string client_id, phase;
    // Read as a uint8_t, so values above 100 can arrive; they are capped where the report is
    // started.
    std::uint8_t progress = 0;
    std::string message;
    static constexpr auto fields =
        std::make_tuple(Field<ReportUpdateStatusArgs, std::string>{"clientId", &ReportUpdateStatusArgs::client_id},
                        Field<ReportUpdateStatusArgs, std::string>{"phase", &ReportUpdateStatusArgs::phase},
                        Field<ReportUpdateStatusArgs, std::uint8_t>{"progress", &ReportUpdateStatusArgs::progress},
                        Field<ReportUpdateStatusArgs, std::string>{"message", &ReportUpdateStatusArgs::message});
};

struct InstallAssignedUpdateArgs {
    std::string client_id;
    static constexpr auto fields = std::make_tuple(
        Field<InstallAssignedUpdateArgs, std::string>{"clientId", &InstallAssignedUpdateArgs::client_id});
};

// member.version when member is an object and version a string.
std::optional<std::string> version_of(const nlohmann::json& answer, const char* member) {
    // {"update":{"version":"2.1"}} gives "2.1"; a missing member, a record that is not an object
    // or a numeric version gives nothing.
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

// Lets every failure path end in `return reject(...)`, which answers the promise once and leaves
// the command.
void reject(platform::Invocation& call, const std::string& failure) {
    call.responder.reject(shortened_text(failure, MAX_FAILURE_TEXT));
}

}  // namespace

void report_update_client(platform::App&, platform::Invocation& call, std::stop_token stop) {
    auto args = app::read_args<ReportUpdateClientArgs>("report_update_client", call);
    if (!args) return reject(call, args.error());
    // The page's first heartbeat comes at start, when no update of this
    // process is under way yet.
    remove_stale_update_files();
    // The identity is saved before the heartbeat, so it stays written even when the heartbeat
    // fails.
    if (auto saved = save_client_identity(args->client_id); !saved) return reject(call, saved.error());
    auto answer = send_heartbeat(args->client_id, std::move(stop));
    if (!answer) return reject(call, answer.error());
    // An answer that is not an object is passed on unchanged, without appSessionId.
    if (answer->is_object()) (*answer)["appSessionId"] = args->app_session_id;
    call.responder.resolve(std::move(*answer));
}

void report_update_status(platform::App& app, platform::Invocation& call, std::stop_token stop) {
    auto args = app::read_args<ReportUpdateStatusArgs>("report_update_status", call);
    if (!args) return reject(call, args.error());
    auto answer = send_heartbeat(args->client_id, std::move(stop));
    if (!answer) return reject(call, answer.error());
    // The "update" member wins. "updateStatus" is consulted only when "update" yields no string
    // version.
    auto version = version_of(*answer, "update");
    if (!version) version = version_of(*answer, "updateStatus");
    if (!version) return reject(call, NO_ASSIGNED_VERSION);
    // min caps the progress, so 255 is sent as 100.
    spawn_status_report(app, args->client_id, *version, args->phase, std::min<std::uint8_t>(args->progress, 100),
                        args->message);
    call.responder.resolve();
}

void invoke_install_assigned_update(platform::App& app, platform::Invocation& call, std::stop_token stop) {
    auto args = app::read_args<InstallAssignedUpdateArgs>("install_assigned_update", call);
    if (!args) return reject(call, args.error());
    // The stop token is handed over, and any failure of the install is rejected like the others.
    auto installed = install_assigned_update(app, args->client_id, std::move(stop));
    if (!installed) return reject(call, installed.error());
    call.responder.resolve();
}

}  // namespace orvelle::update
