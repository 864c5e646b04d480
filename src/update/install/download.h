#pragma once
// The resumable download of an assigned update: byte ranges of at most
// 512 KiB appended to one file, resumed from the file's length, with retries
// after growing pauses and progress up to 80 %.
//
// The download speaks to the network through RangeTransport, so the whole
// state machine runs the same against a scripted transport in tests and
// against libcurl in the program.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvelle::update {

inline constexpr std::uint64_t RANGE_SIZE = 524'288;
inline constexpr std::uint32_t MAX_RETRIES = 9;
inline constexpr std::chrono::milliseconds RETRY_BASE_DELAY{500};
inline constexpr std::uint8_t DOWNLOAD_PERCENT_CAP = 80;
inline constexpr std::uint8_t REPORT_STEP_PERCENT = 5;

// What the transport hands to the download while one range answer arrives.
class RangeReceiver {
public:
    virtual ~RangeReceiver() = default;
    // The answer's head: its status and its first Content-Range value, if
    // any. Returning false ends the exchange without reading the body.
    virtual bool on_head(int status, std::optional<std::string_view> content_range) = 0;
    // One piece of the body; returning false stops reading.
    virtual bool on_chunk(std::string_view bytes) = 0;
};

struct RangeOutcome {
    enum class Kind {
        ended,          // the body ended, or the receiver stopped the exchange
        send_failure,   // no answer head: connection, time-out before the head, TLS
        read_failure,   // the body broke off or stalled after the head
        cancelled,      // the stop token was requested
        refused,        // a redirect the download rule refuses: no retry can help
        redirect_loop,  // more redirects than a range may take: the server's set-up, no retry can help
    };
    Kind kind = Kind::ended;
    std::string error;  // the client's text for the two failures, the rule's for a refusal
};

class RangeTransport {
public:
    virtual ~RangeTransport() = default;
    // One GET of the download address with "Range: bytes=first-last".
    virtual RangeOutcome fetch(std::uint64_t first, std::uint64_t last, RangeReceiver& receiver) = 0;
};

struct DownloadHooks {
    // The "update-progress" event with phase "downloading".
    std::function<void(std::uint8_t percent, const std::string& message)> progress;
    // A detached status report with phase "downloading".
    std::function<void(std::uint8_t percent, const std::string& message)> report;
    // The same for a new percentage, which the next one makes stale (the
    // notices of a resume or a broken connection go to `report`); when
    // unset, `report` takes these as well.
    std::function<void(std::uint8_t percent, const std::string& message)> progress_report;
    // Waits out a retry pause; false when the wait was cut short by a stop.
    std::function<bool(std::chrono::milliseconds)> pause;
};

// The percentage of the download that `position` stands for, 0 to 80.
std::uint8_t download_percent(std::uint64_t position, std::uint64_t size);

// Brings the file at `path` to `size` bytes. Gives the final position
// (always `size`) or the English failure text; the file keeps every byte
// written before a failure so that the next run resumes.
Result<std::uint64_t> download_update(RangeTransport& transport, const std::string& path, std::uint64_t size,
                                      const DownloadHooks& hooks, std::stop_token stop = {});

// A pause that ends early when `stop` is requested; false in that case.
bool stoppable_pause(std::chrono::milliseconds duration, const std::stop_token& stop);

}  // namespace orvelle::update
