#include "update/install/install_assigned_update.h"

#include <unistd.h>

#include <chrono>

#include "net/http_client.h"
#include "update/client/heartbeat.h"
#include "update/client/status_report.h"
#include "update/client/update_server.h"
#include "update/files/temp_folder.h"
#include "update/install/download.h"
#include "update/install/file_copy.h"
#include "update/install/handoff.h"
#include "update/install/install_turn.h"
#include "update/install/range_transport.h"
#include "update/install/update_checks.h"
#include "update/install/verify.h"

namespace orvelle::update {
namespace {

constexpr const char* DOWNLOADING = "downloading";
constexpr const char* INSTALL_CANCELLED = "Update install was cancelled.";

// The download, verification and hand-off of a checked update.
Result<void> fetch_and_hand_off(platform::App& app, const std::string& client_id, const CheckedUpdate& update,
                                const net::Url& server, const std::stop_token& stop, InstallTurn& turn) {
    Result<net::HttpClient> client = net::HttpClient::create(download_client_options());
    if (!client) return fail(client.error());
    std::string id = handoff_id(static_cast<std::uint32_t>(::getpid()), std::chrono::system_clock::now());
    Result<std::string> folder = private_temp_folder();
    if (!folder) return fail(folder.error());
    std::string update_file = *folder + "/" + update_file_name(update.sha256, update.format);

    HttpRangeTransport transport(*client, update.url, server, stop);
    DownloadHooks hooks;
    hooks.progress = [&](std::uint8_t percent, const std::string& message) {
        emit_update_progress(app, DOWNLOADING, percent, message);
    };
    hooks.report = [&](std::uint8_t percent, const std::string& message) {
        spawn_status_report(app, client_id, update.version, DOWNLOADING, percent, message);
    };
    hooks.progress_report = [&](std::uint8_t percent, const std::string& message) {
        spawn_progress_report(app, client_id, update.version, DOWNLOADING, percent, message);
    };
    hooks.pause = [&](std::chrono::milliseconds pause) { return stoppable_pause(pause, stop); };
    Result<std::uint64_t> downloaded = download_update(transport, update_file, update.size, hooks, stop);
    if (!downloaded) return fail(downloaded.error());

    // Once the user has closed the window the program is ending: whatever
    // stage the update has reached, it goes no further, and nothing is
    // handed off. The complete file stays for the next start to resume.
    if (stop.stop_requested()) return fail(INSTALL_CANCELLED);
    if (Result<void> verified = verify_update_file(update_file, update.sha256, update.format, stop); !verified)
        return verified;
    if (stop.stop_requested()) return fail(INSTALL_CANCELLED);
    Result<std::string> executable = running_executable();
    if (!executable) return fail(executable.error());
    std::string helper = *folder + "/" + helper_file_name(id);
    // Copied through the process's own link, so the bytes are those of the
    // program that runs even if its file has been replaced meanwhile.
    if (Result<void> staged = copy_file("/proc/self/exe", helper, 0700); !staged) {
        ::unlink(helper.c_str());
        return fail("Could not stage update helper: " + staged.error());
    }
    if (stop.stop_requested()) {
        ::unlink(helper.c_str());
        return fail(INSTALL_CANCELLED);
    }

    const std::string announcement = "Download verified; starting installer";
    emit_update_progress(app, "installing", HANDOFF_PROGRESS, announcement);
    // The application exits right after the start, and with it whatever
    // report still waits or travels: this one goes out, ahead of the
    // download's stale ones, before the helper starts. The helper's own
    // reports then come after it, as the server must see them.
    post_status_report_ahead(app, client_id, update.version, "installing", HANDOFF_PROGRESS, announcement, stop);
    if (stop.stop_requested()) {
        ::unlink(helper.c_str());
        return fail(INSTALL_CANCELLED);
    }
    std::vector<std::string> arguments = handoff_arguments(
        update.format, update_file, *executable, std::string(UPDATE_SERVER_ORIGIN), client_id, update.version);
    if (Result<pid_t> started = start_update_process(helper, arguments); !started) {
        ::unlink(helper.c_str());
        spawn_status_report(app, client_id, update.version, "failed", HANDOFF_PROGRESS, started.error());
        return fail(started.error());
    }
    turn.mark_handed_off();
    app.request_exit(0);
    return {};
}

}  // namespace

Result<void> install_assigned_update(platform::App& app, std::string_view client_id, std::stop_token stop) {
    // Kept here for the whole run; every step below reads it.
    const std::stop_token run_stop = std::move(stop);
    InstallTurn turn(run_stop);
    if (turn.after_handoff()) return fail(ALREADY_HANDED_OFF);
    if (!turn.held()) return fail("Update download was cancelled.");
    std::string client(client_id);
    Result<nlohmann::json> answer = send_heartbeat(client, run_stop);
    if (!answer) return fail(answer.error());
    Result<CheckedUpdate> update = check_assigned_update(*answer, UPDATE_SERVER_ORIGIN);
    if (!update) return fail(update.error());
    // check_assigned_update has parsed the same origin already.
    Result<net::Url> server = net::parse_url(UPDATE_SERVER_ORIGIN);
    if (!server) return fail(server.error());

    emit_update_progress(app, DOWNLOADING, 0, "Downloading update\u2026 0%");
    spawn_status_report(app, client, update->version, DOWNLOADING, 0, "Downloading update");
    return fetch_and_hand_off(app, client, *update, *server, run_stop, turn);
}

}  // namespace orvelle::update
