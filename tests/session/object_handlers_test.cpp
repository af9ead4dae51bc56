/*
 * Feeds hand-built simulator messages to the object and avatar handlers and checks what they leave
 * in the session state: request queues, scene objects, caches and log lines. Small builders make
 * the ids, texture entries and updates, and the mesh queue is flattened into comparable records so
 * that order and duplicates count. The fixture captures standard output from set-up to tear-down,
 * so a test that reads the log midway must start a new capture. The last tests flood the maps
 * keyed by sender and object ids, then check that kills and dropped regions clear them.
 */
#include "session/object_handlers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "msg/texture_ids.h"
#include "session/avatar_handlers.h"
#include "session/crossing.h"
#include "session/session_state.h"
#include "grid/object_bodies.h"
#include "world/avatar/skeleton.h"

namespace kt::session {
namespace {

// The fixed first byte keeps even Id(0) from being the null id, which stands for "no mesh" or "no
// texture" in these tests.
Uuid Id(uint8_t n) {
    Uuid id;
    id.bytes[0] = 0xA0;
    id.bytes[15] = n;
    return id;
}

// A TextureEntry whose every face shows `all`, face 0 `face0` when not null.
std::vector<uint8_t> TextureEntry(const Uuid& all, const Uuid& face0 = Uuid()) {
    std::vector<uint8_t> te(all.bytes, all.bytes + 16);
    if (!face0.IsNull()) {
        te.push_back(0x01);  // the face bit field: face 0
        te.insert(te.end(), face0.bytes, face0.bytes + 16);
    }
    // A zero bit field ends the list of face exceptions. The result is 17 bytes without an
    // exception (16 + 1) and 34 with one (16 + 1 + 16 + 1).
    te.push_back(0x00);
    return te;
}

msg::ObjectUpdateEntry Object(uint32_t localId, uint8_t pcode, std::vector<uint8_t> te = {},
                              const Uuid& mesh = Uuid()) {
    msg::ObjectUpdateEntry e;
    e.localId = localId;
    // The cast wraps at 256: local id 50 gives Id(250), but 60 gives 260 - 256, so Id(4). Objects
    // in one test need local ids that do not collide with each other or with a plain Id() after
    // wrapping.
    e.fullId = Id(static_cast<uint8_t>(200 + localId));
    e.pcode = pcode;
    e.textureEntry = std::move(te);
    e.meshId = mesh;
    e.position = glm::vec3(10, 10, 20);
    return e;
}

msg::ObjectUpdateMsg Update(std::vector<msg::ObjectUpdateEntry> objects) {
    msg::ObjectUpdateMsg m;
    m.objects = std::move(objects);
    return m;
}

// The parts of a mesh request that the tests compare. A null mesh marks a request for a texture
// alone, and a null texture a mesh without a face 0 texture.
struct Queued {
    Uuid mesh;
    uint32_t localId;
    Uuid texture;
    bool operator==(const Queued&) const = default;
};

std::vector<Queued> MeshQueue(SessionState& state) {
    std::vector<Queued> out;
    for (const MeshRequest& r : state.assetWorkers.meshRequestQueue) {
        out.push_back({r.meshId, r.localId, r.textureId});
    }
    return out;
}

class ObjectHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        state.assetUrls.SetAssetCapabilityUrls("http://127.0.0.1:1/t", "http://127.0.0.1:1/m");
        // GoogleTest allows one stdout capture at a time, and reading it ends it. Tear-down reads
        // it again, so a test that calls GetCapturedStdout itself must call CaptureStdout straight
        // afterwards.
        testing::internal::CaptureStdout();
    }
    void TearDown() override { log = testing::internal::GetCapturedStdout(); }
    SessionState state;
    std::string log;
};

