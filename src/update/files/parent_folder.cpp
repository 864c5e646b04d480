/*
 * Reads a path's parent from its last slash: "a/b" gives "a", "/a" gives "/".
 */
#include "update/files/parent_folder.h"

namespace orvelle::update {

std::string parent_folder(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace orvelle::update
