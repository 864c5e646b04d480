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

Recovery recover_after_stop(RecoveryHistory& history, StoppedAs part, bool has_page, bool shown) {
    if (!has_page) return Recovery::nothing;
    if (part == StoppedAs::cause) {
        // A later load the user asks for starts a fresh run.
        history = {};
        return Recovery::show_stopped_page;
    }
    return shown ? Recovery::reload : Recovery::load_when_shown;
}

Recovery recover_lost_load(RecoveryHistory& history, bool shown) {
    if (++history.lost_loads > MAX_LOST_LOADS) {
        // A later load the user asks for starts a fresh run.
        history.lost_loads = 0;
        return Recovery::show_failed_page;
    }
    return shown ? Recovery::reload : Recovery::load_when_shown;
}

}  // namespace orvelle::platform
