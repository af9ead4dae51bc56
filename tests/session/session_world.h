#pragma once

// A session talking to real test simulators over loopback: the state wired as main wires it,
// the root circuit connected to simulator A, and helpers that pump the circuits and drain the
// task results the way the main loop does.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "msg/circuit.h"
#include "session/event_dispatch.h"
#include "session/handler_wiring.h"
#include "session/neighbors.h"
#include "session/region_handlers.h"
#include "tests/session/session_fixture.h"
#include "tests/session/three_regions.h"
#include "grid/http_test_server.h"
#include "grid/region_bodies.h"
#include "grid/test_simulator.h"

namespace kt::session::testing {

using test::HttpTestServer;
using test::MakeReply;
using test::ScriptedReply;
using test::SimFrequency;
using test::SimMessage;
using test::TestSimulator;

inline const Uuid kAgent = Uuid::FromString("11111111-2222-3333-4444-555555555555");
inline const Uuid kSession = Uuid::FromString("66666666-7777-8888-9999-aaaaaaaaaaaa");
inline constexpr uint32_t kCircuitCode = 987654321;
inline const uint64_t kHandleA = test::RegionHandleOfCell(1000, 1000);
inline const uint64_t kHandleB = test::RegionHandleOfCell(1001, 1000);  // 256 m east
inline const uint64_t kHandleC = test::RegionHandleOfCell(1000, 1001);  // 256 m north

// Viewer message numbers a simulator sees.
inline constexpr uint32_t kUseCircuitCode = 3;
inline constexpr uint32_t kCompleteAgentMovement = 249;
inline constexpr uint32_t kRegionHandshakeReply = 149;
inline constexpr uint32_t kAgentThrottle = 81;
inline constexpr uint32_t kHighAgentUpdate = 4;
inline constexpr uint32_t kLogoutRequest = 252;
inline constexpr uint32_t kMoneyBalanceRequest = 313;

class SessionWorld : public SessionUiTest {
protected:
    void SetUp() override {
        SessionUiTest::SetUp();
        ASSERT_TRUE(simA.IsRunning());
        state.loginResponse.agentId = kAgent;
        state.loginResponse.sessionId = kSession;
        state.loginResponse.circuitCode = kCircuitCode;
        state.loginResponse.firstName = "Test";
        state.loginResponse.lastName = "Resident";
        WireRootCircuit(state);
        state.rootCircuit.onLog = nullptr;  // keeps the captured logs to the handlers' lines
        msg::CircuitParams params{"127.0.0.1", simA.Port(), kCircuitCode, kAgent, kSession, false};
        ASSERT_TRUE(state.rootCircuit.Connect(params));
        ASSERT_TRUE(simA.WaitForCount(SimFrequency::Low, kUseCircuitCode, 1));
    }
    void TearDown() override {
        state.eventQueue.Stop();
        SessionWorldTearDown();
        SessionUiTest::TearDown();
    }
    void SessionWorldTearDown() { state.tasks.Shutdown(); }

    // One main-loop turn of the parts this session owns.
    void Turn() { testing::Turn(state); }
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 8000) {
        return testing::PumpUntil(state, done, timeoutMs);
    }
    // Lets datagrams in flight arrive and be handled.
    void Settle(int ms = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            Turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The simulator sends a reliable message and the session handles it.
    template <typename Done>
    void Deliver(TestSimulator& sim, SimFrequency f, uint32_t number,
                 const std::vector<uint8_t>& body, Done done) {
        sim.Send(f, number, body, true);
        ASSERT_TRUE(PumpUntil(done));
    }
    // The simulator completes the agent's arrival; every arrival asks for the money balance, so
    // its request marks the handler's end.
    void Arrive(TestSimulator& sim, uint64_t handle, std::array<float, 3> position = {128, 128, 25},
                std::array<float, 3> lookAt = {1, 0, 0}) {
        size_t before = sim.ReceivedOf(SimFrequency::Low, kMoneyBalanceRequest).size();
        sim.Send(
            SimFrequency::Low, test::kLowAgentMovementComplete,
            test::AgentMovementCompleteBody(kAgent, kSession, position, lookAt, handle, "Sim 1.0"),
            true);
        ASSERT_TRUE(PumpUntil([&] {
            return sim.ReceivedOf(SimFrequency::Low, kMoneyBalanceRequest).size() > before;
        }));
    }

    static std::vector<SimMessage> Of(const TestSimulator& sim, SimFrequency f, uint32_t n) {
        return sim.ReceivedOf(f, n);
    }
    static bool Contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    TestSimulator simA;
};

}  // namespace kt::session::testing
