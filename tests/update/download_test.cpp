/*
 * Tests download_update, which fetches an update of known size in ranges through a RangeTransport
 * into a local file and resumes from whatever length that file already has. ScriptedTransport
 * plays back a queue of Answers, one per fetch, and records every requested range. It feeds the
 * receiver's on_head and on_chunk with bytes from update_byte, so the finished file can be
 * compared byte for byte with the correct content. The DownloadTest fixture sends the progress,
 * report and pause hooks into vectors, and pause returns without sleeping. Tests can therefore
 * check messages, percentages and back-off delays directly.
 */
#include "update/install/download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/resource.h>
#include <future>

#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace orvelle::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The expected messages use one horizontal ellipsis character rather than three dots, so every
// expected string is built with this constant.
const std::string DOTS = "\u2026";

// The byte at offset i of every test update, so a file can be checked
// against what a correct download would hold.
char update_byte(std::uint64_t i) {
    // Because 7 and 251 share no factor, the pattern repeats only every 251 bytes. Bytes written
    // at the wrong offset show up unless the shift is a multiple of 251.
    return static_cast<char>((i * 7 + 3) % 251);
}

// Offsets are absolute, so update_bytes(300000, n) continues exactly where write_existing(300000)
// stopped.
std::string update_bytes(std::uint64_t first, std::uint64_t count) {
    std::string bytes;
    bytes.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) bytes.push_back(update_byte(first + i));
    return bytes;
}

// One scripted answer. `exact` sends the Content-Range the download expects;
// `body` of -1 sends the whole range, otherwise that many bytes (in chunks of
// `chunk`); `end` says how the exchange finishes.
struct Answer {
    // ended returns success after the body; read_failure sends the body and then reports
    // "connection reset"; send_failure returns before any head is sent.
    enum class End { ended, read_failure, send_failure };
    int status = 206;
    bool exact = true;
    // When set, this header is sent as given. When exact is false and this is empty, no
    // Content-Range reaches on_head at all.
    std::optional<std::string> content_range{};
    std::int64_t body = -1;
    End end = End::ended;
    std::uint64_t chunk = 65'536;

    // Status 0 is never seen by the receiver, because fetch returns before on_head for a send
    // failure.
    static Answer send_failure() { return Answer{.status = 0, .end = End::send_failure}; }
    static Answer status_only(int status) { return Answer{.status = status, .body = 0}; }
    // Keeps the default exact 206 head, delivers `bytes` body bytes and then fails the read.
    static Answer cut_after(std::int64_t bytes) { return Answer{.body = bytes, .end = End::read_failure}; }
};

class ScriptedTransport : public RangeTransport {
public:
    ScriptedTransport(std::uint64_t size, std::deque<Answer> answers) : m_size(size), m_answers(std::move(answers)) {}

    // Holds every fetch in call order as inclusive (first, last), including fetches whose answer
    // fails.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> requests;

