#pragma once
// The one test every chart address passes before a view loads it or the site
// is asked about it.

#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "common/result.h"
#include "net/url.h"

namespace orvelle::chart_views {

// Parses the address and checks that it names the chart host byte for byte,
// over http or https (or https only). Port and user information play no part.
// Fails with "invalid URL: {}" or "chart URL must use the {host} [HTTPS ]host".
Result<net::Url> check_chart_url(std::string_view url, bool https_only = false,
                                 std::string_view chart_host = build::CHART_HOST);

// The chart site's pages as the engine's address patterns match them (any
// port, as check_chart_url takes any), for what the engine applies to those
// pages alone.
std::vector<std::string> chart_site_pages(std::string_view chart_host = build::CHART_HOST);

}  // namespace orvelle::chart_views
