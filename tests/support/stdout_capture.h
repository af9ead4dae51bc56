#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kt::test {

// Captures what the process writes to stdout from construction until Take(). A capture that a
// failed ASSERT leaves early ends in the destructor, so the failure's message is printed and the
// next capture of the process can start.
class StdoutCapture {
public:
    StdoutCapture() { ::testing::internal::CaptureStdout(); }
    ~StdoutCapture() {
        if (active_) ::testing::internal::GetCapturedStdout();
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Ends the capture and returns what was written; empty after the first call.
    std::string Take() {
        if (!active_) return {};
        active_ = false;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool active_ = true;
};

}  // namespace kt::test
