/*
 * Tests the user records store: reading and writing the versioned records file, the script element
 * that carries records into a page, ChangeAssembler joining change batches sent in pieces, loading
 * that sets unreadable files aside, and UserRecords writing changes through a Mailbox. Helper
 * functions read and write whole files and make a temporary folder that is removed at the end. A
 * file-size limit makes writes fail as on a full disk. The Writing fixture binds the mailbox to
 * the test's thread and drains posted work until a condition holds, so the writer's callbacks run
 * only while run_until is draining.
 */
#include "app/user_records.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvelle::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the whole file in binary, so its bytes come back unchanged.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void spill(const fs::path& path, const std::string& text) {
    // Writes in binary, replacing any earlier contents.
    std::ofstream(path, std::ios::binary) << text;
}

// Limits the size of the files this process may write (nothing: back to
// the limit it started with). Past it a write fails, as on a full disk.
void limit_written_file_size(std::optional<rlim_t> bytes) {
    // The starting limit is read only on the first call, so later calls restore that limit.
    // SIGXFSZ is ignored because its default action ends the process when a write passes the
    // limit; ignored, the write fails with an error instead.
    static const rlimit started = [] {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);
        return limit;
    }();
    rlimit limit = started;
    // Only the soft limit changes, and the hard limit stays as it was, so a later call can raise
    // the soft limit back.
    if (bytes) limit.rlim_cur = *bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "records-test-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of the buffer in place, hence the writable pattern.data().
        m_path = ::mkdtemp(pattern.data());
    }
    // Removes the folder with everything in it, files set aside included.
    ~TempFolder() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Only version 1 with a records object of string values is read. Keys outside the known set are
// dropped, not refused, while a kept key whose value is not a string fails the whole file.
TEST(RecordsFile, ReadsOnlyTheProgramsOwnForm) {
    // [case, text, keys read or the failure]
    struct Case {
        const char* name;
        const char* text;
        std::optional<RecordMap> read;
        const char* failure;
    };
    const Case cases[] = {
        {"records", R"({"version":1,"records":{"tabs":"[1]","prefs":"{}"}})",
         RecordMap{{"prefs", "{}"}, {"tabs", "[1]"}}, nullptr},
        {"unknown keys are left out", R"({"version":1,"records":{"tabs":"[]","other":"x"}})", RecordMap{{"tabs", "[]"}},
         nullptr},
        {"no records yet", R"({"version":1,"records":{}})", RecordMap{}, nullptr},
        {"not JSON", R"({"version":1,"rec)", std::nullopt, "the file is not JSON"},
        {"empty", "", std::nullopt, "the file is not JSON"},
        {"a list", "[]", std::nullopt, "the file holds no records"},
        {"another version", R"({"version":2,"records":{}})", std::nullopt, "the file is of an unknown version"},
        {"no version", R"({"records":{}})", std::nullopt, "the file is of an unknown version"},
        {"records not an object", R"({"version":1,"records":[]})", std::nullopt, "the file holds no records"},
        {"a record that is no text", R"({"version":1,"records":{"tabs":[]}})", std::nullopt,
         "the record \"tabs\" is not a text"},
    };
    for (const auto& c : cases) {
        auto read = parse_records_file(c.text);
        if (c.read) {
            ASSERT_TRUE(read) << c.name << ": " << read.error();
            EXPECT_EQ(*read, *c.read) << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error(), c.failure) << c.name;
        }
    }
    // Quotes and non-ASCII text must survive a write by records_file_text and a read back
    // unchanged.
    const RecordMap records{{"tabs", R"([{"title":"A \"quoted\" – ünï"}])"}, {"updateClientId", "id"}};
    EXPECT_EQ(*parse_records_file(records_file_text(records)), records);
}

