#pragma once

#include <string>

namespace orvelle::update {

// The folder that holds `path`, read from the text alone (nothing is
// resolved): "." for a bare name, "/" for a name in the root.
std::string parent_folder(const std::string& path);

}  // namespace orvelle::update
