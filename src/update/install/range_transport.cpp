/*
 * Sends one ranged GET per fetch call and follows redirects itself, checking each Location target
 * against download_url_allowed. The head handler either records the next URL or a refusal and ends
 * the answer, or marks it answered and hands status and Content-Range to the receiver; data
 * reaches the receiver only after that. After each stream the flags are checked in a fixed order
 * (stop, rule, count, other refusal, redirect) before transport errors are classified.
 */
#include "update/install/range_transport.h"

#include <chrono>
#include <optional>

#include "update/install/update_checks.h"

namespace orvelle::update {
namespace {

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

net::ClientOptions download_client_options() {
    net::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(30);
    options.read_timeout = std::chrono::seconds(180);
    // The client must not follow redirects itself, or a target would never pass the download rule
    // below.
    options.max_redirects = 0;
    // One range is 512 KiB: read it in a few large pieces, as curl does.
    options.receive_buffer_bytes = RANGE_SIZE;
    return options;
}

RangeOutcome HttpRangeTransport::fetch(std::uint64_t first, std::uint64_t last, RangeReceiver& receiver) {
    net::Url url = m_url;
    // Each continue repeats the same byte range against the new URL, and the counter counts the
    // redirects taken.
    for (int redirects = 0;; ++redirects) {
        net::Request request;
        request.url = url.href();
        request.headers = {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}};
        request.stop = m_stop;

        std::optional<net::Url> next;
        bool refused = false;
        bool against_rule = false;
        bool too_many = false;
        bool answered = false;
        net::StreamHandlers handlers;
        handlers.on_head = [&](const net::ResponseHead& head) {
            // A redirect status without Location is passed to the receiver like any other answer.
            if (is_redirect(head.status) && head.headers.get("Location")) {
                // Resolved against the current URL, so a relative Location works.
                Result<net::Url> target = net::parse_url(*head.headers.get("Location"), &url);
                against_rule = target && !download_url_allowed(*target, m_server);
                // With a limit of 10, redirect answers are followed while the counter is 0 to 9;
                // an eleventh, seen with the counter at 10, is reported as a loop.
                too_many = target && !against_rule && redirects >= MAX_DOWNLOAD_REDIRECTS;
                if (target && !against_rule && !too_many)
                    next = std::move(target).value();
                else
                    refused = true;
                return false;
            }
            answered = true;
            return receiver.on_head(head.status, head.headers.get("Content-Range"));
        };
        // A body that arrives before an accepted head, such as a redirect's, is refused.
        handlers.on_data = [&](std::string_view chunk) { return answered && receiver.on_chunk(chunk); };

        net::StreamOutcome outcome = m_client.stream(request, handlers);
        // A stop request outranks every other result, a finished range included.
        if (m_stop.stop_requested()) return {RangeOutcome::Kind::cancelled, "cancelled"};
        if (against_rule) return {RangeOutcome::Kind::refused, DOWNLOAD_URL_REFUSED};
        if (too_many)
            return {RangeOutcome::Kind::redirect_loop,
                    net::HttpError(net::ErrorKind::redirect, url.href(), "").message()};
        // Reached when Location could not be parsed.
        if (refused) {
            return {RangeOutcome::Kind::send_failure,
                    net::HttpError(net::ErrorKind::redirect, url.href(), "").message()};
        }
        if (next) {
            url = std::move(*next);
            continue;
        }
        if (outcome.error) {
            // An error after the head is a read failure; before it, the request counts as not
            // sent.
            auto kind = answered ? RangeOutcome::Kind::read_failure : RangeOutcome::Kind::send_failure;
            return {kind, outcome.error->message()};
        }
        return {};
    }
}

}  // namespace orvelle::update
