/*
 * Checks what is shown and logged when a simulator sends an alert, kicks the user or falls silent,
 * and when the keep-alive sends its packets. The dialog tests call the handlers directly or
 * through the callbacks that InstallCircuitCallbacks puts on the root circuit. The keep-alive
 * tests connect a Circuit to a local TestSimulator, run KeepAliveTask on a clock moved by hand and
 * count the PacketAck messages that arrive.
 */
#include "session/circuit_callbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "msg/circuit.h"
#include "tests/session/session_fixture.h"
#include "grid/test_simulator.h"
#include "tests/support/wait_for.h"

namespace kt::session {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;
using test::SimFrequency;
using test::TestSimulator;
using testing::SessionUiTest;

class CircuitCallbacks : public SessionUiTest {};

TEST_F(CircuitCallbacks, AlertShowsARegionNoticeWithOkAndTheTextLiterally) {
    struct Case {
        std::string text;
    };
    // An empty alert must still open the dialog, and the third text would add an element if it
    // were parsed as markup.
    for (const Case& c : {Case{"The region restarts in 5 minutes."}, Case{""}, Case{"<b>x</b>"}}) {
        // The dialog is hidden before each case, so its being visible afterwards is the work of
        // this call and not of the previous one.
        state.modalDocument->Hide();
        ::testing::internal::CaptureStdout();
        OnAlertMessage(state, c.text);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "Alert message from simulator: " + c.text + "\n");
        EXPECT_TRUE(state.modalDocument->IsVisible());
        EXPECT_EQ(Text(state.modalDocument, "modal-title"), "Region Notice");
        EXPECT_EQ(Text(state.modalDocument, "modal-message"), c.text);
        Rml::Element* message = state.modalDocument->GetElementById("modal-message");
        for (int i = 0; i < message->GetNumChildren(); ++i) {
            EXPECT_TRUE(message->GetChild(i)->IsTextNode()) << "markup from the grid was parsed";
        }
        // An alert leaves the session running, so it offers OK and no quit button; the lost and
        // kicked dialogs have it the other way round.
        EXPECT_TRUE(Shown(state.modalDocument, "modal-btn-ok"));
        EXPECT_FALSE(Shown(state.modalDocument, "modal-btn-quit"));
    }
    HideModal(state);
    EXPECT_FALSE(state.modalDocument->IsVisible());
}

TEST_F(CircuitCallbacks, LostAndKickedAreQuitOnlyAndQuitSetsTheFlag) {
    struct Case {
        bool kicked;
        const char* log;
        const char* title;
        const char* message;
    };
    const Case cases[] = {
        {false, "Connection to the simulator was lost.\n", "Connection Lost",
         "Network Error: Connection to the region was lost (no packet received from simulator)."},
        {true, "Kicked from simulator: <i>idle</i>\n", "Logged Out",
         "You have been logged out: <i>idle</i>"},
    };
    for (const Case& c : cases) {
        state.modalDocument->Hide();
        ::testing::internal::CaptureStdout();
        if (c.kicked) {
            // The previous case has already installed the callbacks. Emptying this one first shows
            // that a repeated install sets it again.
            state.rootCircuit.onKicked = nullptr;
            InstallCircuitCallbacks(state);
            state.rootCircuit.onKicked("<i>idle</i>");
        } else {
            InstallCircuitCallbacks(state);
            state.rootCircuit.onConnectionLost();
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.log);
        EXPECT_TRUE(state.modalDocument->IsVisible());
        EXPECT_EQ(Text(state.modalDocument, "modal-title"), c.title);
        EXPECT_EQ(Text(state.modalDocument, "modal-message"), c.message);
        EXPECT_FALSE(Shown(state.modalDocument, "modal-btn-ok"));
        EXPECT_TRUE(Shown(state.modalDocument, "modal-btn-quit"));
    }
    // Cleared first so that true can only come from RequestQuit, and cleared again afterwards so
    // that no quit request is left standing for later tests.
    quitRequested = false;
    RequestQuit();
    EXPECT_TRUE(quitRequested.load());
    quitRequested = false;
}

TEST_F(CircuitCallbacks, RootCircuitLinesReachTheLogAndChildLinesDoNot) {
    InstallCircuitCallbacks(state);
    ASSERT_TRUE(state.rootCircuit.onLog);
    ::testing::internal::CaptureStdout();
    // The callback receives a line without an ending and the handler adds the line break.
    state.rootCircuit.onLog("Circuit: hello");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Circuit: hello\n");
    // A neighbour's circuit gets none of the four callbacks.
    msg::Circuit child;
    EXPECT_FALSE(child.onLog || child.onConnectionLost || child.onKicked || child.onAlertMessage);
}

TEST_F(CircuitCallbacks, ModalCallsWithoutDocumentsDoNothing) {
    // With no dialog document the handlers must neither crash nor skip the log, so the alert text
    // is still expected in the output.
    state.modalDocument = nullptr;
    ::testing::internal::CaptureStdout();
    OnAlertMessage(state, "x");
    OnConnectionLost(state);
    HideModal(state);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Alert message from simulator: x"), std::string::npos);
}

