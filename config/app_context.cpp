#include "config/app_context.h"

#include <charconv>
#include <stdexcept>

#include "build_config.h"
#include "config/window_icon.h"

namespace orvelle::config {

namespace {

constexpr const char ICON_ASSET[] = "/assets/icon-BUnBlDl9.ico";

bool parse_number(std::string_view text, unsigned& out) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build_metadata = std::string(text.substr(plus + 1));
        if (version.build_metadata.empty()) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (version.pre_release.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto first = text.find('.');
    auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    if (!parse_number(text.substr(0, first), version.major) ||
        !parse_number(text.substr(first + 1, second - first - 1), version.minor) ||
        !parse_number(text.substr(second + 1), version.patch)) {
        return std::nullopt;
    }
    return version;
}

AppContext build_app_context(ShellAssets assets) {
    AppContext context;
    context.configuration = AppConfiguration{build::PRODUCT_NAME,      build::APP_VERSION, build::IDENTIFIER,
                                             "http://localhost:1420/", "../dist",          {"../icon.ico"}};
    context.assets = std::make_shared<const ShellAssets>(std::move(assets));
    if (auto icon = context.assets->find_asset(ICON_ASSET)) context.default_icon = decode_window_icon(*icon);

    auto version = parse_semantic_version(build::APP_VERSION);
    if (!version) throw std::runtime_error("the built-in version does not parse");
    context.package = PackageDetails{build::PRODUCT_NAME, *version, build::PRODUCT_NAME,
                                     std::string(build::PRODUCT_NAME) + " desktop app", "orvelle"};

    auto permissions = build_permission_table(build::CHART_HOST);
    if (!permissions) throw std::runtime_error("the permission table does not build: " + permissions.error());
    context.permissions = std::make_shared<const PermissionTable>(std::move(*permissions));
    return context;
}

AppContext context_thread_main(ShellAssets assets) {
    return build_app_context(std::move(assets));
}

}  // namespace orvelle::config