TEST_F(ObjectHandlersTest, RootUpdatesQueueExactlyWhatIsNew) {
    const Uuid mesh = Id(1), tex = Id(2), face0 = Id(3), other0 = Id(4);
    const struct {
        const char* name;
        std::vector<msg::ObjectUpdateEntry> objects;
        // Compared in queue order. In the first case the mesh request carries the face 0 texture
        // and the texture of the other faces follows as its own request. In the shared mesh case
        // object 6 adds nothing: its mesh and common texture are already queued by object 5, and
        // its own face 0 texture is not queued either.
        std::vector<Queued> expected;
    } cases[] = {
        {"mesh object: mesh with face 0, then each other face texture once",
         {Object(5, 9, TextureEntry(tex, face0), mesh)},
         {{mesh, 5, face0}, {Uuid(), 5, tex}}},
        {"empty TextureEntry queues only the mesh", {Object(5, 9, {}, mesh)}, {{mesh, 5, Uuid()}}},
        {"shared mesh: the second face 0 is not queued",
         {Object(5, 9, TextureEntry(tex, face0), mesh),
          Object(6, 9, TextureEntry(tex, other0), mesh)},
         {{mesh, 5, face0}, {Uuid(), 5, tex}}},
        {"grass queues the grass texture first",
         {Object(7, 95, TextureEntry(tex))},
         {{Uuid(), 7, Uuid::FromString(kGrassTextureIdText)}, {Uuid(), 7, tex}}},
        {"45 equal faces make one entry", {Object(8, 9, TextureEntry(tex))}, {{Uuid(), 8, tex}}},
        {"skipped faces and other pcodes queue nothing",
         {Object(9, 9, TextureEntry(msg::SkippedTextureId)), Object(10, 20, TextureEntry(tex))},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionState fresh;
        // The cases reuse ids, so a shared state would let an earlier request hide a later one.
        // The fixture's set-up reaches only its own state, hence the URLs are set again here.
        fresh.assetUrls.SetAssetCapabilityUrls("http://127.0.0.1:1/t", "http://127.0.0.1:1/m");
        OnObjectUpdate(fresh, Update(c.objects));
        EXPECT_EQ(MeshQueue(fresh), c.expected);
        // A repeat of the same update queues nothing more.
        OnObjectUpdate(fresh, Update(c.objects));
        EXPECT_EQ(MeshQueue(fresh), c.expected);
        // Objects that queue nothing still enter the scene, and the repeated update replaces them
        // instead of adding more: two objects sent twice count as two.
        EXPECT_EQ(fresh.scene.objects.size() + fresh.scene.avatars.size(), c.objects.size());
    }
}

TEST_F(ObjectHandlersTest, MeshWithoutGetMeshUrlIsTexturedLikeAPrim) {
    SessionState noMesh;
    // An empty mesh URL turns the mesh path off, although the prim below does carry a mesh id. Its
    // face texture is then queued without a mesh, its sculpt is requested, and the mesh id is not
    // recorded as requested.
    noMesh.assetUrls.SetAssetCapabilityUrls("http://127.0.0.1:1/t", "");
    const Uuid sculpt = Id(9);
    msg::ObjectUpdateEntry prim = Object(5, 9, TextureEntry(Id(2)), Id(1));
    prim.sculptId = sculpt;
    OnObjectUpdate(noMesh, Update({prim}));
    EXPECT_EQ(MeshQueue(noMesh), (std::vector<Queued>{{Uuid(), 5, Id(2)}}));
    ASSERT_EQ(noMesh.assetWorkers.sculptRequestQueue.size(), 1u);
    EXPECT_EQ(noMesh.assetWorkers.sculptRequestQueue[0].sculptId, sculpt);
    EXPECT_TRUE(noMesh.assetWorkers.requestedMeshIds.empty());
}

TEST_F(ObjectHandlersTest, KillFreesTheLinksetAndALaterUpdateQueuesAgain) {
    msg::ObjectUpdateEntry root = Object(20, 9, TextureEntry(Id(2)));
    msg::ObjectUpdateEntry child = Object(21, 9, TextureEntry(Id(2)));
    // Links the child to the root, so that killing local id 20 alone must also remove object 21
    // and its cached entries.
    child.parentId = 20;
    OnObjectUpdate(state, Update({root, child}));
    EXPECT_EQ(state.objectCaches.texturedObjectKeys.size(), 2u);
    state.objectCaches.primMeshCache[MakeObjectKey(0, 21)] = {};
    state.avatarMaps.avatarShapes[MakeObjectKey(0, 21)] = {};
    // Stands in for workers that have taken the requests. The record of queued textures is emptied
    // as well, because a texture id already queued is not queued again, and the update after the
    // kill must show a new request.
    state.assetWorkers.meshRequestQueue.clear();
    state.assetWorkers.queuedTextureIds.clear();
    msg::KillObjectMsg kill;
    // No object has local id 999, so the kill must pass over it and still handle 20.
    kill.localIds = {20, 999};
    OnKillObject(state, kill);
    EXPECT_TRUE(state.scene.objects.empty());
    EXPECT_TRUE(state.objectCaches.texturedObjectKeys.empty());
    EXPECT_TRUE(state.objectCaches.primMeshCache.empty());  // the child's too
    EXPECT_TRUE(state.avatarMaps.avatarShapes.empty());
    OnObjectUpdate(state, Update({root}));
    EXPECT_EQ(MeshQueue(state), (std::vector<Queued>{{Uuid(), 20, Id(2)}}));
}

TEST_F(ObjectHandlersTest, NeighbourObjectsQueueOnlyWithinRange) {
    NeighborRegion region;
    region.index = 3;
    region.offsetX = 256.0f;
    state.camera.position = glm::vec3(0.0f, 0.0f, 20.0f);
    // 128.5 m from the camera: kept in the scene, nothing queued.
    msg::ObjectUpdateEntry far = Object(30, 9, TextureEntry(Id(2)));
    // The region offset is added to the local position: 256 - 127.5 = 128.5 m along x, with y and
    // z equal to the camera's. The second position gives 256 - 128.5 = 127.5 m, so the limit lies
    // between the two. The first update must not mark the object as textured, or coming into range
    // would queue nothing.
    far.position = glm::vec3(-127.5f, 0.0f, 20.0f);
    OnNeighborObjectUpdate(state, region, Update({far}));
    EXPECT_TRUE(state.scene.objects.count(MakeObjectKey(3, 30)));
    EXPECT_TRUE(MeshQueue(state).empty());
    far.position = glm::vec3(-128.5f, 0.0f, 20.0f);  // 127.5 m
    OnNeighborObjectUpdate(state, region, Update({far}));
    EXPECT_EQ(MeshQueue(state), (std::vector<Queued>{{Uuid(), 30, Id(2)}}));
    EXPECT_TRUE(state.objectCaches.texturedObjectKeys.count(MakeObjectKey(3, 30)));
}

TEST_F(ObjectHandlersTest, AppearanceBeforeAndAfterTheAvatarsUpdate) {
    msg::DecodedAvatarAppearance appearance;
    msg::ObjectUpdateEntry avatar = Object(40, 47);
    appearance.senderId = avatar.fullId;
    // Just long enough to reach index 26, the one parameter that is not zero. Its full value of
    // 255 must show as a scale delta of 0.15 on the pelvis in x and y.
    appearance.visualParams.assign(27, 0);
    appearance.visualParams[26] = 255;
    // Cached before the object exists, applied when it arrives.
    state.avatarHandlers.cachedAppearances[appearance.senderId] = appearance;
    OnObjectUpdate(state, Update({avatar}));
    const int pelvis = avatar::BoneIndexByName("mPelvis");
    const ObjectKey key = MakeObjectKey(0, 40);
    ASSERT_TRUE(state.avatarMaps.avatarShapes.count(key));
    EXPECT_NEAR(state.avatarMaps.avatarShapes[key].scaleDeltas[pelvis].x, 0.15f, 1e-5f);
    EXPECT_NEAR(state.avatarMaps.avatarShapes[key].scaleDeltas[pelvis].y, 0.15f, 1e-5f);
    EXPECT_TRUE(MeshQueue(state).empty());  // nothing queued for avatars
    // A fetchable baked id goes to the baked queue once, however often the avatar updates.
    appearance.bakedTextureIds[0] = Id(50);
    // Written straight into the cache, so it is the object update that applies the appearance and
    // queues the baked id. Two updates follow, and the queue must still hold one entry.
    state.avatarHandlers.cachedAppearances[appearance.senderId] = appearance;
    OnObjectUpdate(state, Update({avatar}));
    OnObjectUpdate(state, Update({avatar}));
    ASSERT_EQ(state.assetWorkers.bakedRequestQueue.size(), 1u);
    EXPECT_EQ(state.assetWorkers.bakedRequestQueue[0], Id(50));
}

msg::AvatarAnimationMsg Animations(const Uuid& sender, std::vector<msg::AnimationEntry> list) {
    msg::AvatarAnimationMsg m;
    m.senderId = sender;
    m.animations = std::move(list);
    return m;
}

TEST_F(ObjectHandlersTest, AvatarAnimationChoosesAndQueues) {
    msg::ObjectUpdateEntry avatar = Object(41, 47);
    OnObjectUpdate(state, Update({avatar}));
    state.viewerAssetUrl = "http://127.0.0.1:1/asset";
    const ObjectKey key = MakeObjectKey(0, 41);
    // Equal highest sequence numbers: the first listed wins.
    OnAvatarAnimation(state, Animations(avatar.fullId, {{Id(60), 3}, {Id(61), 5}, {Id(62), 5}}));
    ASSERT_TRUE(state.avatarMaps.playingAnimations.count(key));
    EXPECT_EQ(state.avatarMaps.playingAnimations[key].current, Id(61));
    // All three listed animations are queued for fetching, not just the chosen one.
    EXPECT_EQ(state.assetWorkers.animRequestQueue.size(), 3u);
    // Another choice becomes next; the current one again changes nothing.
    OnAvatarAnimation(state, Animations(avatar.fullId, {{Id(63), 9}}));
    // The choice from the new message waits as next while the current animation stays in place.
    // Choosing the current one again, as the following message does, leaves the waiting one
    // untouched.
    EXPECT_EQ(state.avatarMaps.playingAnimations[key].next, Id(63));
    OnAvatarAnimation(state, Animations(avatar.fullId, {{Id(61), 9}}));
    EXPECT_EQ(state.avatarMaps.playingAnimations[key].current, Id(61));
    EXPECT_EQ(state.avatarMaps.playingAnimations[key].next, Id(63));
    // Only Id(63) is new since the first message, so 3 + 1 = 4; the repeated Id(61) is not queued
    // twice.
    EXPECT_EQ(state.assetWorkers.animRequestQueue.size(), 4u);
    // An empty list stops the avatar.
    OnAvatarAnimation(state, Animations(avatar.fullId, {}));
    EXPECT_FALSE(state.avatarMaps.playingAnimations.count(key));
    // Unknown avatars only keep the message; no URL queues nothing.
    OnAvatarAnimation(state, Animations(Id(99), {{Id(70), 1}}));
    EXPECT_TRUE(state.avatarHandlers.pendingAnimations.count(Id(99)));
    state.viewerAssetUrl.clear();
    OnAvatarAnimation(state, Animations(avatar.fullId, {{Id(71), 1}}));
    // Still 4: Id(70) came from a sender without a scene object, and Id(71) arrived after the URL
    // was cleared.
    EXPECT_EQ(state.assetWorkers.animRequestQueue.size(), 4u);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_NE(out.find("Queued animation asset " + Id(62).ToString() + " (seq=5) for localId=41\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  (no matching scene object seen yet for sender " + Id(99).ToString() +
                       " - stored as pending)\n"),
              std::string::npos);
}

TEST_F(ObjectHandlersTest, ObjectPropertiesAreLoggedKeptAndOwnersApplied) {
    msg::ObjectUpdateEntry prim = Object(50, 9);
    OnObjectUpdate(state, Update({prim}));
    msg::ObjectPropertiesMsg p;
    p.objectId = prim.fullId;
    p.ownerId = Id(77);
    p.ownerMask = 0x7fff;
    p.name = "Box\nline";
    msg::ObjectPropertiesMsg q = p;
    // No scene object has this id. Its properties are cached and logged all the same, while the
    // owner is applied only to the prim that exists.
    q.objectId = Id(88);
    // This bit is also set in 0x7fff, yet the log must say modify=no here, so the answer depends
    // on another bit of the mask.
    q.ownerMask = 0x0100;
    OnObjectProperties(state, {p, q});
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    // The line break in the name becomes a space, which keeps each object on a single log line.
    // Ids are cut to their first 8 characters.
    EXPECT_NE(out.find("[ObjectProps] " + prim.fullId.ToString().substr(0, 8) +
                       " name=\"Box line\" desc=\"\" owner=" + Id(77).ToString().substr(0, 8) +
                       " ownerMask=0x7fff modify=yes\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ownerMask=0x100 modify=no\n"), std::string::npos) << out;
    EXPECT_EQ(state.objectPropertiesCache.size(), 2u);
    EXPECT_EQ(state.scene.objects[MakeObjectKey(0, 50)].propertiesOwnerId, Id(77));
}

// A distinct id for every number, as a flood of made-up senders brings them.
Uuid FloodId(uint32_t n) {
    Uuid id;
    id.bytes[0] = 0xF1;
    // Writes the number with its highest byte first: 500 is 0x01F4, so bytes 12 to 15 become 00 00
    // 01 F4. The first byte differs from the one Id() sets, so the two kinds of id cannot clash.
    for (int i = 0; i < 4; ++i) id.bytes[12 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    return id;
}

size_t LinesWith(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Counts matches, not lines. The two agree when the searched part ends in a line break and
    // occurs at most once per line, as in the call below.
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++count;
    return count;
}

// Each map keyed by ids the simulator picks keeps its cap however many ids arrive: the oldest go
// first, and the cap is logged once per map.
TEST_F(ObjectHandlersTest, PeerKeyedMapsStayWithinTheirCapsUnderAFloodOfIds) {
    // One row per capped map. The kind is also the wording expected in the log line, and the
    // functions hide how each map is filled and queried so that one loop can test them all.
    struct Flood {
        const char* kind;
        size_t cap;
        std::function<void(const Uuid&)> send;
        std::function<size_t()> size;
        std::function<bool(const Uuid&)> has;
    };
    AvatarHandlerState& avatars = state.avatarHandlers;
    // No avatar is in the scene during this test, so the animation messages stay pending instead
    // of starting to play.
    const Flood floods[] = {
        {"cached avatar appearances", kMaxAvatarRecords,
         [&](const Uuid& id) {
             const std::vector<uint8_t> body = test::AvatarAppearanceBody(id, {}, {});
             OnAvatarAppearance(state, body);
         },
         [&] { return avatars.cachedAppearances.size(); },
         [&](const Uuid& id) { return avatars.cachedAppearances.count(id) == 1; }},
        {"pending avatar animations", kMaxAvatarRecords,
         [&](const Uuid& id) {
             OnAvatarAnimation(state, Animations(id, {{Id(60), 1}}));
         },
         [&] { return avatars.pendingAnimations.size(); },
         [&](const Uuid& id) { return avatars.pendingAnimations.count(id) == 1; }},
        {"cached object properties", SessionState::kMaxObjectProperties,
         [&](const Uuid& id) {
             msg::ObjectPropertiesMsg p;
             p.objectId = id;
             OnObjectProperties(state, {p});
         },
         [&] { return state.objectPropertiesCache.size(); },
         [&](const Uuid& id) { return state.objectPropertiesCache.count(id) == 1; }},
    };
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.kind);
        // With 500 ids more than the cap, ids 0 to 499 must be dropped and 500 to total - 1 kept,
        // which is exactly the cap. The size is checked after every send, so a brief overshoot
        // would fail too.
        const uint32_t total = static_cast<uint32_t>(flood.cap) + 500;
        for (uint32_t n = 0; n < total; ++n) {
            flood.send(FloodId(n));
            ASSERT_LE(flood.size(), flood.cap);
        }
        EXPECT_EQ(flood.size(), flood.cap);
        EXPECT_FALSE(flood.has(FloodId(0)));
        EXPECT_FALSE(flood.has(FloodId(499)));
        EXPECT_TRUE(flood.has(FloodId(500)));
        EXPECT_TRUE(flood.has(FloodId(total - 1)));
        // A known id is replaced in place and keeps its turn.
        flood.send(FloodId(500));
        // One more new id pushes out the oldest entry. That is still 500, because sending it again
        // did not renew its place; 501 is the next in turn and stays.
        flood.send(FloodId(total));
        EXPECT_FALSE(flood.has(FloodId(500)));
        EXPECT_TRUE(flood.has(FloodId(501)));
        const std::string out = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        // Exactly one line, although 501 entries were dropped by now. Reading the capture for each
        // map also keeps the lines of one flood out of the next count.
        EXPECT_EQ(LinesWith(out, std::string("[Limits] ") + flood.kind + " reached " +
                                     std::to_string(flood.cap) +
                                     " entries; the oldest are dropped from now on\n"),
                  1u);
    }
}

