// The session journeys each start a whole viewer and look at its screen for minutes. Each test
// process gets a virtual X server of its own, so ctest can run the journeys side by side without
// one test's windows, key presses or screenshots meeting another's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/private_display.h"

namespace {

class JourneyDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        std::string error;
        if (!display_.Start(error)) {
            // The journey's own set-up then fails with its usual message about the screen.
            ADD_FAILURE() << "private X display: " << error;
        }
    }
    void TearDown() override { display_.Stop(); }

private:
    kt::test::PrivateDisplay display_;
};

[[maybe_unused]] ::testing::Environment* const kJourneyDisplay =
    ::testing::AddGlobalTestEnvironment(new JourneyDisplay);

}  // namespace
