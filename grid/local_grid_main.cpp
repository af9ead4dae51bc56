// kt-local-grid: serves two neighbouring regions to a viewer on the same machine (see
// local_grid.h) until SIGINT or SIGTERM. Usage: kt-local-grid [--port N] (default 9000). Each
// request served is one line on the standard output.

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "grid/local_grid.h"

namespace {

std::mutex outputMutex;

void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fprintf(stdout, "[LocalGrid] %s\n", line.c_str());
    std::fflush(stdout);
}

// The signals are taken by sigtimedwait; a handler of our own replaces an inherited "ignore"
// (a background job of a script ignores SIGINT), so a blocked signal stays pending for us.
void Ignore(int) {}

bool ParsePort(const char* text, uint16_t& port) {
    const char* end = text + std::strlen(text);
    unsigned value = 0;
    const auto [at, error] = std::from_chars(text, end, value);
    if (error != std::errc() || at != end || value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    uint16_t port = 9000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc && ParsePort(argv[i + 1], port)) {
            ++i;
            continue;
        }
        std::fprintf(stderr, "usage: %s [--port N]\n", argv[0]);
        return 2;
    }

    // Blocked before any thread starts, so every thread inherits the mask and only the wait
    // below takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    struct sigaction action {};
    action.sa_handler = Ignore;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    int signal = 0;
    {
        kt::grid::LocalGrid grid(Say);
        if (!grid.Start(port)) {
            Say("cannot serve on 127.0.0.1:" + std::to_string(port) + " (is it taken?)");
            return 1;
        }
        Say("serving regions Ahern and Brook; log in at " + grid.LoginUri() +
            " with any first and last name and the password the README names");
        const timespec tick{0, kt::grid::LocalGrid::kTickMs * 1000000L};
        while (signal <= 0) {
            signal = sigtimedwait(&stop, nullptr, &tick);
            if (signal < 0 && errno != EAGAIN && errno != EINTR) break;
            if (signal <= 0) grid.Tick();
        }
        Say(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    }
    Say("stopped");
    return 0;
}
