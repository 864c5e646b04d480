/*
 * Keeps the user's records, texts under five known keys, for the shell page and writes them to
 * disk off the UI thread. The page sends changes as store_records messages, which ChangeAssembler
 * joins across messages and chunked texts into one batch. UserRecords applies each finished batch
 * to its map, bumps a generation and hands a copy to the Writer thread. The Writer replaces the
 * file atomically and posts each outcome back through the mailbox to written(). Generations let
 * flush, retry and write_now tell whether the latest state reached the disk.
 */
#include "app/user_records.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/atomic_file.h"

namespace orvelle::app {

namespace {

// parse_records_file accepts only this exact integer, so a file of any other version counts as
// unreadable and is set aside.
constexpr int FILE_VERSION = 1;
// Unknown keys in a file are skipped, while an unknown key in a change fails the whole batch.
constexpr std::array<std::string_view, 5> RECORD_KEYS = {"prefs", "tabs", "pins", "closedTabs", "updateClientId"};
constexpr char ELEMENT_START[] = R"(<script id="stored-records" type="application/json">)";
constexpr char ELEMENT_END[] = "</script>";
// A write that failed is tried again this long after, when no change has
// come meanwhile: space may have been freed.
constexpr auto RETRY_AFTER = std::chrono::seconds(5);

// Compact output with no indent; invalid UTF-8 in a text is replaced instead of throwing, so
// neither writing nor serving the page fails on such text.
std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// JSON that stays inside its element: only strings can hold these, and an
// escape there means the same character.
std::string html_safe(const std::string& json) {
    std::string out;
    // Room for roughly one escape per 16 bytes, e.g. 160 bytes reserve 170; more escapes only grow
    // the string.
    out.reserve(json.size() + json.size() / 16);
    for (char c : json) {
        switch (c) {
            // A record text holding "</script>" would otherwise close the element early and end
            // the page's JSON there.
            case '<':
                out += "\\u003c";
                break;
            case '>':
                out += "\\u003e";
                break;
            case '&':
                out += "\\u0026";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    // Second resolution in UTC: year, month, day, 'T', hours, minutes, seconds, 'Z'.
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

bool exists(const std::string& path) {
    struct stat info {};
    // lstat, so a dangling symlink of that name also counts as taken.
    return ::lstat(path.c_str(), &info) == 0;
}

// A free name beside the file for a copy set aside.
std::string aside_path(const std::string& path) {
    const std::string base = path + ".unreadable-" + utc_stamp();
    std::string candidate = base;
    // Numbering starts at 2: after the base come base-2, base-3 and so on until a name is free.
    for (int n = 2; exists(candidate); ++n) candidate = base + "-" + std::to_string(n);
    return candidate;
}

}  // namespace

bool is_record_key(std::string_view key) {
    for (auto known : RECORD_KEYS) {
        if (key == known) return true;
    }
    return false;
}

std::string records_file_text(const RecordMap& records) {
    nlohmann::json texts = nlohmann::json::object();
    for (const auto& [key, text] : records) texts[key] = text;
    // The shape parse_records_file reads back: {"version":1,"records":{key:text,...}} with a
    // trailing newline.
    return json_text(nlohmann::json{{"version", FILE_VERSION}, {"records", std::move(texts)}}) + "\n";
}

Result<RecordMap> parse_records_file(std::string_view text) {
    // Exceptions are off, so bad JSON gives a discarded value instead of throwing.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return fail("the file is not JSON");
    if (!parsed.is_object()) return fail("the file holds no records");
    const auto version = parsed.find("version");
    if (version == parsed.end() || !version->is_number_integer() || version->get<int>() != FILE_VERSION) {
        return fail("the file is of an unknown version");
    }
    const auto texts = parsed.find("records");
    if (texts == parsed.end() || !texts->is_object()) return fail("the file holds no records");
    RecordMap records;
    for (const auto& [key, value] : texts->items()) {
        if (!is_record_key(key)) continue;
        // One known key with a non-text value fails the whole file, not just that record.
        if (!value.is_string()) return fail("the record \"" + key + "\" is not a text");
        records.emplace(key, value.get<std::string>());
    }
    return records;
}

std::string records_element(const std::optional<RecordMap>& records) {
    // No records at all give "records": null in the element; any loaded or applied state gives an
    // object, which may be empty.
    nlohmann::json value = nullptr;
    if (records) {
        value = nlohmann::json::object();
        for (const auto& [key, text] : *records) value[key] = text;
    }
    return ELEMENT_START + html_safe(json_text(nlohmann::json{{"records", std::move(value)}})) + ELEMENT_END;
}

std::string with_records_element(std::string page, const std::optional<RecordMap>& records) {
    const auto head_end = page.find("</head>");
    // Without a "</head>" the element goes at the very start of the page.
    page.insert(head_end == std::string::npos ? 0 : head_end, records_element(records));
    return page;
}

// ---------------------------------------------------------------- assembling

Result<std::optional<std::vector<RecordChange>>> ChangeAssembler::take(const nlohmann::json& message) {
    // Messages of one batch share a `batch` id; their changes pile up in m_changes until a message
    // with done=true, and only then is the batch returned, while nothing means wait for more. Each
    // error clears m_batch, so the next message, even with the same id, starts over.
    if (!message.is_object()) return fail("store_records: the arguments must be an object");
    const auto batch = message.find("batch");
    const auto entries = message.find("entries");
    const auto done = message.find("done");
    if (batch == message.end() || !batch->is_string()) return fail("store_records: `batch` must be a text");
    if (entries == message.end() || !entries->is_array()) return fail("store_records: `entries` must be a list");
    if (done == message.end() || !done->is_boolean()) return fail("store_records: `done` must be true or false");
    // A batch left unfinished (its page went away) is dropped whole.
    if (batch->get_ref<const std::string&>() != m_batch) {
        m_batch = batch->get<std::string>();
        m_changes.clear();
        m_continues = false;
    }
    for (const auto& entry : *entries) {
        // An entry is [key, text or null] or [key, text or null, continues]; e.g.
        // ["tabs","abc",true] then ["tabs","def"] store "abcdef" under "tabs".
        const bool shaped = entry.is_array() && (entry.size() == 2 || entry.size() == 3) && entry[0].is_string() &&
                            (entry[1].is_string() || entry[1].is_null()) &&
                            (entry.size() == 2 || entry[2].is_boolean());
        if (!shaped || !is_record_key(entry[0].get_ref<const std::string&>())) {
            m_batch.clear();
            return fail("store_records: an entry is not [known key, text or null, continues?]");
        }
        const auto& key = entry[0].get_ref<const std::string&>();
        const bool continues = entry.size() == 3 && entry[2].get<bool>();
        // While the previous entry continues, this one must name the same key and carry a text,
        // which is appended to the last change.
        if (m_continues) {
            auto& last = m_changes.back();
            if (last.first != key || !entry[1].is_string()) {
                m_batch.clear();
                return fail("store_records: a continued text must go on with its own key");
            }
            *last.second += entry[1].get_ref<const std::string&>();
        } else if (entry[1].is_null()) {
            m_changes.emplace_back(key, std::nullopt);
        } else {
            m_changes.emplace_back(key, entry[1].get<std::string>());
        }
        // A null never continues, even with true as its third element.
        m_continues = continues && entry[1].is_string();
    }
    // Not done: the changes wait in m_changes for the next message of this batch.
    if (!done->get<bool>()) return std::optional<std::vector<RecordChange>>();
    if (m_continues) {
        m_batch.clear();
        return fail("store_records: the batch ended inside a text");
    }
    m_batch.clear();
    return std::optional<std::vector<RecordChange>>(std::move(m_changes));
}

// ---------------------------------------------------------------- loading

LoadedRecords load_records(const std::string& path) {
    auto text = read_whole_file(path, MAX_RECORDS_FILE_BYTES);
    // A missing file is a first start: no records, writable, no notice.
    if (!text && text.failure().error_number == ENOENT) return {};
    std::string problem;
    if (text) {
        auto records = parse_records_file(*text);
        if (records) return {std::move(*records), true, std::nullopt};
        problem = records.error();
    } else {
        problem = text.error();
    }
    // Any other read failure or unreadable content moves the file aside, so the first write cannot
    // overwrite it.
    const std::string aside = aside_path(path);
    if (::rename(path.c_str(), aside.c_str()) == 0) {
        return {RecordMap{}, true,
                "Your saved tabs, pins and settings could not be read (" + problem +
                    "). The program started with its defaults and kept the old file as " + aside + "."};
    }
    // With the rename failed, writing is off for this run, so the file at `path` is never
    // replaced.
    return {RecordMap{}, false,
            "Your saved tabs, pins and settings could not be read (" + problem +
                ") and the file could not be moved aside. The program started with its defaults and saves "
                "nothing until it is restarted, so that " +
                path + " stays as it is."};
}

// ---------------------------------------------------------------- writing

// The thread that writes: it takes the latest snapshot (older ones that it
// never started are skipped) and hands each outcome to the UI thread.
struct UserRecords::Writer {
    // Reaches the store on the UI thread while it lives.
    struct Sink {
        // Set to null by the destructor before the thread stops; outcomes posted after that are
        // dropped.
        UserRecords* store = nullptr;
    };

    std::string path;
    std::shared_ptr<Mailbox> mailbox;
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    std::mutex mutex;
    std::condition_variable wake;
    // Only the newest snapshot is kept; apply overwrites one the thread has not taken yet.
    std::optional<std::pair<std::uint64_t, RecordMap>> pending;
    // True while a write runs outside the lock: write_now keeps waiting, and the destructor
    // detaches instead of joining.
    bool busy = false;
    bool stopping = false;
    // A failed write is to be tried again now, not after RETRY_AFTER.
    bool retry_now = false;
    // What the writes so far came to: the newest generation on the disk,
    // the newest that failed, and how many writes have finished.
    std::uint64_t saved = 0;
    std::uint64_t failed_generation = 0;
    std::uint64_t finished = 0;
    std::condition_variable settled;
    std::thread thread;

    void post(std::uint64_t generation, Result<void> outcome) {
        mailbox->post([sink = sink, generation, outcome = std::move(outcome)] {
            if (sink->store) sink->store->written(generation, outcome);
        });
    }

    void run() {
        std::optional<std::pair<std::uint64_t, RecordMap>> failed;
        std::unique_lock lock(mutex);
        for (;;) {
            // With a failed snapshot, the thread wakes early only for retry_now; otherwise
            // wait_for tries it again once RETRY_AFTER has passed.
            const auto woken = [this, &failed] { return stopping || pending.has_value() || (retry_now && failed); };
            if (failed) {
                wake.wait_for(lock, RETRY_AFTER, woken);
            } else {
                wake.wait(lock, woken);
            }
            if (stopping) return;
            retry_now = false;
            if (!pending && !failed) continue;
            // A newer snapshot replaces the failed one, as it holds the whole map with every
            // change since.
            auto snapshot = pending ? std::move(*pending) : std::move(*failed);
            pending.reset();
            failed.reset();
            busy = true;
            // The file is written without the lock, so apply can queue a newer snapshot meanwhile.
            lock.unlock();
            auto outcome = replace_file_atomically(path, records_file_text(snapshot.second));
            const bool ok = outcome.ok();
            post(snapshot.first, std::move(outcome));
            lock.lock();
            busy = false;
            ++finished;
            if (ok) {
                saved = std::max(saved, snapshot.first);
            } else {
                failed_generation = std::max(failed_generation, snapshot.first);
                // Kept to be written again, unless a newer snapshot comes first.
                failed = std::move(snapshot);
            }
            // Wakes write_now, which waits on these counters instead of the mailbox.
            settled.notify_all();
        }
    }
};

// The thread holds its own shared_ptr to the Writer, so a detached thread keeps its state alive
// after the store is gone.
UserRecords::UserRecords(std::string path, LoadedRecords loaded, std::shared_ptr<Mailbox> mailbox)
    : m_path(std::move(path)),
      m_records(std::move(loaded.records)),
      m_writable(loaded.writable),
      m_writer(std::make_shared<Writer>()) {
    m_writer->path = m_path;
    m_writer->mailbox = std::move(mailbox);
    m_writer->sink->store = this;
    m_writer->thread = std::thread([writer = m_writer] { writer->run(); });
}

UserRecords::~UserRecords() {
    // Outcomes still in the mailbox then find no store.
    m_writer->sink->store = nullptr;
    bool idle = false;
    {
        std::lock_guard lock(m_writer->mutex);
        m_writer->stopping = true;
        idle = !m_writer->busy;
    }
    m_writer->wake.notify_all();
    // A write still going when the program ends (a disk that hangs) must not
    // hold the exit: it finishes or dies with the process, and the old file
    // stays whole either way.
    if (idle) {
        m_writer->thread.join();
    } else {
        m_writer->thread.detach();
    }
}

std::string UserRecords::page_with_records(std::string page) const {
    return with_records_element(std::move(page), m_records);
}

// A malformed message fails before anything is applied. When writing is off, a well-formed batch
// still changes the map served at the page's next load, but the call reports that nothing is
// saved.
Result<void> UserRecords::receive(const nlohmann::json& message) {
    auto batch = m_assembler.take(message);
    if (!batch) return fail(batch.error());
    if (*batch) apply(**batch);
    if (!m_writable) return fail("the records are not saved in this run: " + m_path + " could not be read");
    return {};
}

void UserRecords::apply(const std::vector<RecordChange>& changes) {
    // The first change after a missing file turns no records into a map.
    if (!m_records) m_records.emplace();
    for (const auto& [key, text] : changes) {
        if (text) {
            (*m_records)[key] = *text;
        } else {
            m_records->erase(key);
        }
    }
    // When not writable, the generation never moves, so flush, retry and write_now answer at once.
    if (!m_writable) return;
    ++m_generation;
    {
        std::lock_guard lock(m_writer->mutex);
        // The writer gets a full copy, so the UI thread's map can keep changing.
        m_writer->pending.emplace(m_generation, *m_records);
    }
    m_writer->wake.notify_one();
}

void UserRecords::flush(std::function<void(bool)> done) {
    // Answers at once with true when nothing is unwritten, and with false when writing is off or
    // the latest generation already failed. Otherwise done waits in m_waiters; e.g. generation 5
    // with 4 written is answered when 5's outcome reaches written().
    if (!m_writable || m_written >= m_generation || m_failed >= m_generation) {
        done(m_writable && m_written >= m_generation);
        return;
    }
    m_waiters.push_back({m_generation, std::move(done)});
}

void UserRecords::retry(std::function<void(bool)> done) {
    if (!m_writable || m_written >= m_generation) {
        done(m_writable);
        return;
    }
    // Unlike flush, a latest generation that already failed is written again now instead of being
    // answered false.
    if (m_failed >= m_generation) {
        {
            std::lock_guard lock(m_writer->mutex);
            m_writer->retry_now = true;
        }
        m_writer->wake.notify_one();
    }
    m_waiters.push_back({m_generation, std::move(done)});
}

// Blocks the calling thread up to `until` on the writer's own counters, so it works without the
// mailbox being served. It is true once the latest generation is on disk. It gives up early when
// that generation failed and no retry is owed, or when a retry was asked and a write has finished
// since.
bool UserRecords::write_now(bool again, std::chrono::steady_clock::time_point until) {
    if (!m_writable) return false;
    const std::uint64_t latest = m_generation;
    std::unique_lock lock(m_writer->mutex);
    const std::uint64_t finished_before = m_writer->finished;
    // A retry is asked only when the latest generation failed and is not saved.
    if (again && m_writer->failed_generation >= latest && m_writer->saved < latest) {
        m_writer->retry_now = true;
        m_writer->wake.notify_one();
    }
    // Also true when retry() asked earlier and the thread has not taken it yet.
    const bool retrying = m_writer->retry_now;
    m_writer->settled.wait_until(lock, until, [&] {
        if (m_writer->saved >= latest) return true;
        // A queued or running write may still save it.
        if (m_writer->pending || m_writer->busy) return false;
        return m_writer->failed_generation >= latest && (!retrying || m_writer->finished > finished_before);
    });
    return m_writer->saved >= latest;
}

// Runs from the writer's posts. Only the first failure of a failing spell is reported, and a
// success ends the spell. A success answers true to each waiter whose generation is now written; a
// failure of generation g answers false to those waiting on g or older; the rest keep waiting.
void UserRecords::written(std::uint64_t generation, const Result<void>& outcome) {
    if (outcome) {
        m_written = std::max(m_written, generation);
        m_failing = false;
    } else {
        m_failed = std::max(m_failed, generation);
    }
    if (!outcome && !m_failing) {
        m_failing = true;
        std::fprintf(stderr, "Could not save the user's records: %s\n", outcome.error().c_str());
        if (on_write_failed) {
            on_write_failed("Your tabs, pins and settings could not be saved (" + outcome.error() +
                            "). The last saved copy is kept, and your changes are saved as soon as writing works "
                            "again.");
        }
    }
    // A waiter's callback may flush again: it finds the list empty.
    auto waiters = std::move(m_waiters);
    // Leaves the moved-from list surely empty before waiters that keep waiting are put back.
    m_waiters.clear();
    for (auto& waiter : waiters) {
        if (outcome && m_written >= waiter.generation) {
            waiter.done(true);
        } else if (!outcome && generation >= waiter.generation) {
            waiter.done(false);
        } else {
            m_waiters.push_back(std::move(waiter));
        }
    }
}

}  // namespace orvelle::app
