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

// What went wrong, as far as the advice to the user goes: each kind has a
// hint of its own on how to get the page shown.
enum class LoadFailure {
    network,                // anything else the network or the engine reported
    host_not_found,         // the host's name does not resolve
    connection_refused,     // the host refused the connection
    untrusted_certificate,  // the site's certificate is not trusted
    address_refused,        // the engine would not load the address at all
    process_ended_again,    // the page ended the web process again and again
    stopped_responding,     // the page kept the web process busy and was stopped
    network_process_lost,   // the engine's network process ended under each of its loads
};

// The advice for this kind of failure, as HTML.
std::string_view failed_load_hint(LoadFailure failure);

// The page for `address`, which failed with the engine's or the program's
// `reason`, on the view's `background`.
std::string failed_load_page(std::string_view address, std::string_view reason, Rgba background,
                             LoadFailure failure = LoadFailure::network);

// A script that gives the failed-load page, once shown, the colours it
// would have had on `background`.
std::string failed_load_recolour_script(Rgba background);

// The reasons the program gives itself, where the engine gives none that
// would tell the user what happened.
inline constexpr char PROCESS_ENDED_AGAIN[] =
    "This page ended the chart views' web process again as soon as it was loaded again, so it was not loaded a third "
    "time.";
inline constexpr char STOPPED_RESPONDING[] = "This page stopped responding for several seconds, so it was stopped.";
inline constexpr char UNTRUSTED_CERTIFICATE[] =
    "The site's certificate is not trusted, so there is no telling whether this is the real site.";
inline constexpr char ADDRESS_REFUSED[] = "The web engine refused to load this address.";
inline constexpr char NETWORK_PROCESS_LOST[] =
    "The web engine's network process ended while this page was loading, each time it was loaded again.";

}  // namespace orvelle::platform
