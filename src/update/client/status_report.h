#pragma once
// How an update proceeds, told to the update server (status reports) and to
// the shell page (the "update-progress" event). Nothing here reports a
// failure to its caller: a report or event that does not arrive is lost.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

namespace orvelle::platform {
class App;
}

namespace orvelle::update {

// {"clientId":..,"message":..,"phase":..,"progress":N,"version":..}
std::string status_report_body(std::string_view client_id, std::string_view version, std::string_view phase,
                               std::uint8_t progress, std::string_view message);
// "{origin without trailing slashes}/api/client/update-status"
std::string status_report_url(std::string_view origin);

// Helper modes: sends one report and waits until the answer's head arrives,
// the request fails or 30 s pass. Sends nothing when the server, the client
// identity or the version is empty.
void post_status_report_blocking(std::string_view server, std::string_view client_id, std::string_view version,
                                 std::string_view phase, std::uint8_t progress, std::string_view message,
                                 std::stop_token stop = {});

// The running application: queues one report to the built-in origin behind
// the client's earlier ones and returns at once; a background task of the
// application posts them in order (StatusReportQueue, which the application
// manages). Nothing is validated; progress is sent as passed. Reports still
// waiting or in flight when the application exits are dropped.
void spawn_status_report(platform::App& app, std::string_view client_id, std::string_view version,
                         std::string_view phase, std::uint8_t progress, std::string_view message);
// The same for a download's percentage, which the next percentage of the
// same phase and version replaces while it still waits.
void spawn_progress_report(platform::App& app, std::string_view client_id, std::string_view version,
                           std::string_view phase, std::uint8_t progress, std::string_view message);
// The same as spawn_status_report, returning only once the report has been posted (or dropped as
// the application exits, or `stop` is requested): what the server answers
// next reflects it.
void post_status_report_in_turn(platform::App& app, std::string_view client_id, std::string_view version,
                                std::string_view phase, std::uint8_t progress, std::string_view message,
                                const std::stop_token& stop);

// The report that the application makes just before it exits: posted ahead
// of the client's earlier reports, which it makes stale (those still waiting
// are dropped, one under way is cut short), returning once it has been
// posted within its own time limit, or `stop` is requested.
void post_status_report_ahead(platform::App& app, std::string_view client_id, std::string_view version,
                              std::string_view phase, std::uint8_t progress, std::string_view message,
                              const std::stop_token& stop);

// The background task's body: one POST with a 5 s connect and 10 s total
// limit; the answer or failure is dropped.
void post_status_report(std::string_view origin, const std::string& body, std::stop_token stop = {});

// "update-progress" with {message, phase, progress} to every listener of the
// application; callable from any thread, never waits for the page.
void emit_update_progress(platform::App& app, std::string_view phase, std::uint8_t progress, std::string_view message);

}  // namespace orvelle::update
