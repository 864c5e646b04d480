/*
 * Carries out the last steps of an update, run by processes other than the application that
 * started it. relaunch starts the executable with the outcome switch followed by server, client id
 * and version, and sends a blocking "failed" report itself only when that start fails. The
 * relaunched program then calls report_update_completed_mode, which asks outcome_report_for to
 * compare the requested version with APP_VERSION. send_uninstall_report posts the client identity
 * under one overall time limit and turns a transport error, a missing answer or a 4xx/5xx status
 * into failure text. report_uninstall_mode loads the saved identity and prints any failure to
 * standard error.
 */
#include "update/install/outcome_reports.h"

#include <sys/types.h>

#include <chrono>
#include <cstdio>

#include "net/http_client.h"
#include "net/http_status.h"
#include "update/client/client_identity.h"
#include "update/client/json_text.h"
#include "update/client/server_post.h"
#include "update/client/status_report.h"
#include "update/client/update_server.h"
#include "update/files/os_error.h"
#include "update/install/process_spawn.h"

namespace orvelle::update {
namespace {

constexpr std::chrono::seconds UNINSTALL_LIMIT{3};

// Removes every leading 'v', so "vv1.2" and "1.2" both give "1.2"; a version made only of v's
// becomes empty.
std::string_view strip_leading_vs(std::string_view version) {
    while (version.starts_with('v')) version.remove_prefix(1);
    return version;
}

// The wording of an answer whose status is an error, beside the client's
// own descriptions of failed exchanges.
std::string status_failure(int status, const std::string& url) {
    // Below 500 is called a client error and 500 or above a server error; the only caller passes
    // 400 to 599, so 404 reads "HTTP status client error (...) for url (...)".
    const char* side = status < 500 ? "client" : "server";
    return std::string("HTTP status ") + side + " error (" + net::status_text(status) + ") for url (" + url + ")";
}

}  // namespace

void relaunch(const std::filesystem::path& executable, std::string_view server, std::string_view client_id,
              std::string_view version, std::string_view switch_argument) {
    // The kernel passes argv as it is: empty arguments and arguments with
    // blanks or quotes arrive unchanged, with nothing to quote.
    Spawned started = spawn_process(executable.string(), {std::string(switch_argument), std::string(server),
                                                          std::string(client_id), std::string(version)});
    // A pid of 0 or more means the child started; it is not waited for. Otherwise the report
    // carries the error number posix_spawn gave.
    if (started.pid >= 0) return;
    post_status_report_blocking(
        server, client_id, version, "failed", RELAUNCH_PROGRESS,
        "Could not relaunch the application: " + os_error_text(started.error, executable.string()));
}

OutcomeReport outcome_report_for(std::string_view requested_version) {
    // Example: a request for "v2.0" while APP_VERSION is "2.0" is completed; on a mismatch the
    // message quotes the request as given, leading v's included.
    if (strip_leading_vs(requested_version) == APP_VERSION)
        return {"completed", "Update completed and the requested version relaunched"};
    return {"failed", "Installer returned success, but relaunched version " + std::string(APP_VERSION) +
                          " does not match requested version " + std::string(requested_version)};
}

void report_update_completed_mode(std::string_view server, std::string_view client_id, std::string_view version) {
    OutcomeReport report = outcome_report_for(version);
    post_status_report_blocking(server, client_id, version, report.phase, 100, report.message);
}

Result<void> send_uninstall_report(std::string_view origin, std::string_view client_id) {
    // One limit for the whole exchange, connecting included.
    net::ClientOptions options;
    // Connect and read limits are cleared so that only the 3 s total limit applies.
    options.connect_timeout = std::nullopt;
    options.read_timeout = std::nullopt;
    options.total_timeout = UNINSTALL_LIMIT;
    auto client = net::HttpClient::create(server_post_options(options));
    if (!client) return fail(client.error());
    net::Request request;
    request.method = net::Method::post;
    request.url = std::string(trim_trailing_slashes(origin)) + std::string(UNINSTALL_PATH);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = write_compact({{"clientId", client_id}});
    net::StreamHandlers handlers;
    // Only the status matters: the handler takes no body and returns false, and the head is read
    // from the outcome afterwards.
    handlers.on_head = [](const net::ResponseHead&) { return false; };
    // The URL is copied because the request is moved into the stream call.
    const std::string url = request.url;
    net::StreamOutcome outcome = stream_within_origin(*client, std::move(request), handlers);
    if (outcome.error) return fail(outcome.error->message());
    // No error but no head is still a failure, worded as a request error with "no answer".
    if (!outcome.head) return fail(net::HttpError(net::ErrorKind::request, url, "no answer").message());
    // Any status outside 400 to 599, a redirect included, counts as success; the failure text
    // names the URL the head reports.
    if (outcome.head->status >= 400 && outcome.head->status <= 599)
        return fail(status_failure(outcome.head->status, outcome.head->url));
    return {};
}

void report_uninstall_mode() {
    auto identity = load_client_identity();
    if (!identity) {
        std::fprintf(stderr, "Could not load client identity for uninstall report: %s\n", identity.error().c_str());
        return;
    }
    if (auto sent = send_uninstall_report(UPDATE_SERVER_ORIGIN, *identity); !sent)
        std::fprintf(stderr, "Could not report app uninstall: %s\n", sent.error().c_str());
}

}  // namespace orvelle::update
