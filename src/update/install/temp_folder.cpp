/*
 * Finds and prepares the user's folder for update files under the cache home, and names the files
 * put there. cache_home takes XDG_CACHE_HOME when absolute, else the home folder plus "/.cache".
 * private_temp_folder_in makes every level with mode 0700, requires the last to be the user's
 * folder and no link, strips group and other bits, then has safe_folder_path check the whole
 * chain. temp_folder_path gives the same place without making or checking anything.
 */
#include "update/install/temp_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "update/install/os_error.h"
#include "update/install/private_file.h"

namespace orvelle::update {
namespace {

std::string home_folder() {
    // A relative HOME is ignored; the password entry of the effective user is used instead.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // When the lookup fails or gives no home folder, the result is empty and the callers treat the
    // cache home as unknown.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

bool is_kept_in_log_name(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Makes one folder level, private when it is new.
Result<void> make_folder(const std::string& path) {
    // An existing name is accepted as is; the last level is checked afterwards and the levels
    // above by safe_folder_path.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return fail(os_error_text(errno));
}

}  // namespace

Result<std::string> private_temp_folder_in(const std::string& cache_home) {
    if (cache_home.empty() || cache_home[0] != '/')
        return fail("The folder for temporary files could not be found: no home folder is known.");
    // Makes each ancestor: for "/home/u/.cache" it makes "/home" and "/home/u", and the empty
    // first suffix below makes the cache home itself.
    for (std::size_t slash = cache_home.find('/', 1); slash != std::string::npos;
         slash = cache_home.find('/', slash + 1))
        if (Result<void> made = make_folder(cache_home.substr(0, slash)); !made) return fail(made.error());
    std::string folder = cache_home;
    for (const char* level : {"", "/Orvelle", "/tmp"}) {
        folder += level;
        if (Result<void> made = make_folder(folder); !made) return fail(made.error());
    }
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW on a final link fails with ELOOP, O_DIRECTORY on a non-folder with ENOTDIR.
        if (errno == ELOOP || errno == ENOTDIR)
            return fail("The folder for temporary files " + folder + " is a link or not a folder.");
        return fail(os_error_text(errno));
    }
    struct stat info {};
    int rc = ::fstat(fd, &info);
    // Saved at once, since close or fchmod may change errno before the failure is reported.
    int error = errno;
    if (rc == 0 && info.st_uid != ::geteuid()) {
        ::close(fd);
        return fail("The folder for temporary files " + folder + " belongs to another user.");
    }
    // A folder of ours that others may enter is made private again.
    if (rc == 0 && (info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) error = errno, rc = -1;
    ::close(fd);
    if (rc != 0) return fail(os_error_text(error));
    // The folder is private, but whoever may change a folder above it could
    // put another in its place between the check of an update and its
    // installation.
    Result<std::string> safe = safe_folder_path(folder);
    if (!safe) return fail("The folder for temporary files " + folder + " is not safe: " + safe.error());
    return safe;
}

namespace {

std::string cache_home() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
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
        // Bytes of the form 10xxxxxx are skipped, so a multibyte UTF-8 character gives one '-'
        // from its lead byte: "1.2 β" becomes "1-2--".
        if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
        safe.push_back(is_kept_in_log_name(c) ? static_cast<char>(c) : '-');
    }
    return "velmaro-msi-update-" + std::to_string(process_id) + "-" + safe + ".log";
}

}  // namespace orvelle::update
