#pragma once

#include <string>

namespace kt::app {

// Installs the process-wide crash reporting: a handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and
// SIGABRT on an alternate stack, which writes one "[FATAL] RodarEzaded Crash: " line (the
// signal as the exception code, the faulting address, and the log path) to the log with
// write(2), allocating nothing, and then re-raises the signal with the default action so the
// process dies by it; and a terminate handler that logs "[FATAL] Uncaught exception: " + what()
// and aborts. Call once, on the main thread, after the log is open.
void InstallCrashHandler(const std::string& logPath);

// The crash text for a signal and an address, as the handler writes it after
// "[FATAL] RodarEzaded Crash: " (without the final line end).
std::string CrashText(int signal, const void* address, const std::string& logPath);

}  // namespace kt::app
