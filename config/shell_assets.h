#pragma once
// The shell page's four files, compiled in as Brotli streams, and the rules by
// which a request path of the asset scheme becomes a response.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded_assets.h"

namespace orvelle::config {

struct CspHash {
    enum class Kind { script, style };
    Kind kind = Kind::script;
    std::string source;  // "'sha256-…'"
    friend bool operator==(const CspHash&, const CspHash&) = default;
};

class ShellAssets {
public:
    ShellAssets(std::span<const EmbeddedAsset> assets, std::vector<CspHash> global_hashes);
    // The table generated into the program.
    static ShellAssets embedded();

    // Decodes the asset afresh; nothing when the key is unknown or its stream
    // does not decode.
    std::optional<std::vector<std::uint8_t>> find_asset(std::string_view key) const;
    // The global script hashes followed by the page's own (there are none).
    std::vector<CspHash> script_hashes(std::string_view page_key) const;

private:
    std::map<std::string, std::span<const std::uint8_t>, std::less<>> m_assets;
    std::vector<CspHash> m_global_hashes;
    std::map<std::string, std::vector<CspHash>, std::less<>> m_page_hashes;
};

struct ServedAsset {
    std::vector<std::uint8_t> body;
    std::string content_type;
    std::string key;  // the asset that supplied the body
};

// Answers a request path of the asset scheme; nothing means not found.
std::optional<ServedAsset> serve_app_path(const ShellAssets& assets, std::string_view path);

}  // namespace orvelle::config
