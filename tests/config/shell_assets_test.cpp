/*
 * Tests the embedded shell assets: the generated table of Brotli streams, how request paths map
 * onto its keys, and the script hash taken from the decoded script. Each check decodes through
 * ShellAssets and compares against the files in the build's dist directory or against values
 * worked out again here. A hand-built table with a corrupt and a truncated stream shows that an
 * entry that fails to decode is treated as absent, so path resolution moves on to its next
 * candidate.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <brotli/encode.h>

#include <fstream>
#include <iterator>

#include "config/shell_assets.h"

using orvelle::config::CspHash;
using orvelle::config::EmbeddedAsset;
using orvelle::config::serve_app_path;
using orvelle::config::ShellAssets;

namespace {

// Set by the build; the round-trip test reads the original files from here.
const std::string DIST = ORVELLE_DIST_DIR;
const char* const SCRIPT_KEY = "/assets/index-9RO2EOPZ.js";

// An unreadable path gives an empty vector, which then fails the comparison rather than throwing.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The window size a Brotli stream header declares, in bits (RFC 7932 9.1).
int declared_window_bits(const std::uint8_t* data, std::size_t size) {
    // Reads the low bits of the first two bytes. Bit 0 clear means 16. Otherwise the next three
    // bits n give 17 + n when non-zero; failing that, the three after them give 17 for 0 and 8 + m
    // for 2 to 7, and 1 marks the large-window form. A first byte of 0x0B has bit 0 set and n = 5,
    // so it declares 22.
    if (size == 0) return -1;
    std::uint32_t bits = data[0] | (size > 1 ? data[1] << 8 : 0);
    if ((bits & 1) == 0) return 16;
    const std::uint32_t n = (bits >> 1) & 7;
    if (n != 0) return 17 + static_cast<int>(n);
    const std::uint32_t m = (bits >> 4) & 7;
    if (m == 1) return -1;  // large-window marker: not used here
    return m == 0 ? 17 : 8 + static_cast<int>(m);
}

}  // namespace

TEST(ShellAssets, ServesRequestPathsWithFallbacks) {
    const auto assets = ShellAssets::embedded();
    struct Case {
        std::string path, key, type;
    };
    // Paths are normalised before lookup: backslashes become slashes, repeated slashes and "."
    // segments fold, trailing slashes drop and percent escapes decode. A path that names no entry
    // falls back through further candidates to "/index.html", which is served as text/html.
    const Case cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/index.html/", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {"/Index.html", "/index.html", "text/html"},
        {"/assets/index-BfU90CvA.css", "/assets/index-BfU90CvA.css", "text/css"},
        {"/assets/index-BfU90CvA.css/", "/assets/index-BfU90CvA.css", "text/css"},
        {"/assets/index-9RO2EOPZ.js", SCRIPT_KEY, "text/javascript"},
        {"/assets/index%2D9RO2EOPZ.js", SCRIPT_KEY, "text/javascript"},
        {"/assets\\index-9RO2EOPZ.js", SCRIPT_KEY, "text/javascript"},
        {"//assets//./index-9RO2EOPZ.js", SCRIPT_KEY, "text/javascript"},
        {"/assets/icon-BUnBlDl9.ico", "/assets/icon-BUnBlDl9.ico", "image/vnd.microsoft.icon"},
        // ".." is an ordinary name here: it cannot climb out of the table.
        {"/assets/../index.html", "/index.html", "text/html"},
        {"/../../etc/passwd", "/index.html", "text/html"},
        // Unknown names get the markup, which announces itself as HTML.
        {"/assets/index-00000000.js", "/index.html", "text/html"},
        {"/missing.css", "/index.html", "text/html"},
        {"/%FF%FE", "/index.html", "text/html"},
        {"/%", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto served = serve_app_path(assets, c.path);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->content_type, c.type);
        // The body served is the decoded asset under the resolved key, not the stored stream.
        EXPECT_EQ(served->body, *assets.find_asset(c.key));
    }
}

TEST(ShellAssets, EveryStreamRoundTripsAndDeclaresA22BitWindow) {
    const std::pair<const char*, const char*> files[] = {
        {"/index.html", "/index.html"},
        {SCRIPT_KEY, "/assets/index-9RO2EOPZ.js"},
        {"/assets/index-BfU90CvA.css", "/assets/index-BfU90CvA.css"},
        {"/assets/icon-BUnBlDl9.ico", "/assets/icon-BUnBlDl9.ico"},
    };
    const auto assets = ShellAssets::embedded();
    // Each generated entry must declare a 22-bit window, sit at its expected position and decode
    // byte for byte to its dist file. The count of four is checked after the loop.
    for (std::size_t i = 0; i < orvelle::config::generated::SHELL_ASSET_COUNT; ++i) {
        const auto& stored = orvelle::config::generated::SHELL_ASSETS[i];
        SCOPED_TRACE(stored.key);
        EXPECT_EQ(declared_window_bits(stored.data, stored.size), 22);
        EXPECT_EQ(std::string(stored.key), files[i].first);
        EXPECT_EQ(assets.find_asset(stored.key), read_file(DIST + files[i].second));
    }
    EXPECT_EQ(orvelle::config::generated::SHELL_ASSET_COUNT, 4u);
}

TEST(ShellAssets, ScriptHashMatchesTheDecodedScript) {
    const auto assets = ShellAssets::embedded();
    const auto script = *assets.find_asset(SCRIPT_KEY);
    unsigned char digest[32];
    unsigned int length = 0;
    // SHA-256 gives 32 bytes, and base64 of 32 bytes is 44 characters. The "'sha256-" prefix (8)
    // plus 44 plus the closing quote makes 53. The zeroed buffer keeps the text terminated.
    ASSERT_TRUE(EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr));
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, 32);
    const std::string expected = "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
    EXPECT_EQ(expected.size(), 53u);
    // The markup is expected to list exactly one hash, of kind script.
    EXPECT_EQ(assets.script_hashes("/index.html"), (std::vector<CspHash>{{CspHash::Kind::script, expected}}));
}

TEST(ShellAssets, CorruptOrTruncatedStreamFallsThrough) {
    const std::string markup = "<!DOCTYPE html><title>t</title>";
    std::vector<std::uint8_t> good(BrotliEncoderMaxCompressedSize(markup.size()));
    std::size_t good_size = good.size();
    // Compresses a small page at quality 11 with a 22-bit window, the window the stored assets
    // declare.
    ASSERT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, markup.size(),
                                      reinterpret_cast<const std::uint8_t*>(markup.data()), &good_size, good.data()));
    const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x12};
    // Candidates for "/page" are tried in order. "/page" is corrupt and "/page.html" lacks its
    // last three bytes, so "/page/index.html" is served.
    const EmbeddedAsset table[] = {
        {"/index.html", good.data(), good_size},
        {"/page", garbage, sizeof garbage},          // corrupt
        {"/page.html", good.data(), good_size - 3},  // truncated
        {"/page/index.html", good.data(), good_size},
    };
    const ShellAssets assets(table, {});
    EXPECT_FALSE(assets.find_asset("/page"));
    EXPECT_FALSE(assets.find_asset("/page.html"));
    auto served = serve_app_path(assets, "/page");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, "/page/index.html");
    EXPECT_EQ(served->content_type, "text/html");

    const EmbeddedAsset broken_markup[] = {{"/index.html", garbage, sizeof garbage}};
    // When the markup itself cannot be decoded there is nothing left to fall back on, so nothing
    // is served.
    EXPECT_FALSE(serve_app_path(ShellAssets(broken_markup, {}), "/anything"));
}
