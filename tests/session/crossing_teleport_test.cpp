/*
 * Moves the agent across region borders and through teleports against local simulators and HTTP
 * servers, then checks what each simulator received and what the session holds afterwards. The
 * fixture first brings the agent into simulator A; a test then sends a packet, dispatches an event
 * or calls the teleport handler directly. A packet's effect is awaited with PumpUntil or Settle
 * before state is read, whereas a direct call is checked right away. Scene and cache entries share
 * keys built from region index and local id, index 0 being the root, so a change of root means
 * re-keying or dropping them. A crossing into a connected neighbour keeps the objects under new
 * keys, while a teleport drops them even when it reuses the neighbour's circuit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "session/crossing.h"
#include "services/capabilities.h"
#include "session/teleport.h"
#include "grid/byte_builder.h"
#include "tests/session/session_world.h"
#include "grid/http_test_server.h"
#include "grid/llsd_builder.h"
#include "grid/test_grid.h"
#include "tests/support/stdout_capture.h"

namespace kt::session {
namespace {

using namespace testing;

// Message numbers are counted separately for each frequency in this protocol, so these two
// identify a message only together with SimFrequency::Low, as the lookups below pass it.
inline constexpr uint32_t kMapBlockRequest = 407;
inline constexpr uint32_t kTeleportLocationRequest = 63;

// Writes the object to the scene and to the known set under one key, since the tests expect both
// to be emptied together when a world is dropped. The full id is random, so two objects with the
// same local id in different regions remain distinct objects.
void AddObject(Scene& scene, uint32_t region, uint32_t localId) {
    SceneObject o;
    o.localId = localId;
    o.regionIndex = region;
    o.compoundId = MakeObjectKey(region, localId);
    o.fullId = Uuid::Random();
    o.pcode = 9;
    o.position = {10.0f, 10.0f, 10.0f};
    scene.objects[o.compoundId] = o;
    scene.knownObjects[o.compoundId] = true;
}

// Every object-keyed container of the session holds the same keys.
void AddKeyed(SessionState& state, uint32_t region, uint32_t localId, uint64_t stamp) {
    // The stamp marks which object an entry came from, so that after a key change a test can tell
    // a moved entry from one that was overwritten. The values used, 100 to 300, convert to float
    // exactly, which is why the float fields can be compared with EXPECT_EQ.
    ObjectKey key = MakeObjectKey(region, localId);
    AddObject(state.scene, region, localId);
    state.objectCaches.primMeshCache[key].stamp = stamp;
    state.objectCaches.meshObjectCache[key].stamp = stamp;
    state.objectCaches.sculptMeshCache[key].stamp = stamp;
    state.objectCaches.texturedObjectKeys.insert(key);
    state.avatarMaps.playingAnimations[key].startTime = static_cast<float>(stamp);
    state.avatarMaps.avatarShapes[key].offsets[0].x = static_cast<float>(stamp);
    // Indexing alone creates a default entry, which is enough to give this map the same key as the
    // others.
    state.avatarMaps.avatarBodyTextures[key];
}

// Fixture with A as the root region and B and C as further simulators that are running but not yet
// connected. The seeds server answers seed capability requests for tests that need to hold or
// script the reply.
class Regions : public SessionWorld {
protected:
    void SetUp() override {
        SessionWorld::SetUp();
        ASSERT_TRUE(simB.IsRunning());
        ASSERT_TRUE(simC.IsRunning());
        ASSERT_TRUE(seeds.Start());
        ::testing::internal::CaptureStdout();
        Arrive(simA, kHandleA, {128, 128, 25}, {1, 0, 0});
        // The name is set after the arrival so that it is the one in place when a test leaves A;
        // the log lines and the neighbour record made from the old root are expected to say
        // 'Alpha'.
        state.regionName = "Alpha";
        ::testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        seeds.Stop();
        SessionWorld::TearDown();
    }
    // B as a neighbour whose child circuit has completed its handshake.
    NeighborRegion& ConnectB() {
        // The order matters: A announces B, the session opens the child circuit and adds the
        // neighbour, and only then can B's handshake reach a circuit that exists. Waiting for the
        // name rather than for the map entry means that the handshake has been handled on return.
        // The returned reference belongs to the neighbour entry, which is gone once B becomes the
        // root, so callers use it before that point.
        simA.Send(SimFrequency::Low, test::kLowEnableSimulator,
                  test::EnableSimulatorBody(kHandleB, "127.0.0.1", simB.Port()), true);
        EXPECT_TRUE(PumpUntil([&] { return state.neighbors.count(kHandleB) == 1; }));
        NeighborRegion& b = *state.neighbors.at(kHandleB);
        test::RegionHandshakeSpec spec;
        spec.simName = "Beta";
        simB.Send(SimFrequency::Low, test::kLowRegionHandshake, test::RegionHandshakeBody(spec),
                  true);
        EXPECT_TRUE(PumpUntil([&] { return b.name == "Beta"; }));
        return b;
    }
    // Places the agent 5 m inside the western edge of the new region, looking along +x. The camera
    // check after a crossing is computed from this position.
    std::vector<uint8_t> Crossing(uint64_t handle, const std::string& ip, uint16_t port,
                                  const std::string& seed) {
        return test::CrossedRegionBody(kAgent, kSession, ip, port, handle, seed, {5, 128, 25},
                                       {1, 0, 0});
    }
    // Carries the same fields and the same position as Crossing, in the structured form of the
    // event queue, so that one set of expectations fits both ways in.
    static LlsdValue CrossingEvent(uint64_t handle, const std::string& ip, uint16_t port,
                                   const std::string& seed) {
        using namespace test;
        std::string handleBytes;
        // The handle goes out most significant byte first: 0x0102030405060708 becomes the bytes
        // 01, 02 and so on to 08.
        for (int shift = 56; shift >= 0; shift -= 8) handleBytes.push_back(char(handle >> shift));
        unsigned a = 0, b = 0, c = 0, d = 0;
        std::sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
        std::string ipBytes{char(a), char(b), char(c), char(d)};
        return LlsdMap({
            {"AgentData", LlsdArray({LlsdMap({{"AgentID", LlsdString(kAgent.ToString())}})})},
            {"RegionData",
             LlsdArray(
                 {LlsdMap({{"SimIP", LlsdBinary({ipBytes.begin(), ipBytes.end()})},
                           {"SimPort", LlsdInteger(port)},
                           {"RegionHandle", LlsdBinary({handleBytes.begin(), handleBytes.end()})},
                           {"SeedCapability", LlsdString(seed)}})})},
            {"Info", LlsdArray({LlsdMap(
                         {{"Position", LlsdArray({LlsdReal(5), LlsdReal(128), LlsdReal(25)})},
                          {"LookAt", LlsdArray({LlsdReal(1), LlsdReal(0), LlsdReal(0)})}})})},
        });
    }

    TestSimulator simB;
    TestSimulator simC;
    HttpTestServer seeds;
};

// Crossing into a neighbour the viewer already has, by circuit and by event queue.
class CrossingIntoNeighbour : public Regions, public ::testing::WithParamInterface<bool> {};

// Runs once for each way a crossing can be announced. B must become the root over its existing
// socket, A must stay as a neighbour, and the entries of both must trade region indices, all
// before the seed capability has been answered.
TEST_P(CrossingIntoNeighbour, PromotesTheChildKeepsTheOldRootAndSwapsKeys) {
    const bool viaEventQueue = GetParam();
    NeighborRegion& b = ConnectB();
    // Marks B's terrain so that the root heightmap can be recognised as the neighbour's own data
    // after the promotion, not a blank one waiting for new patches.
    b.heightmap.patchesApplied = 2;
    b.heightmap.heights[0] = 77.0f;
    // The source ports identify the viewer's sockets. Each simulator has seen one UseCircuitCode
    // so far, so index 0 is the circuit opened for it.
    const uint16_t childPort = Of(simB, SimFrequency::Low, kUseCircuitCode)[0].fromPort;
    const uint16_t rootPort = Of(simA, SimFrequency::Low, kUseCircuitCode)[0].fromPort;
    // A and B deliberately use the same local id. Re-keying the entries one after another in place
    // would write one object over the other, and one of the stamps 100 and 200 would be lost.
    AddKeyed(state, 0, 7, 100);  // in A
    AddKeyed(state, 1, 7, 200);  // in B, region index 1
    AddKeyed(state, 2, 9, 300);  // a third region
    state.selection.selectedLocalId = 7;
    state.currentParcelLocalId = 12;

    test::TestGrid gridB;
    ASSERT_TRUE(gridB.Start());
    gridB.SetCapabilities({{"EventQueueGet", gridB.EventQueueUrl()}});
    ScriptedReply held =
        MakeReply(200, "<llsd><map><key>EventQueueGet</key><string>" + gridB.EventQueueUrl() +
                           "</string><key>GetTexture</key><string>" + gridB.Url("/tex") +
                           "</string><key>ViewerAsset</key><string>" + gridB.Url("/asset") +
                           "</string></map></llsd>");
    // With the reply held back, the checks that follow can pass only if the switch of root does
    // not wait for the seed request.
    held.stallBeforeHeaders = true;
    seeds.Reply("/seedB", held);

    ::testing::internal::CaptureStdout();
    if (viaEventQueue) {
        // The event is dispatched on this thread, so its effect is visible on return. The circuit
        // message in the other branch has to travel through a socket and be pumped.
        DispatchEvent(state, {"CrossedRegion", CrossingEvent(kHandleB, "127.0.0.1", simB.Port(),
                                                             seeds.Url("/seedB"))});
    } else {
        simA.Send(SimFrequency::Medium, test::kMediumCrossedRegion,
                  Crossing(kHandleB, "127.0.0.1", simB.Port(), seeds.Url("/seedB")), true);
        ASSERT_TRUE(PumpUntil([&] { return state.rootRegionHandle == kHandleB; }));
    }
    // The handler has returned while the seed request is still held.
    EXPECT_EQ(state.rootRegionHandle, kHandleB);
    ASSERT_TRUE(seeds.WaitForRequests(1, std::chrono::seconds(5)));

    ASSERT_TRUE(simB.WaitForCount(SimFrequency::Low, kCompleteAgentMovement, 1));
    SimMessage complete = Of(simB, SimFrequency::Low, kCompleteAgentMovement)[0];
    EXPECT_EQ(complete.fromPort, childPort) << "the child's socket carries the root now";
    // Finds the highest sequence number B received below that of CompleteAgentMovement, which must
    // be its direct predecessor. If B had received 1 to 4 from the child circuit, the message has
    // to carry 5; a gap or a restarted counter would fail here or at the port check above.
    uint32_t lastChildSequence = 0;
    for (const SimMessage& m : simB.Received()) {
        if (m.sequence < complete.sequence)
            lastChildSequence = std::max(lastChildSequence, m.sequence);
    }
    EXPECT_EQ(complete.sequence, lastChildSequence + 1) << "the sequence did not continue";

    EXPECT_EQ(state.regionName, "Beta");
    EXPECT_EQ(state.rootHeightmap.heights[0], 77.0f);
    EXPECT_TRUE(state.terrainDirty.load());
    ASSERT_EQ(state.neighbors.count(kHandleA), 1u);
    NeighborRegion& a = *state.neighbors.at(kHandleA);
    // Offsets are measured from the new root. A lies one region width of 256 m west of B, hence
    // -256 in x and 0 in y.
    EXPECT_EQ(a.offsetX, -256.0f);
    EXPECT_EQ(a.offsetY, 0.0f);
    // A takes over the index that B gave up. That is what makes the key change a plain swap of 0
    // and 1 and leaves index 2 untouched.
    EXPECT_EQ(a.index, 1);
    EXPECT_EQ(a.name, "Alpha");
    ASSERT_NE(a.circuit, nullptr);
    EXPECT_EQ(a.circuit->port, simA.Port());
    EXPECT_EQ(state.neighbors.count(kHandleB), 0u);

    // Key swap: B's 7 is now region 0, A's 7 region 1, the third region stays.
    struct Key {
        uint32_t region;
        uint32_t local;
        uint64_t stamp;
    };
    // The stamp 200 was stored under region 1, local id 7 and is now expected under region 0; 100
    // went the other way; 300 stays under region 2, local id 9. Checking each container separately
    // catches one that was left out of the swap.
    for (const Key& k : {Key{0, 7, 200}, Key{1, 7, 100}, Key{2, 9, 300}}) {
        ObjectKey key = MakeObjectKey(k.region, k.local);
        EXPECT_EQ(state.scene.objects.count(key), 1u) << k.region;
        EXPECT_EQ(state.objectCaches.primMeshCache.at(key).stamp, k.stamp) << k.region;
        EXPECT_EQ(state.objectCaches.meshObjectCache.at(key).stamp, k.stamp);
        EXPECT_EQ(state.objectCaches.sculptMeshCache.at(key).stamp, k.stamp);
        EXPECT_EQ(state.objectCaches.texturedObjectKeys.count(key), 1u);
        EXPECT_EQ(state.avatarMaps.playingAnimations.at(key).startTime, float(k.stamp));
        EXPECT_EQ(state.avatarMaps.avatarShapes.at(key).offsets[0].x, float(k.stamp));
    }
    // Both values are local ids of the region left behind and would name something else in B, so
    // they are reset: 0 for no selection, -1 for no parcel.
    EXPECT_EQ(state.selection.selectedLocalId, 0u);
    EXPECT_EQ(state.currentParcelLocalId, -1);
    // The camera sits 3.5 m behind the agent, opposite to its look direction +x, so x is 5 - 3.5 =
    // 1.5.
    EXPECT_NEAR(state.camera.position.x, 5.0f - 3.5f, 1e-4);

    // The seed answers: the event queue polls B's grid.
    // A release that comes before the server starts holding is lost, so it is repeated.
    ASSERT_TRUE(PumpUntil([&] {
        seeds.ReleaseStalled();
        // The wait for a poll is kept to one millisecond so that the session continues to be
        // pumped between attempts; a long wait here would stall the work that leads to the poll.
        return gridB.WaitForPolls(1, std::chrono::milliseconds(1));
    }));
    EXPECT_EQ(state.assetUrls.GetTextureCapabilityUrl(), gridB.Url("/tex"));
    EXPECT_EQ(state.assetUrls.GetViewerAssetUrl(), gridB.Url("/asset"));
    EXPECT_EQ(state.viewerAssetUrl, gridB.Url("/asset"));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(
        Contains(out, "[CrossedRegion] Promoting established neighbor circuit for 127.0.0.1:" +
                          std::to_string(simB.Port()) + " (Region: 'Beta')\n"))
        << out;
    EXPECT_TRUE(Contains(out,
                         "[CrossedRegion] Preserved previous root as neighbor region 'Alpha' "
                         "at offset (-256, 0)\n"));
    // gridB is local to this test and is destroyed before TearDown runs, so the queue that polls
    // it is stopped first.
    state.eventQueue.Stop();
    // The old root's connection is a neighbour circuit now: it pumps, and closing it sends no
    // logout exchange.
    (void)rootPort;
}

// Bool() yields false, the circuit message, and true, the event queue.
INSTANTIATE_TEST_SUITE_P(ByCircuitAndByEventQueue, CrossingIntoNeighbour, ::testing::Bool());

TEST_F(Regions, CrossingIntoAnUnknownRegionSwitchesAndAsksForItsName) {
    AddKeyed(state, 0, 7, 100);
    ::testing::internal::CaptureStdout();
    simA.Send(SimFrequency::Medium, test::kMediumCrossedRegion,
              Crossing(kHandleC, "127.0.0.1", simC.Port(), ""), true);
    ASSERT_TRUE(PumpUntil([&] { return state.rootRegionHandle == kHandleC; }));
    ASSERT_TRUE(simC.WaitForCount(SimFrequency::Low, kCompleteAgentMovement, 1));
    std::vector<SimMessage> got = simC.Received();
    ASSERT_GE(got.size(), 2u);
    // A simulator accepts an agent's movement only on a circuit it knows, so UseCircuitCode has to
    // come first. Sequences 1 and 2 together with a source port different from A's show a fresh
    // circuit.
    EXPECT_EQ(got[0].number, kUseCircuitCode);
    EXPECT_EQ(got[0].sequence, 1u);
    EXPECT_EQ(got[1].number, kCompleteAgentMovement);
    EXPECT_EQ(got[1].sequence, 2u);
    EXPECT_NE(got[0].fromPort, Of(simA, SimFrequency::Low, kUseCircuitCode)[0].fromPort);
    EXPECT_EQ(state.regionName, "Region (1000, 1001)");
    EXPECT_EQ(state.scene.objects.count(MakeObjectKey(0, 7)), 0u) << "old local ids collide";
    EXPECT_TRUE(state.objectCaches.primMeshCache.empty());
    EXPECT_TRUE(state.avatarMaps.playingAnimations.empty());
    EXPECT_EQ(state.rootHeightmap.patchesApplied, 0);

    ASSERT_TRUE(simC.WaitForCount(SimFrequency::Low, kMapBlockRequest, 1));
    std::vector<uint8_t> body = Of(simC, SimFrequency::Low, kMapBlockRequest)[0].body;
    // The size is asserted before stepping back eight bytes from the end, which would be undefined
    // on a shorter body.
    ASSERT_GE(body.size(), 8u);
    // The request ends in four 16-bit little-endian numbers: minimum and maximum x, then minimum
    // and maximum y. e8 03 is 0x03e8 = 1000 and e9 03 is 1001, so exactly the one cell (1000,
    // 1001) is asked for.
    EXPECT_EQ(std::vector<uint8_t>(body.end() - 8, body.end()),
              (std::vector<uint8_t>{0xe8, 0x03, 0xe8, 0x03, 0xe9, 0x03, 0xe9, 0x03}));

    // The reply names the region; a block for another cell does not.
    simC.Send(SimFrequency::Low, test::kLowMapBlockReply,
              test::MapBlockReplyBody(kAgent, {{1001, 1001, "Elsewhere"}, {1000, 1001, "Gamma"}}),
              true);
    ASSERT_TRUE(PumpUntil([&] { return state.regionName == "Gamma"; }));
    ::testing::internal::GetCapturedStdout();
}

TEST_F(Regions, AMissingAddressIsTakenFromTheSeedUrl) {
    // The seed names C's address; nothing answers HTTP there, so the seed request fails.
    std::string seed = "http://127.0.0.1:" + std::to_string(simC.Port()) + "/cap/seed";
    simA.Send(SimFrequency::Medium, test::kMediumCrossedRegion,
              Crossing(kHandleC, "0.0.0.0", 0, seed), true);
    ASSERT_TRUE(
        PumpUntil([&] { return !Of(simC, SimFrequency::Low, kCompleteAgentMovement).empty(); }));
    ASSERT_TRUE(PumpUntil([&] { return state.rootRegionHandle == kHandleC; }));
    // Lets the failing seed request run to its end, so that the last check also covers the
    // failure: it must not undo the switch to C.
    state.tasks.WaitIdle(8000);
    EXPECT_EQ(state.rootCircuit.port, simC.Port());
}

TEST_F(Regions, NoUsableAddressIsAFailedCrossingThatChangesNothing) {
    AddKeyed(state, 0, 7, 100);
    ::testing::internal::CaptureStdout();
    simA.Send(SimFrequency::Medium, test::kMediumCrossedRegion,
              Crossing(kHandleC, "0.0.0.0", 0, ""), true);
    // A failed crossing leaves no changed state to wait for, so the test pumps for a fixed time
    // and then reads the log line and the unchanged state.
    Settle(300);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out, "[CrossedRegion] FAILED to switch circuit to")) << out;
    EXPECT_EQ(state.rootRegionHandle, kHandleA);
    EXPECT_EQ(state.scene.objects.count(MakeObjectKey(0, 7)), 1u);
    EXPECT_EQ(state.rootCircuit.port, simA.Port());
}

// A neighbour entry alone is not enough for a promotion; its circuit must still be open. With B's
// circuit closed the crossing opens a new one, but the name learned from the earlier handshake is
// kept.
TEST_F(Regions, CrossingIntoANeighbourWhoseCircuitClosedSwitchesInstead) {
    NeighborRegion& b = ConnectB();
    simB.Send(SimFrequency::Low, test::kLowDisableSimulator, {}, true);
    ASSERT_TRUE(PumpUntil([&] { return b.circuit->state.load() == msg::CircuitState::Closed; }));
    // B has already seen the UseCircuitCode of the child circuit, so the proof of a new circuit is
    // one more than this count, not merely that one is present.
    const size_t before = Of(simB, SimFrequency::Low, kUseCircuitCode).size();
    ::testing::internal::CaptureStdout();
    simA.Send(SimFrequency::Medium, test::kMediumCrossedRegion,
              Crossing(kHandleB, "127.0.0.1", simB.Port(), ""), true);
    ASSERT_TRUE(PumpUntil([&] { return state.rootRegionHandle == kHandleB; }));
    ASSERT_TRUE(simB.WaitForCount(SimFrequency::Low, kUseCircuitCode, before + 1));
    ASSERT_TRUE(simB.WaitForCount(SimFrequency::Low, kCompleteAgentMovement, 1));
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(state.rootCircuit.state.load(), msg::CircuitState::Closed);
    EXPECT_EQ(state.rootCircuit.port, simB.Port());
    EXPECT_EQ(state.regionName, "Beta");
}

// ---- Teleport.

TEST_F(Regions, TeleportRequestSendsTheLocationAndShowsTheLoadingScreen) {
    ::testing::internal::CaptureStdout();
    RequestTeleport(state, kHandleC, {10.0f, 20.0f, 30.0f});
    ASSERT_TRUE(simA.WaitForCount(SimFrequency::Low, kTeleportLocationRequest, 1));
    std::string out = ::testing::internal::GetCapturedStdout();
    test::ByteBuilder want;
    // The body is compared byte for byte, which fixes the order agent, session, region handle,
    // position, look-at, as well as the look-at (0, 1, 0) sent for every target position used
    // here.
    want.Id(kAgent).Id(kSession).U64(kHandleC).Vec3(10, 20, 30).Vec3(0, 1, 0).U32(0);
    EXPECT_EQ(Of(simA, SimFrequency::Low, kTeleportLocationRequest)[0].body, want.bytes());
    EXPECT_TRUE(state.loadingDocument->IsVisible());
    EXPECT_EQ(Text(state.loadingDocument, "loading-status"), "Teleporting...");
    EXPECT_TRUE(Contains(out, "[Teleport] Requesting teleport to handle=" +
                                  std::to_string(kHandleC) + " pos=(10,20,30)...\n"))
        << out;

    simA.Send(SimFrequency::Low, test::kLowTeleportProgress,
              test::TeleportProgressBody(kAgent, 16, ""), true);
    simA.Send(SimFrequency::Low, test::kLowTeleportFailed,
              test::TeleportFailedBody(kAgent, "no <room>"), true);
    std::string status;
    // The callback is installed before the next pump, so it is in place when the failure sent
    // above is handled. Progress and failure are then processed under one capture, and a non-empty
    // status ends the wait.
    state.windows.worldMapSetStatus = [&](const std::string& s) { status = s; };
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(PumpUntil([&] { return !status.empty(); }));
    out = ::testing::internal::GetCapturedStdout();
    // The simulator's text reaches the status line with its angle brackets as they were sent, not
    // escaped or stripped.
    EXPECT_EQ(status, "Teleport failed: no <room>");
    EXPECT_FALSE(state.loadingDocument->IsVisible());
    EXPECT_TRUE(Contains(out, "[Teleport] Progress:  (flags=16)\n")) << out;
}

// Follows a whole teleport started by the server: A's event queue delivers TeleportFinish, the
// session opens a circuit to C, fetches C's seed capabilities and moves its polling to C's queue.
// Everything that belonged to the old regions must be gone afterwards, except the connection to A.
TEST_F(Regions, TeleportFinishFromTheEventQueueMovesToTheDestinationAndDropsTheOldWorld) {
    NeighborRegion& b = ConnectB();
    (void)b;
    AddKeyed(state, 0, 7, 100);
    AddKeyed(state, 1, 8, 200);
    state.selection.editLocalId = 7;
    // Records a simulator keyed by ids of its choosing go with its world.
    state.avatarHandlers.cachedAppearances[Uuid::Random()].senderId = Uuid::Random();
    state.avatarHandlers.pendingAnimations[Uuid::Random()].animations.push_back({});
    state.objectPropertiesCache[Uuid::Random()].name = "gone";
    test::TestGrid gridA;
    test::TestGrid gridC;
    ASSERT_TRUE(gridA.Start());
    ASSERT_TRUE(gridC.Start());
    gridC.SetCapabilities({{"EventQueueGet", gridC.EventQueueUrl()}});
    test::EventQueueReply reply;
    reply.id = 1;
    reply.events.push_back(
        {"TeleportFinish",
         "<map><key>Info</key><array><map><key>SimIP</key><binary encoding=\"base64\">" +
             test::Base64Encode(std::string{char(127), char(0), char(0), char(1)}) +
             "</binary><key>SimPort</key><integer>" + std::to_string(simC.Port()) +
             "</integer><key>LocationID</key><integer>4</integer><key>RegionHandle</key>"
             "<string>" +
             std::to_string(kHandleC) + "</string><key>SeedCapability</key><string>" +
             gridC.SeedCapabilityUrl() + "</string></map></array></map>"});
    // The event is queued before polling begins, so the first poll can already return it.
    gridA.QueueEventReply(reply);
    test::StdoutCapture capture;
    state.eventQueue.Start(gridA.EventQueueUrl());
    ASSERT_TRUE(
        PumpUntil([&] { return !Of(simC, SimFrequency::Low, kCompleteAgentMovement).empty(); }));
    ASSERT_TRUE(PumpUntil([&] { return state.rootRegionHandle == kHandleC; }));
    ASSERT_TRUE(PumpUntil([&] { return gridC.WaitForPolls(1, std::chrono::milliseconds(1)); }));
    std::string out = capture.Take();
    EXPECT_TRUE(
        Contains(out, "[Teleport] Finish received! SimIP=127.0.0.1:" + std::to_string(simC.Port()) +
                          " LocationID=4 SeedCap=" + UrlOrigin(gridC.SeedCapabilityUrl()) + "\n"))
        << out;
    EXPECT_FALSE(Contains(out, "/cap/seed")) << "a capability path reached the log";
    // One request is expected: the destination's capabilities are fetched once per teleport.
    EXPECT_EQ(gridC.SeedBodies().size(), 1u);
    EXPECT_TRUE(state.scene.objects.empty());
    EXPECT_TRUE(state.scene.knownObjects.empty());
    // EntryCount does not include texturedObjectKeys, which is why that set is checked on its own
    // in the next line.
    EXPECT_EQ(state.objectCaches.EntryCount(), 0u);
    EXPECT_TRUE(state.objectCaches.texturedObjectKeys.empty());
    EXPECT_EQ(state.avatarMaps.EntryCount(), 0u);
    EXPECT_TRUE(state.avatarHandlers.cachedAppearances.empty());
    EXPECT_TRUE(state.avatarHandlers.pendingAnimations.empty());
    EXPECT_TRUE(state.objectPropertiesCache.empty());
    // Every neighbour is dropped; only the region left, next to C, stays on over the root's old
    // connection, as its simulator keeps the agent there.
    ASSERT_EQ(state.neighbors.size(), 1u);
    ASSERT_EQ(state.neighbors.count(kHandleA), 1u);
    EXPECT_EQ(state.neighbors.at(kHandleA)->circuit->port, simA.Port());
    EXPECT_EQ(state.selection.editLocalId, 0u);
    // C has not completed the arrival in this test, so the loading screen stays up with the text
    // of the connection phase.
    EXPECT_TRUE(state.loadingDocument->IsVisible());
    EXPECT_EQ(Text(state.loadingDocument, "loading-status"),
              "Connecting to destination simulator...");
    // Gives a logout message that should not exist time to arrive; checked at once, its absence
    // would prove little.
    Settle(100);
    EXPECT_TRUE(Of(simB, SimFrequency::Low, kLogoutRequest).empty()) << "a child logged out";

    // The destination's EnableSimulator for the region just left is a neighbour, not the root,
    // and it opens no second circuit to A.
    simC.Send(SimFrequency::Low, test::kLowEnableSimulator,
              test::EnableSimulatorBody(kHandleA, "127.0.0.1", simA.Port()), true);
    {
        test::StdoutCapture quiet;
        // C's message counts as delivered when nothing of C's is left unacknowledged. The extra
        // settling time lets an unwanted second circuit show itself before the counts are read.
        ASSERT_TRUE(PumpUntil([&] { return simC.UnackedCount() == 0; }));
        Settle(100);
        quiet.Take();
    }
    EXPECT_EQ(state.neighbors.count(kHandleA), 1u);
    EXPECT_EQ(state.rootRegionHandle, kHandleC);
    EXPECT_EQ(Of(simA, SimFrequency::Low, kUseCircuitCode).size(), 1u);
    EXPECT_EQ(simA.RefusedCircuits(), 0u);
    state.eventQueue.Stop();
}

// A simulator knows the viewer by its endpoint: a teleport into a neighbour the viewer already
// has a child circuit to goes over that circuit, and the region left behind keeps the old root
// connection; so the way back finds the circuit its simulator knows too.
TEST_F(Regions, TeleportToANeighbourAndBackKeepsEachSimulatorsEndpoint) {
    NeighborRegion& b = ConnectB();
    b.heightmap.patchesApplied = 1;
    b.heightmap.heights[0] = 66.0f;
    AddKeyed(state, 0, 7, 100);
    AddKeyed(state, 1, 8, 200);
    const uint16_t childPort = Of(simB, SimFrequency::Low, kUseCircuitCode)[0].fromPort;
    const uint16_t rootPort = Of(simA, SimFrequency::Low, kUseCircuitCode)[0].fromPort;
    // Calls the handler directly with only address and handle filled in, so each leg starts at
    // once and depends on no event queue.
    const auto teleport = [&](TestSimulator& to, uint64_t handle) {
        msg::TeleportFinishMsg m;
        m.simIp = "127.0.0.1";
        m.simPort = to.Port();
        m.regionHandle = handle;
        OnTeleportFinish(state, m);
    };

    std::string status = "Initiating teleport to Beta...";
    state.windows.worldMapSetStatus = [&](const std::string& s) { status = s; };
    std::string out;
    {
        test::StdoutCapture capture;
        teleport(simB, kHandleB);
        ASSERT_TRUE(simB.WaitForCount(SimFrequency::Low, kCompleteAgentMovement, 1));
        // Leaves room for a second UseCircuitCode or CompleteAgentMovement to reach B, so that the
        // exact counts of one below mean something.
        Settle();
        out = capture.Take();
    }
    EXPECT_EQ(simB.RefusedCircuits(), 0u) << "B saw the agent arrive from a second socket";
    const std::vector<SimMessage> complete = Of(simB, SimFrequency::Low, kCompleteAgentMovement);
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].fromPort, childPort);
    EXPECT_EQ(Of(simB, SimFrequency::Low, kUseCircuitCode).size(), 1u);
    EXPECT_TRUE(Contains(out, "[Teleport] Destination 127.0.0.1:" + std::to_string(simB.Port()) +
                                  " is a neighbor region -- taking over its child circuit\n"))
        << out;
    EXPECT_TRUE(Contains(out,
                         "[Teleport] Kept previous root as neighbor region 'Alpha' at "
                         "offset (-256, 0)\n"))
        << out;
    // The rest of a teleport: the world of the old region is gone, the land B told stays.
    EXPECT_EQ(state.rootRegionHandle, kHandleB);
    EXPECT_EQ(state.regionName, "Beta");
    // Unlike a crossing, which would have moved B's object from index 1 to 0, a teleport clears
    // the objects of both regions. Only the terrain is taken over from the neighbour record.
    EXPECT_TRUE(state.scene.objects.empty());
    EXPECT_EQ(state.objectCaches.EntryCount(), 0u);
    EXPECT_EQ(state.rootHeightmap.heights[0], 66.0f);
    ASSERT_EQ(state.neighbors.size(), 1u);
    NeighborRegion& a = *state.neighbors.at(kHandleA);
    ASSERT_NE(a.circuit, nullptr);
    EXPECT_EQ(a.circuit->port, simA.Port());
    EXPECT_EQ(a.offsetX, -256.0f);
    // Taking over the circuit does not report success yet. The status changes to 'Ready' only when
    // B completes the arrival in the next step.
    EXPECT_EQ(status, "Initiating teleport to Beta...");
    Arrive(simB, kHandleB);
    EXPECT_EQ(status, "Ready") << "the map still reports the teleport to Beta as under way";

    // Back to A: its simulator hears the agent from the socket it has known since the login.
    {
        test::StdoutCapture capture;
        teleport(simA, kHandleA);
        // A received its first CompleteAgentMovement at the login in SetUp, so the return is the
        // second one, read as index 1 below.
        ASSERT_TRUE(simA.WaitForCount(SimFrequency::Low, kCompleteAgentMovement, 2));
        Settle();
    }
    EXPECT_EQ(simA.RefusedCircuits(), 0u);
    EXPECT_EQ(Of(simA, SimFrequency::Low, kCompleteAgentMovement)[1].fromPort, rootPort);
    EXPECT_EQ(Of(simA, SimFrequency::Low, kUseCircuitCode).size(), 1u);
    EXPECT_EQ(state.rootCircuit.port, simA.Port());
    ASSERT_EQ(state.neighbors.count(kHandleB), 1u);
    EXPECT_EQ(state.neighbors.at(kHandleB)->circuit->port, simB.Port());
    Arrive(simA, kHandleA);
    EXPECT_EQ(state.rootRegionHandle, kHandleA);
}

// A teleport to a region that is not next to the one left keeps nothing of it.
TEST_F(Regions, TeleportFarAwayKeepsNoOldRootCircuit) {
    TestSimulator far;
    msg::TeleportFinishMsg m;
    m.simIp = "127.0.0.1";
    m.simPort = far.Port();
    // C is in column 1000 and next to A, so column 1010 is well beyond any neighbour of A. The old
    // root would have to appear in the otherwise empty neighbour map if it were kept.
    m.regionHandle = test::RegionHandleOfCell(1010, 1000);
    ::testing::internal::CaptureStdout();
    OnTeleportFinish(state, m);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(far.WaitForCount(SimFrequency::Low, kCompleteAgentMovement, 1));
    EXPECT_TRUE(state.neighbors.empty());
    EXPECT_EQ(state.rootCircuit.port, far.Port());
}

// After crossings A -> B -> A the agent's own avatar is in the scene once, in the root region,
// however many regions sent it.
TEST_F(Regions, CrossingsThereAndBackLeaveOneOwnAvatar) {
    ConnectB();
    const auto addAvatar = [&](uint32_t region, uint32_t localId) {
        SceneObject o;
        o.localId = localId;
        o.regionIndex = region;
        o.compoundId = MakeObjectKey(region, localId);
        o.fullId = kAgent;
        o.pcode = 47;
        o.position = {120.0f, 128.0f, 25.0f};
        state.scene.avatars[o.compoundId] = o;
        // Gives each copy a record in a per-avatar map too, so that the last loop can detect one
        // that stays behind when its avatar is dropped.
        state.avatarMaps.avatarShapes[o.compoundId].offsets[0].x = 1.0f;
    };
    const auto ownAvatars = [&] {
        std::vector<ObjectKey> keys;
        for (const auto& [key, record] : state.scene.avatars) {
            if (record.fullId == kAgent) keys.push_back(key);
        }
        return keys;
    };
    addAvatar(0, 5);  // A's record of the agent
    ::testing::internal::CaptureStdout();
    simA.Send(SimFrequency::Medium, test::kMediumCrossedRegion,
              Crossing(kHandleB, "127.0.0.1", simB.Port(), ""), true);
    ASSERT_TRUE(PumpUntil([&] { return state.rootRegionHandle == kHandleB; }));
    // A plain key swap would have moved this record to region 1. The agent's own avatar travels
    // along instead and keeps region index 0 with A's local id 5.
    EXPECT_EQ(ownAvatars(), std::vector<ObjectKey>{MakeObjectKey(0, 5)});
    addAvatar(0, 9);  // B sends the agent under its own local id
    // Stands for B's record replacing the one carried over, leaving local id 9 as the only copy
    // for the way back.
    state.scene.avatars.erase(MakeObjectKey(0, 5));
    simB.Send(SimFrequency::Medium, test::kMediumCrossedRegion,
              Crossing(kHandleA, "127.0.0.1", simA.Port(), ""), true);
    ASSERT_TRUE(PumpUntil([&] { return state.rootRegionHandle == kHandleA; }));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ownAvatars(), std::vector<ObjectKey>{MakeObjectKey(0, 9)});
    for (const auto& [key, shape] : state.avatarMaps.avatarShapes) {
        // The upper 32 bits of a key hold the region index: region 1, local id 5 is 0x100000005
        // and would give 1 here.
        EXPECT_EQ(key >> 32, 0u) << "a per-avatar record of a dropped copy was left";
    }
    EXPECT_EQ(simA.RefusedCircuits() + simB.RefusedCircuits(), 0u);
}

// The handler must find out that the destination cannot be reached before it gives anything up, so
// root, circuit, objects and caches are expected as they were. Both addresses fail during the call
// itself, which is why the results are read without pumping.
TEST_F(Regions, TeleportToAnUnreachableSimulatorChangesNothing) {
    AddKeyed(state, 0, 7, 100);
    std::string status;
    state.windows.worldMapSetStatus = [&](const std::string& s) { status = s; };
    struct Case {
        const char* ip;
        uint16_t port;
        const char* line;
    };
    const Case cases[] = {
        {"255.255.255.255", 9000,
         "[Teleport] FAILED to reach destination simulator 255.255.255.255:9000 -- staying in "
         "the current region.\n"},
        {"0.0.0.0", 0,
         "[Teleport] FAILED to reach destination simulator 0.0.0.0:0 -- staying in the current "
         "region.\n"},
    };
    for (const Case& c : cases) {
        msg::TeleportFinishMsg m;
        m.simIp = c.ip;
        m.simPort = c.port;
        m.regionHandle = kHandleC;
        ::testing::internal::CaptureStdout();
        OnTeleportFinish(state, m);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(Contains(out, c.line)) << out;
        EXPECT_EQ(status, "Teleport failed: destination region unreachable.");
        EXPECT_FALSE(state.loadingDocument->IsVisible());
        EXPECT_EQ(state.rootRegionHandle, kHandleA);
        EXPECT_EQ(state.rootCircuit.port, simA.Port());
        EXPECT_EQ(state.scene.objects.size(), 1u);
        // One AddKeyed adds an entry to each of the prim, mesh and sculpt caches, which makes
        // three.
        EXPECT_EQ(state.objectCaches.EntryCount(), 3u);
    }
}

TEST_F(Regions, LocalTeleportPlacesTheCamera) {
    std::string status = "Initiating teleport to Region A...";
    state.windows.worldMapSetStatus = [&](const std::string& s) { status = s; };
    ::testing::internal::CaptureStdout();
    simA.Send(SimFrequency::Low, test::kLowTeleportLocal,
              test::TeleportLocalBody(kAgent, {50, 60, 70}, {0, 0, 0}), true);
    // The final height is 71.8, so passing 71 shows that the handler has placed the camera.
    ASSERT_TRUE(PumpUntil([&] { return state.camera.position.z > 71.0f; }));
    std::string out = ::testing::internal::GetCapturedStdout();
    // A look-at of (0, 0, 0) has no direction and must yield heading 0, which faces +x. The camera
    // then stands 3.5 m behind and 1.8 m above the agent: 50 - 3.5 = 46.5, y unchanged at 60, 70 +
    // 1.8 = 71.8.
    EXPECT_EQ(state.agentHeading, 0.0f);
    EXPECT_NEAR(state.camera.position.x, 46.5f, 1e-4);
    EXPECT_NEAR(state.camera.position.y, 60.0f, 1e-4);
    EXPECT_NEAR(state.camera.position.z, 71.8f, 1e-4);
    EXPECT_TRUE(Contains(out, "[Teleport] Local teleport complete: pos=(50, 60, 70)\n")) << out;
    EXPECT_EQ(status, "Ready") << "the map still reports the teleport as under way";
}

}  // namespace
}  // namespace kt::session
