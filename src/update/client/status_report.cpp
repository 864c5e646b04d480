/*
 * Tells the update server how an update is going, and tells the page through an event.
 * status_report_body and status_report_url build each report. post_and_drop sends it: it makes its
 * own client that follows redirects only within the origin, and it ends each exchange as soon as
 * the answer head is in. Helper modes call post_status_report_blocking directly. The running
 * application instead puts reports in its StatusReportQueue, and post_status_report makes one
 * background post from it.
 */
#include "update/client/status_report.h"

#include "net/http_client.h"
#include "platform/app.h"
#include "update/client/body_text.h"
#include "update/client/json_text.h"
#include "update/client/server_post.h"
#include "update/client/status_report_queue.h"
#include "update/client/update_server.h"

namespace orvelle::update {
namespace {

constexpr std::chrono::seconds BLOCKING_LIMIT{30};
constexpr std::chrono::seconds BACKGROUND_CONNECT_LIMIT{5};
constexpr std::chrono::seconds BACKGROUND_TOTAL_LIMIT{10};

// One POST whose answer nobody reads: the exchange ends once the head is in.
void post_and_drop(const net::ClientOptions& options, std::string url, std::string body, std::stop_token stop) {
    auto client = net::HttpClient::create(server_post_options(options));
    // A client that cannot be made drops the report silently.
    if (!client) return;
    net::Request request;
    request.method = net::Method::post;
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    request.stop = std::move(stop);
    net::StreamHandlers handlers;
    // Returning false stops the exchange once the head is in, so the body is never read, and the
    // outcome is thrown away.
    handlers.on_head = [](const net::ResponseHead&) { return false; };
    (void)stream_within_origin(*client, std::move(request), handlers);
}

}  // namespace

std::string status_report_body(std::string_view client_id, std::string_view version, std::string_view phase,
                               std::uint8_t progress, std::string_view message) {
    // Keys come out in byte order whatever their order here, because write_compact writes a
    // nlohmann object. progress, an 8-bit number, is written as 0 to 255.
    return write_compact({{"clientId", client_id},
                          {"message", message},
                          {"phase", phase},
                          {"progress", progress},
                          {"version", version}});
}

std::string status_report_url(std::string_view origin) {
    return std::string(trim_trailing_slashes(origin)) + std::string(UPDATE_STATUS_PATH);
}

void post_status_report_blocking(std::string_view server, std::string_view client_id, std::string_view version,
                                 std::string_view phase, std::uint8_t progress, std::string_view message,
                                 std::stop_token stop) {
    // Returns before any client is made, so nothing is sent.
    if (server.empty() || client_id.empty() || version.empty()) return;
    // One limit for the whole exchange, connecting included.
    net::ClientOptions options;
    options.connect_timeout = std::nullopt;
    options.read_timeout = std::nullopt;
    options.total_timeout = BLOCKING_LIMIT;
    post_and_drop(options, status_report_url(server), status_report_body(client_id, version, phase, progress, message),
                  std::move(stop));
}

void post_status_report(std::string_view origin, const std::string& body, std::stop_token stop) {
    net::ClientOptions options;
    // Connecting may take 5 s of the 10 s the whole post may take.
    options.connect_timeout = BACKGROUND_CONNECT_LIMIT;
    options.read_timeout = std::nullopt;
    options.total_timeout = BACKGROUND_TOTAL_LIMIT;
    post_and_drop(options, status_report_url(origin), body, std::move(stop));
}

namespace {

// Every function here fetches the queue by the same name, so all of them use one queue. add
// returns a ticket that identifies this report for wait_posted, and is_progress marks a percentage
// that a later one may replace while it waits.
std::uint64_t queue_status_report(platform::App& app, std::string_view client_id, std::string_view version,
                                  std::string_view phase, std::uint8_t progress, std::string_view message,
                                  bool is_progress) {
    // Posted on the application's runtime, whose stop at exit ends the
    // request at once; a runtime that is already stopping drops the report.
    return app.state<StatusReportQueue>("StatusReportQueue")
        ->add(app.runtime(), std::string(client_id),
              {std::string(version), std::string(phase), progress, std::string(message), is_progress, 0});
}

}  // namespace

void spawn_status_report(platform::App& app, std::string_view client_id, std::string_view version,
                         std::string_view phase, std::uint8_t progress, std::string_view message) {
    (void)queue_status_report(app, client_id, version, phase, progress, message, false);
}

void spawn_progress_report(platform::App& app, std::string_view client_id, std::string_view version,
                           std::string_view phase, std::uint8_t progress, std::string_view message) {
    (void)queue_status_report(app, client_id, version, phase, progress, message, true);
}

void post_status_report_in_turn(platform::App& app, std::string_view client_id, std::string_view version,
                                std::string_view phase, std::uint8_t progress, std::string_view message,
                                const std::stop_token& stop) {
    const std::uint64_t ticket = queue_status_report(app, client_id, version, phase, progress, message, false);
    // Waits on the ticket just taken, so this call returns only once this report has been posted
    // or dropped, or stop is requested.
    app.state<StatusReportQueue>("StatusReportQueue")->wait_posted(app.runtime(), std::string(client_id), ticket, stop);
}

void post_status_report_ahead(platform::App& app, std::string_view client_id, std::string_view version,
                              std::string_view phase, std::uint8_t progress, std::string_view message,
                              const std::stop_token& stop) {
    // post_ahead is called directly rather than through add, so no ticket is taken and this call
    // returns when post_ahead does.
    app.state<StatusReportQueue>("StatusReportQueue")
        ->post_ahead(app.runtime(), std::string(client_id),
                     {std::string(version), std::string(phase), progress, std::string(message), false, 0}, stop);
}

void emit_update_progress(platform::App& app, std::string_view phase, std::uint8_t progress, std::string_view message) {
    // The payload crosses into the page as JSON text, which must be UTF-8.
    app.emit("update-progress",
             {{"message", utf8_lossy(message)}, {"phase", utf8_lossy(phase)}, {"progress", progress}});
}

}  // namespace orvelle::update
