/*
 * Works out where the private update folder lives and builds the names of the files kept there.
 * The cache folder comes from an absolute XDG_CACHE_HOME, or else from the home folder plus
 * "/.cache"; the home folder comes from an absolute HOME, or else from the password database entry
 * of the effective user. private_temp_folder passes that place to make_private_folder, while
 * temp_folder_path only computes it.
 */
#include "update/files/temp_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "update/files/private_file.h"

namespace orvelle::update {
namespace {

std::string home_folder() {
    // A relative HOME is ignored, and the password database is asked instead.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // If the lookup fails, even because the fixed buffer is too small, the result is empty and no
    // home folder is known.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

bool is_kept_in_log_name(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

Result<std::string> private_temp_folder_in(const std::string& cache_home) {
    // No folder is made when the place is unknown or relative.
    if (cache_home.empty() || cache_home[0] != '/')
        return fail(std::string(TEMP_FOLDER_LABEL) + " could not be found: no home folder is known.");
    return make_private_folder(cache_home + "/Orvelle/tmp", TEMP_FOLDER_LABEL);
}

namespace {

std::string cache_home() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored, as with HOME.
    if (cache && cache[0] == '/') return cache;
    std::string home = home_folder();
    return home.empty() ? std::string() : home + "/.cache";
}

}  // namespace

Result<std::string> private_temp_folder() {
    return private_temp_folder_in(cache_home());
}

std::string temp_folder_path() {
    std::string cache = cache_home();
    return cache.empty() ? cache : cache + "/Orvelle/tmp";
}

std::string update_file_name(std::string_view sha256, std::string_view format) {
    return "velmaro-update-" + std::string(sha256) + "." + std::string(format);
}

std::string helper_file_name(std::string_view handoff_id) {
    return HELPER_FILE_PREFIX + std::string(handoff_id) + ".exe";
}

std::string installer_log_name(std::uint32_t process_id, std::string_view version) {
    std::string safe;
    for (unsigned char c : version) {
        // A multibyte character thus becomes one "-": "1.2/é" gives "1-2--", its lead byte
        // replaced and its continuation byte dropped.
        if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
        safe.push_back(is_kept_in_log_name(c) ? static_cast<char>(c) : '-');
    }
    return "velmaro-msi-update-" + std::to_string(process_id) + "-" + safe + ".log";
}

}  // namespace orvelle::update