    RangeOutcome fetch(std::uint64_t first, std::uint64_t last, RangeReceiver& receiver) override {
        requests.emplace_back(first, last);
        // Once the script runs out, each fetch gets a default Answer: an exact 206 with the whole
        // range. Tests therefore script only the failures they care about.
        Answer answer = m_answers.empty() ? Answer{} : m_answers.front();
        if (!m_answers.empty()) m_answers.pop_front();
        if (answer.end == Answer::End::send_failure) return {RangeOutcome::Kind::send_failure, "connection refused"};
        std::optional<std::string> range = answer.content_range;
        // For first 0, last 524287 and size 1048576 this yields "bytes 0-524287/1048576", the
        // header the download should accept.
        if (answer.exact && !range)
            range = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(m_size);
        std::optional<std::string_view> view;
        if (range) view = *range;
        // A rejected head ends the exchange with a default outcome, so the error the download
        // records itself is the one it returns.
        if (!receiver.on_head(answer.status, view)) return {};
        // Ranges are inclusive, hence last - first + 1. An explicit body may exceed the range, as
        // the overrun case's 524298 bytes do.
        std::uint64_t count = answer.body < 0 ? last - first + 1 : static_cast<std::uint64_t>(answer.body);
        std::string bytes = update_bytes(first, count);
        // substr clips the last slice. Overrun with 100000-byte chunks gives five full chunks and
        // one of 24298, and stopping at the first rejected chunk is why 500000 bytes stay in that
        // case's file.
        for (std::uint64_t at = 0; at < count; at += answer.chunk)
            if (!receiver.on_chunk(std::string_view(bytes).substr(at, answer.chunk))) return {};
        // The failure is reported only after every body byte has been offered, so the download
        // keeps the bytes it accepted.
        if (answer.end == Answer::End::read_failure) return {RangeOutcome::Kind::read_failure, "connection reset"};
        return {};
    }

private:
    std::uint64_t m_size;
    std::deque<Answer> m_answers;
};

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrently running test processes from sharing one file.
        m_dir = fs::temp_directory_path() / ("orvelle-download-test-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        m_path = (m_dir / "update.msi").string();
        // Removes a file left by an earlier run, since a stale file would be resumed or replaced
        // instead of starting fresh.
        fs::remove(m_path);
        hooks.progress = [this](std::uint8_t p, const std::string& m) { events.emplace_back(p, m); };
        hooks.report = [this](std::uint8_t p, const std::string& m) { reports.emplace_back(p, m); };
        // Records each delay in milliseconds and returns true at once, so retry tests run without
        // real waits.
        hooks.pause = [this](milliseconds d) {
            pauses.push_back(d.count());
            return true;
        };
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Calls download_update without a stop token, leaving cancellation to StopEndsAPause.
    Result<std::uint64_t> run(ScriptedTransport& transport, std::uint64_t size) {
        return download_update(transport, m_path, size, hooks);
    }
    // Writes the correct first `length` bytes, as an earlier interrupted download would have left
    // them.
    void write_existing(std::uint64_t length) {
        std::ofstream out(m_path, std::ios::binary);
        out << update_bytes(0, length);
    }
    // Reads the whole file. An ifstream that fails to open yields an empty string.
    std::string file() const {
        std::ifstream in(m_path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    using Notes = std::vector<std::pair<int, std::string>>;
    DownloadHooks hooks;
    Notes events;
    Notes reports;
    std::vector<long> pauses;
    fs::path m_dir;
    std::string m_path;
};

// Builds the percentage message the download emits, e.g. "Downloading update… 45%".
std::string downloading(int p) {
    return "Downloading update" + DOTS + " " + std::to_string(p) + "%";
}

// Ranges hold at most 524288 bytes, with a shorter last one. For example, 1048577 bytes take two
// full ranges and then the single byte 1048576.
TEST_F(DownloadTest, RangesFollowTheSize) {
    struct Case {
        std::uint64_t size;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    };
    const Case cases[] = {
        {1, {{0, 0}}},
        {524'288, {{0, 524'287}}},
        {524'289, {{0, 524'287}, {524'288, 524'288}}},
        {1'048'577, {{0, 524'287}, {524'288, 1'048'575}, {1'048'576, 1'048'576}}},
    };
    for (const Case& c : cases) {
        // Each case starts without a file; otherwise the previous case's file would be resumed or
        // replaced.
        fs::remove(m_path);
        ScriptedTransport transport(c.size, {});
        auto result = run(transport, c.size);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, c.size);
        EXPECT_EQ(transport.requests, c.ranges) << c.size;
        EXPECT_EQ(file(), update_bytes(0, c.size));
    }
}

// Percentages span 0 to 80, events rise strictly, and successive reports are at least five points
// apart.
TEST_F(DownloadTest, FreshDownloadReportsEveryFivePointsAndEndsAtEighty) {
    ScriptedTransport transport(1'000'000, {});
    ASSERT_TRUE(run(transport, 1'000'000));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::make_pair(80, downloading(80)));
    EXPECT_EQ(reports.back(), std::make_pair(80, downloading(80)));
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GT(events[i].first, events[i - 1].first);
    // The last report is left out of the spacing check, because the final 80 may come fewer than
    // five points after the one before it.
    for (std::size_t i = 1; i + 1 < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first + 5);
    EXPECT_GE(reports.front().first, 5);
    for (const auto& event : events) EXPECT_LE(event.first, 80);
    EXPECT_TRUE(pauses.empty());
}

