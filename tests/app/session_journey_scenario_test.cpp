// The journey's two scripted regions played to the session as the program wires it, without a
// window: what each region sends (land, time, objects, an avatar, chat, money, map answers, a
// teleport and a crossing) is understood by the session's handlers, and what the session sends
// back reaches the regions. The screen side of the same journey is session_journey_gpu_test.

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "app/session_setup.h"
#include "services/capabilities.h"
#include "session/handler_wiring.h"
#include "tests/session/session_fixture.h"
#include "tests/session/three_regions.h"
#include "grid/object_bodies.h"
#include "grid/region_bodies.h"
#include "tests/app/session_journey.h"
#include "grid/scripted_region.h"

namespace kt::app {
namespace {

using session::testing::PumpUntil;
using test::SimFrequency;
using test::TestSimulator;

class SessionJourneyScenario : public session::testing::SessionUiTest {
protected:
    void SetUp() override {
        SessionUiTest::SetUp();
        // The session's log lines are shown only when the test fails.
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(grid.Start());
        grid.SetPollHoldTime(std::chrono::milliseconds(500));
        ASSERT_TRUE(regionA.Start());
        ASSERT_TRUE(regionB.Start());
        const test::GridAccount& account = grid.Account();
        state.loginResponse.agentId = account.agentId;
        state.loginResponse.sessionId = account.sessionId;
        state.loginResponse.circuitCode = account.circuitCode;
        state.loginResponse.firstName = account.first;
        state.loginResponse.lastName = account.last;
        state.scene.agentId = account.agentId;
        session::WireRootCircuit(state);
        state.rootCircuit.onLog = nullptr;
    }
    void TearDown() override {
        state.eventQueue.Stop();
        state.tasks.Shutdown();
        const std::string log = ::testing::internal::GetCapturedStdout();
        if (HasFailure()) std::cout << log.substr(log.size() > 12000 ? log.size() - 12000 : 0);
        SessionUiTest::TearDown();
    }
    bool Until(const std::function<bool()>& done) { return PumpUntil(state, done, 15000); }

    const SceneObject* Object(uint32_t localId) {
        auto it = state.scene.objects.find(localId);
        return it == state.scene.objects.end() ? nullptr : &it->second;
    }

    test::TestGrid grid;
    test::ScriptedRegion regionA{grid, journey::RegionA(), true};
    test::ScriptedRegion regionB{grid, journey::RegionB(), false};
};

TEST_F(SessionJourneyScenario, RegionsPlayTheJourneyToTheSession) {
    const test::GridAccount& account = grid.Account();
    TestSimulator& simA = regionA.Sim();
    TestSimulator& simB = regionB.Sim();

    // ---- Arrival in A: handshake with A's terrain textures, every land patch, noon.
    msg::CircuitParams params{"127.0.0.1",     simA.Port(),       account.circuitCode,
                              account.agentId, account.sessionId, false};
    // The seed capability as the program applies it before it connects: asset routes, then
    // the event queue.
    const CapabilitiesResult caps = RequestCapabilities(grid.SeedCapabilityUrl());
    ASSERT_TRUE(caps.ok) << caps.error;
    ApplySeedCapabilities(caps.capabilities, state, std::cout);
    ASSERT_TRUE(state.rootCircuit.Connect(params));
    ASSERT_TRUE(Until([&] { return state.arrived && state.regionName == "Ahern"; }));
    EXPECT_EQ(state.rootRegionHandle, regionA.Handle());
    ASSERT_TRUE(Until([&] { return state.rootHeightmap.patchesApplied == 256; }));
    ASSERT_TRUE(Until([&] { return state.scene.avatars.count(regionA.AgentLocalId()) == 1; }));
    EXPECT_EQ(state.scene.avatars.at(regionA.AgentLocalId()).fullId, account.agentId);
    const test::HillSpec& hill = regionA.Spec().hill;
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{128, 128}, {40, 200}, {250, 3}}) {
        EXPECT_NEAR(state.rootHeightmap.heights[size_t(y) * 256 + x], hill.HeightAt(x, y), 1e-3)
            << x << "," << y;
    }
    EXPECT_GT(hill.HeightAt(128, 128), 20.0f) << "the hill's top stands out of the water";
    EXPECT_LT(hill.HeightAt(250, 3), 20.0f) << "the corners lie under the water";
    EXPECT_TRUE(
        Until([&] { return state.terrainDetailTextureIds == regionA.TerrainTextureIds(); }));
    EXPECT_TRUE(Until([&] { return state.timeOfDay.synced; }));
    EXPECT_NEAR(state.timeOfDay.GetDayFraction(), 0.5f, 0.01f);

