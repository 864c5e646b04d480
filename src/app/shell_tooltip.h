#pragma once
// The collapsed sidebar's tooltip, drawn by the toolkit. The shell page draws
// its own under the chart view that covers the viewport, where nobody sees
// it; so it also emits what it shows as the framework event
// "sidebar-tooltip", and the window's tooltip shows the same text at the
// same place, above every web view.

#include <optional>
#include <string>

#include "common/result.h"
#include "platform/app.h"

namespace orvelle::app {

inline constexpr char SIDEBAR_TOOLTIP_EVENT[] = "sidebar-tooltip";

// What the shell page asks to show, in its viewport's coordinates.
struct TooltipRequest {
    std::string text;
    double left = 0, top = 0;
    bool light = false;
    friend bool operator==(const TooltipRequest&, const TooltipRequest&) = default;
};

// Reads the event's payload: null asks to hide the tooltip (nothing), an
// object {text, left, top, theme} to show it; anything else is an error.
Result<std::optional<TooltipRequest>> read_tooltip_payload(const nlohmann::json& payload);

// The shell page's tooltip colours in each theme.
platform::TooltipStyle sidebar_tooltip_style(bool light);

// Handles a framework event that a page emitted.
void handle_page_event(platform::App& app, const platform::Caller& caller, const std::string& event,
                       const nlohmann::json& payload);

}  // namespace orvelle::app
