/*
 * Sends one heartbeat: a compact JSON body of identity, current computer name, system name and
 * APP_VERSION is posted to the origin's HEARTBEAT_PATH. The answer streams into a buffer capped at
 * max_body. Failures are worded to tell apart an answer over the cap, an error after the head and
 * an unreachable server. The body is decoded by its charset, quoted when the status is not 2xx,
 * and otherwise parsed as JSON.
 */
#include "update/client/heartbeat.h"

#include "net/http_client.h"
#include "net/http_status.h"
#include "update/client/body_text.h"
#include "update/client/json_text.h"
#include "update/client/machine_description.h"
#include "update/client/server_post.h"
#include "update/client/update_server.h"

namespace orvelle::update {

std::string heartbeat_body(std::string_view client_id, std::string_view desktop_name,
                           std::string_view operating_system) {
    return write_compact({{"clientId", client_id},
                          {"desktopName", desktop_name},
                          {"operatingSystem", operating_system},
                          {"version", APP_VERSION}});
}

Result<nlohmann::json> send_heartbeat(std::string_view client_id, std::stop_token stop) {
    // Uses the default settings: 10 s to connect, 20 s in all and at most 1 MiB of answer.
    return send_heartbeat_to(UPDATE_SERVER_ORIGIN, client_id, {}, std::move(stop));
}

Result<nlohmann::json> send_heartbeat_to(std::string_view origin, std::string_view client_id,
                                         const HeartbeatSettings& settings, std::stop_token stop) {
    // Both are read afresh: the machine may have been renamed since the last beat.
    std::string body = heartbeat_body(client_id, computer_name(), operating_system_name());

    net::ClientOptions options;
    options.connect_timeout = settings.connect_timeout;
    options.read_timeout = std::nullopt;  // the total limit bounds a slow answer
    options.total_timeout = settings.total_timeout;
    auto client = net::HttpClient::create(server_post_options(options));
    if (!client) return fail(client.error());

    net::Request request;
    request.method = net::Method::post;
    request.url = std::string(origin) + std::string(HEARTBEAT_PATH);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    request.stop = std::move(stop);

    std::string received;
    bool over_cap = false;
    net::StreamHandlers handlers;
    handlers.on_data = [&](std::string_view chunk) {
        // The comparison subtracts because received never exceeds max_body, so the difference
        // cannot wrap. With max_body 1024 and 1000 bytes held, a 30-byte chunk is refused, since
        // 30 > 24, and none of it is kept.
        if (chunk.size() > settings.max_body - received.size()) {
            over_cap = true;
            return false;
        }
        received.append(chunk);
        return true;
    };
    net::StreamOutcome outcome = stream_within_origin(*client, std::move(request), handlers);

    // This is checked before outcome.error, so an answer over the cap gets the size-limit text
    // whatever error the cut stream carries.
    if (over_cap) {
        // The client's wording names only the kind of failure; why it failed
        // is the program's own knowledge.
        const std::string url = outcome.head ? outcome.head->url : std::string(origin) + std::string(HEARTBEAT_PATH);
        return fail(net::HttpError(net::ErrorKind::body, url, "").message() +
                    ": the answer exceeds the size limit of " + std::to_string(settings.max_body) + " bytes");
    }
    if (outcome.error) {
        // Once the head has arrived the server was reached: the body's own
        // failure stands alone.
        const bool after_head =
            outcome.error->kind() == net::ErrorKind::body || outcome.error->kind() == net::ErrorKind::decode;
        if (after_head) return fail(outcome.error->message());
        return fail(COULD_NOT_REACH + outcome.error->message());
    }

    // When there is no error, the head is taken to be present.
    const net::ResponseHead& head = *outcome.head;
    // Decoding never fails; without a Content-Type the body is read by its byte-order mark or as
    // UTF-8.
    std::string text = decode_body_text(received, head.headers.get("Content-Type"));
    // Only statuses 200 to 299 count as success. Any other status quotes at most
    // MAX_QUOTED_ERROR_TEXT bytes of the decoded answer.
    if (head.status < 200 || head.status > 299)
        return fail("Update server returned " + net::status_text(head.status) + ": " +
                    shortened_text(text, MAX_QUOTED_ERROR_TEXT));
    auto parsed = parse_json_text(text);
    if (!parsed) return fail("Invalid update server response: " + parsed.error());
    return parsed;
}

}  // namespace orvelle::update