    // ---- A box, a mesh and another avatar.
    const test::ScriptedObject box = regionA.AddBox({131.0f, 128.0f, 38.0f}, {0xff, 0x00, 0x00});
    const test::ScriptedObject mesh = regionA.AddMesh({131.0f, 130.0f, 38.0f}, {0xff, 0xd0, 0x00});
    const test::ScriptedAvatar other =
        regionA.AddAvatar({134.0f, 126.0f, 37.0f}, "Other", "Walker", {0xc8, 0x90, 0x70});
    ASSERT_TRUE(Until([&] {
        return Object(box.localId) && Object(mesh.localId) &&
               state.scene.avatars.count(other.localId) == 1;
    }));
    EXPECT_EQ(Object(box.localId)->fullId, box.fullId);
    EXPECT_EQ(Object(box.localId)->defaultTexture, box.textureId);
    EXPECT_EQ(Object(mesh.localId)->meshId, mesh.meshId);
    const SceneObject& avatar = state.scene.avatars.at(other.localId);
    EXPECT_EQ(avatar.fullId, other.agentId);
    EXPECT_EQ(avatar.firstName, "Other");
    EXPECT_EQ(avatar.lastName, "Walker");

    // ---- Chat from the avatar reaches the overlay; money comes and goes.
    regionA.Say(other, "Welcome to Ahern");
    ASSERT_TRUE(Until([&] {
        for (const auto& line : state.social.chatOverlayLines) {
            if (line.text.find("Welcome to Ahern") != std::string::npos) return true;
        }
        return false;
    }));
    regionA.SetBalance(500, true);
    ASSERT_TRUE(Until([&] { return state.moneyBalanceKnown && state.moneyBalance == 500; }));
    state.rootCircuit.SendMoneyTransferRequest(other.agentId, 10, 5001, "");
    ASSERT_TRUE(Until([&] { return state.moneyBalance == 490; }));
    EXPECT_EQ(regionA.Balance(), 490);

    // ---- The map search finds B; a teleport there goes through A's event queue.
    msg::MapBlockReplyMsg found;
    state.windows.worldMapSetSearchResults = [&](const msg::MapBlockReplyMsg& r) { found = r; };
    regionA.AnswerMapSearches({&regionA, &regionB});
    state.rootCircuit.SendMapNameRequest("bro");
    ASSERT_TRUE(Until([&] { return !found.blocks.empty(); }));
    EXPECT_EQ(found.blocks[0].name, "Brook");
    EXPECT_EQ(found.blocks[0].x, 1001);

    regionA.TeleportOnRequestTo(regionB);
    state.rootCircuit.SendTeleportLocationRequest(regionB.Handle(), {128, 128, 30}, {1, 0, 0});
    ASSERT_TRUE(Until([&] { return state.rootRegionHandle == regionB.Handle(); }));
    ASSERT_TRUE(simB.WaitForCount(SimFrequency::Low, TestSimulator::kCompleteAgentMovement, 1));
    EXPECT_EQ(simB.ReceivedOf(SimFrequency::Low, TestSimulator::kUseCircuitCode)[0].sequence, 1u);
    EXPECT_EQ(simB.ReceivedOf(SimFrequency::Low, TestSimulator::kCompleteAgentMovement)[0].sequence,
              2u);
    ASSERT_TRUE(Until([&] { return state.regionName == "Brook"; }));
    EXPECT_EQ(Object(box.localId), nullptr) << "A's objects leave with A";
    EXPECT_EQ(state.scene.avatars.count(other.localId), 0u);
    ASSERT_TRUE(
        Until([&] { return state.terrainDetailTextureIds == regionB.TerrainTextureIds(); }));

    // ---- B announces A as its neighbour: A, the region left, is one already, over the root's
    // old connection (A still knows the agent by that endpoint). The walk back west crosses into
    // A, which tells the promoted circuit about its objects again.
    ASSERT_EQ(state.neighbors.count(regionA.Handle()), 1u);
    regionB.QueueEnableSimulator(regionA);
    const size_t arrivals =
        simA.ReceivedOf(SimFrequency::Low, TestSimulator::kCompleteAgentMovement).size();
    const glm::vec3 west(-1.0f, 0.0f, 0.0f), up(0.0f, 0.0f, 1.0f), left(0.0f, -1.0f, 0.0f);
    state.rootCircuit.SetAgentUpdateState(glm::vec3(9.5f, 128.0f, 30.0f), west, left, up, 64.0f,
                                          test::kControlAtPos, 180.0f);
    ASSERT_TRUE(Until([&] { return regionB.WalkSteps() > 20; }));
    ASSERT_TRUE(Until([&] { return state.rootRegionHandle == regionA.Handle(); }));
    EXPECT_GT(regionB.WalkSteps(), 10u);
    ASSERT_TRUE(Until([&] {
        return simA.ReceivedOf(SimFrequency::Low, TestSimulator::kCompleteAgentMovement).size() >
               arrivals;
    }));
    EXPECT_GT(regionA.AgentPosition()[0], 250.0f) << "the agent enters A at its east edge";
    EXPECT_EQ(simA.ReceivedOf(SimFrequency::Low, TestSimulator::kUseCircuitCode).size(), 1u);
    EXPECT_EQ(simA.RefusedCircuits(), 0u);
    EXPECT_EQ(state.regionName, "Ahern");
    ASSERT_TRUE(Until([&] {
        return Object(box.localId) != nullptr && state.scene.avatars.count(other.localId) == 1;
    }));
    // A's land is drawn with A's terrain textures again, not B's.
    ASSERT_TRUE(
        Until([&] { return state.terrainDetailTextureIds == regionA.TerrainTextureIds(); }));
}

}  // namespace
}  // namespace kt::app
