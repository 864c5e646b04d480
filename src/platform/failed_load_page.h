#pragma once
// The program's own page for a chart view whose page could not be shown. The
// engine's error page is drawn for a light background and cannot be read on
// a dark view; this one takes the view's own background and says what failed
// and how to try again. Every outside text in it is escaped.

#include <string>
#include <string_view>

#include "platform/types.h"

namespace orvelle::platform {

// Text made safe to stand in HTML content and in quoted attribute values.
std::string escape_html(std::string_view text);

// True when dark text reads better than light text on this colour.
bool is_light_colour(Rgba colour);

// The page for `address`, which failed with the engine's `reason`, on the
// view's `background`.
std::string failed_load_page(std::string_view address, std::string_view reason, Rgba background);

// The reason given for a page that ended its web process again right after
// the program loaded it again.
inline constexpr char PROCESS_ENDED_AGAIN[] =
    "This page ended the chart views' web process again as soon as it was loaded again, so it was not loaded a third "
    "time.";

}  // namespace orvelle::platform
