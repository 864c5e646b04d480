#pragma once
// The tables that tools/embed_assets.cpp generates at build time.

#include <cstddef>
#include <string_view>

namespace orvelle::config {

struct EmbeddedAsset {
    const char* key;
    const unsigned char* data;  // a complete Brotli stream
    std::size_t size;
};

namespace generated {
extern const EmbeddedAsset SHELL_ASSETS[];
extern const std::size_t SHELL_ASSET_COUNT;
// The source expression that would allow the shell script under a
// content-security policy.
extern const char SHELL_SCRIPT_HASH[];
// The script injected into every chart page at document start.
extern const std::string_view CHART_PAGE_SCRIPT;
// The style sheet the engine applies to the chart site's pages.
extern const std::string_view CHART_PAGE_STYLE;
}  // namespace generated

}  // namespace orvelle::config
