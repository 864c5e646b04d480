/*
 * Strips every trailing slash from an origin; "//" becomes empty.
 */
#include "update/client/update_server.h"

namespace orvelle::update {

std::string_view trim_trailing_slashes(std::string_view origin) {
    while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
    return origin;
}

}  // namespace orvelle::update
