#include "app/shell_page.h"

#include <utility>

namespace orvelle::app {
namespace {

// The asset that is the shell page, whichever path asked for it.
constexpr char SHELL_PAGE_ASSET[] = "/index.html";

}  // namespace

std::optional<platform::AssetResponse> serve_shell_asset(const config::ShellAssets& assets, const UserRecords& records,
                                                         const std::string& path) {
    auto served = config::serve_app_path(assets, path);
    if (!served) return std::nullopt;
    if (served->key == SHELL_PAGE_ASSET) {
        auto page = records.page_with_records(std::string(served->body.begin(), served->body.end()));
        served->body.assign(page.begin(), page.end());
    }
    return platform::AssetResponse{std::move(served->body), std::move(served->content_type)};
}

}  // namespace orvelle::app
