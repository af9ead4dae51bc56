/*
 * Turns SIGINT, SIGTERM and SIGHUP into a true stored in the caller's flag, which the handler
 * reaches through one global atomic pointer.
 */
#include "app/quit_signal.h"

#include <signal.h>

namespace kt::app {

namespace {

// A signal handler may only touch lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<std::atomic<bool>*> quitFlag{nullptr};

}  // namespace

void QuitSignalHandler(int signal) {
    if (signal != SIGINT && signal != SIGTERM && signal != SIGHUP) return;
    if (std::atomic<bool>* flag = quitFlag.load()) flag->exchange(true);
}

void InstallQuitSignals(std::atomic<bool>& quit) {
    // Stored before the handlers go in, so the first signal already finds a flag.
    quitFlag.store(&quit);
    struct sigaction action {};
    action.sa_handler = QuitSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace kt::app
