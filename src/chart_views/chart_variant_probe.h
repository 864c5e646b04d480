#pragma once
// Asks the chart site whether a page exists before the shell page switches a
// tab to it: HEAD first, and a one-byte ranged GET for servers that refuse
// HEAD. Pure logic over the HTTP client; it never touches a view, so probes
// may run on any number of worker threads at once.

#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/http_client.h"

namespace orvelle::chart_views {

// The client each probe builds: 6 s per request from sending until the
// answer's head, at most 10 redirects, everything else the client's default.
net::ClientOptions probe_client_options();

// True when the page answers with a 2xx status: to HEAD, or, when HEAD is
// answered 405 or 501, to GET with Range "bytes=0-0". Any other status is
// false; a failed request is the client's error text, never false.
// A stop request ends the exchange under way with the client's error.
Result<bool> probe_chart_variant(const net::HttpClient& client, const std::string& url, std::stop_token stop = {});

// One whole probe as the chart_variant_exists command answers it: the URL
// check against the built-in chart host, a new client, then the requests.
Result<bool> chart_variant_probe(std::string_view url, std::stop_token stop = {});

}  // namespace orvelle::chart_views
