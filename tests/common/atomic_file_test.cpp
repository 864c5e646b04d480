// Replacing a file the user keeps: whatever lies beside it (a FIFO, a link,
// a folder or a file left by an earlier writer) neither blocks the writer
// nor fails the write nor is written through, and writers at once never
// fail each other.

#include "common/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orvelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void spill(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "atomic-file-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Names in the folder besides those given: what a write left behind.
    std::vector<std::string> others(const std::vector<std::string>& known) const {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            const std::string name = entry.path().filename().string();
            if (std::find(known.begin(), known.end(), name) == known.end()) left.push_back(name);
        }
        return left;
    }

    fs::path m_folder;
};

// Runs the write on a thread of its own and fails the test, instead of
// hanging it, when the write blocks: a writer stuck on a FIFO is let go by
// opening the FIFO's other end.
Result<void> without_hanging(const std::function<Result<void>()>& write, const std::vector<fs::path>& fifos) {
    auto written = std::async(std::launch::async, write);
    if (written.wait_for(10s) == std::future_status::timeout) {
        ADD_FAILURE() << "the write blocked";
        std::vector<int> readers;
        readers.reserve(fifos.size());
        for (const auto& fifo : fifos) readers.push_back(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        Result<void> result = written.get();
        for (int reader : readers) ::close(reader);
        return result;
    }
    return written.get();
}

TEST_F(AtomicFile, WhateverLiesBesideTheFileNeitherBlocksNorFailsTheWriteNorIsWrittenThrough) {
    const fs::path path = m_folder / "records.json";
    const fs::path old_temporary = m_folder / "records.json.tmp";
    const fs::path precious = m_folder / "precious";
    struct Case {
        std::string name;
        std::function<void()> arrange;
        // What the arranged thing still is afterwards; empty: nothing to check.
        std::function<bool()> untouched;
    };
    const Case cases[] = {
        {"nothing beside it", [] {}, {}},
        {"a FIFO at the old temporary name", [&] { ASSERT_EQ(::mkfifo(old_temporary.c_str(), 0600), 0); },
         [&] { return fs::is_fifo(fs::symlink_status(old_temporary)); }},
        {"a FIFO in the file's place", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, {}},
        {"a folder at the old temporary name", [&] { fs::create_directories(old_temporary / "kept"); },
         [&] { return fs::is_directory(old_temporary / "kept"); }},
        {"a stale temporary file with an older text", [&] { spill(old_temporary, "stale and longer than the text"); },
         [&] { return slurp(old_temporary) == "stale and longer than the text"; }},
        {"a stale temporary file of a writer that was killed",
         [&] { spill(m_folder / "records.json.tmp-a1b2c3", "half"); },
         [&] { return slurp(m_folder / "records.json.tmp-a1b2c3") == "half"; }},
        {"a link to another file at the old temporary name",
         [&] {
             spill(precious, "keep me");
             fs::create_symlink(precious, old_temporary);
         },
         [&] { return slurp(precious) == "keep me"; }},
        {"a second name of another file at the old temporary name",
         [&] {
             spill(precious, "keep me");
             fs::create_hard_link(precious, old_temporary);
         },
         [&] { return slurp(precious) == "keep me"; }},
    };
    for (const Case& c : cases) {
        fs::remove_all(m_folder);
        fs::create_directory(m_folder);
        spill(path, "the old text");
        if (c.name == "a FIFO in the file's place") fs::remove(path);
        c.arrange();
        const std::vector<std::string> arranged = others({});
        const std::string text = "the new text of " + c.name;
        Result<void> written =
            without_hanging([&] { return replace_file_atomically(path.string(), text); }, {old_temporary, path});
        ASSERT_TRUE(written) << c.name << ": " << written.error();
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.name;
        EXPECT_EQ(slurp(path), text) << c.name;
        if (c.untouched) {
            EXPECT_TRUE(c.untouched()) << c.name;
        }
        std::vector<std::string> known = arranged;
        known.emplace_back("records.json");
        EXPECT_EQ(others(known), std::vector<std::string>{}) << c.name << ": a temporary file is left";
    }
}

TEST_F(AtomicFile, WritersAtOnceNeverFailEachOther) {
    const fs::path path = m_folder / "records.json";
    constexpr int WRITERS = 4;
    constexpr int WRITES = 150;
    // Texts of different lengths, so that a mixture of two shows.
    auto text_of = [](int writer, int write) {
        return std::string(static_cast<std::size_t>(100 + writer * 1000), static_cast<char>('a' + writer)) + "|" +
               std::to_string(write);
    };
    // Each writer's count of failed writes and the first failure's text.
    std::vector<std::future<std::pair<int, std::string>>> writers;
    writers.reserve(WRITERS);
    for (int writer = 0; writer < WRITERS; ++writer) {
        writers.push_back(std::async(std::launch::async, [&, writer] {
            std::pair<int, std::string> failed{0, ""};
            for (int write = 0; write < WRITES; ++write) {
                Result<void> written = replace_file_atomically(path.string(), text_of(writer, write));
                if (!written && failed.first++ == 0) failed.second = written.error();
            }
            return failed;
        }));
    }
    for (auto& writer : writers) EXPECT_EQ(writer.get(), (std::pair<int, std::string>{0, ""}));
    const std::string last = slurp(path);
    bool whole = false;
    for (int writer = 0; writer < WRITERS; ++writer) whole = whole || last == text_of(writer, WRITES - 1);
    EXPECT_TRUE(whole) << last.substr(0, 20) << "…" << last.substr(last.size() - 10);
    EXPECT_EQ(others({"records.json"}), std::vector<std::string>{});
}

TEST_F(AtomicFile, AWriteThatCannotFinishSaysSoKeepsTheOldFileAndLeavesNothingBehind) {
    const fs::path path = m_folder / "records.json";
    spill(path, "the old text");
    // A limit on the size of the files this process writes stops the write
    // half-way, as a full disk would.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    Result<void> written = replace_file_atomically(path.string(), std::string(4096, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous_handler);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find((m_folder / "records.json.tmp-").string()), std::string::npos) << written.error();
    EXPECT_NE(written.error().find(": File too large"), std::string::npos) << written.error();
    EXPECT_EQ(slurp(path), "the old text");
    EXPECT_EQ(others({"records.json"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvelle
