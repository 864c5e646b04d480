#pragma once
// Where each chart view's top-left corner was last put, so the window's
// resizes can stretch every view from there to the window's edges.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/result.h"
#include "platform/app.h"

namespace orvelle::chart_views {

struct Origin {
    double x = 0, y = 0;
    friend bool operator==(const Origin&, const Origin&) = default;
};

class ChartLayouts {
public:
    static constexpr const char TYPE_NAME[] = "orvelle_lib::ChartLayouts";
    static constexpr const char UNAVAILABLE[] = "chart layout state is unavailable";

    // Each returns false when the state is poisoned and nothing was done.
    bool insert(const std::string& label, Origin origin);
    bool remove(const std::string& label);
    // A copy of the map; empty when poisoned.
    std::unordered_map<std::string, Origin> snapshot() const;
    std::optional<Origin> find(const std::string& label) const;

    // Marks the state as broken, as when a holder of its lock failed.
    void poison();

private:
    // Runs fn under the lock; an exception escaping it poisons the state.
    template <class F>
    auto locked(F fn) const {
        std::lock_guard lock(m_mutex);
        try {
            return fn();
        } catch (...) {
            m_poisoned = true;
            throw;
        }
    }

    mutable std::mutex m_mutex;
    mutable bool m_poisoned = false;
    std::unordered_map<std::string, Origin> m_origins;
};

// Chart views being created right now. Each opening has a stop source of its
// own: a close that arrives before its view exists stops that opening, so
// the view is never created without a tab, while an opening of the same
// label that starts later is untouched.
class ChartOpenings {
public:
    using Id = std::uint64_t;

    Id begin(const std::string& label, std::stop_source stop);
    void finish(Id id);
    // Stops every opening of the label under way; true when there was one.
    bool cancel(const std::string& label);

private:
    struct Opening {
        std::string label;
        std::stop_source stop;
    };
    mutable std::mutex m_mutex;
    std::map<Id, Opening> m_openings;
    Id m_next = 1;
};

// The application's registered layout state; its absence is a programming
// error that ends the process.
std::shared_ptr<ChartLayouts> chart_layouts_state(platform::App& app);

// Halves away from zero: 0.5 -> 1, -0.5 -> -1, 2.5 -> 3.
double round_half_away(double value);

// The rectangle a chart view gets from the shell page's numbers: the position
// rounded, the size raised to at least 1 and then rounded.
struct ViewRect {
    double x, y, width, height;
};
ViewRect rounded_rect(double x, double y, double width, double height);

Result<void> set_chart_bounds(platform::App& app, const std::string& label, double x, double y, double width,
                              double height);

// Stretches every recorded chart view of window "main" from its origin to the
// window's right and bottom edges. Sizes are physical pixels.
void relayout_charts(platform::App& app, const std::string& window, std::uint32_t width, std::uint32_t height,
                     std::optional<double> scale);

}  // namespace orvelle::chart_views
