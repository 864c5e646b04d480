#include "platform/recovery.h"

#include <algorithm>

namespace orvelle::platform {

Recovery recover_after_process_end(RecoveryHistory& history, bool has_page, bool was_loading,
                                   std::chrono::steady_clock::time_point now) {
    if (!has_page) return Recovery::nothing;
    std::erase_if(history.recent_reloads, [now](auto at) { return now - at > RECOVERY_WINDOW; });
    const bool ended_again_while_loading = was_loading && history.reloaded_after_end_while_loading;
    if (ended_again_while_loading || history.recent_reloads.size() >= MAX_RECENT_RELOADS) {
        // A later load the user asks for starts a fresh run.
        history = {};
        return Recovery::show_failed_page;
    }
    history.recent_reloads.push_back(now);
    history.reloaded_after_end_while_loading = was_loading;
    return Recovery::reload;
}

std::optional<std::size_t> likely_cause_of_stall(const std::vector<StalledView>& views) {
    std::optional<std::size_t> loading, visible;
    std::size_t visible_count = 0;
    for (std::size_t i = 0; i < views.size(); ++i) {
        const StalledView& view = views[i];
        if (!view.has_page) continue;
        if (view.loading && view.committed && (!loading || view.committed_at > views[*loading].committed_at)) {
            loading = i;
        }
        if (view.visible) {
            visible = i;
            ++visible_count;
        }
    }
    if (loading) return loading;
    // With more than one view on show, the user's input tells nothing.
    if (visible_count == 1) return visible;
    return std::nullopt;
}

}  // namespace orvelle::platform
