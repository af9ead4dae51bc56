// Every test program that draws links this: each test process gets a virtual X server of its own
// before its first test, so ctest runs screen tests side by side without one test's windows, key
// presses or screenshots meeting another's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/private_display.h"

namespace {

class TestDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        std::string error;
        if (!display_.Start(error)) {
            // The tests' own set-up then fails with its usual message about the screen.
            ADD_FAILURE() << "private X display: " << error;
        }
    }
    void TearDown() override { display_.Stop(); }

private:
    kt::test::PrivateDisplay display_;
};

[[maybe_unused]] ::testing::Environment* const kTestDisplay =
    ::testing::AddGlobalTestEnvironment(new TestDisplay);

}  // namespace
