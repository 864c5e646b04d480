/*
 * Finds, saves and loads the client identity file in the user's local data folder. Saving has the
 * folder made or checked as private, then skips the write when the file already holds the same
 * bytes; otherwise it writes a temporary file beside the target and renames it over. Loading only
 * checks the folder, reads the file as UTF-8 within a size cap, trims Unicode white space and
 * accepts 1 to 80 ASCII letters, digits and hyphens.
 */
#include "update/client/client_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "update/client/body_text.h"
#include "update/files/file_handle.h"
#include "update/files/os_error.h"
#include "update/files/private_file.h"

namespace orvelle::update {
namespace {

constexpr char FOLDER[] = "Orvelle";
constexpr char FILE_NAME[] = "client-id.txt";
// Counted in bytes, and every accepted byte is ASCII, so this is also the character limit.
constexpr std::size_t MAX_IDENTITY_LENGTH = 80;
constexpr std::size_t MAX_FILE_BYTES = std::size_t{1024} * 1024;

// An unset variable gives nullopt and an empty one gives an empty string; client_identity_path
// treats the two alike.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// The whole file's bytes, or the OS failure text. Only the user's own
// regular file counts: a FIFO would block every heartbeat and the exit.
Result<std::string> read_bytes(const std::filesystem::path& path) {
    Result<FileHandle> fd = open_private_file(path.string(), O_RDONLY);
    if (!fd) return fail(fd.error());
    std::string bytes;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(fd->get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (count == 0) return bytes;
        // The cap is checked after each append, so a file of exactly 1 MiB is read whole, and one
        // byte more is refused with EFBIG.
        bytes.append(buffer, static_cast<std::size_t>(count));
        // The file holds one short identity; anything huge is not one.
        if (bytes.size() > MAX_FILE_BYTES) return os_failure(EFBIG);
    }
}

Result<std::string> read_text(const std::filesystem::path& path) {
    auto bytes = read_bytes(path);
    if (!bytes) return bytes;
    // Bytes that are not valid UTF-8 fail here with INVALID_UTF8, so the loader hands only
    // well-formed text to the trimmer.
    if (!is_valid_utf8(*bytes)) return fail(INVALID_UTF8);
    return bytes;
}

// Loops because write may take only part of the buffer; an interrupted call is retried, and any
// other failure returns false with errno left for the caller.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes a private temporary file beside the target and renames it over the
// target, so a reader never sees half an identity, even after a crash.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path folder = path.parent_path();
    // The temporary file sits in the target's own folder, so the rename stays within one file
    // system.
    std::string pattern = ((folder.empty() ? std::filesystem::path(".") : folder) / ".client-id.XXXXXX").string();
    // mkostemp fills in the X's in pattern itself, so pattern afterwards names the created file,
    // which the cleanup below unlinks.
    FileHandle fd(::mkostemp(pattern.data(), O_CLOEXEC));  // mode 0600
    if (fd.get() < 0) return os_failure(errno, pattern);
    auto discard = [&](int error_number) {
        ::unlink(pattern.c_str());
        return os_failure(error_number, pattern);
    };
    // The fsync before the rename puts the bytes on disk before the name points at them.
    if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) return discard(errno);
    if (fd.close() != 0) return discard(errno);
    if (::rename(pattern.c_str(), path.c_str()) != 0) {
        // errno is saved first because the unlink may overwrite it.
        int error = errno;
        ::unlink(pattern.c_str());
        return os_failure(error, path.string());
    }
    return {};
}

// Unicode White_Space at the given position: its length in bytes, or 0.
std::size_t white_space_at(std::string_view text, std::size_t i) {
    static constexpr std::string_view MULTI_BYTE[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8",
                                                      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    char c = text[i];
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    std::string_view rest = text.substr(i);
    for (std::string_view space : MULTI_BYTE)
        if (rest.starts_with(space)) return space.size();
    // U+2000 to U+200A.
    if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' && static_cast<unsigned char>(rest[2]) >= 0x80 &&
        static_cast<unsigned char>(rest[2]) <= 0x8A)
        return 3;
    return 0;
}

