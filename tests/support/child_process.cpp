/*
 * Runs one child process per object: Start builds the arguments and environment, forks, redirects
 * the child's streams and hands over the standard input text. Afterwards pid_, exited_ and status_
 * carry the state, and only Wait and Kill, which reap the child, mark it as ended. Terminate
 * combines Signal, Wait and Kill, and the destructor falls back on Kill.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace kt::test {

std::vector<std::string> ChildEnvironment(const ChildProcess::Options& options) {
    const auto unset = [&](std::string_view name) {
        return std::find(options.unsetEnv.begin(), options.unsetEnv.end(), name) !=
               options.unsetEnv.end();
    };
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        // Names about to be set are skipped here, so the child doesn't get the inherited entry as
        // well as the new one.
        if (unset(name) || options.setEnv.count(std::string(name)) != 0) continue;
        env.emplace_back(text);
    }
    for (const auto& [name, value] : options.setEnv) {
        // A name in both setEnv and unsetEnv ends up absent.
        if (!unset(name)) env.push_back(name + "=" + value);
    }
    return env;
}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const Options& options) {
    // pid_ keeps its value after the child has ended, so an object that started one child refuses
    // a second.
    if (options.args.empty() || pid_ > 0) return false;
    int input[2] = {-1, -1};
    // Close-on-exec keeps the child from inheriting the write end, which would stop it from ever
    // seeing the end of its own input. The dup2 copy on descriptor 0 doesn't carry the flag.
    if (::pipe2(input, O_CLOEXEC) != 0) return false;
    // Everything the child needs is prepared here: after fork only async-signal-safe calls.
    // The environment too: setenv allocates, and a fork taken while another of the test's
    // threads held the allocator's lock left the child waiting for it forever, before exec.
    std::vector<char*> argv;
    for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> env = ChildEnvironment(options);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string output = options.outputFile.empty() ? "/dev/null" : options.outputFile;

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        // Opened before chdir, so a relative output path is resolved against the test's folder,
        // not workingDir.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(input[0], 0);
        if (options.stdoutPipe >= 0) {
            ::dup2(options.stdoutPipe, 1);
        } else if (out >= 0) {
            ::dup2(out, 1);
        }
        if (out >= 0) ::dup2(out, 2);
        if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0) ::_exit(126);
        // The signal mask survives exec, so a signal blocked in the forking thread, such as
        // SIGTERM, would stay blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(input[0]);
    if (!options.stdinText.empty()) {
        ssize_t ignored = ::write(input[1], options.stdinText.data(), options.stdinText.size());
        (void)ignored;
    }
    ::close(input[1]);
    pid_ = pid;
    exited_ = false;
    return true;
}

void ChildProcess::Terminate(std::chrono::milliseconds grace) {
    if (Running()) {
        Signal(SIGTERM);
        if (!Wait(grace)) Kill();
    }
}

// Until the child is reaped its pid can't be reused, so the signal can't reach another process.
bool ChildProcess::Signal(int signal) const { return Running() && ::kill(pid_, signal) == 0; }

bool ChildProcess::Wait(std::chrono::milliseconds timeout, int* status) {
    if (pid_ <= 0) return false;
    const auto until = std::chrono::steady_clock::now() + timeout;
    // The child is polled before the deadline is checked, so a zero timeout still notices one that
    // has ended. Once it is reaped, later calls return the saved status at once.
    while (!exited_) {
        int s = 0;
        const pid_t r = ::waitpid(pid_, &s, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            status_ = s;
            break;
        }
        if (r < 0) return false;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (status) *status = status_;
    return true;
}

void ChildProcess::Kill() {
    if (pid_ <= 0 || exited_) return;
    ::kill(pid_, SIGKILL);
    int s = 0;
    if (::waitpid(pid_, &s, 0) == pid_) status_ = s;
    exited_ = true;
}

}  // namespace kt::test
