#pragma once
// The three update commands of the shell page. The dispatcher hands each call
// over unread, on a worker; the command reads its own arguments first, in
// order, and answers the page's promise exactly once.

#include <stop_token>

#include "platform/app.h"

namespace orvelle::update {

inline constexpr char NO_ASSIGNED_VERSION[] = "No assigned update version is available";

// {clientId, appSessionId}: saves the identity, sends a heartbeat and answers
// with the server's answer written anew, appSessionId set on an object.
void report_update_client(platform::App& app, platform::Invocation& call, std::stop_token stop = {});
// {clientId, phase, progress 0..255, message}: learns the version from a
// heartbeat and starts a status report with progress capped at 100.
void report_update_status(platform::App& app, platform::Invocation& call, std::stop_token stop = {});
// {clientId}: runs install_assigned_update and answers with its outcome.
void invoke_install_assigned_update(platform::App& app, platform::Invocation& call, std::stop_token stop = {});

}  // namespace orvelle::update
