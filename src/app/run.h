#pragma once
// Starting the running application: the single-instance guard, the context
// thread, the main window with the shell web view, and the event loop.

#include "common/result.h"
#include "platform/app.h"

namespace orvelle::app {

// The program's own texts. They carry the product name as literals; a test
// checks that they agree with the built-in product name and version.
inline constexpr char WINDOW_TITLE[] = "Orvelle";
inline constexpr char SINGLE_INSTANCE_MUTEX[] = "Local\\Orvelle.Desktop.Singleton";
// The guard's lock file: the "Local\" namespace of the name is the user's
// session, whose counterpart here is the runtime folder the file lives in.
inline constexpr char SINGLE_INSTANCE_LOCK_FILE[] = "Orvelle.Desktop.Singleton.lock";
inline constexpr char GUARD_WARNING[] =
    "Could not create the app's single-instance mutex; continuing without the guard.";
inline constexpr char RUN_ERROR[] = "error while running Orvelle";
inline constexpr char THREAD_ERROR[] = "unable to create thread with 8MiB stack";
inline constexpr char CONTEXT_ERROR[] = "the generated context of Orvelle failed during its creation";

inline constexpr int EXIT_FATAL = 101;

// Runs the application. Returns the process's exit code: 0 at once when
// another instance already runs, otherwise once the event loop has ended.
int run();

// The setup callback: window "main" and its web view "shell".
Result<void> setup_shell_window(platform::App& app);
// The window-event callback.
void handle_window_event(platform::App& app, const std::string& window, const platform::WindowEvent& event);

}  // namespace orvelle::app
