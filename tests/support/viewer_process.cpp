/*
 * Gives the program under test a throwaway folder tree, with the build's asset folders linked into
 * it, starts it there as a child process, and reads back the log and output files it leaves.
 * Starting sets the folder paths that the log and output readers build on, so it comes first. The
 * free functions stand apart from the process object: some drive the display through one xdotool
 * run per action, and one writes a login file, which belongs in the per-user folder before a start
 * that reuses that folder.
 */
#include "tests/support/viewer_process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/core/temp_folder.h"

namespace kt::test {

namespace fs = std::filesystem;

namespace {

// Links every file below `from` into `to`, folders made real, leaving out the paths (relative
// to the working folder, as `prefix` + name) listed in `leaveOut`.
bool LinkTree(const fs::path& from, const fs::path& to, const std::string& prefix,
              const std::set<std::string>& leaveOut) {
    // An existing target folder is no error, but a missing source folder is, so an unbuilt tree
    // fails the start early.
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec || !fs::is_directory(from)) return false;
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const std::string name = entry.path().filename().string();
        const std::string relative = prefix + "/" + name;
        // Tested before the kind of entry is known, so naming a folder leaves out everything below
        // it.
        if (leaveOut.count(relative)) continue;
        if (entry.is_directory()) {
            if (!LinkTree(entry.path(), to / name, relative, leaveOut)) return false;
        } else {
            // The link keeps the path as given, and a relative one would resolve from the link's
            // own folder, so the build folder should be absolute.
            fs::create_symlink(entry.path(), to / name, ec);
            if (ec) return false;
        }
    }
    return true;
}

bool RunXdotool(const std::vector<std::string>& args) {
    ChildProcess xdo;
    ChildProcess::Options options;
    options.args = {"xdotool"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    int status = 0;
    // `status` is read only after the wait succeeded. A timeout, death by a signal and a nonzero
    // exit code all count as failure.
    return xdo.Start(options) && xdo.Wait(std::chrono::seconds(20), &status) && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Moves the pointer to (x, y), then presses and releases `button` there.
bool XdoClickButton(int x, int y, int button) {
    // With --sync the first run returns only after the pointer has moved, so the click lands at
    // the new place; it is not sent if the move failed.
    return RunXdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}) &&
           RunXdotool({"click", std::to_string(button)});
}

}  // namespace

ViewerProcess::~ViewerProcess() {
    // Killed first, so the program no longer writes into the tree being removed. Removal takes the
    // links and not the build files they point to, and a per-user folder supplied from elsewhere
    // stays for the next run.
    process_.Kill();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
}

bool ViewerProcess::Start(const Options& options) {
    std::string pattern = (fs::temp_directory_path() / "kt-viewer-XXXXXX").string();
    // mkdtemp fills in the X's in place. `root_` is set only on success, so the destructor has
    // nothing to remove after a failure here.
    if (!::mkdtemp(pattern.data())) return false;
    root_ = pattern;
    workDir_ = root_ + "/work";
    appData_ = options.appData.empty() ? root_ + "/appdata" : options.appData;
    std::error_code ec;
    fs::create_directories(workDir_, ec);
    fs::create_directories(appData_, ec);
    // The folder name doubles as the prefix: "UI" and the entry "login.rml" give "UI/login.rml",
    // the form `leaveOut` uses.
    for (const char* folder : {"UI", "Shaders", "character"}) {
        if (!LinkTree(fs::path(options.buildDir) / folder, fs::path(workDir_) / folder, folder,
                      options.leaveOut)) {
            return false;
        }
    }
    ChildProcess::Options run;
    run.args = {options.program};
    run.workingDir = workDir_;
    // The caller's variables go in first, so the settings below win over the same names.
    run.setEnv = options.env;
    run.setEnv["APPDATA"] = appData_;
    run.setEnv["KT_TEST_MESSAGE_BOX"] = "log";
    // The program's system libraries (the display's input-method and bus modules, which the
    // display library loads and unloads itself, and the Vulkan driver) keep allocations to the
    // end of the process; the leak checker would turn every exit status into a failure. Leaks
    // of our own code are checked by the unit tests of each folder.
    run.setEnv["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
    run.unsetEnv = options.unsetEnv;
    run.outputFile = root_ + "/output.txt";
    return process_.Start(run);
}

std::string ViewerProcess::LogPath() const {
    return appData_ + "/RodarEzaded/logs/rodarezaded.log";
}

std::string ViewerProcess::Log() const { return test::ReadFile(LogPath()); }

size_t ViewerProcess::LogCount(const std::string& text) const {
    const std::string log = Log();
    size_t n = 0;
    // Moves on one character at a time, so overlapping matches count: "aa" is found twice in
    // "aaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

std::string ViewerProcess::Output() const { return test::ReadFile(root_ + "/output.txt"); }

bool ViewerProcess::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (Log().find(text) != std::string::npos) return true;
        // The program may write the text and end between the read above and this test, so the log
        // is read once more before giving up.
        if (!process_.Running() || process_.Wait(std::chrono::milliseconds(0))) {
            return Log().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool ViewerProcess::WaitExit(std::chrono::milliseconds timeout, int* status) {
    return process_.Wait(timeout, status);
}

bool XdoClick(int x, int y) { return XdoClickButton(x, y, 1); }

bool XdoType(const std::string& text) { return RunXdotool({"type", "--delay", "60", text}); }

bool XdoKey(const std::string& keyName) { return RunXdotool({"key", keyName}); }

bool XdoKeyDown(const std::string& keyName) { return RunXdotool({"keydown", keyName}); }

bool XdoKeyUp(const std::string& keyName) { return RunXdotool({"keyup", keyName}); }

bool XdoRightClick(int x, int y) { return XdoClickButton(x, y, 3); }

bool WriteSavedLogin(const std::string& appDataParent, const std::string& first,
                     const std::string& last, const std::string& password) {
    std::error_code ec;
    fs::create_directories(appDataParent + "/RodarEzaded", ec);
    std::ofstream out(appDataParent + "/RodarEzaded/saved_logins.json");
    // Values go in unescaped, so they must hold no quote or backslash.
    out << "{\n  \"last_account\": \"" << first << " " << last
        << "\",\n  \"accounts\": [\n    {\n      \"first_name\": \"" << first
        << "\",\n      \"last_name\": \"" << last << "\",\n      \"password\": \"" << password
        << "\",\n      \"remember_password\": true\n    }\n  ]\n}\n";
    // Closed before the stream is tested, so a failed final flush also returns false.
    out.close();
    return !ec && bool(out);
}

}  // namespace kt::test
