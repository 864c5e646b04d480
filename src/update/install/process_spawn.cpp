/*
 * Wraps posix_spawn so that a helper starts from an argument vector with a clean signal state.
 * SpawnSetup owns the file actions and attributes and destroys both on every return. spawn_process
 * can point descriptors 0 to 2 at /dev/null and start a new session, and always closes descriptors
 * from 3 upward, resets signals to default and clears the mask. It returns either the pid or
 * posix_spawn's error number.
 */
#include "update/install/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>

extern char** environ;

namespace orvelle::update {
namespace {

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
};

}  // namespace

Spawned spawn_process(const std::string& program, const std::vector<std::string>& arguments,
                      const SpawnOptions& options) {
    SpawnSetup setup;
    if (options.detach_stdio) {
        for (int fd = 0; fd <= 2; ++fd)
            posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Descriptors the caller holds, such as sockets or open files, do not reach the helper.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    // The application's toolkit may have handlers or a mask of its own; a
    // helper starts clean, and its own children (the installer) are waited
    // for with the default SIGCHLD.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    // With the full set, every signal the child could inherit a handler for is reset to its
    // default action.
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setflags(&setup.attributes, flags);

    std::vector<char*> argv;
    // Room for the program's path as argument 0 and the closing null pointer.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    // posix_spawn returns its error number instead of setting errno, so it goes into Spawned as
    // given.
    if (error != 0) return {-1, error};
    return {pid, 0};
}

}  // namespace orvelle::update