// A kill and a region that goes take their objects' and avatars' records along; others stay.
TEST_F(ObjectHandlersTest, KillsAndDroppedRegionsClearThePeerKeyedRecords) {
    const msg::ObjectUpdateEntry avatar = Object(60, 47);
    const msg::ObjectUpdateEntry prim = Object(61, 9);
    const msg::ObjectUpdateEntry far = Object(62, 9);
    OnObjectUpdate(state, Update({avatar, prim}));
    NeighborRegion region;
    region.index = 2;
    OnNeighborObjectUpdate(state, region, Update({far}));
    // Belongs to no object in the scene, so neither the kill nor the dropped region may remove its
    // records.
    const Uuid stranger = Id(99);
    for (const Uuid& id : {avatar.fullId, stranger}) {
        OnAvatarAppearance(state, test::AvatarAppearanceBody(id, {}, {}));
        OnAvatarAnimation(state, Animations(id, {{Id(60), 1}}));
    }
    for (const Uuid& id : {prim.fullId, far.fullId, stranger}) {
        msg::ObjectPropertiesMsg p;
        p.objectId = id;
        OnObjectProperties(state, {p});
    }
    msg::KillObjectMsg kill;
    // Local ids of the root region only. The object in region 2 is not named, so its properties
    // must survive until that region is dropped.
    kill.localIds = {60, 61};
    OnKillObject(state, kill);
    EXPECT_FALSE(state.avatarHandlers.cachedAppearances.count(avatar.fullId));
    EXPECT_FALSE(state.avatarHandlers.pendingAnimations.count(avatar.fullId));
    EXPECT_FALSE(state.objectPropertiesCache.count(prim.fullId));
    EXPECT_TRUE(state.objectPropertiesCache.count(far.fullId));
    DropRegionObjects(state, 2);
    EXPECT_FALSE(state.objectPropertiesCache.count(far.fullId));
    EXPECT_TRUE(state.avatarHandlers.cachedAppearances.count(stranger));
    EXPECT_TRUE(state.avatarHandlers.pendingAnimations.count(stranger));
    EXPECT_TRUE(state.objectPropertiesCache.count(stranger));
}

}  // namespace
}  // namespace kt::session
