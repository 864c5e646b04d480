/*
 * Fetches an update of known size into a file in byte ranges, resuming from the bytes a previous
 * run left there. download_update builds a RangeDownload whose run measures the existing file,
 * then for each range plans the expected Content-Range and calls the transport, which calls back
 * on_head and then on_chunk for each piece of body. The callbacks can only answer true or false,
 * so they leave the reason in m_fatal or m_retry_status, and after_body turns that and the
 * transport's outcome into the next step. AppendFile adds each chunk at the file's end and cuts
 * back a torn write.
 */
#include "update/install/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "net/http_status.h"
#include "update/files/os_error.h"
#include "update/files/private_file.h"

namespace orvelle::update {
namespace {

constexpr const char* ELLIPSIS = "\u2026";

std::string downloading_message(std::uint8_t percent) {
    return std::string("Downloading update") + ELLIPSIS + " " + std::to_string(percent) + "%";
}

// Only visible ASCII and tabs count as text; anything else reads as no value.
std::string content_range_text(std::optional<std::string_view> value) {
    if (!value) return {};
    bool visible = std::all_of(value->begin(), value->end(),
                               [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
    return visible ? std::string(*value) : std::string();
}

bool is_retryable_status(int status) {
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// The length of the update file, 0 when there is none yet. Only a regular
// file of the user's with one name counts: the folder is private, and
// anything else there is no update of ours.
Result<std::uint64_t> existing_length(const std::string& path) {
    Result<FileHandle> file = open_private_file(path, O_RDONLY);
    if (!file) {
        // A missing file means the download starts at byte 0. Any other refusal stops the download
        // rather than writing into that file.
        if (is_missing_file(file.failure())) return std::uint64_t{0};
        return fail(file.error());
    }
    struct stat info {};
    if (::fstat(file->get(), &info) != 0) return os_failure(errno);
    return static_cast<std::uint64_t>(info.st_size);
}

// The update file while one accepted answer is written to it.
class AppendFile {
public:
    AppendFile() = default;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    Result<void> open(const std::string& path) {
        // O_APPEND puts every write at the end of the file, so m_position must equal the file's
        // length. Without O_TRUNC, the bytes that resume counted are kept.
        Result<FileHandle> file = open_private_file(path, O_WRONLY | O_APPEND | O_CREAT);
        if (!file) return fail(file.error());
        m_file = std::move(*file);
        return {};
    }

    bool is_open() const { return static_cast<bool>(m_file); }

    // Writes all of `bytes`. When that fails part-way (a full disk), the
    // file is cut back to `length`, the bytes it held before, so it never
    // holds a torn chunk that a later run would count as downloaded.
    Result<void> write_all(std::string_view bytes, std::uint64_t length) {
        while (!bytes.empty()) {
            ssize_t written = ::write(m_file.get(), bytes.data(), bytes.size());
            // An interrupted call is repeated without cutting anything back.
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                // A write that takes no bytes while some are left counts as a full disk.
                int error = written < 0 ? errno : ENOSPC;
                if (::ftruncate(m_file.get(), static_cast<off_t>(length)) != 0) {
                    // Nothing more can be done here; the digest check catches
                    // whatever stays.
                }
                return os_failure(error);
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }

    void close() { m_file.close(); }

private:
    FileHandle m_file;
};

class RangeDownload final : public RangeReceiver {
public:
    RangeDownload(RangeTransport& transport, const std::string& path, std::uint64_t size, const DownloadHooks& hooks,
                  std::stop_token stop)
        : m_transport(transport), m_path(path), m_size(size), m_hooks(hooks), m_stop(std::move(stop)) {}

    Result<std::uint64_t> run();

    bool on_head(int status, std::optional<std::string_view> content_range) override;
    bool on_chunk(std::string_view bytes) override;

private:
    enum class Next { next_range, retry_send, retry_empty, failed };

    Result<void> resume();
    void plan_range();
    Next attempt();
    Next after_body(const RangeOutcome& outcome);
    Next fatal(std::string text) {
        m_failure = std::move(text);
        return Next::failed;
    }
    void progress_step();
    void announce(std::uint8_t percent, const std::string& message) const {
        if (m_hooks.progress) m_hooks.progress(percent, message);
        if (m_hooks.report) m_hooks.report(percent, message);
    }
    bool pause(std::chrono::milliseconds duration) const {
        if (m_stop.stop_requested()) return false;
        return m_hooks.pause ? m_hooks.pause(duration) : stoppable_pause(duration, m_stop);
    }

    RangeTransport& m_transport;
    // Path and hooks are held by reference and live only as long as the download_update call.
    const std::string& m_path;
    const std::uint64_t m_size;
    const DownloadHooks& m_hooks;
    std::stop_token m_stop;

    // The bytes already in the file, which is also where the next range starts.
    std::uint64_t m_position = 0;
    std::uint32_t m_failures = 0;
    std::uint8_t m_last_percent = 0;
    // The last percent given to the report hooks, which fire only every REPORT_STEP_PERCENT or at
    // the cap.
    std::uint8_t m_last_reported_percent = 0;

    // The range being fetched and the answer being read.
    std::uint64_t m_range_start = 0;
    std::uint64_t m_range_end = 0;
    std::uint64_t m_range_length = 0;
    std::string m_expected_content_range;
    std::string m_last_failure;
    std::uint64_t m_received = 0;
    // The reason on_head or on_chunk refused, reset at the start of each attempt.
    std::optional<int> m_retry_status;
    std::optional<std::string> m_fatal;
    std::string m_failure;
    AppendFile m_file;
};

Result<void> RangeDownload::resume() {
    Result<std::uint64_t> length = existing_length(m_path);
    if (!length) return fail(length.error());
    // A file longer than the update cannot be a part of it, so it is deleted and the download
    // starts over.
    if (*length > m_size) {
        if (::unlink(m_path.c_str()) != 0) return os_failure(errno, m_path);
        m_position = 0;
    } else {
        m_position = *length;
    }
    std::uint8_t percent = download_percent(m_position, m_size);
    m_last_percent = percent;
    // The resumed percent is rounded down to a step. If the step were 10, resuming at 37% counts
    // 30 as reported, so the next report comes at 40%.
    m_last_reported_percent = percent == DOWNLOAD_PERCENT_CAP ? percent : percent - percent % REPORT_STEP_PERCENT;
    m_failures = 0;
    if (m_position > 0)
        announce(percent, std::string("Resuming update download") + ELLIPSIS + " " + std::to_string(percent) + "%");
    return {};
}

void RangeDownload::plan_range() {
    m_range_start = m_position;
    // This guards against overflow in position + RANGE_SIZE - 1. run calls this only while
    // m_position < m_size, so m_size - 1 cannot wrap. For a 10-byte update at position 0, with
    // RANGE_SIZE at least 10, the range is 0-9, its length is 10 and the expected header is "bytes
    // 0-9/10".
    std::uint64_t span_end = m_position > std::numeric_limits<std::uint64_t>::max() - (RANGE_SIZE - 1)
                                 ? UINT64_MAX
                                 : m_position + RANGE_SIZE - 1;
    m_range_end = std::min(span_end, m_size - 1);
    m_range_length = m_range_end - m_range_start + 1;
    m_expected_content_range =
        "bytes " + std::to_string(m_range_start) + "-" + std::to_string(m_range_end) + "/" + std::to_string(m_size);
    m_last_failure.clear();
}

bool RangeDownload::on_head(int status, std::optional<std::string_view> content_range) {
    if (is_retryable_status(status)) {
        m_retry_status = status;
        return false;
    }
    // A 200 answer would carry the whole file from its start, and appending it would corrupt the
    // file, so no retry is tried.
    if (status == 200) {
        m_fatal =
            "The update server or its proxy ignored the byte-range request. Deploy the range-enabled server before "
            "retrying.";
        return false;
    }
    if (status != 206) {
        m_fatal = "Update range " + std::to_string(m_range_start) + "-" + std::to_string(m_range_end) +
                  " returned unexpected HTTP " + net::status_text(status) + ".";
        return false;
    }
    std::string received = content_range_text(content_range);
    // The header must match exactly. A different range or total, or a header with control
    // characters (read as empty), is refused before the file is touched.
    if (received != m_expected_content_range) {
        m_fatal =
            "Update server returned Content-Range '" + received + "', expected '" + m_expected_content_range + "'.";
        return false;
    }
    // The file is opened only once the head is accepted, so a refused answer creates nothing.
    if (Result<void> opened = m_file.open(m_path); !opened) {
        m_fatal = "Could not open update file: " + opened.error();
        return false;
    }
    return true;
}

bool RangeDownload::on_chunk(std::string_view bytes) {
    // No m_fatal is set here; after_body sees the closed file and treats the attempt as having had
    // no answer.
    if (!m_file.is_open()) return false;  // a transport that sends a body after a refused head
    if (bytes.empty()) return true;
    if (m_received + bytes.size() > m_range_length) {
        m_fatal = "Update server sent more than the requested " + std::to_string(m_range_length) + "-byte range.";
        return false;
    }
    // m_position is the length the file is cut back to if this write tears.
    if (Result<void> written = m_file.write_all(bytes, m_position); !written) {
        m_fatal = "Could not save update bytes at " + std::to_string(m_position) + ": " + written.error();
        return false;
    }
    m_received += bytes.size();
    m_position += bytes.size();
    // Any saved bytes clear the failure count, so MAX_RETRIES limits failures in a row, not
    // failures in all.
    m_failures = 0;
    progress_step();
    // Returning false on a stop request makes the transport end; after_body then reports the
    // cancellation.
    return !m_stop.stop_requested();
}

void RangeDownload::progress_step() {
    std::uint8_t percent = download_percent(m_position, m_size);
    // The percent only rises. The progress hook gets every new percent, while the report hooks get
    // only the step boundaries and the cap.
    if (percent <= m_last_percent) return;
    m_last_percent = percent;
    std::string message = downloading_message(percent);
    if (m_hooks.progress) m_hooks.progress(percent, message);
    if (percent == DOWNLOAD_PERCENT_CAP || percent >= m_last_reported_percent + REPORT_STEP_PERCENT) {
        m_last_reported_percent = percent;
        // progress_report, when set, takes the place of report.
        if (m_hooks.progress_report) {
            m_hooks.progress_report(percent, message);
        } else if (m_hooks.report) {
            m_hooks.report(percent, message);
        }
    }
}

RangeDownload::Next RangeDownload::attempt() {
    m_received = 0;
    m_retry_status.reset();
    m_fatal.reset();
    RangeOutcome outcome = m_transport.fetch(m_range_start, m_range_end, *this);
    Next next = after_body(outcome);
    // The file is closed after every attempt, whatever its outcome; the next accepted head opens
    // it again.
    m_file.close();
    return next;
}

RangeDownload::Next RangeDownload::after_body(const RangeOutcome& outcome) {
    // A refusal recorded by a callback comes first, then the transport's refusal and a redirect
    // loop, none of which are retried, then cancellation.
    if (m_fatal) return fatal(*m_fatal);
    if (outcome.kind == RangeOutcome::Kind::refused) return fatal(outcome.error);
    // A server that sends a range round in circles does so on every attempt.
    if (outcome.kind == RangeOutcome::Kind::redirect_loop)
        return fatal("Update download could not continue at byte " + std::to_string(m_position) +
                     ": request failed: " + outcome.error);
    if (outcome.kind == RangeOutcome::Kind::cancelled || m_stop.stop_requested())
        return fatal("Update download was cancelled.");
    // No head was accepted, so nothing was written and the same range is asked for again.
    if (!m_file.is_open()) {
        if (m_retry_status) {
            m_last_failure = "server returned HTTP " + net::status_text(*m_retry_status);
            return Next::retry_send;
        }
        if (outcome.kind == RangeOutcome::Kind::send_failure || outcome.kind == RangeOutcome::Kind::read_failure) {
            m_last_failure = "request failed: " + outcome.error;
            return Next::retry_send;
        }
        // A transport that ended without giving a head at all.
        m_last_failure = "request failed: no answer";
        return Next::retry_send;
    }
    bool interrupted =
        outcome.kind == RangeOutcome::Kind::read_failure || outcome.kind == RangeOutcome::Kind::send_failure;
    if (interrupted)
        m_last_failure = "response interrupted after " + std::to_string(m_received) + " of " +
                         std::to_string(m_range_length) + " bytes: " + outcome.error;
    // A head was accepted but no bytes came. This uses the separate retry_empty frame, "failed at
    // byte".
    if (m_received == 0) {
        if (!interrupted) m_last_failure = "server returned an empty byte range at " + std::to_string(m_position);
        return Next::retry_empty;
    }
    if (interrupted) {
        std::string message = "Connection interrupted; continuing from byte " + std::to_string(m_position) + ".";
        announce(download_percent(m_position, m_size), message);
    }
    // Part of a range is kept as well: run plans the next range from the new position, so a short
    // answer only moves the start.
    return Next::next_range;
}

Result<std::uint64_t> RangeDownload::run() {
    if (Result<void> resumed = resume(); !resumed) return fail(resumed.error());
    while (m_position < m_size) {
        plan_range();
        for (;;) {
            if (m_stop.stop_requested()) return fail("Update download was cancelled.");
            Next next = attempt();
            if (next == Next::next_range) break;
            if (next == Next::failed) return fail(m_failure);
            // The Retry rule: k failures in a row so far, this one the k+1st.
            std::uint32_t k = m_failures;
            m_failures = k + 1;
            // The attempt that makes MAX_RETRIES + 1 failures in a row ends the download with the
            // last failure text.
            if (m_failures > MAX_RETRIES) {
                const char* frame = next == Next::retry_send ? "Update download could not continue at byte "
                                                             : "Update download failed at byte ";
                return fail(frame + std::to_string(m_position) + ": " + m_last_failure);
            }
            // The wait doubles with each failure and stops growing after four: k = 0 waits
            // RETRY_BASE_DELAY, k = 1 twice that, and k = 4 or more sixteen times it.
            if (!pause(RETRY_BASE_DELAY * (1 << std::min<std::uint32_t>(k, 4))))
                return fail("Update download was cancelled.");
        }
    }
    // The loop ends only when m_position reaches m_size, so this is the update's full length.
    return m_position;
}

}  // namespace

std::uint8_t download_percent(std::uint64_t position, std::uint64_t size) {
    // An empty update counts as complete.
    if (size == 0) return DOWNLOAD_PERCENT_CAP;
    // This guards against overflow in position × cap. Position 5 of 10 gives half the cap, and a
    // position beyond the size is held to the cap.
    std::uint64_t product = position > std::numeric_limits<std::uint64_t>::max() / DOWNLOAD_PERCENT_CAP
                                ? UINT64_MAX
                                : position * DOWNLOAD_PERCENT_CAP;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(product / size, DOWNLOAD_PERCENT_CAP));
}

bool stoppable_pause(std::chrono::milliseconds duration, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate is never true, and nothing else can notify this local condition, so the wait
    // lasts the full duration unless a stop is requested.
    return !woken.wait_for(lock, stop, duration, [] { return false; });
}

Result<std::uint64_t> download_update(RangeTransport& transport, const std::string& path, std::uint64_t size,
                                      const DownloadHooks& hooks, std::stop_token stop) {
    RangeDownload download(transport, path, size, hooks, std::move(stop));
    return download.run();
}

}  // namespace orvelle::update
