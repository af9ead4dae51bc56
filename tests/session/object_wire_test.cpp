// The object and avatar handlers as the simulator reaches them: a real circuit to a test
// simulator that sends ObjectUpdate, ObjectUpdateCached, KillObject, AvatarAppearance and
// AvatarAnimation bodies written from the wire layout.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "msg/texture_ids.h"
#include "session/object_handlers.h"
#include "tests/session/session_world.h"
#include "grid/animation_writer.h"
#include "grid/object_bodies.h"
#include "grid/test_grid.h"
#include "world/avatar/skeleton.h"

namespace kt::session::testing {
namespace {

using test::SimObject;

// Builds a distinct id from a group and a number. The fixed first byte keeps the result different
// from the null Uuid(), and each test below picks its own groups so that ids queued for one case
// cannot pass for another's.
Uuid Id(uint8_t group, uint8_t n) {
    Uuid id;
    id.bytes[0] = 0xB0;
    id.bytes[1] = group;
    id.bytes[15] = n;
    return id;
}

// What a test expects of one mesh request. A null mesh stands for a request for a texture alone,
// and a null texture for a mesh that brings no face texture along. Equality covers the three
// fields, so the order of a compared list matters too.
struct Queued {
    Uuid mesh;
    uint32_t localId;
    Uuid texture;
    bool operator==(const Queued&) const = default;
};

// Lets gtest print readable ids when a queue comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Queued& q) {
    return out << "{" << q.mesh.ToString() << ", " << q.localId << ", " << q.texture.ToString()
               << "}";
}

// The full id is derived from the low byte of the local id, so 40 always gives Id(0xFF, 40), while
// local ids 256 apart would share a full id. The tests stay below 256. Group 0xFF is kept for
// objects, away from the texture, mesh and animation groups.
SimObject Prim(uint32_t localId, std::vector<uint8_t> te, const Uuid& mesh = Uuid(),
               uint8_t pcode = 9) {
    SimObject o;
    o.localId = localId;
    o.fullId = Id(0xFF, static_cast<uint8_t>(localId));
    o.pcode = pcode;
    o.textureEntry = std::move(te);
    o.meshId = mesh;
    return o;
}

class ObjectWire : public SessionWorld {
protected:
    void SetUp() override {
        SessionWorld::SetUp();
        // Set before the region arrives, so that handlers find asset URLs in place. The workers
        // are not started here, which leaves requests waiting in the queue where the tests can
        // read them.
        state.assetUrls.SetAssetCapabilityUrls("http://127.0.0.1:1/t", "http://127.0.0.1:1/m");
        ::testing::internal::CaptureStdout();
        // Arrival has its own capture, whose text is dropped. The capture opened right after it is
        // the one that Log and TearDown close, since gtest allows a single stdout capture at a
        // time.
        Arrive(simA, kHandleA);
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
    }
    // Closes the capture left open by SetUp or by the last Log call, then stops the workers before
    // the base class takes the session down.
    void TearDown() override {
        log = ::testing::internal::GetCapturedStdout();
        state.assetWorkers.Stop();
        SessionWorld::TearDown();
    }
    // What the last captured stretch logged; capturing goes on.
    std::string Log() {
        // Taking the text also removes it, so a second call returns just what was printed since
        // the first. A test that checks several lines of one stretch must keep the returned
        // string.
        std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return out;
    }
    // Sends the objects reliably and pumps until each one is found in the scene, as an object or
    // as an avatar. The region number is part of the scene key: 0 fits simA, while a neighbour's
    // objects need that neighbour's index. It returns void because gtest's ASSERT macros need
    // that, and a failed ASSERT leaves this helper but not the calling test.
    void SendUpdate(TestSimulator& sim, uint64_t handle, const std::vector<SimObject>& objects,
                    uint32_t region = 0) {
        sim.Send(SimFrequency::High, test::kHighObjectUpdate,
                 test::ObjectUpdateBody(handle, objects), true);
        ASSERT_TRUE(PumpUntil([&] {
            for (const SimObject& o : objects) {
                const ObjectKey key = MakeObjectKey(region, o.localId);
                if (!state.scene.objects.count(key) && !state.scene.avatars.count(key)) {
                    return false;
                }
            }
            return true;
        }));
    }
    // Copies the waiting requests in order and leaves them queued. It takes no lock, which relies
    // on no worker running; the one test that starts the workers does not call it.
    std::vector<Queued> MeshQueue() {
        std::vector<Queued> out;
        for (const MeshRequest& r : state.assetWorkers.meshRequestQueue) {
            out.push_back({r.meshId, r.localId, r.textureId});
        }
        return out;
    }
    // The queue's requests, then empties it as a worker would.
    std::vector<Queued> TakeMeshQueue() {
        std::vector<Queued> out = MeshQueue();
        state.assetWorkers.meshRequestQueue.clear();
        // The record of queued textures goes together with the queue, so that both describe the
        // same empty state and a texture taken here does not still count as waiting.
        state.assetWorkers.queuedTextureIds.clear();
        return out;
    }
    std::string log;
};

// The cases run one after another in the same session, so each uses local ids and id groups that
// no other case has. In the first, face 0 differs from the default texture: the mesh request
// carries Id(1, 3), and the default Id(1, 2) follows as a texture request. In the shared mesh case
// object 8 adds nothing, because its mesh and its default texture already wait for object 7.
TEST_F(ObjectWire, UpdatesQueueExactlyWhatIsNew) {
    const Uuid grass = Uuid::FromString(kGrassTextureIdText);
    const struct {
        const char* name;
        std::vector<SimObject> objects;
        std::vector<Queued> expected;
    } cases[] = {
        {"mesh object: mesh with face 0, then each other face texture once",
         {Prim(5, test::TextureEntryBytes(Id(1, 2), {{0, Id(1, 3)}}), Id(1, 1))},
         {{Id(1, 1), 5, Id(1, 3)}, {Uuid(), 5, Id(1, 2)}}},
        {"empty TextureEntry queues only the mesh",
         {Prim(6, {}, Id(2, 1))},
         {{Id(2, 1), 6, Uuid()}}},
        {"shared mesh: the second object's face 0 is not queued",
         {Prim(7, test::TextureEntryBytes(Id(3, 2), {{0, Id(3, 3)}}), Id(3, 1)),
          Prim(8, test::TextureEntryBytes(Id(3, 2), {{0, Id(3, 4)}}), Id(3, 1))},
         {{Id(3, 1), 7, Id(3, 3)}, {Uuid(), 7, Id(3, 2)}}},
        {"grass queues the grass texture first",
         {Prim(9, test::TextureEntryBytes(Id(4, 2)), Uuid(), 95)},
         {{Uuid(), 9, grass}, {Uuid(), 9, Id(4, 2)}}},
        {"45 equal faces make one entry",
         {Prim(10, test::TextureEntryBytes(Id(5, 2)))},
         {{Uuid(), 10, Id(5, 2)}}},
        {"not-baked faces and other pcodes queue nothing",
         {Prim(11, test::TextureEntryBytes(msg::SkippedTextureId)),
          Prim(12, test::TextureEntryBytes(Id(6, 2)), Uuid(), 20)},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendUpdate(simA, kHandleA, c.objects);
        // Read without emptying, so that the repeated update meets requests that are still
        // waiting. The take after the repeat clears them for the next case.
        EXPECT_EQ(MeshQueue(), c.expected);
        // The same update again while the first requests wait queues nothing more.
        SendUpdate(simA, kHandleA, c.objects);
        EXPECT_EQ(TakeMeshQueue(), c.expected);
    }
}

// Killing a root must also drop its children and the cached state of both, or a later update with
// the same local id would be taken for an object already handled and would queue nothing.
TEST_F(ObjectWire, KillFreesTheLinksetAndALaterUpdateQueuesAgain) {
    SimObject root = Prim(20, test::TextureEntryBytes(Id(7, 2)));
    SimObject child = Prim(21, test::TextureEntryBytes(Id(7, 2)));
    // Links object 21 to root 20. The kill message below names the root and not the child.
    child.parentId = 20;
    SendUpdate(simA, kHandleA, {root, child});
    EXPECT_EQ(state.objectCaches.texturedObjectKeys.size(), 2u);
    // Put in by hand, as no worker builds a mesh here. Without this entry the later check for an
    // empty cache would prove nothing about the child.
    state.objectCaches.primMeshCache[MakeObjectKey(0, 21)] = {};
    TakeMeshQueue();
    // 999 was never announced, so the message also shows that an unknown id does not keep the rest
    // of the list from being handled.
    simA.Send(SimFrequency::High, test::kHighKillObject, TestSimulator::U32ListBody({20, 999}),
              true);
    ASSERT_TRUE(PumpUntil([&] { return state.scene.objects.empty(); }));
    EXPECT_TRUE(state.objectCaches.texturedObjectKeys.empty());
    EXPECT_TRUE(state.objectCaches.primMeshCache.empty());  // the child's too
    // The root alone comes back. Its texture was requested once before the kill, so a new request
    // shows that the record of textured objects was really cleared.
    SendUpdate(simA, kHandleA, {root});
    EXPECT_EQ(TakeMeshQueue(), (std::vector<Queued>{{Uuid(), 20, Id(7, 2)}}));
}

TEST_F(ObjectWire, CachedAnnouncementsAskForJustTheUnknownIds) {
    // Puts 30 into the scene first. Of the announced 30, 31 and 32, two are then unknown, and the
    // request back to the simulator must name exactly those, in the order announced.
    SendUpdate(simA, kHandleA, {Prim(30, {})});
    simA.Send(SimFrequency::High, test::kHighObjectUpdateCached,
              test::ObjectUpdateCachedBody(kHandleA, {{30, 1, 0}, {31, 2, 0}, {32, 3, 0}}), true);
    ASSERT_TRUE(PumpUntil([&] {
        return !Of(simA, SimFrequency::Medium, test::kMediumRequestMultipleObjects).empty();
    }));
    std::vector<uint32_t> asked;
    ASSERT_TRUE(test::ReadRequestMultipleObjects(
        Of(simA, SimFrequency::Medium, test::kMediumRequestMultipleObjects)[0].body, asked));
    EXPECT_EQ(asked, (std::vector<uint32_t>{31, 32}));
    // Taken once and kept, because the three checks read the same stretch of output.
    const std::string out = Log();
    EXPECT_TRUE(Contains(out, "  cached: localId=30 known=1\n")) << out;
    EXPECT_TRUE(Contains(out, "  cached: localId=31 known=0\n"));
    EXPECT_TRUE(Contains(out, "ObjectUpdateCached: requesting 2 unknown object(s)\n"));
}

// Covers both orders in which an appearance and its avatar can arrive. The two runs use separate
// avatars, so the shape found for the second cannot be left over from the first.
TEST_F(ObjectWire, AppearanceBeforeAndAfterTheAvatarsUpdate) {
    const int pelvis = avatar::BoneIndexByName("mPelvis");
    std::vector<uint8_t> params(27, 0);
    // Byte 26 is the one value that differs between the two appearances, and the pelvis shows its
    // effect. At 255 its x and y scale deltas are 0.15, and at 0 they are -0.07, so the full range
    // of the byte moves them by 0.22.
    params[26] = 255;
    SimObject first = Prim(40, {}, Uuid(), 47);
    first.firstName = "Ada";
    first.lastName = "Tester";
    // Before its object: kept for when the object arrives.
    simA.Send(SimFrequency::Low, test::kLowAvatarAppearance,
              test::AvatarAppearanceBody(first.fullId, {}, params), true);
    // The appearance is kept under the sender's full id, as no local id is known yet. This Log
    // call also takes the first stretch away, so the shape line checked later must come from the
    // object update.
    ASSERT_TRUE(
        PumpUntil([&] { return state.avatarHandlers.cachedAppearances.count(first.fullId); }));
    EXPECT_TRUE(Contains(Log(),
                         "  (no matching scene object seen yet, cached appearance for when "
                         "object update arrives)\n"));
    SendUpdate(simA, kHandleA, {first});
    const ObjectKey firstKey = MakeObjectKey(0, 40);
    // An ASSERT, because the indexing on the next line would otherwise create an empty shape and
    // hide the missing one.
    ASSERT_TRUE(state.avatarMaps.avatarShapes.count(firstKey));
    const glm::vec3 big = state.avatarMaps.avatarShapes[firstKey].scaleDeltas[pelvis];
    EXPECT_NEAR(big.x, 0.15f, 1e-5f);
    EXPECT_NEAR(big.y, 0.15f, 1e-5f);
    EXPECT_NEAR(big.z, 0.0f, 1e-6f);
    EXPECT_TRUE(Contains(Log(),
                         "[ShapeDiag] computed per-bone shape distortion (localId=40, "
                         "name=\"Ada Tester\", numParamBytes=27, knownParamCount=253):\n"));

    // After its object: applied at once, and the baked ids go to the workers.
    SimObject second = Prim(41, {}, Uuid(), 47);
    SendUpdate(simA, kHandleA, {second});
    params[26] = 0;
    // Slots not set stay null. Of the 11, slot 0 holds a real texture and slot 5 the id that marks
    // a face as not baked, so one id must reach the baked queue while the log still reports the
    // null and unbaked slots.
    std::array<Uuid, 11> baked{};
    baked[0] = Id(8, 1);
    baked[5] = msg::SkippedTextureId;
    simA.Send(SimFrequency::Low, test::kLowAvatarAppearance,
              test::AvatarAppearanceBody(second.fullId, baked, params), true);
    const ObjectKey secondKey = MakeObjectKey(0, 41);
    ASSERT_TRUE(PumpUntil([&] { return state.avatarMaps.avatarShapes.count(secondKey); }));
    const glm::vec3 small = state.avatarMaps.avatarShapes[secondKey].scaleDeltas[pelvis];
    EXPECT_NEAR(small.x, -0.07f, 1e-5f);
    EXPECT_NEAR(small.y, -0.07f, 1e-5f);
    EXPECT_EQ(state.assetWorkers.bakedRequestQueue, (std::deque<Uuid>{Id(8, 1)}));
    const std::string out = Log();
    EXPECT_TRUE(Contains(out, "AvatarAppearance: sender=" + second.fullId.ToString() + "\n"));
    EXPECT_TRUE(Contains(out, "  Head=" + Id(8, 1).ToString() + "\n"));
    EXPECT_TRUE(Contains(out, "  Hair=" + msg::SkippedTextureId.ToString() + " [NOT BAKED]\n"));
    EXPECT_TRUE(Contains(out, "  Upper=" + Uuid().ToString() + " [NULL]\n"));
}

// Runs the real workers against a local asset server that holds one animation. The first part
// checks which animation is chosen, the second what is requested and what comes back decoded.
TEST_F(ObjectWire, AnimationsAreChosenQueuedAndDecoded) {
    test::TestGrid grid;
    ASSERT_TRUE(grid.Start());
    const Uuid served = Id(9, 61);
    const std::vector<uint8_t> anim = test::SimpleAnimation();
    grid.Assets().SetAsset(test::AssetRoute::Asset, served, std::string(anim.begin(), anim.end()));
    // The URL is needed in two places: the workers receive it at Start, and the handler reads it
    // from the state before it queues anything, as the cleared URL further down shows.
    state.viewerAssetUrl = grid.Assets().Url(test::AssetRoute::Asset);
    ASSERT_TRUE(state.assetWorkers.Start({}, state.assetUrls, state.viewerAssetUrl));

    SimObject avatar = Prim(50, {}, Uuid(), 47);
    SendUpdate(simA, kHandleA, {avatar});
    const ObjectKey key = MakeObjectKey(0, 50);
    auto send = [&](const Uuid& sender, const std::vector<std::pair<Uuid, int32_t>>& list) {
        // The handler records each message as pending, for known avatars too. Erasing the sender's
        // earlier entry first makes the wait below end on this message and not on an older one.
        state.avatarHandlers.pendingAnimations.erase(sender);
        simA.Send(SimFrequency::High, test::kHighAvatarAnimation,
                  test::AvatarAnimationBody(sender, list), true);
        ASSERT_TRUE(
            PumpUntil([&] { return state.avatarHandlers.pendingAnimations.count(sender); }));
    };
    // The rows build on each other, so their order matters. Numbers 3, 5, 5 make the second id
    // current; Id(9, 63) then waits as next; naming the current one again leaves that next in
    // place; the empty list removes the entry altogether. When playing is false, current and next
    // are not compared.
    const struct {
        const char* name;
        Uuid sender;
        std::vector<std::pair<Uuid, int32_t>> list;
        bool playing;
        Uuid current;
        Uuid next;
    } cases[] = {
        {"equal highest numbers: the first listed wins",
         avatar.fullId,
         {{Id(9, 60), 3}, {served, 5}, {Id(9, 62), 5}},
         true,
         served,
         Uuid()},
        {"another choice becomes next", avatar.fullId, {{Id(9, 63), 9}}, true, served, Id(9, 63)},
        {"the current one again changes nothing",
         avatar.fullId,
         {{served, 9}},
         true,
         served,
         Id(9, 63)},
        {"an empty list stops the avatar", avatar.fullId, {}, false, Uuid(), Uuid()},
        {"an unknown avatar only keeps the message",
         Id(9, 99),
         {{Id(9, 70), 1}},
         false,
         Uuid(),
         Uuid()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        send(c.sender, c.list);
        // Looks up avatar 50 in each row, even where the sender is someone else. The last row thus
        // shows that a stranger's message does not start the stopped avatar again.
        auto it = state.avatarMaps.playingAnimations.find(key);
        ASSERT_EQ(it != state.avatarMaps.playingAnimations.end(), c.playing);
        if (!c.playing) continue;
        EXPECT_EQ(it->second.current, c.current);
        EXPECT_EQ(it->second.next, c.next);
    }
    std::string out = Log();
    // Id(9, 62) lost the choice to the id listed before it but is still requested, so queueing
    // covers the listed animations and not just the chosen one.
    EXPECT_TRUE(Contains(
        out, "Queued animation asset " + Id(9, 62).ToString() + " (seq=5) for localId=50\n"))
        << out;
    EXPECT_TRUE(Contains(out, "  (no matching scene object seen yet for sender " +
                                  Id(9, 99).ToString() + " - stored as pending)\n"));
    EXPECT_FALSE(Contains(out, Id(9, 70).ToString() + " (seq="));
    {
        // The workers are running, so the set is read under their lock. It holds ids 60, 61, 62
        // and 63: 61 was listed twice but counts once, and 70 came from an unknown avatar.
        std::lock_guard<std::mutex> lock(state.assetWorkers.animQueueMutex);
        EXPECT_EQ(state.assetWorkers.requestedAnimationIds.size(), 4u);
    }

    // Without a ViewerAsset URL nothing is queued.
    state.viewerAssetUrl.clear();
    send(avatar.fullId, {{Id(9, 71), 1}});
    EXPECT_FALSE(Contains(Log(), "Queued animation asset " + Id(9, 71).ToString()));

    // The served animation comes back decoded; the others are logged as failed.
    std::vector<AnimationResult> results;
    ASSERT_TRUE(PumpUntil(
        [&] {
            // Taking the results removes them from the workers, so they are gathered here across
            // pump rounds until the first one appears.
            for (auto& r : state.assetWorkers.TakeAnimationResults()) results.push_back(r);
            return !results.empty();
        },
        20000));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].animationId, served);
    EXPECT_TRUE(results[0].animation.valid);
    // One download, although the id was listed in two messages.
    EXPECT_EQ(grid.Assets().RequestCount(test::AssetRoute::Asset, served), 1u);
}

// Shows that distance is measured in the camera's frame across region borders, and that an object
// passed over as too far gets its requests once it has come near.
TEST_F(ObjectWire, NeighbourObjectsQueueOnlyWithinRange) {
    TestSimulator simB;
    simB.ActAsRegion(kAgent, kSession, "Beta");
    simA.Send(SimFrequency::Low, test::kLowEnableSimulator,
              test::EnableSimulatorBody(kHandleB, "127.0.0.1", simB.Port()), true);
    ASSERT_TRUE(PumpUntil([&] { return state.neighbors.count(kHandleB) != 0; }));
    // The neighbour's index is the region part of its objects' keys, and its offsets turn region
    // positions into the camera's frame.
    NeighborRegion& b = *state.neighbors[kHandleB];
    // The viewer must have opened its circuit to simB before the handshake is sent back over it.
    // Waiting for the name then shows that the handshake was handled.
    ASSERT_TRUE(simB.WaitForCount(SimFrequency::Low, kUseCircuitCode, 1));
    test::RegionHandshakeSpec spec;
    spec.simName = "Beta";
    simB.Send(SimFrequency::Low, test::kLowRegionHandshake, test::RegionHandshakeBody(spec), true);
    ASSERT_TRUE(PumpUntil([&] { return b.name == "Beta"; }));
    TakeMeshQueue();

    // 128.5 m east of the camera: in the scene, nothing queued; 127.5 m: queued.
    const glm::vec3 camera = state.camera.position;
    SimObject far = Prim(60, test::TextureEntryBytes(Id(10, 2)));
    // Subtracting the offsets turns a point in the camera's frame into one local to the neighbour.
    // With a camera x of 128 and an offset of 256, for example, the local x would be 0.5. Since y
    // and z match the camera, the distance is the x difference alone.
    far.position = {camera.x + 128.5f - b.offsetX, camera.y - b.offsetY, camera.z};
    SendUpdate(simB, kHandleB, {far}, static_cast<uint32_t>(b.index));
    EXPECT_TRUE(TakeMeshQueue().empty());
    // One metre nearer gives 127.5. The same object is sent again, so this works only if the first
    // update did not mark it as already textured.
    far.position[0] -= 1.0f;
    SendUpdate(simB, kHandleB, {far}, static_cast<uint32_t>(b.index));
    EXPECT_EQ(TakeMeshQueue(), (std::vector<Queued>{{Uuid(), 60, Id(10, 2)}}));
    EXPECT_TRUE(state.objectCaches.texturedObjectKeys.count(
        MakeObjectKey(static_cast<uint32_t>(b.index), 60)));
}

}  // namespace
}  // namespace kt::session::testing
