/*
 * Builds the self-contained HTML page shown when a chart view fails to load. The address and the
 * reason are escaped, the hint is chosen by the kind of failure, and the colours come from the
 * view's background through a brightness test. The colour rules sit in a style element of their
 * own. failed_load_recolour_script rebuilds the same rules for a new background and swaps them in,
 * so the page can follow a background change without being reloaded.
 */
#include "platform/failed_load_page.h"

#include <cstdio>

namespace orvelle::platform {

namespace {

// Writes "#" and two hex digits for each of red, green and blue, leaving alpha out. For channels
// from 0 to 255 the seven characters and the terminator fill the 8-byte buffer: (28, 32, 41) gives
// #1c2029.
std::string css_colour(Rgba colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

}  // namespace

// The hints are HTML, not plain text: they hold a numeric entity, and failed_load_page inserts
// them unescaped, so any new hint must be valid markup.
std::string_view failed_load_hint(LoadFailure failure) {
    switch (failure) {
        case LoadFailure::host_not_found:
            return "Check that the address is spelt right and that you are connected to the network, then press Reload "
                   "(&#8635;) in the top bar to try again.";
        case LoadFailure::connection_refused:
            return "The site is not taking connections at the moment. Press Reload (&#8635;) in the top bar to try "
                   "again in a while.";
        case LoadFailure::untrusted_certificate:
            return "Check the date and time of this computer and the network you are on, then press Reload (&#8635;) "
                   "in the top bar to try again.";
        case LoadFailure::address_refused:
            return "Check the address, then press Reload (&#8635;) in the top bar to try again.";
        case LoadFailure::network_process_lost:
            return "The engine ends it when it does not answer in time, as on a computer too busy for it. Press Reload "
                   "(&#8635;) in the top bar to try again in a while.";
        case LoadFailure::process_ended_again:
        case LoadFailure::stopped_responding:
            return "Press Reload (&#8635;) in the top bar to load it again.";
        // network, and any value outside the listed enumerators, leaves the switch and gets the
        // general advice below.
        case LoadFailure::network:
            break;
    }
    return "Check your network connection, then press Reload (&#8635;) in the top bar to try again.";
}

// Replaces, byte by byte, the five characters that can end HTML text or a quoted attribute. Every
// other byte, including those of UTF-8 sequences, passes through unchanged. The reserve covers the
// usual case where nothing needs escaping.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool is_light_colour(Rgba colour) {
    // Perceived brightness (ITU-R BT.601 weights) on a 0 to 255 scale.
    const int brightness = (299 * colour.r + 587 * colour.g + 114 * colour.b) / 1000;
    return brightness >= 128;
}

namespace {

// The page's colours, all taken from the view's background; they stand in a
// style element of their own so that a new background can replace them.
constexpr char COLOURS_ID[] = "colours";

std::string colour_rules(Rgba background) {
    // The text and muted colours flip with the background. The panel colours are eight-digit hex
    // with an alpha byte, so they tint whatever background lies under them.
    const bool light = is_light_colour(background);
    const std::string text = light ? "#1c2029" : "#e8e9ec";
    const std::string muted = light ? "#4a4f5c" : "#b4b8c2";
    const std::string box = light ? "#0000000d" : "#ffffff12";
    return "html,body{background:" + css_colour(background) + ";color:" + text + "}.address,.reason{background:" + box +
           "}.hint{color:" + muted + "}";
}

}  // namespace

// The fixed layout rules go in the first style element and the colour rules in the second, tagged
// with COLOURS_ID so the recolour script can find it again. The Content-Security-Policy allows
// only inline styles. Address and reason come from outside and are escaped; the hint is the
// program's own HTML and goes in as it is.
std::string failed_load_page(std::string_view address, std::string_view reason, Rgba background, LoadFailure failure) {
    // No script may run in this page: it shows outside text.
    return "<!doctype html><html><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
           "<title>Could not load this chart</title><style>"
           "html,body{margin:0;min-height:100%}"
           "body{box-sizing:border-box;padding:48px 40px;font:14px/1.5 \"Segoe UI\",sans-serif}"
           "main{max-width:640px;margin:0 auto}"
           "h1{margin:0 0 16px;font-size:20px;font-weight:600}"
           "p{margin:0 0 12px}"
           ".address,.reason{padding:8px 10px;border-radius:4px;overflow-wrap:anywhere}"
           ".address{font-family:monospace}"
           "</style><style id=\"" +
           std::string(COLOURS_ID) + "\">" + colour_rules(background) +
           "</style></head><body><main>"
           "<h1>Could not load this chart</h1>"
           "<p>The chart at this address could not be shown:</p>"
           "<p class=\"address\">" +
           escape_html(address) + "</p><p class=\"reason\">" + escape_html(reason) +
           "</p>"
           "<p class=\"hint\">" +
           std::string(failed_load_hint(failure)) + "</p></main></body></html>";
}

std::string failed_load_recolour_script(Rgba background) {
    // The rules hold no quote or backslash of their own: colours and selectors.
    return std::string("document.getElementById('") + COLOURS_ID + "')?.replaceChildren('" + colour_rules(background) +
           "');";
}

}  // namespace orvelle::platform
