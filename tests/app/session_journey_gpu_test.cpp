// A whole session as a person lives it: the real viewer program on the virtual X display (with
// the software GPU) logs in to the loopback grid, arrives in region A, sees land, objects and
// another avatar, walks, talks, pays, teleports to region B and walks back, and quits. It is
// driven only by synthetic input (xdotool) and by what the grid and the two scripted regions
// send; each step is checked (on the screen by pixels, at the simulators by what arrived, in
// the log) before the next one starts. Each step's screenshot is kept in
// <build>/screenshots/journey-NN.png for a person to look at.

#include <gtest/gtest.h>

#include "tests/app/session_journey_steps.h"

namespace kt::app {
namespace {

// Every step, one after the other.
class SessionJourney : public journey::JourneySteps {};

TEST_F(SessionJourney, LogsInLivesInTwoRegionsAndQuits) {
    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_NO_FATAL_FAILURE(ArriveInA());
    ASSERT_NO_FATAL_FAILURE(SeeObjectsAndAvatar());
    ASSERT_NO_FATAL_FAILURE(WalkForward());
    ASSERT_NO_FATAL_FAILURE(Chat());
    ASSERT_NO_FATAL_FAILURE(InstantMessageAndDialog());
    ASSERT_NO_FATAL_FAILURE(Pay());
    ASSERT_NO_FATAL_FAILURE(TeleportToB());
    ASSERT_NO_FATAL_FAILURE(WalkBackIntoA());
    ASSERT_NO_FATAL_FAILURE(CloseTheWindow(regionA));
}

}  // namespace
}  // namespace kt::app
