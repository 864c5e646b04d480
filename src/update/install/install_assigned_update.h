#pragma once
// The update procedure behind the install_assigned_update command: checks
// the assigned update, downloads it in ranges, verifies it and hands it to
// the installer helper. The command reads its arguments and answers; this
// function does the work.

#include <stop_token>
#include <string_view>

#include "common/result.h"
#include "platform/app.h"

namespace orvelle::update {

// The answer of a run that waited while another handed its update off: the
// application is closing and the helper installs that update.
inline constexpr char ALREADY_HANDED_OFF[] = "The update has already been handed to the installer.";

// Success means the helper was started and the application asked to exit.
// The failure text reaches the page unchanged.
Result<void> install_assigned_update(platform::App& app, std::string_view client_id, std::stop_token stop = {});

}  // namespace orvelle::update