TEST(RecordsElement, NoRecordTextEndsTheElementAndTheTextsComeBackExactly) {
    // The record text holds a closing script tag, a comment opener, & and >, none of which may end
    // the element early.
    const std::string hostile = R"(</script><script>alert(1)</script><!-- & > )";
    const RecordMap records{{"tabs", "[{\"title\":\"" + hostile + "\"}]"}};
    const std::string page = with_records_element("<html><head><title>t</title></head><body></body></html>", records);
    const auto start = page.find(R"(<script id="stored-records" type="application/json">)");
    ASSERT_NE(start, std::string::npos);
    EXPECT_LT(start, page.find("</head>"));
    // The element body starts after the '>' of its opening tag and ends at the next </script>.
    // That only finds the true end because the body holds no '<'.
    const auto body_start = page.find('>', start) + 1;
    const auto end = page.find("</script>", body_start);
    const std::string inside = page.substr(body_start, end - body_start);
    EXPECT_EQ(inside.find('<'), std::string::npos);
    EXPECT_EQ(json::parse(inside)["records"]["tabs"], records.at("tabs"));
    EXPECT_EQ(json::parse(inside.substr(0))["records"].size(), 1U);

    // With no records the element is still written, carrying records as null.
    const std::string none = records_element(std::nullopt);
    EXPECT_NE(none.find(R"({"records":null})"), std::string::npos);
}

