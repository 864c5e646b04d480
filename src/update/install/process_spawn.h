#pragma once
// Starting the program's helper processes: an argument vector, never a
// command line to be split or quoted, and the system's error number when the
// start fails.

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvelle::update {

struct SpawnOptions {
    // A session of its own, so the new process outlives the one that starts
    // it and takes none of its terminal signals.
    bool new_session = false;
    // Standard input, output and error on /dev/null instead of the caller's.
    bool detach_stdio = false;
};

struct Spawned {
    pid_t pid = -1;
    int error = 0;  // errno of a failed start; 0 when pid is set
};

// Starts `program` with `arguments` (argument 1 onwards; argument 0 is the
// program's path). The child gets the caller's environment, default signal
// dispositions and an empty signal mask, and no descriptor beyond 0 to 2.
Spawned spawn_process(const std::string& program, const std::vector<std::string>& arguments,
                      const SpawnOptions& options = {});

}  // namespace orvelle::update
