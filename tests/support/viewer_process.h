#pragma once

#include <chrono>
#include <map>
#include <set>
#include <vector>
#include <string>

#include "tests/support/child_process.h"

namespace kt::test {

// The real viewer program started as a person starts it: from a working folder of its own that
// sees the build's UI/, Shaders/ and character/ (file by file, so a test can leave one out), with a
// per-user folder (APPDATA) of its own and the error box turned into a log line. Its log, its
// output and its exit are what tests read. The destructor kills and reaps it and removes what it
// made.
class ViewerProcess {
public:
    struct Options {
        std::string program;   // the rodarezaded executable
        std::string buildDir;  // the build tree holding UI/ and Shaders/
        std::string appData;   // reuse this per-user parent folder; empty: a fresh one
        std::map<std::string, std::string> env;
        std::vector<std::string> unsetEnv;
        std::set<std::string> leaveOut;  // such as "UI/login.rml" or "Shaders/gizmo.vert.spv"
    };

    ViewerProcess() = default;
    ~ViewerProcess();
    ViewerProcess(const ViewerProcess&) = delete;
    ViewerProcess& operator=(const ViewerProcess&) = delete;

    bool Start(const Options& options);

    const std::string& WorkDir() const { return workDir_; }
    const std::string& AppData() const { return appData_; }
    // APPDATA/RodarEzaded/logs/rodarezaded.log
    std::string LogPath() const;
    std::string Log() const;
    // How many times the log holds `text`.
    size_t LogCount(const std::string& text) const;
    // What the program wrote before (or instead of) its log.
    std::string Output() const;
    // Polls the log until it holds `text`; false after `timeout` or when the program ended
    // without writing it.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const;

    bool Signal(int signal) { return process_.Signal(signal); }
    // The wait status once it ended within `timeout`.
    bool WaitExit(std::chrono::milliseconds timeout, int* status);
    bool Running() const { return process_.Running(); }
    pid_t Pid() const { return process_.Pid(); }

private:
    mutable ChildProcess process_;
    std::string root_;  // the temporary folder holding everything below
    std::string workDir_;
    std::string appData_;
};

// A remembered account in <appDataParent>/RodarEzaded/saved_logins.json, its password in the file
// as a login without a keyring leaves it: the login form opens filled, so Return alone logs in.
// Written before every start, as such a login saves the password empty. False when the file
// could not be written.
bool WriteSavedLogin(const std::string& appDataParent, const std::string& first,
                     const std::string& last, const std::string& password);

// xdotool on the test's display: pointer moves and clicks, typed text and named keys, each
// waiting for xdotool to finish. False when it could not run or failed.
bool XdoClick(int x, int y);
bool XdoType(const std::string& text);
bool XdoKey(const std::string& keyName);
// A key pressed and held (until XdoKeyUp), as a person holds W to walk.
bool XdoKeyDown(const std::string& keyName);
bool XdoKeyUp(const std::string& keyName);
// A right click at (x, y).
bool XdoRightClick(int x, int y);

}  // namespace kt::test
