#pragma once
// The copy of the shell page's client identity in "client-id.txt", kept for
// the uninstall report, which runs without the page.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvelle::update {

inline constexpr char LOCAL_DATA_UNAVAILABLE[] = "Local application data directory is unavailable";
inline constexpr char SAVED_IDENTITY_INVALID[] = "Saved client identity is invalid";
inline constexpr char INVALID_UTF8[] = "stream did not contain valid UTF-8";

// The environment the path is chosen from; unset variables are nullopt.
struct IdentityEnvironment {
    std::optional<std::string> local_app_data;  // LOCALAPPDATA, taken as it is, even when empty
    std::optional<std::string> xdg_data_home;   // XDG_DATA_HOME
    std::optional<std::string> home;            // HOME
    static IdentityEnvironment current();
};

// LOCALAPPDATA/Orvelle/client-id.txt when LOCALAPPDATA is set (empty makes
// the path relative), else the XDG data folder's Orvelle/client-id.txt.
Result<std::filesystem::path> client_identity_path(const IdentityEnvironment& env = IdentityEnvironment::current());

// Writes the identity exactly as given, unless the file already holds
// exactly these bytes. The file is replaced whole (mode 0600) by a rename.
Result<void> save_client_identity(std::string_view client_id,
                                  const IdentityEnvironment& env = IdentityEnvironment::current());

// The saved identity with white space trimmed at both ends, if it is 1 to 80
// characters of A-Z, a-z, 0-9 and "-".
Result<std::string> load_client_identity(const IdentityEnvironment& env = IdentityEnvironment::current());

// The loader's rule on its own, for tests: trims, then checks.
Result<std::string> validate_saved_identity(std::string_view content);

}  // namespace orvelle::update