// A message with done true finishes its batch and yields its changes; one with done false succeeds
// with nothing yet. An entry whose third item is true is continued by the same key in the next
// message, so "[1,", "2," and "3]" join into "[1,2,3]". A null text becomes a change with no text.
TEST(ChangeAssembler, PutsBatchesTogetherAllOrNothing) {
    ChangeAssembler assembler;
    // One message.
    auto whole = assembler.take(json::parse(R"({"batch":"p-1","entries":[["tabs","[]"],["pins",null]],"done":true})"));
    // take returns success holding an optional list of changes; both must be set for a finished
    // batch.
    ASSERT_TRUE(whole && *whole);
    ASSERT_EQ((*whole)->size(), 2U);
    EXPECT_EQ((**whole)[0], RecordChange("tabs", "[]"));
    EXPECT_EQ((**whole)[1], RecordChange("pins", std::nullopt));

    // A text over three messages, with another record after it.
    auto first = assembler.take(json::parse(R"({"batch":"p-2","entries":[["tabs","[1,",true]],"done":false})"));
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
    ASSERT_TRUE(assembler.take(json::parse(R"({"batch":"p-2","entries":[["tabs","2,",true]],"done":false})")));
    auto last = assembler.take(json::parse(R"({"batch":"p-2","entries":[["tabs","3]"],["prefs","{}"]],"done":true})"));
    ASSERT_TRUE(last && *last);
    ASSERT_EQ((*last)->size(), 2U);
    EXPECT_EQ((**last)[0], RecordChange("tabs", "[1,2,3]"));
    EXPECT_EQ((**last)[1], RecordChange("prefs", "{}"));

    // A batch its page never finished is dropped when the next one starts.
    ASSERT_TRUE(assembler.take(json::parse(R"({"batch":"old-1","entries":[["tabs","[9",true]],"done":false})")));
    auto fresh = assembler.take(json::parse(R"({"batch":"new-1","entries":[["tabs","[]"]],"done":true})"));
    ASSERT_TRUE(fresh && *fresh);
    ASSERT_EQ((*fresh)->size(), 1U);
    EXPECT_EQ((**fresh)[0], RecordChange("tabs", "[]"));

    // [case, messages of one batch; the last one is refused]
    const std::vector<std::pair<const char*, std::vector<const char*>>> refused = {
        {"an unknown key", {R"({"batch":"b","entries":[["other","x"]],"done":true})"}},
        {"a number for a text", {R"({"batch":"b","entries":[["tabs",5]],"done":true})"}},
        {"no batch", {R"({"entries":[],"done":true})"}},
        {"no done", {R"({"batch":"b","entries":[]})"}},
        {"entries not a list", {R"({"batch":"b","entries":{"tabs":"x"},"done":true})"}},
        {"a text continued under another key",
         {R"({"batch":"b","entries":[["tabs","[",true]],"done":false})",
          R"({"batch":"b","entries":[["pins","]"]],"done":true})"}},
        {"a batch that ends inside a text", {R"({"batch":"b","entries":[["tabs","[",true]],"done":true})"}},
    };
    for (const auto& [name, messages] : refused) {
        // A fresh assembler per case keeps earlier state out of it; every message but the last
        // must be accepted, and the last must be refused.
        ChangeAssembler fresh_assembler;
        for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
            ASSERT_TRUE(fresh_assembler.take(json::parse(messages[i]))) << name;
        }
        EXPECT_FALSE(fresh_assembler.take(json::parse(messages.back()))) << name;
    }
}

TEST(LoadRecords, AMissingFileIsNothingStoredAndAnUnreadableOneIsSetAsideNeverLost) {
    TempFolder folder;
    const fs::path path = folder.path() / RECORDS_FILE_NAME;
    // A missing file is no records at all, writable, with no notice.
    auto missing = load_records(path);
    EXPECT_FALSE(missing.records);
    EXPECT_TRUE(missing.writable);
    EXPECT_FALSE(missing.notice);

    spill(path, records_file_text({{"tabs", "[]"}}));
    auto good = load_records(path);
    ASSERT_TRUE(good.records);
    EXPECT_EQ(good.records->at("tabs"), "[]");
    EXPECT_FALSE(good.notice);

    // [case, what lies at the path]
    const std::vector<std::pair<const char*, std::function<void()>>> unreadable = {
        {"broken JSON", [&] { spill(path, R"({"version":1,"records":{"tabs":"[)"); }},
        {"another program's JSON", [&] { spill(path, R"({"name":"x"})"); }},
        {"a folder", [&] { fs::create_directory(path); }},
        {"a FIFO", [&] { ::mkfifo(path.c_str(), 0600); }},
        {"a link", [&] { fs::create_symlink(folder.path() / "elsewhere", path); }},
    };
    for (const auto& [name, make] : unreadable) {
        make();
        // symlink_status judges a link as itself, not by its target, which here does not exist.
        const auto before = fs::symlink_status(path).type();
        // Whatever lay at the path, the store starts empty and writable, and the path is freed.
        // The old entry is moved to a name starting path.unreadable-, and the notice names that
        // path.
        auto loaded = load_records(path);
        EXPECT_TRUE(loaded.writable) << name;
        ASSERT_TRUE(loaded.records) << name;
        EXPECT_TRUE(loaded.records->empty()) << name;
        ASSERT_TRUE(loaded.notice) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << name;
        const auto aside = loaded.notice->find(path.string() + ".unreadable-");
        ASSERT_NE(aside, std::string::npos) << name << ": " << *loaded.notice;
        // The set-aside path is taken to run up to the notice's last '.', and its type must match
        // what stood at the path before.
        const std::string aside_path = loaded.notice->substr(aside, loaded.notice->rfind('.') - aside);
        EXPECT_EQ(fs::symlink_status(aside_path).type(), before) << name << ": " << aside_path;
    }
}

class Writing : public ::testing::Test {
protected:
    void SetUp() override { m_mailbox->bind_ui_thread(); }
    // Runs what the writer hands back until done says so.
    bool run_until(const std::function<bool()>& done) {
        // Gives up after 20 seconds, waiting up to 100 ms at a time for posted work and draining
        // it on this thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (m_mailbox->wait_for_work(std::chrono::milliseconds(100))) m_mailbox->drain();
        }
        return true;
    }
    static json change(const std::string& batch, const std::string& key, const std::string& text) {
        // One message that finishes a batch of a single entry.
        return json{{"batch", batch}, {"entries", json::array({json::array({key, text})})}, {"done", true}};
    }

    TempFolder m_folder;
    std::shared_ptr<Mailbox> m_mailbox = std::make_shared<Mailbox>();
};

TEST_F(Writing, EveryChangeReachesTheFileInOrderAndFlushWaitsForIt) {
    const fs::path path = m_folder.path() / "data" / "profile" / RECORDS_FILE_NAME;
    // The folders above the file do not exist yet, so the first write must create them.
    UserRecords records(path, load_records(path), m_mailbox);
    const std::string big(std::size_t{3} * 1024 * 1024, 'x');
    // Fifty changes to one key, then a 3 MiB change to another; the file must end with the last
    // text of each.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(records.receive(change("b-" + std::to_string(i), "tabs", std::to_string(i))));
    ASSERT_TRUE(records.receive(change("b-big", "pins", big)));
    std::optional<bool> flushed;
    records.flush([&](bool saved) { flushed = saved; });
    ASSERT_TRUE(run_until([&] { return flushed.has_value(); }));
    EXPECT_TRUE(*flushed);
    auto stored = parse_records_file(slurp(path));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("tabs"), "49");
    EXPECT_EQ(stored->at("pins"), big);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
    // The created folder allows its owner everything and no one else anything.
    EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    // Nothing new: a flush is done at once.
    std::optional<bool> again;
    records.flush([&](bool saved) { again = saved; });
    // With nothing pending, the flush calls back true before returning, without draining.
    EXPECT_EQ(again, true);
}

TEST_F(Writing, AFailedWriteKeepsTheLastGoodFileTellsOnceAndTheNextWriteCatchesUp) {
    const fs::path folder = m_folder.path() / "profile";
    fs::create_directory(folder);
    const fs::path path = folder / RECORDS_FILE_NAME;
    spill(path, records_file_text({{"tabs", "good"}}));
    UserRecords records(path, load_records(path), m_mailbox);
    std::vector<std::string> told;
    records.on_write_failed = [&](const std::string& text) { told.push_back(text); };

    // Eight bytes is too small for any records file, so both writes fail, and only the first
    // failure calls on_write_failed.
    limit_written_file_size(8);
    for (const char* text : {"one", "two"}) {
        ASSERT_TRUE(records.receive(change(text, "tabs", text)));
        std::optional<bool> flushed;
        records.flush([&](bool saved) { flushed = saved; });
        ASSERT_TRUE(run_until([&] { return flushed.has_value(); }));
        EXPECT_FALSE(*flushed);
    }
    ASSERT_EQ(told.size(), 1U);
    EXPECT_NE(told[0].find("could not be saved"), std::string::npos) << told[0];
    // An ending program does not wait for the retry of a write that failed.
    std::optional<bool> at_exit;
    // After a failure the flush answers false at once instead of waiting for a retry, and the last
    // good file stays.
    records.flush([&](bool saved) { at_exit = saved; });
    EXPECT_EQ(at_exit, false);
    EXPECT_EQ(parse_records_file(slurp(path))->at("tabs"), "good");

    // With the limit restored, the next change writes everything held, so the file gains "two"
    // from the failed writes as well as the new "prefs".
    limit_written_file_size(std::nullopt);
    ASSERT_TRUE(records.receive(change("three", "prefs", "{}")));
    std::optional<bool> flushed;
    records.flush([&](bool saved) { flushed = saved; });
    ASSERT_TRUE(run_until([&] { return flushed.has_value(); }));
    EXPECT_TRUE(*flushed);
    auto stored = parse_records_file(slurp(path));
    EXPECT_EQ(stored->at("tabs"), "two");
    EXPECT_EQ(stored->at("prefs"), "{}");
}

TEST_F(Writing, RecordsThatCouldNotBeReadOrMovedAsideAreNeverWrittenOver) {
    const fs::path path = m_folder.path() / RECORDS_FILE_NAME;
    spill(path, "kept as it is");
    // writable false means the file at the path is never replaced. receive answers false and a
    // flush answers false at once, yet page_with_records below still shows the refused change.
    UserRecords records(path, LoadedRecords{RecordMap{}, false, "told"}, m_mailbox);
    EXPECT_FALSE(records.receive(change("b", "tabs", "[]")));
    std::optional<bool> flushed;
    records.flush([&](bool saved) { flushed = saved; });
    EXPECT_EQ(flushed, false);
    EXPECT_EQ(slurp(path), "kept as it is");
    // The page still gets what it stored during this run.
    EXPECT_NE(records.page_with_records("<head></head>").find(R"("tabs":"[]")"), std::string::npos);
}

}  // namespace
}  // namespace orvelle::app
