#include "chart_views/chart_url.h"

#include <string>

namespace orvelle::chart_views {

Result<net::Url> check_chart_url(std::string_view url, bool https_only, std::string_view chart_host) {
    auto parsed = net::parse_url(url);
    if (!parsed) return fail("invalid URL: " + parsed.error());
    // The parser lower-cases the scheme and a domain host, so a byte-wise
    // comparison is the right one.
    const auto scheme = parsed->scheme();
    const bool scheme_ok = https_only ? scheme == "https" : (scheme == "http" || scheme == "https");
    if (!scheme_ok || !parsed->has_host() || parsed->hostname() != chart_host) {
        return fail("chart URL must use the " + std::string(chart_host) + (https_only ? " HTTPS host" : " host"));
    }
    return parsed;
}

std::vector<std::string> chart_site_pages(std::string_view chart_host) {
    const std::string host(chart_host);
    return {"http://" + host + "/*", "https://" + host + "/*"};
}

}  // namespace orvelle::chart_views
