/*
 * Runs the viewer's neighbour handling with two simulators: simA is the root region, and simB
 * plays the regions next to it. An announcement from simA or from the event queue makes the
 * session open a child circuit to simB, and that circuit then carries the neighbour's handshake,
 * land and objects. The neighbours live in a map keyed by region handle, and each has an index
 * that separates its objects from those of the root. Messages are handled only while the main loop
 * is pumped, so the tests wait for an effect in the session before they look at the result.
 */
#include "session/neighbors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/session/session_world.h"
#include "grid/byte_builder.h"
#include "tests/support/object_update_writer.h"
#include "grid/http_test_server.h"
#include "grid/land_writer.h"
#include "grid/llsd_builder.h"
#include "grid/test_grid.h"

namespace kt::session {
namespace {

using namespace testing;

// The centre starts after two ids of 16 bytes, two rotations of 12 and one state byte: 32 + 24 + 1
// = 57. That offset is not aligned for a float, so the three values are copied out and not read
// through a pointer.
glm::vec3 CameraCentreOf(const SimMessage& agentUpdate) {
    glm::vec3 c;
    std::memcpy(&c, agentUpdate.body.data() + 57, 12);  // after ids, two rotations, state
    return c;
}

// Writes the highest byte first, from shift 56 down to 0, which gives the eight bytes of a region
// handle in the order the event queue carries them.
std::string BigEndian(uint64_t v) {
    std::string out;
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
    return out;
}

class Neighbors : public SessionWorld {
protected:
    // The arrival in the root region is captured and thrown away. The capture has to end here,
    // because the tests start their own and only one can be open at a time.
    void SetUp() override {
        SessionWorld::SetUp();
        ASSERT_TRUE(simB.IsRunning());
        ::testing::internal::CaptureStdout();
        Arrive(simA, kHandleA, {128, 128, 25}, {1, 0, 0});
        ::testing::internal::GetCapturedStdout();
    }
    // The root simulator makes the announcement. It returns before the viewer has handled the
    // message, so callers pump the loop until the neighbour appears.
    void Enable(uint64_t handle, const std::string& ip, uint16_t port) {
        simA.Send(SimFrequency::Low, test::kLowEnableSimulator,
                  test::EnableSimulatorBody(handle, ip, port), true);
    }
    // Null until the neighbour is in the map. The map owns the region through a pointer, so the
    // result stays valid when other neighbours are added.
    NeighborRegion* RegionB() {
        auto it = state.neighbors.find(kHandleB);
        return it == state.neighbors.end() ? nullptr : it->second.get();
    }
    TestSimulator simB;
};

TEST_F(Neighbors, EnableSimulatorOpensAChildCircuitThatTheHandshakeConnects) {
    ::testing::internal::CaptureStdout();
    Enable(kHandleB, "127.0.0.1", simB.Port());
    ASSERT_TRUE(PumpUntil([&] { return RegionB() != nullptr; }));
    ASSERT_TRUE(simB.WaitForCount(SimFrequency::Low, kUseCircuitCode, 1));
    ASSERT_TRUE(simB.WaitForCount(SimFrequency::Low, kAgentThrottle, 1));
    NeighborRegion& b = *RegionB();
    // Neighbours are numbered from 1, because index 0 belongs to the root region in object keys.
    EXPECT_EQ(b.index, 1);
    EXPECT_EQ(b.offsetX, 256.0f);
    EXPECT_EQ(b.offsetY, 0.0f);
    // Before its own handshake the neighbour borrows the root's terrain start heights; the
    // handshake below then brings its own height ranges.
    EXPECT_EQ(b.startHeights, state.terrainParams.startHeights);

    test::RegionHandshakeSpec spec;
    spec.simName = "Beta";
    simB.Send(SimFrequency::Low, test::kLowRegionHandshake, test::RegionHandshakeBody(spec), true);
    ASSERT_TRUE(PumpUntil([&] { return b.name == "Beta"; }));
    ASSERT_TRUE(simB.WaitForCount(SimFrequency::Low, kRegionHandshakeReply, 1));
    // The expected reply is 36 bytes: the agent id, the session id and a 32-bit 4 with its lowest
    // byte first.
    std::vector<uint8_t> reply(kAgent.bytes, kAgent.bytes + 16);
    reply.insert(reply.end(), kSession.bytes, kSession.bytes + 16);
    reply.insert(reply.end(), {4, 0, 0, 0});
    EXPECT_EQ(Of(simB, SimFrequency::Low, kRegionHandshakeReply)[0].body, reply);
    EXPECT_TRUE(b.terrainDirty);
    EXPECT_EQ(b.heightRanges, spec.heightRanges);

    // The neighbour gets the camera in its own coordinates. B begins 256 metres further along x,
    // so a camera at x = 128 in the root is at 128 - 256 = -128 in B, while y and z do not change.
    ASSERT_TRUE(PumpUntil([&] { return !Of(simB, SimFrequency::High, kHighAgentUpdate).empty(); }));
    glm::vec3 centre = CameraCentreOf(Of(simB, SimFrequency::High, kHighAgentUpdate)[0]);
    EXPECT_NEAR(centre.x, state.camera.position.x - 256.0f, 1e-3);
    EXPECT_NEAR(centre.y, state.camera.position.y, 1e-3);
    EXPECT_NEAR(centre.z, state.camera.position.z, 1e-3);
    EXPECT_TRUE(Of(simB, SimFrequency::Low, kCompleteAgentMovement).empty())
        << "a child circuit moved the agent";

    // The neighbour's land, extended land included; wind is not land.
    std::vector<test::LandPatchSpec> patches(1);
    // The same patch is sent first as wind and then as extended land. If the wind were taken for
    // land the count would go past 1, and the Settle after the wait leaves time for that to show.
    patches[0].patchX = 2;
    patches[0].dc = 7.0f;
    simB.Send(SimFrequency::High, test::kHighLayerData,
              test::LayerDataBody('W', test::LandPayload('W', patches)), true);
    simB.Send(SimFrequency::High, test::kHighLayerData,
              test::LayerDataBody('M', test::LandPayload('M', patches)), true);
    ASSERT_TRUE(PumpUntil([&] { return b.heightmap.patchesApplied == 1; }));
    Settle();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(b.heightmap.patchesApplied, 1);
    // Heights are stored row by row, 256 to a row, so this is row 3, column 40, index 808. The
    // root's heightmap must stay untouched, which shows that the patch went to the region whose
    // circuit it came in on.
    EXPECT_NEAR(b.heightmap.heights[3 * 256 + 40], 507.0f, 0.01f);
    EXPECT_EQ(state.rootHeightmap.patchesApplied, 0);
    EXPECT_TRUE(Contains(out, "[Neighbor 1] EnableSimulator: handle=" + std::to_string(kHandleB) +
                                  " sim=127.0.0.1:" + std::to_string(simB.Port()) +
                                  " offset=(256, 0)\n"))
        << out;
    EXPECT_TRUE(Contains(out, "[Neighbor 1] RegionHandshake: Beta\n"));
    EXPECT_FALSE(Contains(out, "Circuit: ")) << "a child circuit's lines reached the log";
}

TEST_F(Neighbors, EnableSimulatorFromTheEventQueueOpensTheSameCircuit) {
    test::TestGrid grid;
    ASSERT_TRUE(grid.Start());
    // The handle and the address are sent as base64 of raw bytes. The address is built from four
    // single characters, because a string literal would end at its first zero byte.
    test::EventQueueReply reply;
    reply.id = 1;
    // The port as the event queue carries it: a big-endian binary or a plain integer.
    reply.events.push_back(
        {"EnableSimulator",
         "<map><key>SimulatorInfo</key><array><map><key>Handle</key><binary encoding=\"base64\">" +
             test::Base64Encode(BigEndian(kHandleB)) +
             "</binary><key>IP</key><binary encoding=\"base64\">" +
             test::Base64Encode(std::string{char(127), char(0), char(0), char(1)}) +
             "</binary><key>Port</key><integer>" + std::to_string(simB.Port()) +
             "</integer></map></array></map>"});
    // The event is queued before polling starts, so it is already waiting when the viewer first
    // asks.
    grid.QueueEventReply(reply);
    ::testing::internal::CaptureStdout();
    state.eventQueue.Start(grid.EventQueueUrl());
    ASSERT_TRUE(PumpUntil([&] { return RegionB() != nullptr; }));
    // Polling stops while the grid is still up; the grid is shut down at the end of the test.
    state.eventQueue.Stop();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out, "[EventQueue] Processing EnableSimulator event\n"));
    ASSERT_TRUE(simB.WaitForCount(SimFrequency::Low, kUseCircuitCode, 1));
    ASSERT_TRUE(simB.WaitForCount(SimFrequency::Low, kAgentThrottle, 1));
    EXPECT_TRUE(Of(simB, SimFrequency::Low, kCompleteAgentMovement).empty());
    grid.Stop();
}

