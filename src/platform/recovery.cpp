#include "platform/recovery.h"

namespace orvelle::platform {

Recovery recover_after_process_end(RecoveryHistory& history, bool has_page, bool was_loading,
                                   std::chrono::steady_clock::time_point now) {
    if (!has_page) return Recovery::nothing;
    if (history.last_reload && now - *history.last_reload > RECOVERY_WINDOW) history = {};
    const bool ended_again_while_loading = was_loading && history.reloaded_after_end_while_loading;
    if (ended_again_while_loading || history.recent_reloads >= MAX_RECENT_RELOADS) {
        // A later load the user asks for starts a fresh run.
        history = {};
        return Recovery::show_failed_page;
    }
    history.last_reload = now;
    ++history.recent_reloads;
    history.reloaded_after_end_while_loading = was_loading;
    return Recovery::reload;
}

}  // namespace orvelle::platform
