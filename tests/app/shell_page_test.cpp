// The shell page reaches the shell web view with the user's records in its
// document under every path the asset scheme serves it for; the page's
// other files go out as they are.

#include "app/shell_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace orvelle::app {
namespace {

TEST(ShellPage, TheRecordsReachThePageUnderEverySpellingOfItsPath) {
    const auto assets = config::ShellAssets::embedded();
    const UserRecords records(std::filesystem::temp_directory_path() / "shell-page-test" / RECORDS_FILE_NAME,
                              LoadedRecords{RecordMap{{"tabs", R"([{"title":"Kept"}])"}}, true, std::nullopt},
                              std::make_shared<Mailbox>());
    const std::string element = records_element(RecordMap{{"tabs", R"([{"title":"Kept"}])"}});
    struct Case {
        std::string path;
        bool page;  // the shell page, which carries the records
    };
    const Case cases[] = {
        {"/index.html", true},
        {"/", true},
        {"", true},
        {"/index.html/", true},
        {"/index", true},
        {"/Index.html", true},
        {"/%69ndex.html", true},
        {"//index.html", true},
        {"/assets/../index.html", true},
        // A file the page does not have falls back to the page itself.
        {"/missing.css", true},
        {"/assets/index-9RO2EOPZ.js", false},
        {"/assets/index-BfU90CvA.css", false},
        {"/assets/icon-BUnBlDl9.ico", false},
    };
    for (const Case& c : cases) {
        auto served = serve_shell_asset(assets, records, c.path);
        ASSERT_TRUE(served) << c.path;
        const std::string body(served->body.begin(), served->body.end());
        EXPECT_EQ(body.find(element) != std::string::npos, c.page) << c.path;
        EXPECT_EQ(served->content_type == "text/html", c.page) << c.path;
    }
}

}  // namespace
}  // namespace orvelle::app
