#pragma once

#include <atomic>

namespace kt::app {

// Makes SIGINT, SIGTERM and SIGHUP set `quit` (an interrupt at the terminal, a stop request from
// the system or a service manager, a closed terminal), so the main loop ends the session with a
// normal shutdown. The flag must outlive the process's use of these signals; the handler touches
// nothing else. Replaces SDL's own handlers, which turn the first two into a window close.
void InstallQuitSignals(std::atomic<bool>& quit);

// The handler itself: sets the flag for the three signals above and ignores any other.
void QuitSignalHandler(int signal);

}  // namespace kt::app
