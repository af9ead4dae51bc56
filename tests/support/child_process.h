#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kt::test {

// A program a test starts and must end: spawned with its own arguments, working folder and
// environment changes, its standard output and error sent to a file or discarded. The
// destructor sends SIGKILL when it still runs and reaps it, so no test leaves a process behind.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> args;  // args[0] is the program (looked up in PATH)
        std::string workingDir;         // empty: the test's own
        std::map<std::string, std::string> setEnv;
        std::vector<std::string> unsetEnv;
        std::string outputFile;  // standard output and error; empty: /dev/null
        std::string stdinText;   // written to the standard input, which is then closed
        int stdoutPipe = -1;     // when >= 0, standard output goes to this descriptor instead
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const Options& options);
    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0 && !exited_; }
    bool Signal(int signal) const;
    // Waits up to `timeout` for the process to end; true with the wait status when it did.
    bool Wait(std::chrono::milliseconds timeout, int* status = nullptr);
    // SIGKILL (when still running) and reap.
    void Kill();
    // SIGTERM, then SIGKILL when it has not ended within `grace`; reaped either way.
    void Terminate(std::chrono::milliseconds grace);
    int Status() const { return status_; }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// The environment a child started with `options` gets: this process's, with `setEnv` applied
// and then `unsetEnv` removed, as "NAME=value" entries.
std::vector<std::string> ChildEnvironment(const ChildProcess::Options& options);

}  // namespace kt::test
