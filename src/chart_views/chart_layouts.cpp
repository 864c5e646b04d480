/*
 * Keeps, under one mutex, the last origin given to each chart view, and the stop sources of views
 * still being opened. set_chart_bounds moves and sizes one view, then records its origin.
 * relayout_charts later reads a snapshot of those origins and stretches each view to the window's
 * right and bottom edges. Once the layout state is poisoned, writes refuse and reads come back
 * empty.
 */
#include "chart_views/chart_layouts.h"

#include <cmath>

namespace orvelle::chart_views {

bool ChartLayouts::insert(const std::string& label, Origin origin) {
    // insert_or_assign replaces an earlier origin for the same label, so a view moved twice keeps
    // only its latest corner.
    return locked([&] {
        if (m_poisoned) return false;
        m_origins.insert_or_assign(label, origin);
        return true;
    });
}

bool ChartLayouts::remove(const std::string& label) {
    return locked([&] {
        if (m_poisoned) return false;
        m_origins.erase(label);
        return true;
    });
}

std::unordered_map<std::string, Origin> ChartLayouts::snapshot() const {
    return locked([&] { return m_poisoned ? std::unordered_map<std::string, Origin>{} : m_origins; });
}

std::optional<Origin> ChartLayouts::find(const std::string& label) const {
    return locked([&]() -> std::optional<Origin> {
        auto it = m_origins.find(label);
        if (m_poisoned || it == m_origins.end()) return std::nullopt;
        return it->second;
    });
}

void ChartLayouts::poison() {
    std::lock_guard lock(m_mutex);
    m_poisoned = true;
}

ChartOpenings::Id ChartOpenings::begin(const std::string& label, std::stop_source stop) {
    std::lock_guard lock(m_mutex);
    // Ids start at 1 and only grow, so an opening that begins after a cancel gets an entry that
    // cancel never saw.
    const Id id = m_next++;
    m_openings.emplace(id, Opening{label, std::move(stop)});
    return id;
}

void ChartOpenings::finish(Id id) {
    std::lock_guard lock(m_mutex);
    m_openings.erase(id);
}

bool ChartOpenings::cancel(const std::string& label) {
    std::lock_guard lock(m_mutex);
    bool any = false;
    // Every opening with the label is stopped, not just the first; entries stay in the map until
    // finish erases them.
    for (auto& [id, opening] : m_openings) {
        if (opening.label != label) continue;
        opening.stop.request_stop();
        any = true;
    }
    return any;
}

std::shared_ptr<ChartLayouts> chart_layouts_state(platform::App& app) {
    return app.state<ChartLayouts>(ChartLayouts::TYPE_NAME);
}

double round_half_away(double value) {
    return std::round(value);
}

ViewRect rounded_rect(double x, double y, double width, double height) {
    // Example: a width of 0.3 is raised to 1 before rounding, and an x of 2.5 becomes 3.
    return {round_half_away(x), round_half_away(y), round_half_away(std::max(width, 1.0)),
            round_half_away(std::max(height, 1.0))};
}

Result<void> set_chart_bounds(platform::App& app, const std::string& label, double x, double y, double width,
                              double height) {
    if (!app.has_webview(label)) return fail("chart missing");
    const auto r = rounded_rect(x, y, width, height);
    if (auto moved = app.set_webview_position(label, r.x, r.y); !moved) return moved;
    if (auto sized = app.set_webview_size(label, r.width, r.height); !sized) return sized;
    auto layouts = app.try_state<ChartLayouts>();
    // The origin recorded is x and y as given, not the rounded r, and only after both the move and
    // the resize succeeded.
    if (!layouts || !layouts->insert(label, Origin{x, y})) return fail(ChartLayouts::UNAVAILABLE);
    return {};
}

void relayout_charts(platform::App& app, const std::string& window, std::uint32_t width, std::uint32_t height,
                     std::optional<double> scale) {
    if (window != "main") return;
    double s = 1.0;
    if (scale) {
        s = *scale;
    } else if (auto current = app.window_scale_factor(window)) {
        s = *current;
    }
    // The window system supplies only positive normal factors; anything
    // else would turn every size into infinity or NaN.
    if (!std::isnormal(s) || s < 0) s = 1.0;
    // Example: a width of 1600 at scale 2 gives 800, so a view whose origin x is 200 is sized 600
    // wide; the max keeps a view lying past the edge at 1.
    const double logical_width = width / s, logical_height = height / s;

    auto layouts = app.try_state<ChartLayouts>();
    if (!layouts) return;
    for (const auto& [label, origin] : layouts->snapshot()) {
        if (!app.has_webview(label)) continue;
        (void)app.set_webview_position(label, origin.x, origin.y);
        (void)app.set_webview_size(label, std::max(logical_width - origin.x, 1.0),
                                   std::max(logical_height - origin.y, 1.0));
    }
}

}  // namespace orvelle::chart_views
