#pragma once
// The user's records (the shell page's tabs, pins, closed tabs, preferences
// and client identity), kept by the program in a file of its own. The page
// gets them in its document before its script runs and sends every change
// through one ordered command; the program writes them atomically on a
// thread of its own, in the order the page made them, and exits only once
// they are on the disk.
//
// What could not be read is never written over: an unreadable file is moved
// aside before anything is stored, and when even that fails nothing is
// stored for the rest of the run.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/mailbox.h"
#include "common/result.h"

namespace orvelle::app {

// Record key to its text, exactly as the page stored it.
using RecordMap = std::map<std::string, std::string, std::less<>>;
// One change: a text, or nothing for a removed record.
using RecordChange = std::pair<std::string, std::optional<std::string>>;

inline constexpr char RECORDS_FILE_NAME[] = "shell-records.json";
// Far beyond any real profile (10,000 tabs take about 1.5 MB); a larger file
// is not the program's and is set aside unread.
inline constexpr std::size_t MAX_RECORDS_FILE_BYTES = std::size_t{256} * 1024 * 1024;

bool is_record_key(std::string_view key);

// The file's text, and its reading: anything but the program's own form
// (an object with a version and an object of texts under known keys) fails.
std::string records_file_text(const RecordMap& records);
Result<RecordMap> parse_records_file(std::string_view text);

// The element the shell page reads its records from, and the page with it:
// JSON that no record's text can end early ("<" and ">" are escaped), the
// value null when there is no file yet (the page then carries over what the
// engine's storage holds).
std::string records_element(const std::optional<RecordMap>& records);
std::string with_records_element(std::string page, const std::optional<RecordMap>& records);

// Puts together the changes that the page sends in one or more messages:
// {"batch": id, "entries": [[key, text or null, continues?], ...], "done": bool}.
// A text too large for one message continues in the first entry of the next
// message of its batch (the third element says so); a batch is applied only
// when its last message has come, all of it or none.
class ChangeAssembler {
public:
    // The whole batch once its last message has come, else nothing.
    Result<std::optional<std::vector<RecordChange>>> take(const nlohmann::json& message);

private:
    std::string m_batch;
    std::vector<RecordChange> m_changes;
    bool m_continues = false;
};

// What reading the file at start-up found.
struct LoadedRecords {
    // Nothing when the file does not exist yet.
    std::optional<RecordMap> records;
    // False when an unreadable file could not be moved aside.
    bool writable = true;
    // What the user is told, when anything went wrong.
    std::optional<std::string> notice;
};

// Reads the file; moves an unreadable one aside (to
// "<name>.unreadable-<UTC time>") before anything can be stored over it.
LoadedRecords load_records(const std::string& path);

class UserRecords {
public:
    // The writer's outcome reaches the UI thread through the mailbox.
    UserRecords(std::string path, LoadedRecords loaded, std::shared_ptr<Mailbox> mailbox);
    UserRecords(const UserRecords&) = delete;
    UserRecords& operator=(const UserRecords&) = delete;
    ~UserRecords();

    // ---- UI thread.
    // The page's document with the current records in it.
    std::string page_with_records(std::string page) const;
    // Applies one message of the page's change command.
    Result<void> receive(const nlohmann::json& message);
    // Calls done once every change received so far is on the disk (true), or
    // the latest attempt to write it failed (false). Writes go on meanwhile.
    void flush(std::function<void(bool)> done);
    // As flush, but a latest write that failed is tried again at once
    // rather than after a while: for an ending program, which does not wait.
    void retry(std::function<void(bool)> done);
    // Waits on the calling thread, until `until` at most, for what the
    // writer has received to be on the disk; true when it is. With `again`,
    // a latest write that failed is tried once more. For a program that
    // can no longer run its loop (its display has gone).
    bool write_now(bool again, std::chrono::steady_clock::time_point until);
    // Called once when a write first fails, and again only after a write
    // has succeeded since, with the text for the user.
    std::function<void(const std::string& text)> on_write_failed;
    const std::string& path() const { return m_path; }

private:
    struct Writer;
    struct Waiter {
        std::uint64_t generation;
        std::function<void(bool)> done;
    };

    void apply(const std::vector<RecordChange>& changes);
    void written(std::uint64_t generation, const Result<void>& outcome);

    std::string m_path;
    std::optional<RecordMap> m_records;
    bool m_writable;
    ChangeAssembler m_assembler;
    std::uint64_t m_generation = 0;
    std::uint64_t m_written = 0;
    // The latest change whose write failed; its retry waits for the next
    // change or a while, which an ending program does not wait for.
    std::uint64_t m_failed = 0;
    bool m_failing = false;
    std::vector<Waiter> m_waiters;
    std::shared_ptr<Writer> m_writer;
};

}  // namespace orvelle::app
