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
    std::optional<std::string> local_app_data;  // LOCALAPPDATA, taken as it is
    std::optional<std::string> xdg_data_home;   // XDG_DATA_HOME
    std::optional<std::string> home;            // HOME
    static IdentityEnvironment current();
};

// LOCALAPPDATA/Orvelle/client-id.txt when LOCALAPPDATA is set, else the XDG
// data folder's Orvelle/client-id.txt. An empty LOCALAPPDATA counts as unset:
// it would put the folder wherever the program was started, and the sweep of
// identity temporaries would then delete the files of that name there.
Result<std::filesystem::path> client_identity_path(const IdentityEnvironment& env = IdentityEnvironment::current());

// The folder that holds the file; "." for a bare file name.
std::string identity_folder(const std::filesystem::path& identity_path);

// Whoever could change the file's folder could swap the identity that the
// uninstall report names, or the file that a save renames into place: the
// folder is held to the rule of the update's temporary folder
// (make_private_folder), and its refusals begin with this. A link of the
// user's own in the folder's place is taken when it and what it points to
// pass that rule (FolderLink::users_own).
inline constexpr char IDENTITY_FOLDER_LABEL[] = "The folder for the client identity";

// Writes the identity exactly as given, unless the file already holds
// exactly these bytes. The file is replaced whole (mode 0600) by a rename.
// The folder is made when missing.
Result<void> save_client_identity(std::string_view client_id,
                                  const IdentityEnvironment& env = IdentityEnvironment::current());

// The saved identity with white space trimmed at both ends, if it is 1 to 80
// characters of A-Z, a-z, 0-9 and "-".
Result<std::string> load_client_identity(const IdentityEnvironment& env = IdentityEnvironment::current());

// The loader's rule on its own, for tests: trims, then checks.
Result<std::string> validate_saved_identity(std::string_view content);

}  // namespace orvelle::update
