#pragma once

#include <map>
#include <string>

#include "tests/support/child_process.h"

namespace kt::test {

// A private desktop keyring for tests of the Secret Service: a session bus of its own
// (dbus-daemon) and a gnome-keyring-daemon with only its secrets component, its login keyring
// created and unlocked, all below a temporary folder. Env() names the variables a process needs
// to use it; both daemons are stopped by Stop() and the destructor.
class TestKeyring {
public:
    TestKeyring() = default;
    ~TestKeyring();
    TestKeyring(const TestKeyring&) = delete;
    TestKeyring& operator=(const TestKeyring&) = delete;

    // False when a daemon cannot be started or the secrets service does not appear on the bus
    // within a generous bound.
    bool Start();
    void Stop();
    std::map<std::string, std::string> Env() const { return env_; }
    // The value of DBUS_SESSION_BUS_ADDRESS that finds no Secret Service at all.
    static constexpr const char* kNoServiceBus = "unix:path=/nonexistent";

private:
    std::string folder_;
    ChildProcess bus_;
    ChildProcess keyring_;
    std::map<std::string, std::string> env_;
};

}  // namespace kt::test
