/*
 * Keeps posts to the update server within the origin they were sent to. The client follows no
 * redirect itself. stream_within_origin watches each answer head: a redirect whose Location
 * resolves to the same scheme, host and port cuts that exchange short, follow_with rewrites the
 * request, and it is sent again. Any other head reaches the caller's handlers. One deadline, set
 * before the first hop, covers every hop.
 */
#include "update/client/server_post.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

#include "net/url.h"

namespace orvelle::update {
namespace {

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool same_origin(const net::Url& a, const net::Url& b) {
    return a.scheme() == b.scheme() && a.hostname() == b.hostname() && a.port_or_default() == b.port_or_default();
}

// What a redirect with this status makes of a post.
void follow_with(net::Request& request, int status, const net::Url& target) {
    request.url = target.href();
    // 307 and 308 keep the method and the body. The others turn a POST into a GET with no body and
    // no Content-Type, matched in any letter case. A request that is not a POST keeps its method.
    if (status == 307 || status == 308 || request.method != net::Method::post) return;
    request.method = net::Method::get;
    request.body.clear();
    std::erase_if(request.headers, [](const auto& field) {
        std::string name = field.first;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        return name == "content-type";
    });
}

}  // namespace

net::ClientOptions server_post_options(net::ClientOptions options) {
    options.max_redirects = 0;
    return options;
}

net::StreamOutcome stream_within_origin(const net::HttpClient& client, net::Request request,
                                        const net::StreamHandlers& handlers) {
    Result<net::Url> start = net::parse_url(request.url);
    // An address that does not parse fails in the client with its own words.
    if (!start) return client.stream(request, handlers);
    const net::Url origin = *start;
    net::Url current = origin;
    // The client's limit is the post's, however many hops it takes: every
    // hop gets only what is left of it.
    std::optional<net::Deadline> deadline;
    if (client.options().total_timeout) deadline = std::chrono::steady_clock::now() + *client.options().total_timeout;
    for (int redirects = 0;; ++redirects) {
        std::optional<net::Url> next;
        int status = 0;
        bool refused = false;
        net::StreamHandlers step;
        step.on_head = [&](const net::ResponseHead& head) {
            std::optional<std::string_view> location = head.headers.get("Location");
            if (!is_redirect(head.status) || !location) return handlers.on_head ? handlers.on_head(head) : true;
            // Resolved against the current hop's URL, so a relative Location follows the last
            // redirect rather than the first address.
            Result<net::Url> target = net::parse_url(*location, &current);
            // Ten redirects are followed; the eleventh, seen when redirects is 10, is refused like
            // one to a foreign origin.
            if (target && same_origin(*target, origin) && redirects < MAX_SERVER_REDIRECTS) {
                next = std::move(target).value();
                status = head.status;
            } else {
                refused = true;
            }
            return false;
        };
        step.on_data = handlers.on_data;
        net::StreamOutcome outcome = client.stream(request, step, deadline);
        // A refusal replaces whatever the client returned and names the URL that sent the
        // redirect.
        if (refused) return {std::nullopt, net::HttpError(net::ErrorKind::redirect, current.href(), "refused"), false};
        if (!next) return outcome;
        follow_with(request, status, *next);
        current = std::move(*next);
    }
}

}  // namespace orvelle::update