TEST_F(DownloadTest, ResumesFromTheFileLength) {
    write_existing(300'000);
    ScriptedTransport transport(1'000'000, {});
    ASSERT_TRUE(run(transport, 1'000'000));
    // 300000 bytes give 300000 × 80 / 1000000 = 24 percent, and the first range is 300000 to
    // 300000 + 524288 − 1 = 824287.
    EXPECT_EQ(transport.requests.front(), std::make_pair(std::uint64_t{300'000}, std::uint64_t{824'287}));
    std::string resuming = "Resuming update download" + DOTS + " 24%";
    EXPECT_EQ(events.front(), std::make_pair(24, resuming));
    EXPECT_EQ(reports.front(), std::make_pair(24, resuming));
    EXPECT_GE(reports.at(1).first, 25);
    EXPECT_EQ(file(), update_bytes(0, 1'000'000));
}

// Percentages, which a newer one makes stale, have a hook of their own; the
// notices of a resume and of a broken connection stay with `report`.
TEST_F(DownloadTest, PercentagesGoApartFromNotices) {
    Notes percentages;
    // Once progress_report is set, percentage messages go here instead of to report, which keeps
    // only the notices.
    hooks.progress_report = [&](std::uint8_t p, const std::string& m) { percentages.emplace_back(p, m); };
    write_existing(300'000);
    ScriptedTransport transport(1'000'000, {Answer::cut_after(1000)});
    ASSERT_TRUE(run(transport, 1'000'000));
    // The cut leaves 300000 + 1000 = 301000 bytes, which is still 24 percent.
    const Notes notices{{24, "Resuming update download" + DOTS + " 24%"},
                        {24, "Connection interrupted; continuing from byte 301000."}};
    EXPECT_EQ(reports, notices);
    ASSERT_FALSE(percentages.empty());
    for (const auto& [percent, message] : percentages) EXPECT_EQ(message, downloading(percent));
    EXPECT_EQ(percentages.back(), std::make_pair(80, downloading(80)));
}

// A file already of full size needs no fetch and gives a single resume notice at 80.
TEST_F(DownloadTest, CompleteFileNeedsNoRequest) {
    write_existing(4096);
    ScriptedTransport transport(4096, {});
    ASSERT_TRUE(run(transport, 4096));
    EXPECT_TRUE(transport.requests.empty());
    Notes expected{{80, "Resuming update download" + DOTS + " 80%"}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(reports, expected);
}

// A file longer than the update is not resumed: fetching starts at 0 and the first message is a
// "Downloading" one.
TEST_F(DownloadTest, LongerFileIsReplaced) {
    write_existing(5000);
    ScriptedTransport transport(4096, {});
    ASSERT_TRUE(run(transport, 4096));
    EXPECT_EQ(transport.requests.front().first, 0u);
    EXPECT_EQ(events.front().second, downloading(events.front().first));
    EXPECT_EQ(file(), update_bytes(0, 4096));
}

// Each of these answers fails the download on the first request, with no pause and no retry.
TEST_F(DownloadTest, AnswersThatEndTheDownloadAtOnce) {
    struct Case {
        std::uint64_t size;
        Answer answer;
        std::string message;
        std::uint64_t left_in_file;
    };
    Answer overrun{.body = 524'288 + 10, .chunk = 100'000};
    Answer star{.exact = false, .content_range = "bytes 0-524287/*"};
    Answer other_total{.exact = false, .content_range = "bytes 0-524287/1048577"};
    Answer missing{.exact = false};
    // The explicit length keeps the trailing 0x01. A header with a control character is shown as
    // '' in the message.
    Answer control_char{.exact = false, .content_range = std::string("bytes 0-524287/1048576\x01", 23)};
    // The leading space is not trimmed, so an otherwise correct header is refused.
    Answer padded{.exact = false, .content_range = " bytes 0-524287/1048576"};
    const Case cases[] = {
        {1'048'576, Answer{.status = 200},
         "The update server or its proxy ignored the byte-range request. Deploy the range-enabled server before "
         "retrying.",
         0},
        {1'048'576, Answer::status_only(404), "Update range 0-524287 returned unexpected HTTP 404 Not Found.", 0},
        {1'048'576, Answer::status_only(416),
         "Update range 0-524287 returned unexpected HTTP 416 Range Not Satisfiable.", 0},
        {1'048'576, Answer::status_only(302), "Update range 0-524287 returned unexpected HTTP 302 Found.", 0},
        {1'048'576, star, "Update server returned Content-Range 'bytes 0-524287/*', expected 'bytes 0-524287/1048576'.",
         0},
        {1'048'576, other_total,
         "Update server returned Content-Range 'bytes 0-524287/1048577', expected 'bytes 0-524287/1048576'.", 0},
        {1'048'576, missing, "Update server returned Content-Range '', expected 'bytes 0-524287/1048576'.", 0},
        {1'048'576, control_char, "Update server returned Content-Range '', expected 'bytes 0-524287/1048576'.", 0},
        {1'048'576, padded,
         "Update server returned Content-Range ' bytes 0-524287/1048576', expected 'bytes 0-524287/1048576'.", 0},
        {1'048'576, overrun, "Update server sent more than the requested 524288-byte range.", 500'000},
    };
    for (const Case& c : cases) {
        // Only events is cleared. pauses must stay empty across every case, so it is not reset.
        fs::remove(m_path);
        events.clear();
        ScriptedTransport transport(c.size, {c.answer});
        auto result = run(transport, c.size);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message);
        EXPECT_EQ(transport.requests.size(), 1u);
        EXPECT_TRUE(pauses.empty());
        // Only overrun leaves bytes behind: the five chunks accepted before the range was
        // exceeded.
        EXPECT_EQ(fs::exists(m_path) ? fs::file_size(m_path) : 0u, c.left_in_file) << c.message;
    }
}

TEST_F(DownloadTest, RetryRuleBacksOffAndGivesUpAtTheTenthFailure) {
    // Nine pauses separate ten failed requests, doubling from 500 ms and capped at 8000 ms.
    const std::vector<long> all_pauses{500, 1000, 2000, 4000, 8000, 8000, 8000, 8000, 8000};
    struct Case {
        Answer answer;
        std::string message;
    };
    const Case cases[] = {
        {Answer::status_only(503),
         "Update download could not continue at byte 0: server returned HTTP 503 Service Unavailable"},
        {Answer::status_only(429),
         "Update download could not continue at byte 0: server returned HTTP 429 Too Many Requests"},
        {Answer::status_only(408),
         "Update download could not continue at byte 0: server returned HTTP 408 Request Timeout"},
        {Answer::status_only(599),
         "Update download could not continue at byte 0: server returned HTTP 599 <unknown status code>"},
        {Answer::send_failure(), "Update download could not continue at byte 0: request failed: connection refused"},
        {Answer::cut_after(0),
         "Update download failed at byte 0: response interrupted after 0 of 524288 bytes: connection reset"},
        {Answer{.body = 0}, "Update download failed at byte 0: server returned an empty byte range at 0"},
    };
    for (const Case& c : cases) {
        fs::remove(m_path);
        pauses.clear();
        // Exactly ten copies, so the script never falls back to the default successful answer.
        ScriptedTransport transport(1'048'576, std::deque<Answer>(10, c.answer));
        auto result = run(transport, 1'048'576);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message);
        EXPECT_EQ(pauses, all_pauses) << c.message;
        EXPECT_EQ(transport.requests.size(), 10u);
    }
}

// Four failures lead up to a cut that writes 1000 bytes. The count then restarts, and the
// following nine 503s still do not reach the tenth failure, so request fifteen gets the default
// answer and succeeds.
TEST_F(DownloadTest, AnyWrittenByteResetsTheFailureCount) {
    std::deque<Answer> script{Answer::send_failure(), Answer::send_failure(), Answer::send_failure(),
                              Answer::status_only(500), Answer::cut_after(1000)};
    for (int i = 0; i < 9; ++i) script.push_back(Answer::status_only(503));
    ScriptedTransport transport(1'048'576, script);
    ASSERT_TRUE(run(transport, 1'048'576));
    std::vector<long> expected{500, 1000, 2000, 4000, 500, 1000, 2000, 4000, 8000, 8000, 8000, 8000, 8000};
    EXPECT_EQ(pauses, expected);
    // The sixth request resumes at 1000 and runs to 1000 + 524287 = 525287.
    EXPECT_EQ(transport.requests.at(5), std::make_pair(std::uint64_t{1000}, std::uint64_t{525'287}));
    std::string notice = "Connection interrupted; continuing from byte 1000.";
    EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(0, notice)), events.end());
    EXPECT_NE(std::find(reports.begin(), reports.end(), std::make_pair(0, notice)), reports.end());
    EXPECT_EQ(file(), update_bytes(0, 1'048'576));
}

// Ten cuts of 100000 bytes each move the download forward with no pause. The default answers then
// fetch the remaining 48576 bytes.
TEST_F(DownloadTest, CutBodiesAdvanceWithoutPause) {
    std::deque<Answer> script;
    for (int i = 0; i < 10; ++i) script.push_back(Answer::cut_after(100'000));
    ScriptedTransport transport(1'048'576, script);
    ASSERT_TRUE(run(transport, 1'048'576));
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(file(), update_bytes(0, 1'048'576));
}

TEST_F(DownloadTest, OneEventForAChunkThatPassesSeveralPoints) {
    // 100 bytes per point of 80: the first chunk lifts 0 to 10, the next 10 to 13.
    Answer answer{.body = 1000, .end = Answer::End::read_failure, .chunk = 1000};
    Answer next{.body = 300, .end = Answer::End::read_failure, .chunk = 300};
    // The third cut takes 1300 bytes to 1500, which is 15 points and the first at least five above
    // the reported 10.
    Answer third{.body = 200, .end = Answer::End::read_failure, .chunk = 200};
    ScriptedTransport transport(8000, {answer, next, third});
    ASSERT_TRUE(run(transport, 8000));
    auto only_progress = [](const Notes& notes) {
        Notes kept;
        for (const auto& note : notes)
            if (note.second.starts_with("Downloading")) kept.push_back(note);
        return kept;
    };
    Notes progress = only_progress(events);
    EXPECT_EQ(progress.at(0), std::make_pair(10, downloading(10)));
    EXPECT_EQ(progress.at(1), std::make_pair(13, downloading(13)));
    Notes reported = only_progress(reports);
    EXPECT_EQ(reported.at(0), std::make_pair(10, downloading(10)));
    EXPECT_EQ(reported.at(1).first, 15);  // 13 came too soon after 10 for a report
}

TEST_F(DownloadTest, WriteFailureKeepsNoTornChunk) {
    // A file size limit stands in for a full disk: the write that crosses it
    // fails part-way.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    // The first 100000-byte chunk fits, but the second crosses 150000. The file must be cut back
    // to the 100000 bytes that were whole.
    limited.rlim_cur = 150'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    ScriptedTransport transport(1'048'576, {Answer{.chunk = 100'000}});
    auto result = run(transport, 1'048'576);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not save update bytes at 100000: File too large (os error 27)");
    EXPECT_EQ(file(), update_bytes(0, 100'000));
}

TEST_F(DownloadTest, LinkInPlaceOfTheFileIsRefused) {
    // The link points at a name that does not exist, so any write through it would create that
    // file.
    fs::create_symlink(m_dir / "elsewhere", m_path);
    ScriptedTransport transport(100, {});
    auto result = run(transport, 100);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), m_path + ": Too many levels of symbolic links (os error 40)");
    // The refusal must come before anything is created at the link's target.
    EXPECT_FALSE(fs::exists(m_dir / "elsewhere"));
}

// Whatever stands at the update file's name that is not the user's own
// regular file ends the download at once with a clear failure: a FIFO
// would block the worker in open() for good, and writing through a second
// name would append to another file.
TEST_F(DownloadTest, OnlyTheUsersOwnRegularFileIsWritten) {
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string error;
    };
    const Case cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0); }, m_path + " is not a regular file."},
        {"hard link",
         [&] {
             std::ofstream(m_dir / "another", std::ios::binary) << "another file";
             fs::create_hard_link(m_dir / "another", m_path);
         },
         m_path + " has other names (hard links) besides this one."},
    };
    for (const Case& c : cases) {
        fs::remove(m_path);
        c.make();
        ScriptedTransport transport(100, {Answer{}});
        // Runs the download on another thread, so a FIFO that blocks open() shows up as a timeout
        // instead of hanging the test.
        auto finished = std::async(std::launch::async, [&] { return run(transport, 100); });
        if (finished.wait_for(10s) == std::future_status::timeout) {
            // Release the blocked open so the test can end and report.
            int reader = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
            finished.wait();
            ::close(reader);
            ADD_FAILURE() << c.name << ": the download blocked";
            continue;
        }
        auto result = finished.get();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
    // Only the hard-link case creates this file. Its content must be unchanged after the download
    // refused the second name.
    std::ifstream other(m_dir / "another", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), "another file");
}