TEST_F(Neighbors, RepeatedOrUnusableEnableSimulatorsOpenNothing) {
    ::testing::internal::CaptureStdout();
    // One good announcement comes first. The cases after it must leave exactly its results: one
    // circuit, one neighbour and 2 as the next index.
    Enable(kHandleB, "127.0.0.1", simB.Port());
    ASSERT_TRUE(PumpUntil([&] { return RegionB() != nullptr; }));
    struct Case {
        const char* name;
        uint64_t handle;
        const char* ip;
        bool zeroPort;
    };
    const Case cases[] = {
        {"the same region again", kHandleB, "127.0.0.1", false},
        {"port 0", kHandleC, "127.0.0.1", true},
        {"no address", kHandleC, "0.0.0.0", false},
        {"the root region", kHandleA, "127.0.0.1", false},
        {"no region", 0, "127.0.0.1", false},
    };
    // The cases other than port 0 keep simB's real port, so a circuit opened to it by mistake
    // would be counted below. The port is known only at run time, which is why the table holds a
    // flag and not a number.
    for (const Case& c : cases) Enable(c.handle, c.ip, c.zeroPort ? 0 : simB.Port());
    Settle(200);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Of(simB, SimFrequency::Low, kUseCircuitCode).size(), 1u);
    EXPECT_EQ(state.neighbors.size(), 1u);
    // An announcement that is turned down must not use up an index.
    EXPECT_EQ(state.nextNeighborIndex, 2);
}

