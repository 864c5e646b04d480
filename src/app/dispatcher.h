#pragma once
// The program's only invoke handler: matches a page's call against the
// shell commands, reads the arguments strictly, runs the command on the UI
// thread or as a task on a worker, and answers the page's promise once.

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/app.h"

namespace orvelle::app {

// True when the name is one of the program's commands: it has answered or a
// task on the application's runtime will. False leaves the answer channel
// untouched.
bool dispatch_command(platform::App& app, platform::Invocation& invocation);

}  // namespace orvelle::app
