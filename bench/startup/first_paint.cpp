// Starts a program and reports the milliseconds until the shell page has
// painted: the orange top bar and the dark page body at known points of the
// screen. Usage: first_paint PROGRAM [ARGS...]  (the window must open at 0,0)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

extern char** environ;

namespace {

unsigned long rgb_at(Display* display, Window root, int x, int y) {
    XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 3;
    Window root = DefaultRootWindow(display);

    const auto start = std::chrono::steady_clock::now();
    pid_t child;
    if (posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ) != 0) return 4;
    for (;;) {
        if (rgb_at(display, root, 640, 12) == 0xd9532f && rgb_at(display, root, 640, 400) == 0x161920) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
            kill(child, SIGTERM);
            return 5;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f\n", ms);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return 0;
}
