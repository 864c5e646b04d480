#pragma once
// The two scripts that carry a page's calls to the native message handlers.
// The handlers live in a private script world, which no page script and no
// frame can reach; the top frame alone gets a stand-in of the handlers'
// usual interface (window.webkit.messageHandlers.NAME.postMessage), which
// hands each message through a DOM event to a relay script in that world.
// A frame of another origin cannot dispatch events on the top window, so it
// cannot call at all.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::platform::gtk {

inline constexpr char BRIDGE_WORLD[] = "orvelle-bridge";

// Installed in the top frame's page world at document start. With a `knock`
// handler (registered in the page world) the relay is not installed with it:
// the first call knocks, the native side then runs the relay in the top
// frame's private world, and the calls go once it tells it is there.
std::string page_side_script(const std::vector<std::string>& handlers, std::string_view knock = {});
// Run in the top frame's private world, at document start or on a knock. It
// sends each message with the address of its own document, read when the
// message is sent; messages longer than `limit` are answered there, unsent.
std::string relay_script(std::size_t limit, std::string_view too_large_reply);

}  // namespace orvelle::platform::gtk
