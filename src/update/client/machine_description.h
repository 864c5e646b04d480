#pragma once
// What a heartbeat says about the machine: its name and its operating system.
// Both are read afresh for every heartbeat and never fail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvelle::update {

// The first usable source: the system's host name when it is not empty
// (invalid UTF-8 replaced), COMPUTERNAME, HOSTNAME (each when set and valid
// UTF-8, even when empty), then "Unknown".
std::string choose_computer_name(const std::optional<std::string>& system_name,
                                 const std::optional<std::string>& computername_env,
                                 const std::optional<std::string>& hostname_env);
std::string computer_name();

// The Windows release name table: "Windows 11 (build 22631)", or "Windows"
// alone when the version could not be read.
struct WindowsVersion {
    std::uint32_t major = 0, minor = 0, build = 0;
};
std::string windows_version_text(const std::optional<WindowsVersion>& version);

// PRETTY_NAME from os-release text (shell-style quoting undone), if present.
std::optional<std::string> os_release_pretty_name(std::string_view os_release);
// "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-28-amd64)"; either part may
// be missing; "Linux" when neither can be read.
std::string operating_system_text(const std::optional<std::string>& pretty_name,
                                  const std::optional<std::string>& kernel_release);
// The heartbeat's operatingSystem on this machine.
std::string operating_system_name();

}  // namespace orvelle::update
