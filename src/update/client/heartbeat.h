#pragma once
// The heartbeat: tells the update server this client runs (identity, machine,
// version) and hands back its answer, parsed, whatever JSON value it is.

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvelle::update {

inline constexpr char COULD_NOT_REACH[] = "Could not reach update server: ";
// A hostile or broken server must not fill memory, nor stall the page with
// an answer it has to take whole every 5 s: a longer answer is a body
// error. The protocol's answers are a few hundred bytes.
inline constexpr std::size_t MAX_HEARTBEAT_BODY = std::size_t{1024} * 1024;
// The most of an error answer's text that a failure quotes.
inline constexpr std::size_t MAX_QUOTED_ERROR_TEXT = 1024;

struct HeartbeatSettings {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{20'000};
    std::size_t max_body = MAX_HEARTBEAT_BODY;
};

// {"clientId":..,"desktopName":..,"operatingSystem":..,"version":"1.0.3"}
std::string heartbeat_body(std::string_view client_id, std::string_view desktop_name,
                           std::string_view operating_system);

// One heartbeat to the built-in origin. Failure texts: "Could not reach
// update server: {}", the HTTP client's body error alone (followed by ": the
// answer exceeds the size limit of {} bytes" for an answer over the cap),
// "Update server returned {} {}: {}", "Invalid update server response: {}".
// A stop request ends the exchange within about 100 ms as a failure.
Result<nlohmann::json> send_heartbeat(std::string_view client_id, std::stop_token stop = {});
// The same to any origin, with any limits (tests and benchmarks).
Result<nlohmann::json> send_heartbeat_to(std::string_view origin, std::string_view client_id,
                                         const HeartbeatSettings& settings = {}, std::stop_token stop = {});

}  // namespace orvelle::update
