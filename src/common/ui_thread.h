#pragma once
// The thread that runs the toolkit's loop. The toolkit's and the web engine's
// objects (GObjects, script values and contexts, the replies to pages) may
// only be let go there: the engine's allocator and its script heaps belong
// to that thread, and a release anywhere else corrupts them silently, to
// fail much later somewhere unrelated. Test and debug builds check every
// such release where it happens.

namespace orvelle::ui_thread {

// The calling thread becomes the UI thread.
void bind();
// Whether the caller runs on the UI thread; true while none is bound yet.
bool is_current();

#if defined(ORVELLE_TEST_BUILD) || !defined(NDEBUG)
inline constexpr bool RELEASES_CHECKED = true;
#else
inline constexpr bool RELEASES_CHECKED = false;
#endif

// End the process with a message saying that `what` was let go off the UI
// thread, or after `owner`, the object it belongs to.
[[noreturn]] void released_off_ui_thread(const char* what);
[[noreturn]] void released_late(const char* what, const char* owner);

// Call just before letting go of such an object. Checked in test and debug
// builds only.
inline void check_release(const char* what) {
    if constexpr (RELEASES_CHECKED) {
        if (!is_current()) released_off_ui_thread(what);
    }
}

}  // namespace orvelle::ui_thread
