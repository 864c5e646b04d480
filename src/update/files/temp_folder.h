#pragma once
// The private folder that holds an update's files: the update itself, the
// helper copy of the program and the installer log.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvelle::update {

// How refusals of that folder begin.
inline constexpr char TEMP_FOLDER_LABEL[] = "The folder for temporary files";

// $XDG_CACHE_HOME/Orvelle/tmp, or ~/.cache/Orvelle/tmp, held to the rule of
// make_private_folder, since everything in it is later run or installed.
Result<std::string> private_temp_folder();
// Where that folder is, without making or checking it; empty when no home
// folder is known.
std::string temp_folder_path();
// The same rule for a given cache folder; the seam for tests.
Result<std::string> private_temp_folder_in(const std::string& cache_home);

std::string update_file_name(std::string_view sha256, std::string_view format);
// "velmaro-helper-{hand-off id}.exe".
inline constexpr char HELPER_FILE_PREFIX[] = "velmaro-helper-";
std::string helper_file_name(std::string_view handoff_id);
// The version keeps A-Z, a-z, 0-9, "_" and "-"; every other character
// becomes "-", so no version can lead the log out of the folder.
std::string installer_log_name(std::uint32_t process_id, std::string_view version);

}  // namespace orvelle::update