// Each neighbour is a circuit, a heightmap and a share of the objects: a simulator that names
// more regions than a viewer ever borders gets the first 32 and no more.
TEST_F(Neighbors, NoMoreThan32NeighbourCircuitsOpen) {
    ::testing::internal::CaptureStdout();
    // A region handle holds x in its upper 32 bits and y in its lower 32, both in metres.
    const uint64_t rootX = kHandleA >> 32;
    const uint64_t rootY = kHandleA & 0xffffffffu;
    // Gives a row of different regions along x: the first lies 256 metres from the root and the
    // next 512. They share one simulator address, so the handle alone tells them apart.
    auto handleOf = [&](uint64_t i) { return ((rootX + 256 * (i + 1)) << 32) | rootY; };
    // Two more than the bound are announced, 34 in all. The first 32 open circuits, and those with
    // i = 32 and i = 33 are ignored.
    for (uint64_t i = 0; i < kMaxNeighbors + 2; ++i) Enable(handleOf(i), "127.0.0.1", simB.Port());
    ASSERT_TRUE(PumpUntil([&] { return state.neighbors.size() >= kMaxNeighbors; }));
    ASSERT_TRUE(simB.WaitForCount(SimFrequency::Low, kUseCircuitCode, kMaxNeighbors));
    // All wanted circuits have been seen by now; this leaves time for one too many to show up.
    Settle(300);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(state.neighbors.size(), kMaxNeighbors)
        << "the viewer opened a circuit for every region a simulator named";
    EXPECT_EQ(Of(simB, SimFrequency::Low, kUseCircuitCode).size(), kMaxNeighbors);
    // Index 32 is the first region past the bound. Its absence shows that later regions are
    // refused and do not push out earlier ones.
    EXPECT_EQ(state.neighbors.count(handleOf(kMaxNeighbors)), 0u);
    EXPECT_TRUE(Contains(out, "[Neighbor] EnableSimulator ignored: already 32 neighbour regions\n"))
        << out;
}