TEST_F(DownloadTest, StopEndsAPause) {
    std::stop_source stop;
    // The hook requests a stop and then starts a 60-second stoppable_pause. This only returns
    // quickly because the token is already stopped, which turns the 503's retry into a
    // cancellation.
    hooks.pause = [&](milliseconds) {
        stop.request_stop();
        return stoppable_pause(milliseconds(60'000), stop.get_token());
    };
    ScriptedTransport transport(100, {Answer::status_only(503)});
    auto result = download_update(transport, m_path, 100, hooks, stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Update download was cancelled.");
}

TEST(DownloadPercent, IsAWholeShareOfEighty) {
    // The share is floored: 99 of 100 is 79.2 and gives 79.
    EXPECT_EQ(download_percent(0, 100), 0);
    EXPECT_EQ(download_percent(99, 100), 79);
    EXPECT_EQ(download_percent(100, 100), 80);
    EXPECT_EQ(download_percent(300'000, 1'000'000), 24);
    // UINT64_MAX / 40 rounds down, so the exact share is just under 2 and floors to 1. Getting 1
    // shows that 80 × done was not cut to 64 bits.
    EXPECT_EQ(download_percent(UINT64_MAX / 40, UINT64_MAX), 1);  // saturates rather than wraps
}

}  // namespace
}  // namespace orvelle::update
