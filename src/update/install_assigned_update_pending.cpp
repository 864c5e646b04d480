// Stands in for the update procedure until it is written; the file goes
// away when install_assigned_update gets its real body.

#include "update/install_assigned_update.h"

namespace orvelle::update {

// The real procedure hands the token on to its requests.
Result<void> install_assigned_update(platform::App&, std::string_view,
                                     std::stop_token /*stop*/) {  // NOLINT(performance-unnecessary-value-param)
    return fail("Installing an assigned update is not available in this build");
}

}  // namespace orvelle::update
