/*
 * Tests how a download's place is chosen: the folder, a suggested name cut to one plain file name
 * of at most 255 bytes, a numbered name, and the search for a free path. reserve_download_path
 * tries numbered candidates through the given reserve function, which here claims a path by
 * inserting it into a set.
 */
#include "platform/download_target.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace orvelle::platform;

TEST(DownloadTarget, FolderIsTheXdgOneElseDownloadsInTheHomeFolder) {
    EXPECT_EQ(download_folder("/home/ann/Téléchargements", "/home/ann"), "/home/ann/Téléchargements");
    EXPECT_EQ(download_folder(nullptr, "/home/ann"), "/home/ann/Downloads");
    // An empty XDG value counts as none, and a home folder ending in a slash gives no doubled
    // slash.
    EXPECT_EQ(download_folder("", "/home/ann/"), "/home/ann/Downloads");
}

TEST(DownloadTarget, SuggestedNamesBecomeOnePlainFileName) {
    // 300 a's plus ".json" is 305 bytes; the expected result shows the cut to 255 drops the
    // extension.
    const std::string long_name = std::string(300, 'a') + ".json";
    // {suggested, saved as}
    const std::pair<std::string, std::string> cases[] = {
        {"velmaro-config.json", "velmaro-config.json"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"dir\\name.txt", "name.txt"},
        {"a\nb\tc\x7f.json", "abc.json"},
        {"  spaced.json  ", "spaced.json"},
        {"", "download"},
        {"..", "download"},
        {"folder/", "download"},
        {".", "download"},
        {long_name, std::string(255, 'a')},
    };
    for (const auto& [suggested, expected] : cases) EXPECT_EQ(download_file_name(suggested), expected) << suggested;
    // A cut never splits a character.
    const std::string accents = std::string(254, 'a') + "é";
    EXPECT_EQ(download_file_name(accents), std::string(254, 'a'));
}

TEST(DownloadTarget, NumberedNamesKeepTheExtension) {
    EXPECT_EQ(numbered_file_name("velmaro-config.json", 0), "velmaro-config.json");
    EXPECT_EQ(numbered_file_name("velmaro-config.json", 1), "velmaro-config (1).json");
    // Only the last dot starts the extension, and a leading dot as in .hidden does not count.
    EXPECT_EQ(numbered_file_name("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(numbered_file_name(".hidden", 3), ".hidden (3)");
    EXPECT_EQ(numbered_file_name("plain", 12), "plain (12)");
    const std::string full = std::string(250, 'a') + ".json";
    const std::string numbered = numbered_file_name(full, 7);
    // 250 a's plus ".json" is 255 already, so " (7)" costs the stem four a's to stay at 255.
    EXPECT_EQ(numbered.size(), 255u);
    EXPECT_TRUE(numbered.ends_with("a (7).json"));
    const std::string huge_extension = "a." + std::string(253, 'x');
    EXPECT_LE(numbered_file_name(huge_extension, 1).size(), 255u);
}

TEST(DownloadTarget, AnExistingFileIsNeverTakenAndTheSearchEnds) {
    std::set<std::string> existing{"/d/velmaro-config.json", "/d/velmaro-config (1).json"};
    auto reserve = [&](const std::string& path) { return existing.insert(path).second; };
    EXPECT_EQ(reserve_download_path("/d", "velmaro-config.json", reserve), "/d/velmaro-config (2).json");
    // The set keeps the earlier reservation of (2), so this search reaches (3).
    EXPECT_EQ(reserve_download_path("/d/", "velmaro-config.json", reserve), "/d/velmaro-config (3).json");
    EXPECT_EQ(reserve_download_path("/d", "other.json", reserve), "/d/other.json");

    int tries = 0;
    auto always_taken = [&](const std::string&) { return ++tries, false; };
    EXPECT_EQ(reserve_download_path("/d", "x.json", always_taken), std::nullopt);
    // A reserve that never succeeds is tried exactly 1000 times before nullopt comes back.
    EXPECT_EQ(tries, 1000);
}
