#include "chart_views/chart_variant_probe.h"

#include "chart_views/chart_url.h"

namespace orvelle::chart_views {
namespace {

using namespace std::chrono_literals;

// The status of the final answer. The body is never read: the exchange
// stops as soon as the head is in, so a server that ignores the range and
// sends a whole page costs nothing, and a stalled body cannot fail a probe
// whose status is already known.
Result<int> answer_status(const net::HttpClient& client, const net::Request& request) {
    net::StreamHandlers stop_at_head{[](const net::ResponseHead&) { return false; }, nullptr};
    net::StreamOutcome outcome = client.stream(request, stop_at_head);
    if (outcome.head) return outcome.head->status;
    if (outcome.error) return fail(outcome.error->message());
    return fail(net::HttpError(net::ErrorKind::request, request.url, "no answer").message());
}

bool refuses_head(int status) {
    return status == 405 || status == 501;
}

}  // namespace

net::ClientOptions probe_client_options() {
    net::ClientOptions options;
    options.total_timeout = 6s;
    options.max_redirects = 10;
    return options;
}

Result<bool> probe_chart_variant(const net::HttpClient& client, const std::string& url, std::stop_token stop) {
    Result<int> status = answer_status(client, {net::Method::head, url, {}, {}, stop});
    if (status && refuses_head(*status) && !stop.stop_requested()) {
        status = answer_status(client, {net::Method::get, url, {{"Range", "bytes=0-0"}}, {}, stop});
    }
    if (!status) return fail(status.error());
    return *status >= 200 && *status <= 299;
}

Result<bool> chart_variant_probe(std::string_view url, std::stop_token stop) {
    Result<net::Url> checked = check_chart_url(url, /*https_only=*/true);
    if (!checked) return fail(checked.error());
    Result<net::HttpClient> client = net::HttpClient::create(probe_client_options());
    if (!client) return fail(client.error());
    return probe_chart_variant(*client, checked->href(), std::move(stop));
}

}  // namespace orvelle::chart_views
