/*
 * Describes the machine for a heartbeat: its name from the host name or the environment, and its
 * system from os-release and the kernel release that uname gives, or from a Windows version. The
 * choosing functions take values already read. computer_name and operating_system_name read the
 * live system and hand their results to them, so each rule can be tried with made-up input. Each
 * of these ends in a text, falling back to "Unknown", "Linux" or "Windows" where nothing usable
 * was read.
 */
#include "update/client/machine_description.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "update/client/body_text.h"

namespace orvelle::update {
namespace {

// An unset variable gives nullopt, but one that is set and empty gives an empty string, which
// choose_computer_name accepts as a name.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> system_host_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
    // The buffer starts zeroed and gethostname may fill all but its last byte, so the text stays
    // terminated even when a long name is cut short.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
    return std::string(buffer);
}

std::optional<std::string> read_small_file(const char* path) {
    std::ifstream file(path, std::ios::binary);
    // Only a file that cannot be opened gives nullopt; an empty file still counts as found and
    // ends the search in operating_system_name.
    if (!file) return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Undoes the shell quoting os-release allows: "..." with \-escapes of
// $ " \ ` and \, '...' taken literally, bare words with \-escapes.
std::string unquote_shell_value(std::string_view value) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                out += c;
            }
        } else if (c == '\\' && i + 1 < value.size() &&
                   (quote == 0 || std::string_view("$\"\\`").find(value[i + 1]) != std::string_view::npos)) {
            out += value[++i];
        } else if (quote == '"' && c == '"') {
            quote = 0;
        } else if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string choose_computer_name(const std::optional<std::string>& system_name,
                                 const std::optional<std::string>& computername_env,
                                 const std::optional<std::string>& hostname_env) {
    if (system_name && !system_name->empty()) return utf8_lossy(*system_name);
    for (const auto* variable : {&computername_env, &hostname_env})
        if (*variable && is_valid_utf8(**variable)) return **variable;
    return "Unknown";
}

std::string computer_name() {
    return choose_computer_name(system_host_name(), env("COMPUTERNAME"), env("HOSTNAME"));
}

std::string windows_version_text(const std::optional<WindowsVersion>& version) {
    if (!version) return "Windows";
    std::string name = "Windows";
    if (version->major == 6 && version->minor == 1) name = "Windows 7";
    if (version->major == 6 && version->minor == 2) name = "Windows 8";
    if (version->major == 6 && version->minor == 3) name = "Windows 8.1";
    // Build 22631 gives "Windows 11 (build 22631)" and 19045 gives "Windows 10 (build 19045)"; a
    // pair outside the table, such as 6.0, keeps the plain "Windows (build N)".
    if (version->major == 10 && version->minor == 0) name = version->build < 22000 ? "Windows 10" : "Windows 11";
    return name + " (build " + std::to_string(version->build) + ")";
}

std::optional<std::string> os_release_pretty_name(std::string_view os_release) {
    std::optional<std::string> found;
    while (!os_release.empty()) {
        std::size_t end = os_release.find('\n');
        std::string_view line = os_release.substr(0, end);
        os_release = end == std::string_view::npos ? std::string_view() : os_release.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        // The key must begin the line, and 12 is the length of "PRETTY_NAME=". A later such line
        // replaces an earlier one.
        if (line.starts_with("PRETTY_NAME=")) found = unquote_shell_value(line.substr(12));
    }
    // An empty or non-UTF-8 last value gives nullopt rather than falling back to an earlier line.
    if (found && (found->empty() || !is_valid_utf8(*found))) return std::nullopt;
    return found;
}

std::string operating_system_text(const std::optional<std::string>& pretty_name,
                                  const std::optional<std::string>& kernel_release) {
    std::string text = pretty_name && !pretty_name->empty() ? *pretty_name : "Linux";
    if (kernel_release && !kernel_release->empty()) text += " (kernel " + utf8_lossy(*kernel_release) + ")";
    return text;
}

std::string operating_system_name() {
    std::optional<std::string> pretty;
    // The first file that opens ends the search, even when it has no usable PRETTY_NAME.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (auto content = read_small_file(path)) {
            pretty = os_release_pretty_name(*content);
            break;
        }
    }
    std::optional<std::string> kernel;
    if (utsname names{}; ::uname(&names) == 0) kernel = names.release;
    return operating_system_text(pretty, kernel);
}

}  // namespace orvelle::update
