/*
 * Raises three quit signals in a child process, so the handlers never reach the test runner, and
 * exits with the number of wrong outcomes, which must be 0.
 */
#include "app/quit_signal.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace kt::app {
namespace {

TEST(QuitSignalDeathTest, InterruptTerminateAndHangUpSetTheFlag) {
    EXPECT_EXIT(
        {
            std::atomic<bool> quit{false};
            InstallQuitSignals(quit);
            int failures = 0;
            for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
                // Cleared so that one signal's result cannot pass for the next one's.
                quit = false;
                ::raise(signal);
                if (!quit) ++failures;
            }
            quit = false;
            QuitSignalHandler(SIGUSR1);
            if (quit) ++failures;
            ::_exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kt::app
