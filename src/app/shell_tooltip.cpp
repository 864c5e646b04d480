/*
 * Turns the shell page's "sidebar-tooltip" events into the window's own tooltip.
 * read_tooltip_payload checks the payload strictly, the theme picks one of two colour sets, and
 * handle_page_event shows the tooltip over the shell view. Events of another name or from another
 * view are ignored. A null payload, a malformed one, or one the toolkit will not show ends in
 * hiding the tooltip.
 */
#include "app/shell_tooltip.h"

#include <cmath>

namespace orvelle::app {

namespace {

constexpr std::string_view SHELL_VIEW = "shell";

// Absent, non-numeric, NaN and infinite values all give nothing, so the caller reports one error
// for either coordinate.
std::optional<double> finite_number(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

Result<std::optional<TooltipRequest>> read_tooltip_payload(const nlohmann::json& payload) {
    if (payload.is_null()) return std::optional<TooltipRequest>();
    if (!payload.is_object()) return fail("a tooltip payload is null or an object");
    auto text = payload.find("text");
    if (text == payload.end() || !text->is_string() || text->get_ref<const std::string&>().empty()) {
        return fail("a tooltip needs a `text` (non-empty string)");
    }
    auto left = finite_number(payload, "left");
    auto top = finite_number(payload, "top");
    if (!left || !top) return fail("a tooltip needs `left` and `top` (finite numbers)");
    auto theme = payload.find("theme");
    if (theme != payload.end() && !(theme->is_string() && (*theme == "light" || *theme == "dark"))) {
        return fail("a tooltip's `theme` is \"light\" or \"dark\"");
    }
    // A payload without `theme` reads as dark.
    const bool light = theme != payload.end() && *theme == "light";
    return std::optional<TooltipRequest>(TooltipRequest{text->get<std::string>(), *left, *top, light});
}

platform::TooltipStyle sidebar_tooltip_style(bool light) {
    if (light) return {{255, 255, 255, 255}, {32, 35, 42, 255}, {203, 209, 220, 255}};
    return {platform::DARK_BACKGROUND, {243, 244, 246, 255}, {56, 64, 80, 255}};
}

void handle_page_event(platform::App& app, const platform::Caller& caller, const std::string& event,
                       const nlohmann::json& payload) {
    // Only the shell page has a sidebar.
    if (event != SIDEBAR_TOOLTIP_EVENT || caller.webview_label != SHELL_VIEW) return;
    auto request = read_tooltip_payload(payload);
    // An error and a null payload both skip this and fall through to the hide below.
    if (request && *request) {
        const auto& shown = **request;
        if (app.show_tooltip(caller.webview_label, shown.text, shown.left, shown.top,
                             sidebar_tooltip_style(shown.light))) {
            return;
        }
    }
    // Hidden when asked, and when what was asked for cannot be shown.
    app.hide_tooltip(caller.window_label);
}

}  // namespace orvelle::app
