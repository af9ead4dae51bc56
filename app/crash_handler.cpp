#include "app/crash_handler.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace kt::app {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Filled before any handler is installed; the handler only reads it.
char logPathText[1024];
size_t logPathLength = 0;

// A signal handler may only call async-signal-safe functions: everything below builds the text
// in stack buffers by hand and writes it with write(2).
struct FixedText {
    char bytes[1536];
    size_t length = 0;

    void Add(const char* text, size_t n) {
        if (n > sizeof(bytes) - length) n = sizeof(bytes) - length;
        std::memcpy(bytes + length, text, n);
        length += n;
    }
    void Add(const char* text) { Add(text, std::strlen(text)); }
    void AddHex(uint64_t value, int digits) {
        char out[16];
        for (int i = digits - 1; i >= 0; --i) {
            out[i] = "0123456789ABCDEF"[value & 15];
            value >>= 4;
        }
        Add(out, static_cast<size_t>(digits));
    }
};

void BuildCrashText(FixedText& out, int signal, const void* address, const char* path,
                    size_t pathLength) {
    out.Add("RodarEzaded encountered an unhandled crash!\n\nException Code: 0x");
    out.AddHex(static_cast<uint32_t>(signal), 8);
    out.Add("\nException Address: 0x");
    out.AddHex(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)), 16);
    out.Add("\n\nPlease check the log file:\n");
    out.Add(path, pathLength);
}

void WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w <= 0) return;
        data += w;
        n -= static_cast<size_t>(w);
    }
}

void OnCrashSignal(int signal, siginfo_t* info, void*) {
    FixedText line;
    line.Add("[FATAL] RodarEzaded Crash: ");
    // The address is the fault's only when the kernel raised the signal for a fault; for a signal
    // sent by a process (abort, kill) the same field holds the sender's id.
    const void* address = info && info->si_code > 0 ? info->si_addr : nullptr;
    BuildCrashText(line, signal, address, logPathText, logPathLength);
    line.Add("\n");
    WriteAll(2, line.bytes, line.length);
    // Back to the default action and raise again, so the process ends by this signal (a core
    // file, the parent's wait status) as if no handler had been there.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signal, &dfl, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
}

void OnTerminate() {
    std::string what = "unknown";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
            what = "not a std::exception";
        }
    }
    std::fprintf(stdout, "[FATAL] Uncaught exception: %s\n", what.c_str());
    std::fflush(stdout);
    std::abort();
}

}  // namespace

std::string CrashText(int signal, const void* address, const std::string& logPath) {
    FixedText text;
    BuildCrashText(text, signal, address, logPath.data(), logPath.size());
    return std::string(text.bytes, text.length);
}

void InstallCrashHandler(const std::string& logPath) {
    logPathLength = logPath.size() < sizeof(logPathText) ? logPath.size() : sizeof(logPathText);
    std::memcpy(logPathText, logPath.data(), logPathLength);

    // A stack overflow leaves no room on the thread's own stack for the handler.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = OnCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals) ::sigaction(signal, &action, nullptr);
    std::set_terminate(OnTerminate);
}

}  // namespace kt::app
