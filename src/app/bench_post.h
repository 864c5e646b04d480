// Test builds only: the floor that the heartbeat benchmark holds the update
// command against.
#pragma once

#include <string>

#include "common/result.h"

namespace orvelle::app {

// One bare libcurl POST of a JSON body on a new connection, the answer read
// and dropped: what a heartbeat costs on the network without the update
// client around it.
Result<void> bare_post(const std::string& url, const std::string& body);

}  // namespace orvelle::app
