/*
 * Brings up a private session bus and a keyring daemon on it, inside a fresh temporary folder. The
 * order is fixed: the bus prints its address to a pipe, that address goes into the environment of
 * the keyring daemon, and the same environment serves the queries that wait for the secrets
 * service. A failed start leaves its remains for Stop(), which the destructor also runs.
 */
#include "tests/support/test_keyring.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace kt::test {

namespace {

// Reads one line from `fd` within `ms` milliseconds.
std::string ReadLine(int fd, int ms) {
    // Reads byte by byte and polls in slices of 50 ms so that the deadline is checked regularly. A
    // timeout or a closed pipe gives an empty string, and a partial line is dropped.
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return {};
}

}  // namespace

TestKeyring::~TestKeyring() { Stop(); }

bool TestKeyring::Start() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kt-keyring-XXXXXX").string();
    // Replaces the X characters in place, so the string then holds the real folder name.
    if (!::mkdtemp(pattern.data())) return false;
    folder_ = pattern;
    const std::string run = folder_ + "/run";
    const std::string data = folder_ + "/data";
    ::mkdir(run.c_str(), 0700);
    ::mkdir(data.c_str(), 0700);

    int address[2];
    if (::pipe2(address, O_CLOEXEC) != 0) return false;
    ChildProcess::Options bus;
    // Without forking, the daemon stays the direct child that Terminate can end.
    bus.args = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
    bus.stdoutPipe = address[1];
    const bool busStarted = bus_.Start(bus);
    ::close(address[1]);
    // The parent's write end is closed by now, so a daemon that exits early ends the read at once
    // instead of after 10 s.
    const std::string busAddress = busStarted ? ReadLine(address[0], 10000) : std::string();
    ::close(address[0]);
    if (busAddress.empty()) return false;

    env_ = {{"DBUS_SESSION_BUS_ADDRESS", busAddress},
            {"XDG_RUNTIME_DIR", run},
            {"XDG_DATA_HOME", data},
            {"HOME", folder_}};
    ChildProcess::Options keyring;
    keyring.args = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
    keyring.setEnv = env_;
    // The daemon's unlock option takes the password from standard input.
    keyring.stdinText = "test-keyring-password";
    keyring.outputFile = folder_ + "/keyring.log";
    if (!keyring_.Start(keyring)) return false;

    // The daemon claims its bus name once the keyring is unlocked.
    for (int i = 0; i < 200; ++i) {
        ChildProcess ask;
        ChildProcess::Options query;
        query.args = {"dbus-send",
                      "--session",
                      "--dest=org.freedesktop.DBus",
                      "--print-reply",
                      "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.NameHasOwner",
                      "string:org.freedesktop.secrets"};
        query.setEnv = env_;
        query.outputFile = folder_ + "/ask.txt";
        ::unlink(query.outputFile.c_str());
        int status = 0;
        if (ask.Start(query) && ask.Wait(std::chrono::seconds(5), &status)) {
            std::FILE* f = std::fopen(query.outputFile.c_str(), "rb");
            char buf[512] = {};
            size_t n = f ? std::fread(buf, 1, sizeof(buf) - 1, f) : 0;
            if (f) std::fclose(f);
            if (std::string(buf, n).find("boolean true") != std::string::npos) return true;
        }
        // Up to 200 tries with 50 ms between them make 10 s of pauses, plus the time the queries
        // take.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void TestKeyring::Stop() {
    // The keyring is a client of the bus, so it goes first.
    keyring_.Terminate(std::chrono::seconds(5));
    bus_.Terminate(std::chrono::seconds(5));
    if (!folder_.empty()) {
        // With an error code the removal reports failure without throwing, which matters because
        // the destructor comes through here. Clearing the name makes a second call skip the
        // removal.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        folder_.clear();
    }
}

}  // namespace kt::test
