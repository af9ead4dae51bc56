/*
 * Checks the crash text directly, then lets child processes really crash, since the handler ends
 * in a fatal signal that would take the test run down with it. The two death tests cover a
 * hardware fault and an exception that nobody catches.
 */
#include "app/crash_handler.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <stdexcept>
#include <thread>

#include "app/log_file.h"
#include "tests/core/temp_folder.h"

namespace kt::app {
namespace {

// 11 is 0xB, padded to eight hex digits; the address is padded to sixteen, so null prints as all
// zeros.
TEST(CrashTextTest, CodeAddressAndLogPath) {
    EXPECT_EQ(CrashText(11, reinterpret_cast<const void*>(0x1234abcdu), "/x/logs/rodarezaded.log"),
              "RodarEzaded encountered an unhandled crash!\n\nException Code: 0x0000000B\n"
              "Exception Address: 0x000000001234ABCD\n\nPlease check the log file:\n"
              "/x/logs/rodarezaded.log");
    EXPECT_NE(CrashText(6, nullptr, "")
                  .find("Code: 0x00000006\nException Address: "
                        "0x0000000000000000\n"),
              std::string::npos);
}

// Not null, so the undefined-behaviour checker lets the store reach the hardware.
volatile int* volatile nowhere = reinterpret_cast<volatile int*>(uintptr_t{16});

TEST(CrashHandlerDeathTest, SegmentationFaultIsLoggedAndKillsBySignal) {
    // The store goes to address 16, which the expected text shows as 0x10.
    EXPECT_EXIT(
        {
            InstallCrashHandler("/tmp/somewhere/rodarezaded.log");
            *nowhere = 1;
        },
        ::testing::KilledBySignal(SIGSEGV),
        "\\[FATAL\\] RodarEzaded Crash: RodarEzaded encountered an unhandled crash!\n\n"
        "Exception Code: 0x0000000B\nException Address: 0x0000000000000010\n\n"
        "Please check the log file:\n/tmp/somewhere/rodarezaded.log\n");
}

TEST(CrashHandlerDeathTest, UncaughtExceptionIsLoggedThenAborts) {
    test::TempFolder dir;
    const std::string log = (dir.path() / "rodarezaded.log").string();
    EXPECT_EXIT(
        {
            OpenLogFile(log);
            InstallCrashHandler(log);
            std::printf("before\n");
            // An exception leaving a thread's function ends in std::terminate.
            std::thread([] { throw std::runtime_error("boom at start-up"); }).join();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    // The parent reads the file the child left behind. The whole content is compared, so the order
    // counts too: the earlier stdout text, then the exception's message, then the crash text with
    // code 6 for SIGABRT and a zero address.
    EXPECT_EQ(test::ReadFile(log),
              "before\n[FATAL] Uncaught exception: boom at start-up\n"
              "[FATAL] RodarEzaded Crash: RodarEzaded encountered an unhandled crash!\n\n"
              "Exception Code: 0x00000006\nException Address: 0x0000000000000000\n\n"
              "Please check the log file:\n" +
                  log + "\n");
}

}  // namespace
}  // namespace kt::app
