#pragma once
// The one record of built-in settings the application starts with. Built once
// on the context thread before the event loop runs; never changed afterwards.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/permissions.h"
#include "config/shell_assets.h"
#include "platform/types.h"

namespace orvelle::config {

struct SemanticVersion {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build_metadata;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; nothing when the text is not one.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct AppConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string development_url;  // used by development builds only
    std::string frontend_dist;    // where the shell files come from at build time
    std::vector<std::string> bundle_icons;
};

struct PackageDetails {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppContext {
    AppConfiguration configuration;
    PackageDetails package;
    std::optional<platform::RgbaImage> default_icon;
    std::shared_ptr<const PermissionTable> permissions;
    std::shared_ptr<const ShellAssets> assets;
};

// Assembles the context; throws std::runtime_error when a built-in value does
// not parse, which the caller treats as fatal.
AppContext build_app_context(ShellAssets assets);
// The body of the context thread.
AppContext context_thread_main(ShellAssets assets);

}  // namespace orvelle::config
