// Process entry.

#include <cstdio>

#include <unistd.h>

#include "app/run.h"

int main() {
    const int code = orvelle::app::run();
    // Worker threads may still be finishing requests; end the process here
    // rather than run static destructors underneath them.
    std::fflush(nullptr);
    _exit(code);
}
