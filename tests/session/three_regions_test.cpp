// A session travelling through three regions of one grid: arrival in Alpha, Beta as a
// neighbour, a walk into Beta announced by Alpha's event queue, a teleport to Gamma announced by
// Beta's. Every step goes through real circuits, the grid's seed capabilities and event queues.

#include <gtest/gtest.h>

#include <string>

#include "services/capabilities.h"
#include "session/handler_wiring.h"
#include "tests/session/session_fixture.h"
#include "tests/session/three_regions.h"

namespace kt::session {
namespace {

using namespace testing;
using test::SimFrequency;

const Uuid kAgent = Uuid::FromString("11111111-2222-3333-4444-555555555555");
const Uuid kSession = Uuid::FromString("66666666-7777-8888-9999-aaaaaaaaaaaa");
constexpr uint32_t kCircuitCode = 987654321;
constexpr uint32_t kUseCircuitCode = 3;
constexpr uint32_t kCompleteAgentMovement = 249;
constexpr uint32_t kRegionHandshakeReply = 149;
constexpr uint32_t kLogoutRequest = 252;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ThreeRegionJourney : public SessionUiTest {
protected:
    void SetUp() override {
        SessionUiTest::SetUp();
        ASSERT_TRUE(world.Start(kAgent, kSession));
        world.grid.SetPollHoldTime(std::chrono::milliseconds(500));
        state.loginResponse.agentId = kAgent;
        state.loginResponse.sessionId = kSession;
        state.loginResponse.circuitCode = kCircuitCode;
        state.scene.agentId = kAgent;
        WireRootCircuit(state);
        state.rootCircuit.onLog = nullptr;
    }
    void TearDown() override {
        state.eventQueue.Stop();
        state.tasks.Shutdown();
        SessionUiTest::TearDown();
    }
    bool Until(const std::function<bool()>& done) { return PumpUntil(state, done, 10000); }

    ThreeRegions world;
};

TEST_F(ThreeRegionJourney, ArrivesWalksIntoTheNeighbourAndTeleportsToTheThirdRegion) {
    test::TestSimulator& alpha = world.sims[ThreeRegions::kAlpha];
    test::TestSimulator& beta = world.sims[ThreeRegions::kBeta];
    test::TestSimulator& gamma = world.sims[ThreeRegions::kGamma];
    ::testing::internal::CaptureStdout();

    // ---- Login region: the circuit opens, Alpha introduces itself and completes the arrival.
    msg::CircuitParams params{"127.0.0.1", alpha.Port(), kCircuitCode, kAgent, kSession, false};
    ASSERT_TRUE(state.rootCircuit.Connect(params));
    state.eventQueue.Start(world.EventQueueUrl(ThreeRegions::kAlpha));
    ASSERT_TRUE(Until([&] { return state.arrived && state.regionName == "Alpha"; }));
    EXPECT_EQ(state.rootRegionHandle, world.Handle(ThreeRegions::kAlpha));

    // ---- Alpha's queue announces Beta, then Beta's seed: one child circuit, one seed request.
    const test::EventSimulator betaSim = world.Simulator(ThreeRegions::kBeta);
    world.QueueEvents(ThreeRegions::kAlpha,
                      {test::EnableSimulatorEvent(betaSim),
                       test::EstablishAgentCommunicationEvent(kAgent, betaSim),
                       test::EstablishAgentCommunicationEvent(kAgent, betaSim)});
    const uint64_t betaHandle = world.Handle(ThreeRegions::kBeta);
    ASSERT_TRUE(Until([&] {
        auto it = state.neighbors.find(betaHandle);
        return it != state.neighbors.end() && it->second->name == "Beta";
    }));
    ASSERT_TRUE(beta.WaitForCount(SimFrequency::Low, kRegionHandshakeReply, 1));
    ASSERT_TRUE(Until([&] { return world.grid.SeedBodies(world.region[1]).size() == 1; }));
    EXPECT_TRUE(beta.ReceivedOf(SimFrequency::Low, kCompleteAgentMovement).empty());
    NeighborRegion& b = *state.neighbors.at(betaHandle);
    EXPECT_EQ(b.offsetX, 256.0f);
    EXPECT_EQ(b.offsetY, 0.0f);
    EXPECT_EQ(b.seedCapability, world.SeedUrl(ThreeRegions::kBeta));

    // ---- A walk east: Alpha's queue says CrossedRegion; Beta's child circuit becomes the root.
    const uint16_t childPort = beta.ReceivedOf(SimFrequency::Low, kUseCircuitCode)[0].fromPort;
    world.QueueEvents(ThreeRegions::kAlpha, {test::CrossedRegionEvent(kAgent, kSession, betaSim,
                                                                      {2, 128, 25}, {1, 0, 0})});
    ASSERT_TRUE(Until([&] { return state.rootRegionHandle == betaHandle; }));
    ASSERT_TRUE(beta.WaitForCount(SimFrequency::Low, kCompleteAgentMovement, 1));
    EXPECT_EQ(beta.ReceivedOf(SimFrequency::Low, kCompleteAgentMovement)[0].fromPort, childPort);
    EXPECT_EQ(state.regionName, "Beta");
    ASSERT_EQ(state.neighbors.count(world.Handle(ThreeRegions::kAlpha)), 1u);
    EXPECT_EQ(state.neighbors.at(world.Handle(ThreeRegions::kAlpha))->offsetX, -256.0f);
    // The event queue moves to Beta, whose environment is asked for.
    ASSERT_TRUE(Until(
        [&] { return world.grid.WaitForPolls(world.region[1], 1, std::chrono::milliseconds(1)); }));
    ASSERT_TRUE(Until([&] { return world.grid.EnvironmentRequests(world.region[1]) == 1; }));
    EXPECT_EQ(state.extEnvironmentUrl,
              world.grid.RegionEnvironmentUrl(world.region[ThreeRegions::kBeta]));

    // ---- A teleport: Beta's queue sends TeleportFinish for Gamma.
    const test::EventSimulator gammaSim = world.Simulator(ThreeRegions::kGamma);
    world.QueueEvents(ThreeRegions::kBeta, {test::TeleportFinishEvent(kAgent, gammaSim, 4)});
    const uint64_t gammaHandle = world.Handle(ThreeRegions::kGamma);
    ASSERT_TRUE(Until([&] { return state.rootRegionHandle == gammaHandle; }));
    ASSERT_TRUE(gamma.WaitForCount(SimFrequency::Low, kCompleteAgentMovement, 1));
    // A teleport drops every neighbour; Beta, the region left, touches Gamma at a corner and
    // stays on over the root's old connection (its simulator keeps the agent there).
    EXPECT_EQ(state.neighbors.count(world.Handle(ThreeRegions::kAlpha)), 0u);
    ASSERT_EQ(state.neighbors.size(), 1u);
    ASSERT_EQ(state.neighbors.count(betaHandle), 1u);
    EXPECT_EQ(state.neighbors.at(betaHandle)->circuit->port, beta.Port());
    ASSERT_TRUE(Until([&] { return state.regionName == "Gamma"; }));
    ASSERT_TRUE(Until(
        [&] { return world.grid.WaitForPolls(world.region[2], 1, std::chrono::milliseconds(1)); }));
    // The old root, a neighbour since the crossing, is closed without a logout exchange.
    EXPECT_TRUE(alpha.ReceivedOf(SimFrequency::Low, kLogoutRequest).empty());
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(
        out, "[Teleport] Finish received! SimIP=127.0.0.1:" + std::to_string(gamma.Port()) +
                 " LocationID=4 SeedCap=" + UrlOrigin(gammaSim.seedCapability)))
        << out;
    EXPECT_FALSE(Contains(out, "/region/")) << "a capability path reached the log";
}

}  // namespace
}  // namespace kt::session