TEST_F(Neighbors, SeedOfANeighbourIsAskedForOncePerUrl) {
    HttpTestServer seeds;
    ASSERT_TRUE(seeds.Start());
    seeds.Reply("/seedB", MakeReply(200,
                                    "<llsd><map><key>GetTexture</key><string>x</string>"
                                    "</map></llsd>"));
    ::testing::internal::CaptureStdout();
    Enable(kHandleB, "127.0.0.1", simB.Port());
    ASSERT_TRUE(PumpUntil([&] { return RegionB() != nullptr; }));
    const std::string sim = "127.0.0.1:" + std::to_string(simB.Port());
    // Builds the event as the queue would deliver it. An LLSD value keeps its type apart from its
    // content, so both are set for each string.
    auto establish = [&](const std::string& where, const std::string& seed) {
        LlsdValue body;
        body.type = LlsdType::Map;
        body.mapValue["sim-ip-and-port"].type = LlsdType::String;
        body.mapValue["sim-ip-and-port"].stringValue = where;
        body.mapValue["seed-capability"].type = LlsdType::String;
        body.mapValue["seed-capability"].stringValue = seed;
        DispatchEvent(state, {"EstablishAgentCommunication", body});
    };
    // The first event fetches the capabilities, and the second repeats the same address and is
    // skipped. The third names a simulator that belongs to no neighbour, so its seed is not asked
    // for. One request remains.
    establish(sim, seeds.Url("/seedB"));
    establish(sim, seeds.Url("/seedB"));
    establish("127.0.0.1:1", seeds.Url("/unknown"));
    ASSERT_TRUE(seeds.WaitForRequests(1, std::chrono::seconds(5)));
    // The fetch runs as a background task. Waiting until the tasks are idle makes the request
    // count and the log final.
    ASSERT_TRUE(state.tasks.WaitIdle(5000));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(seeds.RequestCount(), 1u);
    EXPECT_EQ(seeds.Requests()[0].path, "/seedB");
    EXPECT_EQ(RegionB()->seedCapability, seeds.Url("/seedB"));
    EXPECT_TRUE(Contains(out, "[Neighbor] Seed capabilities established (1 caps)\n")) << out;
    EXPECT_FALSE(Contains(out, "/seedB")) << "a capability path reached the log";
}

TEST_F(Neighbors, DisabledNeighbourKeepsItsLandAndComesBackOnANewCircuit) {
    ::testing::internal::CaptureStdout();
    Enable(kHandleB, "127.0.0.1", simB.Port());
    ASSERT_TRUE(PumpUntil([&] { return RegionB() != nullptr; }));
    ASSERT_TRUE(simB.WaitForCount(SimFrequency::Low, kUseCircuitCode, 1));
    // The plain pointer is kept to show later that the very same region object survived the
    // disabling.
    NeighborRegion* b = RegionB();
    // A recognisable value in place of real land: a region that was built anew would start again
    // from 0.
    b->heightmap.patchesApplied = 5;
    // The sender's port identifies the circuit. A different port in the second UseCircuitCode
    // shows that a new circuit was opened and the closed one not used again.
    const uint16_t firstPort = Of(simB, SimFrequency::Low, kUseCircuitCode)[0].fromPort;
    simB.Send(SimFrequency::Low, test::kLowDisableSimulator, {}, true);
    ASSERT_TRUE(PumpUntil(
        [&] { return b->circuit && b->circuit->state.load() == msg::CircuitState::Closed; }));
    EXPECT_EQ(RegionB(), b);
    EXPECT_EQ(b->heightmap.patchesApplied, 5);
    // The region is still in the map at this point, but its circuit is closed, so this
    // announcement counts as a return and not as a repeat.
    Enable(kHandleB, "127.0.0.1", simB.Port());
    ASSERT_TRUE(
        PumpUntil([&] { return Of(simB, SimFrequency::Low, kUseCircuitCode).size() == 2; }));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(Of(simB, SimFrequency::Low, kUseCircuitCode)[1].fromPort, firstPort);
    EXPECT_EQ(b->heightmap.patchesApplied, 5);
    // The index must stay the same, because the keys of the region's objects are built from it.
    EXPECT_EQ(b->index, 1);
    EXPECT_TRUE(Contains(out, "[Neighbor 1] DisableSimulator received\n")) << out;
}

