// Whole iterations of the session loop without a window: the event pump seam stands in for the
// window's pump, a manual clock shared with the circuit drives time, and the root circuit talks to
// the loopback test simulator.
#include "app/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>

#include "session/session_state.h"
#include "tests/msg/circuit_fixture.h"

namespace kt::app {
namespace {

using kt::msg::testing::kAgentId;
using kt::msg::testing::kSessionId;
using kt::test::SimFrequency;
using kt::test::TestSimulator;

// Couples the loop to a live circuit: the fixture's clock drives both, and the three seams record
// sleeps, submitted frames and event pumps instead of performing them.
class MainLoopTest : public kt::msg::testing::CircuitFixture {
protected:
    void SetUp() override {
        CircuitFixture::SetUp();
        session::quitRequested.store(false);
        Attach(state.rootCircuit);
        Establish(state.rootCircuit, sim);
        // The handshake traffic is let through and cleared before the loop exists, so a test
        // starts from a quiet circuit.
        Settle();
        sim.ClearReceived();
        // The sleep seam is given an absolute time; subtracting the current time stores it as a
        // duration in nanoseconds.
        loop = std::make_unique<MainLoop>(
            state, nullptr, nullptr, clock.NowFunction(),
            [this](int64_t until) { sleeps.push_back(until - clock.Now()); });
        loop->SetFrameSubmit([this](LoopState&) { ++submitted; });
        loop->SetEventPump([this](LoopState& l) {
            ++pumped;
            if (closeOnPump) l.windowQuit.store(true);
        });
    }
    void TearDown() override {
        // Also cleared on the way out, because the next test in this process may not reset it.
        session::quitRequested.store(false);
        loop.reset();
        state.tasks.Shutdown();
        CircuitFixture::TearDown();
    }

    session::SessionState state;
    std::unique_ptr<MainLoop> loop;
    std::vector<int64_t> sleeps;
    int submitted = 0;
    int pumped = 0;
    bool closeOnPump = false;
};

TEST_F(MainLoopTest, ClosingTheWindowEndsTheIterationBeforeTheCircuitsArePumped) {
    int arrivals = 0;
    state.rootCircuit.onAgentMovementComplete = [&](const msg::AgentMovementCompleteMsg&) {
        ++arrivals;
    };
    sim.Send(SimFrequency::Low, TestSimulator::kAgentMovementComplete,
             TestSimulator::AgentMovementCompleteBody(kAgentId, kSessionId, 1), true);
    // Gives the datagram time to reach the socket, so that zero arrivals below means unread and
    // not merely late.
    Settle(50);
    closeOnPump = true;
    EXPECT_FALSE(loop->RunIteration());
    EXPECT_EQ(pumped, 1);
    EXPECT_EQ(arrivals, 0);  // the datagram waits unread, unacknowledged
    EXPECT_EQ(submitted, 0);
    // The same datagram is read by the next pump of the circuit.
    state.rootCircuit.Pump();
    EXPECT_EQ(arrivals, 1);
}

// Both end conditions are tested before the event pump: `pumped` stays at 1 from the first
// iteration through the two refused ones.
TEST_F(MainLoopTest, TheQuitFlagAndAClosedCircuitWithoutADialogEndTheLoop) {
    EXPECT_TRUE(loop->RunIteration());
    EXPECT_EQ(submitted, 1);
    session::quitRequested.store(true);
    EXPECT_FALSE(loop->RunIteration());
    EXPECT_EQ(pumped, 1);
    // Cleared so that the closed circuit alone has to end the next iteration.
    session::quitRequested.store(false);
    state.rootCircuit.state.store(msg::CircuitState::Closed);
    EXPECT_FALSE(loop->RunIteration());
    EXPECT_EQ(pumped, 1);
}

TEST_F(MainLoopTest, MinimisedIterationsSleep20MsThroughTheSeamAndDrawNothing) {
    loop->State().minimized = true;
    for (int i = 0; i < 3; ++i) {
        // The recorded sleep does not move the clock, so these 5 ms are all the time that passes;
        // the requested sleep is still the full 20 ms from now.
        clock.AdvanceMs(5);
        ASSERT_TRUE(loop->RunIteration());
    }
    EXPECT_EQ(submitted, 0);
    EXPECT_EQ(sleeps, (std::vector<int64_t>{20'000'000, 20'000'000, 20'000'000}));
    loop->State().minimized = false;
    ASSERT_TRUE(loop->RunIteration());
    EXPECT_EQ(submitted, 1);
}

// The first iteration sets the time base. Then 16 ms and 3000 ms pass: `dt` is capped at
// kMaxFrameSeconds for the second step, while sessionSeconds adds both in full, 0.016 + 3 = 3.016.
TEST_F(MainLoopTest, AStallMovesDeadReckoningByAQuarterSecondButTheSessionClockRunsOn) {
    ASSERT_TRUE(loop->RunIteration());
    clock.AdvanceMs(16);
    ASSERT_TRUE(loop->RunIteration());
    EXPECT_NEAR(loop->State().dt, 0.016f, 1e-4f);
    clock.AdvanceMs(3000);
    ASSERT_TRUE(loop->RunIteration());
    EXPECT_FLOAT_EQ(loop->State().dt, LoopState::kMaxFrameSeconds);
    EXPECT_NEAR(loop->State().sessionSeconds, 3.016, 1e-3);
}

}  // namespace
}  // namespace kt::app
