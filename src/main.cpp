// Process entry: the first argument alone decides whether this process is
// the application or one of its short-lived helpers.

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/process_entry.h"
#include "app/run.h"

int main(int argc, char** argv) {
    // Arguments stay the bytes the kernel gave; each mode converts its own.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int code = orvelle::update::run_mode(orvelle::update::select_mode(args), orvelle::app::run);
    // Worker threads may still be finishing requests; end the process here
    // rather than run static destructors underneath them.
    std::fflush(nullptr);
    _exit(code);
}