// A clock the keep-alive sleeps on: a sleep returns once the test has moved the clock past its
// deadline, or after a few real milliseconds (the task then sleeps again). `sleeps` counts the
// sleeps begun: the task reads the clock for its next deadline before its first sleep, so a test
// that moves the clock before then moves that deadline too.
class SteppedClock {
public:
    std::function<int64_t()> Now() {
        return [this] { return clock.Now(); };
    }
    std::function<void(int64_t)> Sleep() {
        return [this](int64_t deadline) {
            // Counted before the wait, so a nonzero count tells the test that the task has already
            // read the clock for its deadline.
            sleeps.fetch_add(1);
            // At most 20 pauses of 1 ms each, so the task regains control and can notice a stop
            // even if the test never moves the clock to the deadline.
            for (int i = 0; i < 20 && clock.Now() < deadline; ++i) {
                std::this_thread::sleep_for(1ms);
            }
        };
    }
    ManualClock clock;
    // Atomic because the keep-alive task raises it while the test thread reads it.
    std::atomic<int> sleeps{0};
};

// Generous: under ThreadSanitizer on a loaded two-core machine a datagram can take seconds.
constexpr int kWaitMs = 20000;

size_t PacketAcks(const TestSimulator& sim) {
    return sim.ReceivedOf(SimFrequency::Fixed, TestSimulator::kPacketAck).size();
}

TEST(KeepAliveConcurrency, SendsAtStartThenEveryFifteenClockSecondsUntilStopped) {
    TestSimulator sim;
    ASSERT_TRUE(sim.IsRunning());
    SteppedClock stepped;
    msg::Circuit circuit;
    circuit.SetClock(stepped.Now(), stepped.clock.SleepFunction());
    msg::CircuitParams params{"127.0.0.1", sim.Port(), 5, Uuid::Random(), Uuid::Random(), false};
    ASSERT_TRUE(circuit.Connect(params));
    // Connect does not reach this state by itself, and no arrival takes place here, so the test
    // sets it; the keep-alive sends nothing in other states.
    circuit.state.store(msg::CircuitState::Connected);
    ASSERT_TRUE(sim.WaitForCount(SimFrequency::Low, 3, 1, kWaitMs));  // UseCircuitCode arrived

    KeepAliveTask keepAlive;
    keepAlive.Start(circuit, stepped.Now(), stepped.Sleep());
    ASSERT_TRUE(sim.WaitForCount(SimFrequency::Fixed, TestSimulator::kPacketAck, 1, kWaitMs));
    // The clock must not move until the task has fixed its next deadline. If it moved earlier, the
    // deadline would move too and the second PacketAck would come later than the 15 seconds
    // counted below.
    ASSERT_TRUE(test::WaitFor([&] { return stepped.sleeps.load() > 0; }, kWaitMs));
    // Fourteen steps of 1000 ms stop one second short of the interval. The single step after the
    // check completes 15 seconds and must bring the second PacketAck.
    for (int s = 0; s < 14; ++s) stepped.clock.AdvanceMs(1000);
    // Real time for a packet sent too early to reach the simulator; without it the count could
    // pass before the packet arrived.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(PacketAcks(sim), 1u) << "a PacketAck before 15 clock-seconds";
    stepped.clock.AdvanceMs(1000);
    ASSERT_TRUE(sim.WaitForCount(SimFrequency::Fixed, TestSimulator::kPacketAck, 2, kWaitMs));

    auto started = std::chrono::steady_clock::now();
    // The clock stands still during this call, so a task that slept strictly until its next
    // deadline would never return. The 10 s limit leaves room for a slow machine.
    keepAlive.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "Stop waited for the clock";
    EXPECT_FALSE(keepAlive.Running());
    // Forty seconds cover two further intervals, so a task that was still running would have had
    // packets due.
    for (int s = 0; s < 40; ++s) stepped.clock.AdvanceMs(1000);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(PacketAcks(sim), 2u) << "a PacketAck after the flag was cleared";
}

TEST(KeepAliveConcurrency, SendsNothingWhileTheCircuitIsNotConnected) {
    TestSimulator sim;
    SteppedClock stepped;
    msg::Circuit circuit;
    circuit.SetClock(stepped.Now(), stepped.clock.SleepFunction());
    msg::CircuitParams params{"127.0.0.1", sim.Port(), 5, Uuid::Random(), Uuid::Random(), false};
    ASSERT_TRUE(circuit.Connect(params));  // state 1 until the arrival completes
    KeepAliveTask keepAlive;
    keepAlive.Start(circuit, stepped.Now(), stepped.Sleep());
    for (int s = 0; s < 31; ++s) stepped.clock.AdvanceMs(1000);
    std::this_thread::sleep_for(100ms);
    keepAlive.Stop();
    // A connected circuit gets its first PacketAck as soon as the task starts, so zero shows that
    // the send at the start was held back too, not just the periodic ones.
    EXPECT_EQ(PacketAcks(sim), 0u);
}

}  // namespace
}  // namespace kt::session