// Leading white space is stripped from the front; the end is where the last other character stops,
// so "ab" followed by a space and a newline gives end 2 and returns "ab".
std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = white_space_at(text, 0);
        if (length == 0) break;
        text.remove_prefix(length);
    }
    // From the end: find the last character that is not white space.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = white_space_at(text, i);
        if (length == 0) {
            // Step over one whole UTF-8 character.
            auto lead = static_cast<unsigned char>(text[i]);
            // The step comes from the lead byte alone; the clamp keeps a sequence that is cut off
            // at the end from carrying i past the text.
            std::size_t step = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            i = std::min(text.size(), i + step);
            end = i;
        } else {
            i += length;
        }
    }
    return text.substr(0, end);
}

bool is_identity_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string identity_folder(const std::filesystem::path& identity_path) {
    std::filesystem::path folder = identity_path.parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

IdentityEnvironment IdentityEnvironment::current() {
    return {env("LOCALAPPDATA"), env("XDG_DATA_HOME"), env("HOME")};
}

// The first usable source wins. With LOCALAPPDATA unset, a relative XDG_DATA_HOME of "data" and
// HOME "/home/u", the path is /home/u/.local/share/Orvelle/client-id.txt.
Result<std::filesystem::path> client_identity_path(const IdentityEnvironment& environment) {
    std::filesystem::path base;
    if (environment.local_app_data && !environment.local_app_data->empty()) {
        base = *environment.local_app_data;
    } else if (environment.xdg_data_home && std::filesystem::path(*environment.xdg_data_home).is_absolute()) {
        // The XDG rules ignore an empty or relative XDG_DATA_HOME.
        base = *environment.xdg_data_home;
    } else if (environment.home && !environment.home->empty()) {
        base = std::filesystem::path(*environment.home) / ".local" / "share";
    } else {
        return fail(LOCAL_DATA_UNAVAILABLE);
    }
    return base / FOLDER / FILE_NAME;
}

Result<void> save_client_identity(std::string_view client_id, const IdentityEnvironment& environment) {
    auto path = client_identity_path(environment);
    if (!path) return fail(path.error());
    auto folder = make_private_folder(identity_folder(*path), IDENTITY_FOLDER_LABEL, FolderLink::users_own);
    if (!folder) return fail(folder.error());
    // The path is rebuilt from the folder the helper returns, so the file written is the one
    // inside the folder it checked.
    std::filesystem::path file = std::filesystem::path(*folder) / FILE_NAME;
    // The usual case, every few seconds: the file already holds it.
    if (auto current = read_text(file); current && *current == client_id) return {};
    // Any read failure, such as a missing file or invalid UTF-8, leads to a fresh write.
    return replace_file(file, client_id);
}

Result<std::string> validate_saved_identity(std::string_view content) {
    std::string_view identity = trim_white_space(content);
    // A file holding only white space trims to empty and fails, as does one with an underscore or
    // more than 80 bytes.
    if (identity.empty() || identity.size() > MAX_IDENTITY_LENGTH ||
        !std::all_of(identity.begin(), identity.end(), is_identity_byte))
        return fail(SAVED_IDENTITY_INVALID);
    return std::string(identity);
}

Result<std::string> load_client_identity(const IdentityEnvironment& environment) {
    auto path = client_identity_path(environment);
    if (!path) return fail(path.error());
    // Loading never creates the folder, so a missing folder fails here.
    auto folder = check_private_folder(identity_folder(*path), IDENTITY_FOLDER_LABEL, FolderLink::users_own);
    if (!folder) return fail(folder.error());
    auto content = read_text(std::filesystem::path(*folder) / FILE_NAME);
    // Read failures pass on unchanged rather than as SAVED_IDENTITY_INVALID.
    if (!content) return content;
    return validate_saved_identity(*content);
}

}  // namespace orvelle::update