TEST_F(Neighbors, ObjectsAndAnimationsOfANeighbourArriveOnItsChildCircuit) {
    ::testing::internal::CaptureStdout();
    Enable(kHandleB, "127.0.0.1", simB.Port());
    ASSERT_TRUE(PumpUntil([&] { return RegionB() != nullptr; }));
    ASSERT_TRUE(simB.WaitForCount(SimFrequency::Low, kUseCircuitCode, 1));
    // Local ids are unique only within a region. The key joins the region index to the local id,
    // so object 42 of B and object 42 of the root are two different entries.
    const ObjectKey key = MakeObjectKey(1, 42);  // region index 1: B's first object key

    test::FullBlockSpec prim;
    prim.localId = 42;
    simB.Send(SimFrequency::High, 12, test::FullBody({test::FullBlock(prim)}, 1), true);
    ASSERT_TRUE(PumpUntil([&] { return state.scene.objects.count(key) == 1; }));
    EXPECT_EQ(state.scene.objects.count(MakeObjectKey(0, 42)), 0u) << "not the root's object";

    // The neighbour's avatar animations go to the root's handler.
    std::vector<Uuid> animated;
    // The handler is set on the root circuit although the message arrives on B's, so a call proves
    // that the child circuit passes animations on.
    state.rootCircuit.onAvatarAnimation = [&](const msg::AvatarAnimationMsg& m) {
        animated.push_back(m.senderId);
    };
    const Uuid sender = Uuid::FromString("00000000-0000-0000-0000-00000000a71a");
    // The body holds the sender, a count of one animation with its id and sequence number 3, and
    // two zero counts for the lists that follow.
    test::ByteBuilder animation;
    animation.Id(sender).U8(1).Id(Uuid::FromString("00000000-0000-0000-0000-0000000a0001"));
    animation.U32(3).U8(0).U8(0);
    simB.Send(SimFrequency::High, 20, animation.bytes(), true);
    ASSERT_TRUE(PumpUntil([&] { return !animated.empty(); }));
    EXPECT_EQ(animated[0], sender);

    // The message names 42 without a region. The circuit it came in on supplies the index, so the
    // entry removed is B's.
    simB.Send(SimFrequency::High, 16, TestSimulator::U32ListBody({42}), true);
    ASSERT_TRUE(PumpUntil([&] { return state.scene.objects.count(key) == 0; }));
    ::testing::internal::GetCapturedStdout();
}

// Handles are unsigned, so a neighbour with a smaller corner needs a signed difference. Cell 999
// against the root's 1000 gives (999 - 1000) * 256 = -256; an unsigned subtraction would wrap to a
// huge value.
TEST(NeighborOffsets, OffsetsAreSignedDifferencesOfTheCorners) {
    struct Case {
        uint64_t region;
        uint64_t root;
        float x;
        float y;
    };
    const Case cases[] = {
        {kHandleB, kHandleA, 256.0f, 0.0f},
        {test::RegionHandleOfCell(999, 999), kHandleA, -256.0f, -256.0f},
        {kHandleC, kHandleA, 0.0f, 256.0f},
        {kHandleA, kHandleA, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        RegionOffset o = OffsetFromRoot(c.region, c.root);
        EXPECT_EQ(o.x, c.x);
        EXPECT_EQ(o.y, c.y);
    }
}

}  // namespace
}  // namespace kt::session
