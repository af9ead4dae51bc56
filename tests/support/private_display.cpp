/*
 * Runs an Xvfb process and points the test program's environment at it. Start goes step by step: a
 * fresh folder, a pipe as the server's stdout, the spawn, the display number read back from the
 * pipe, and last the two variables. A step that fails after the folder exists calls Stop, which
 * undoes as much as was done. started_ marks that the variables were replaced and have to be put
 * back.
 */
#include "tests/support/private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace kt::test {
namespace {

// A variable that was unset before is removed, not set to an empty string, because getenv tells
// those two apart.
void RestoreVariable(const char* name, bool had, const std::string& value) {
    if (had) {
        ::setenv(name, value.c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

// Reads the display number Xvfb writes to `fd` once it accepts clients: digits and a newline.
bool ReadDisplayNumber(int fd, std::chrono::milliseconds timeout, std::string& number) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // Caught before poll, which takes a negative timeout as a wait without end.
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return false;
        if (c == '\n') return !number.empty();
        if (c < '0' || c > '9' || number.size() >= 6) return false;
        number.push_back(c);
    }
}

}  // namespace

PrivateDisplay::~PrivateDisplay() { Stop(); }

bool PrivateDisplay::Start(std::string& error) {
    if (started_) return true;
    char folder[] = "/tmp/kt-display-XXXXXX";
    if (!::mkdtemp(folder)) {
        error = "cannot make the screen folder";
        return false;
    }
    fbDir_ = folder;
    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        error = "cannot make a pipe";
        Stop();
        return false;
    }
    ChildProcess::Options options;
    // No pointer sprite: Xvfb draws it into the screen file the tests read, so wherever one test
    // left the pointer (the window's centre after a mouse orbit) would read as its colour in the
    // next test's screenshots.
    options.args = {"Xvfb",   "-displayfd", "1",         "-screen", "0",        "1280x720x24",
                    "-fbdir", fbDir_,       "-nolisten", "tcp",     "-noreset", "-nocursor"};
    options.stdoutPipe = pipe[1];
    const bool spawned = server_.Start(options);
    ::close(pipe[1]);
    std::string number;
    // This process has closed its write end by now, so a server that exits early can show up as
    // end of file instead of a ten second wait.
    const bool named = spawned && ReadDisplayNumber(pipe[0], std::chrono::seconds(10), number);
    ::close(pipe[0]);
    if (!named) {
        error = spawned ? "Xvfb did not name its display" : "cannot start Xvfb";
        Stop();
        return false;
    }
    display_ = ":" + number;
    // Read after the last step that can fail, so a failed Start leaves both variables untouched.
    if (const char* d = std::getenv("DISPLAY")) {
        hadDisplay_ = true;
        savedDisplay_ = d;
    }
    if (const char* f = std::getenv("KT_XVFB_FBDIR")) {
        hadFbDir_ = true;
        savedFbDir_ = f;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("KT_XVFB_FBDIR", fbDir_.c_str(), 1);
    started_ = true;
    return true;
}

void PrivateDisplay::Stop() {
    if (started_) {
        RestoreVariable("DISPLAY", hadDisplay_, savedDisplay_);
        RestoreVariable("KT_XVFB_FBDIR", hadFbDir_, savedFbDir_);
        started_ = false;
    }
    // The server goes first, since it keeps its screen file in the folder removed next.
    server_.Terminate(std::chrono::seconds(5));
    if (!fbDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(fbDir_, ignored);
        fbDir_.clear();
    }
    display_.clear();
}

}  // namespace kt::test
