#include "platform/navigation.h"

#include <string>

namespace orvelle::platform {

namespace {

std::string lower_scheme(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos) return {};
    std::string scheme(address.substr(0, colon));
    for (auto& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return scheme;
}

// The address lies in the origin when it is the origin itself or goes on
// with a path, query or fragment (and not, say, with "localhost.evil").
bool in_origin(std::string_view address, std::string_view origin) {
    if (!address.starts_with(origin)) return false;
    if (address.size() == origin.size()) return true;
    const char next = address[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

bool is_web(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

}  // namespace

bool navigation_allowed(DataStore store, std::string_view target, std::string_view asset_scheme) {
    const std::string scheme = lower_scheme(target);
    if (store == DataStore::shell) {
        const std::string origin = std::string(asset_scheme) + "://localhost";
        if (in_origin(target, origin)) return true;
        return scheme == "blob" && in_origin(target.substr(5), origin);
    }
    if (is_web(scheme)) return true;
    // Frames of a chart page may be empty documents or blobs of the web.
    if (target == "about:blank" || target == "about:srcdoc") return true;
    return scheme == "blob" && is_web(lower_scheme(target.substr(5)));
}

}  // namespace orvelle::platform
