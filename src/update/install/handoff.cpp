/*
 * Prepares the hand-off to the helper: a text id from the process id and the clock, the helper's
 * argument list, the running program's path read from /proc/self/exe, and the helper's start. The
 * id and the path go into the helper's file name and arguments, and start_update_process launches
 * it without waiting.
 */
#include "update/install/handoff.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "update/files/os_error.h"
#include "update/install/process_spawn.h"

namespace orvelle::update {

std::string handoff_id(std::uint32_t process_id, std::chrono::system_clock::time_point now) {
    auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // Negative times give 0; others are cut to whole 100 ns steps, so 1234567 ns becomes 1234500.
    std::uint64_t nanoseconds = since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch) / 100 * 100;
    return std::to_string(process_id) + "-" + std::to_string(nanoseconds);
}

std::vector<std::string> handoff_arguments(std::string_view format, const std::string& update_file,
                                           const std::string& executable, const std::string& server_origin,
                                           const std::string& client_id, const std::string& version) {
    return {format == "msi" ? "--install-msi" : "--finish-update",
            update_file,
            executable,
            server_origin,
            client_id,
            version};
}

Result<std::string> running_executable() {
    std::string path(PATH_MAX, '\0');
    // readlink adds no terminating NUL, so the returned length sets the string's size.
    ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return os_failure(errno, "/proc/self/exe");
    path.resize(static_cast<std::size_t>(length));
    return executable_from_link(path);
}

std::string executable_from_link(std::string link) {
    // The system marks a program whose file was replaced or removed while it
    // ran; the program's name is the path without the mark.
    constexpr std::string_view DELETED = " (deleted)";
    // For example "/opt/app/orvelle (deleted)" becomes "/opt/app/orvelle".
    if (link.ends_with(DELETED)) link.resize(link.size() - DELETED.size());
    return link;
}

Result<pid_t> start_update_process(const std::string& program, const std::vector<std::string>& arguments) {
    Spawned spawned = spawn_process(program, arguments, {.new_session = true, .detach_stdio = true});
    // A negative pid means the start failed, with the system's error number in spawned.error.
    if (spawned.pid < 0)
        return fail("The update process could not be started (code " + std::to_string(spawned.error) + ": " +
                    os_error_reason(spawned.error) + ")");
    return spawned.pid;
}

}  // namespace orvelle::update
