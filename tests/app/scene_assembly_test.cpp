// Scene assembly without a device: geometry is built and counted, buffers stay null, texture
// sets are stand-in handles. What needs real buffers, fonts or pixels is in the GPU tests.

#include "app/scene_assembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "app/prim_media.h"
#include "app/scene_routines.h"
#include "msg/texture_ids.h"
#include "session/session_state.h"
#include "tests/app/scene_builder.h"
#include "world/avatar/avatar_mesh.h"
#include "world/input_state.h"

namespace kt::app {
namespace {

// Each number gives a distinct handle. The tests only compare these handles, so no descriptor set
// has to exist behind them.
VkDescriptorSet FakeSet(uintptr_t n) { return reinterpret_cast<VkDescriptorSet>(n); }

const Uuid kAgent = Uuid::FromString("aaaaaaaa-0000-0000-0000-000000000001");
const Uuid kOther = Uuid::FromString("aaaaaaaa-0000-0000-0000-000000000002");
const Uuid kTexA = Uuid::FromString("7e000000-0000-0000-0000-00000000000a");
const Uuid kTexB = Uuid::FromString("7e000000-0000-0000-0000-00000000000b");
const Uuid kMesh = Uuid::FromString("3e000000-0000-0000-0000-000000000001");

// Every test gets a fresh fixture: it fills the scene and caches, calls Frame() and reads the
// lists. Nothing is reset between two Frame() calls in a test, so a second call shows what the
// first one left behind: geometry built, lines logged, requests queued.
class Assembly : public ::testing::Test {
protected:
    // With the camera at the origin looking along +X, an object's x is its distance ahead, and a
    // negative x puts it behind the camera. The test positions rely on this.
    void SetUp() override {
        state.camera.position = {0, 0, 0};
        state.camera.yaw = 0.0f;  // looking along +X
        state.camera.pitch = 0.0f;
        ctx.drawableWidth = 1280;
        ctx.drawableHeight = 720;
        // An avatar put with kAgent is the session's own, one put with kOther somebody else's.
        state.scene.agentId = kAgent;
    }
    // Runs before the members are destroyed, so the tasks are shut down while the state and caches
    // still exist.
    void TearDown() override { state.tasks.Shutdown(); }

    // Parent 0 makes a root and region 0 is the root region. With a parent, the position is
    // relative to it. The reference is to the object in the scene, so a test can go on to change
    // it before the next frame.
    SceneObject& Put(uint32_t localId, const glm::vec3& position, uint32_t parent = 0,
                     uint32_t region = 0, const glm::vec3& scale = glm::vec3(1.0f)) {
        return testing::PutPrim(state.scene, localId, position, parent, region, scale);
    }
    SceneObject& Avatar(uint32_t localId, const Uuid& id, const glm::vec3& position) {
        return testing::PutAvatar(state.scene, localId, id, position);
    }
    SceneObject& Wear(uint32_t localId, uint32_t avatarId, uint8_t point, const Uuid& meshId) {
        return testing::Wear(state.scene, localId, avatarId, point, meshId);
    }

    void Frame() { AssembleScene(ctx, lists); }
    // Distinct objects drawn this frame (by the translation of their items).
    size_t DrawnObjects() const {
        // The six faces of a box share one translation and count once. Two objects at the same
        // spot would count once too, so tests that use this give each object its own position.
        // Tuples are used because a set needs an ordering, which glm vectors lack.
        std::set<std::tuple<float, float, float>> seen;
        for (const auto& item : lists.meshItems) {
            seen.insert({item.model[3].x, item.model[3].y, item.model[3].z});
        }
        return seen.size();
    }

    session::SessionState state;
    SceneGpuCaches caches;
    SceneAssemblyState persist;
    FrameLists lists;
    // Declared last because it is initialised from the members above, and members are initialised
    // in declaration order.
    SceneAssemblyContext ctx{state, caches, persist};
};

// The size cases compare size with distance: 2 / 300 is about 0.0067 and is kept, 2 / 600 is about
// 0.0033 and is culled, both well within the render distance of 700. The cases with a setting of
// 30 show that the distance limit does not drop below 64 m: 60 is drawn, 70 is not.
TEST_F(Assembly, DistanceAndSizeCulling) {
    struct Case {
        const char* what;
        float renderDistance;
        float x;
        float size;
        bool drawn;
    } cases[] = {
        {"2 m object at 300 m is kept", 700.0f, 300.0f, 2.0f, true},
        {"2 m object at 600 m is culled by size", 700.0f, 600.0f, 2.0f, false},
        {"beyond the render distance", 100.0f, 150.0f, 20.0f, false},
        {"render distance 30 still draws within 64 m", 30.0f, 60.0f, 1.0f, true},
        {"render distance 30, beyond 64 m", 30.0f, 70.0f, 1.0f, false},
        {"behind the camera", 700.0f, -20.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        // Each case reuses local id 1 at another size, so both the scene and the geometry cached
        // for that id are cleared. The new Scene has lost its agent id, which is set again.
        state.scene = Scene{};
        state.scene.agentId = kAgent;
        state.objectCaches.primMeshCache.clear();
        state.settings.graphics.renderDistance = c.renderDistance;
        Put(1, {c.x, 0, 0}, 0, 0, glm::vec3(c.size));
        Frame();
        EXPECT_EQ(!lists.meshItems.empty(), c.drawn) << c.what;
    }
}

TEST_F(Assembly, OutlinedLinksetIsDrawnBehindTheCameraAndSelectedOnlyInTheRootRegion) {
    Put(10, {-50, 0, 0});        // root, behind the camera
    Put(11, {1, 0, 0}, 10);      // child
    Put(12, {1, 0, 0}, 11);      // grandchild: not outlined unless right-clicked
    // The same local id in another region is another object: objects are told apart by region and
    // local id together. Its y of 5 makes it recognisable in the selected items.
    Put(11, {-50, 5, 0}, 0, 1);  // a neighbour's object with the same local id
    Put(30, {-50, -5, 0});       // unrelated, behind the camera
    // The target is the child, not the root, so the outline has to be found by going up to root 10
    // and then down to its direct children.
    state.selection.pieTargetLocalId = 11;
    Frame();
    std::set<float> selectedY;
    for (const auto& item : lists.selectionItems) selectedY.insert(item.model[3].y);
    // Root (y 0) and the child (y 0) are outlined: one linkset row of items, never the
    // neighbour's object at y 5 nor the unrelated one.
    EXPECT_EQ(selectedY, (std::set<float>{0.0f}));
    // The grandchild also has y 0, so the set of y values cannot reveal it. The count does: a
    // third box would make 18 items.
    EXPECT_EQ(lists.selectionItems.size(), 12u);  // two boxes of six faces
    // The right-clicked prim and its root are in the mesh list although behind the camera.
    EXPECT_EQ(lists.meshItems.size(), 12u);
}

TEST_F(Assembly, PrimBuildBudgetIs24PerFrame) {
    // The y values run from -10 to 10.3 at x 20, so all 30 prims are in view and each has a
    // translation of its own to be counted by.
    for (uint32_t i = 0; i < 30; ++i) Put(100 + i, {20, -10.0f + i * 0.7f, 0});
    Frame();
    EXPECT_EQ(DrawnObjects(), 24u);
    Frame();
    // The first 24 are kept and the other 6 are built in this frame, so nothing is lost to the
    // budget, only delayed.
    EXPECT_EQ(DrawnObjects(), 30u);
}

// Thirty prims without geometry exceed one frame's budget of 24. If an empty result were not
// remembered, the same prims could use up the budget again in every frame and prim 500 might never
// be built. Two frames cover all 31 prims only if each is tried once.
TEST_F(Assembly, DegeneratePrimsAreStoredEmptyAndSpendNoBudgetAgain) {
    for (uint32_t i = 0; i < 30; ++i) {
        SceneObject& o = Put(100 + i, {20, -10.0f + i * 0.7f, 0});
        o.volume.profileCurve = 0x09;  // no such profile: no geometry
    }
    Put(500, {20, 12, 0});
    Frame();
    Frame();
    EXPECT_EQ(DrawnObjects(), 1u);
    EXPECT_EQ(lists.meshItems.front().model[3].y, 12.0f);
}

TEST_F(Assembly, NonFiniteTranslationGivesNoItem) {
    Put(1, {std::numeric_limits<float>::max(), 0, 0});
    // The child's offset is added to the root's position: twice the largest float is infinity,
    // while the root alone stays finite.
    Put(2, {std::numeric_limits<float>::max(), 0, 0}, 1);  // overflows along the chain
    Put(3, {10, 0, 0});
    // Outlined objects skip culling; the overflowing child is still never drawn or sorted.
    state.selection.pieTargetLocalId = 2;
    Frame();
    for (const auto& item : lists.meshItems) EXPECT_TRUE(std::isfinite(item.model[3].x));
    for (const auto& item : lists.selectionItems) EXPECT_TRUE(std::isfinite(item.model[3].x));
    EXPECT_EQ(DrawnObjects(), 2u);  // the root (finite, outlined) and object 3
}

// The stamp changes only when something baked into the geometry changes. A face's texture id is
// looked up when the items are made, so a new one keeps the geometry. A face's colour is part of
// the geometry, so a new one forces a rebuild.
TEST_F(Assembly, StampReplacesGeometryOnlyForBakedInputs) {
    SceneObject& o = Put(1, {10, 0, 0});
    Frame();
    // For region 0 the cache key equals the local id, so 1 finds the prim.
    const uint64_t first = state.objectCaches.primMeshCache.at(1).stamp;
    o.textureEntry.Edit().textureIds[0] = kTexA;
    // The entry is edited directly and not through an object update, so the test itself marks the
    // scene as changed. Without that, an unchanged stamp would prove little, as the frame might
    // not have looked at the prim again.
    state.scene.dirty = true;
    Frame();
    EXPECT_EQ(state.objectCaches.primMeshCache.at(1).stamp, first);
    o.textureEntry.Edit().colors[0] = {1, 0, 0, 1};
    state.scene.dirty = true;
    Frame();
    EXPECT_NE(state.objectCaches.primMeshCache.at(1).stamp, first);
}

// The opaque items at 10 and 30 are not ordered by distance, they only move ahead. The transparent
// ones are drawn from far to near so that nearer surfaces blend over farther ones.
TEST_F(Assembly, TransparentItemsSortFarthestFirstAfterOpaqueOnes) {
    std::vector<render::MeshDrawItem> items(5);
    const float xs[5] = {5, 10, 20, 10, 30};
    const bool transparent[5] = {true, false, true, true, false};
    for (int i = 0; i < 5; ++i) {
        items[i].model = glm::translate(glm::mat4(1.0f), {xs[i], 0, 0});
        items[i].transparent = transparent[i];
        items[i].indexCount = static_cast<uint32_t>(i);  // marks the original position
    }
    SortMeshItems(items, {0, 0, 0});
    std::vector<uint32_t> order;
    for (const auto& item : items) order.push_back(item.indexCount);
    // Opaque 1 and 4 keep their order, then transparent by distance 20, 10, 5.
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 4, 2, 3, 0}));

    // The list is already sorted here: items[0] is the one marked 1 and items[2] the one marked 2.
    // Both now lie at 20, and the tie list holds mark 2 before mark 1, an order that sorting by
    // mark would reverse.
    items[0].model = items[2].model;  // equal distances keep list order
    items[0].transparent = items[2].transparent = true;
    items[1].transparent = false;
    std::vector<render::MeshDrawItem> tie = {items[2], items[0]};
    SortMeshItems(tie, {0, 0, 0});
    EXPECT_EQ(tie[0].indexCount, items[2].indexCount);
}

// Object 7 is a mesh whose only face names a texture that is not in the cache, which gives the
// fallback line. Object 8 is a prim whose face 2 carries the parcel's media texture, which gives
// the other line.
TEST_F(Assembly, FallbackAndParcelMediaLinesAreExactAndOnce) {
    avatar::DecodedMesh mesh;
    mesh.valid = true;
    MeshFace face;
    face.face = 0;
    face.vertices.resize(3);
    face.indices = {0, 1, 2};
    mesh.staticFaces.push_back(face);
    caches.decodedMeshes[kMesh] = mesh;
    SceneObject& m = Put(7, {10, 0, 0});
    m.meshId = kMesh;
    m.textureEntry.Edit().textureIds[0] = kTexB;
    SceneObject& p = Put(8, {10, 3, 0});
    p.textureEntry.Edit().textureIds[2] = kTexA;
    state.parcelMedia.mediaId = kTexA;
    ::testing::internal::CaptureStdout();
    // Two frames are run so that a line logged per frame would show up twice.
    Frame();
    Frame();
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string fallback =
        "[TexFallback] localId=7 face 0 texId=7e000000 -- no loaded texture, using neutral\n";
    const std::string parcel =
        "[ParcelMedia] face carries the media texture: localId=8 face=2 type=(unset) "
        "surface=none\n";
    EXPECT_NE(log.find(fallback), std::string::npos) << log;
    // The first and last occurrence being at the same place means the line was logged exactly
    // once.
    EXPECT_EQ(log.find(fallback), log.rfind(fallback)) << log;
    EXPECT_NE(log.find(parcel), std::string::npos) << log;
    EXPECT_EQ(log.find(parcel), log.rfind(parcel)) << log;
}

// Face 1 has its own texture, and the other faces fall back to the object's default. A face left
// without a set would add a null handle as a third member.
TEST_F(Assembly, FaceSetsComeFromTheCacheThenTheDefault) {
    caches.textureCache[kTexA].textureSet = FakeSet(0xA);
    caches.textureCache[kTexB].textureSet = FakeSet(0xB);
    SceneObject& o = Put(1, {10, 0, 0});
    o.defaultTexture = kTexB;
    o.textureEntry.Edit().textureIds[1] = kTexA;
    Frame();
    std::set<VkDescriptorSet> sets;
    for (const auto& item : lists.meshItems) sets.insert(item.textureSet);
    EXPECT_EQ(sets, (std::set<VkDescriptorSet>{FakeSet(0xA), FakeSet(0xB)}));
}

TEST_F(Assembly, GrassAsksForItsTextureOnceAndDrawsWithTheDefaultSet) {
    for (uint32_t i = 0; i < 3; ++i) {
        SceneObject& g = Put(1 + i, {10, i * 2.0f, 0});
        g.pcode = kPcodeGrass;
    }
    Frame();
    Frame();
    // The request queue is guarded by this mutex because the asset workers share it. The lock ends
    // with the test body, before TearDown shuts the tasks down.
    std::lock_guard<std::mutex> lock(state.assetWorkers.meshQueueMutex);
    size_t grassRequests = 0;
    for (const auto& r : state.assetWorkers.meshRequestQueue) {
        // The comparison adds 1 or 0. Three grass objects over two frames must still add up to one
        // request.
        grassRequests += r.textureId.ToString() == "99bd60a2-3250-efc9-2e39-2fbcadefbecc";
    }
    EXPECT_EQ(grassRequests, 1u);
    ASSERT_FALSE(lists.meshItems.empty());
    for (const auto& item : lists.meshItems) EXPECT_TRUE(item.transparent);
}

TEST_F(Assembly, DrawableZeroBuildsNoOverlays) {
    Avatar(5, kAgent, {10, 0, 0});
    // A zero width is what a minimised window gives. The world's mesh items are still assembled in
    // such a frame.
    ctx.drawableWidth = 0;
    Put(1, {10, 0, 0});
    Frame();
    EXPECT_FALSE(lists.meshItems.empty());
    EXPECT_TRUE(lists.hudItems.empty());
}

// ---- Avatars.

TEST_F(Assembly, AvatarWithoutStateIsInBindPose) {
    Avatar(5, kOther, {10, 0, 0});
    Frame();
    ASSERT_EQ(lists.avatarItems.size(), 1u);
    // No palette and a count of zero is how an item says bind pose. A posed avatar has 160 joints
    // instead.
    EXPECT_EQ(lists.avatarItems[0].joints, nullptr);
    EXPECT_EQ(lists.avatarItems[0].jointCount, 0u);
    EXPECT_FALSE(lists.avatarItems[0].hideHair);
}

TEST_F(Assembly, PendingAnimationsPickTheHighestSequenceAndQueueEachOnce) {
    const Uuid a = Uuid::FromString("a0000000-0000-0000-0000-00000000000a");
    const Uuid b = Uuid::FromString("b0000000-0000-0000-0000-00000000000b");
    const Uuid c = Uuid::FromString("c0000000-0000-0000-0000-00000000000c");
    Avatar(5, kOther, {10, 0, 0});
    state.viewerAssetUrl = "http://127.0.0.1:1/cap/asset";
    msg::AvatarAnimationMsg pending;
    pending.senderId = kOther;
    // b and c share the highest sequence, 7. The earlier one in the message wins, so b becomes the
    // current animation, yet all three assets are queued.
    pending.animations = {{a, 3}, {b, 7}, {c, 7}};
    state.avatarHandlers.pendingAnimations[kOther] = pending;
    ::testing::internal::CaptureStdout();
    Frame();
    // Forgetting what is playing makes the next frame choose again from the pending message. It
    // must choose b again without queueing any asset a second time.
    state.avatarMaps.playingAnimations.clear();  // asked again: nothing new is queued
    Frame();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(state.avatarMaps.playingAnimations.at(5).current, b);
    // The whole output is compared, so an extra line, a repeated one or another order than the
    // message's would fail.
    EXPECT_EQ(log, "Queued pending animation asset " + a.ToString() + " (seq=3) for localId=5\n" +
                       "Queued pending animation asset " + b.ToString() +
                       " (seq=7) for localId=5\n" + "Queued pending animation asset " +
                       c.ToString() + " (seq=7) for localId=5\n");
}

TEST_F(Assembly, DecodedAnimationPosesTheAvatarAndPendingOneIsPromoted) {
    const Uuid walk = Uuid::FromString("a1000000-0000-0000-0000-000000000001");
    const Uuid run = Uuid::FromString("a1000000-0000-0000-0000-000000000002");
    Avatar(5, kOther, {10, 0, 0});
    avatar::DecodedAnimation anim;
    anim.valid = true;
    anim.duration = 1.0f;
    state.avatarHandlers.decodedAnimations[walk] = anim;
    // The current animation, run, has not been decoded, while walk waits as the next one and has.
    // The frame therefore moves walk to current, clears next and starts it at the session time of
    // 3 seconds, not at the old start of 0.
    state.avatarMaps.playingAnimations[5] = {run, 0.0f, walk};
    ctx.sessionSeconds = 3.0f;
    Frame();
    EXPECT_EQ(state.avatarMaps.playingAnimations.at(5).current, walk);
    EXPECT_TRUE(state.avatarMaps.playingAnimations.at(5).next.IsNull());
    EXPECT_EQ(state.avatarMaps.playingAnimations.at(5).startTime, 3.0f);
    ASSERT_EQ(lists.avatarItems.size(), 1u);
    EXPECT_EQ(lists.avatarItems[0].jointCount, 160u);
    // The item only points at the matrices, which belong to the lists. They must live as long as
    // the item is used.
    EXPECT_EQ(lists.avatarItems[0].joints, lists.jointPalettes[0].data());
}

// Builds faces numbered by position with three indices each and no buffers, enough for assembly to
// make items of them. Only the first face can be marked highU, the case that changes which face is
// kept.
RiggedGpuMesh RiggedWithFaces(int count, bool firstHighU) {
    RiggedGpuMesh mesh;
    for (int i = 0; i < count; ++i) {
        RiggedGpuFace f;
        f.face = i;
        f.indexCount = 3;
        f.highU = i == 0 && firstHighU;
        mesh.faces.push_back(std::move(f));
    }
    return mesh;
}

TEST_F(Assembly, HeadBakeHidesTheHeadAndDrawsOnlyFaceZero) {
    Avatar(5, kOther, {10, 0, 0});
    SceneObject& worn = Wear(20, 5, 2, kMesh);
    const Uuid head = msg::BakedTexturePlaceholderIds[0];
    // The default is set as well, so a face without an id of its own also resolves to the head
    // placeholder.
    worn.defaultTexture = head;
    for (int i = 0; i < 3; ++i) worn.textureEntry.Edit().textureIds[i] = head;
    caches.riggedMeshCache[kMesh] = RiggedWithFaces(3, false);
    Frame();
    ASSERT_EQ(lists.avatarItems.size(), 1u);
    EXPECT_TRUE(lists.avatarItems[0].hideHead);
    // Placeholder 0 stands for the head alone. The upper body is hidden by placeholder 1, as the
    // next test shows.
    EXPECT_FALSE(lists.avatarItems[0].hideUpperBody);
    ASSERT_EQ(lists.riggedItems.size(), 1u);
    EXPECT_EQ(lists.riggedItems[0].faceIndex, 0.0f);
    EXPECT_EQ(lists.riggedItems[0].jointCount, 160u);
}

TEST_F(Assembly, HighUFirstFaceKeepsOnlyFaceTwo) {
    Avatar(5, kOther, {10, 0, 0});
    SceneObject& worn = Wear(20, 5, 5, kMesh);
    for (int i = 0; i < 6; ++i)
        worn.textureEntry.Edit().textureIds[i] = msg::BakedTexturePlaceholderIds[1];
    caches.riggedMeshCache[kMesh] = RiggedWithFaces(6, true);
    Frame();
    ASSERT_EQ(lists.riggedItems.size(), 1u);
    // One item is left of six faces, and its index is 1 where the head test, without a highU face,
    // gets 0.
    EXPECT_EQ(lists.riggedItems[0].faceIndex, 1.0f);
    EXPECT_TRUE(lists.avatarItems[0].hideUpperBody);
}

// Works out the expected palette separately from the same skeleton functions and compares it with
// what assembly stored. The avatar has no animation or shape, so an empty animation, default joint
// positions and zero deltas give the same joints.
TEST_F(Assembly, RiggedPaletteIsJointTimesInverseBindWithCollisionVolumes) {
    Avatar(5, kOther, {10, 0, 0});
    SceneObject& worn = Wear(20, 5, 5, kMesh);
    worn.textureEntry.Edit().textureIds[0] = msg::BakedTexturePlaceholderIds[1];
    RiggedGpuMesh mesh = RiggedWithFaces(1, false);
    const glm::mat4 inverseA = glm::translate(glm::mat4(1.0f), {0.1f, 0.2f, 0.3f});
    const glm::mat4 inverseB = glm::scale(glm::mat4(1.0f), {2, 2, 2});
    // A slot pairs a joint with a collision volume, -1 meaning none. The first slot uses joint 8
    // directly. The second uses volume 3, and its joint then comes from the volume's own table,
    // not from the 0 in the slot.
    mesh.jointSlots = {{8, -1}, {0, 3}};
    mesh.inverseBindMatrices = {inverseA, inverseB};
    caches.riggedMeshCache[kMesh] = mesh;
    Frame();
    ASSERT_EQ(lists.riggedItems.size(), 1u);
    avatar::JointPositions defaults{};
    avatar::ComputeSkeletonJointPositions(defaults);
    const avatar::JointMatrices joints = avatar::ComputeJointWorldMatrices(
        avatar::DecodedAnimation{}, 0.0f, defaults, avatar::JointShapeDeltas{});
    const glm::mat4 volume = avatar::CollisionVolumeMatrix(avatar::kCollisionVolumes[3]);
    const glm::mat4* palette = lists.riggedItems[0].joints;
    // The product applies from right to left: the inverse bind matrix takes a vertex from the bind
    // pose into the joint's space, then the joint matrix places it. A collision volume adds its
    // own matrix between the two.
    const glm::mat4 wantA = joints[8] * inverseA;
    const glm::mat4 wantB = joints[avatar::kCollisionVolumes[3].joint] * volume * inverseB;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            EXPECT_NEAR(palette[0][c][r], wantA[c][r], 1e-5f);
            EXPECT_NEAR(palette[1][c][r], wantB[c][r], 1e-5f);
        }
    }
    // The mesh has two slots, so the palette entries after them are identity. This one is not the
    // result of arithmetic and can be compared exactly.
    EXPECT_EQ(palette[2], glm::mat4(1.0f));
}

// kMesh is in neither mesh cache, rigid is in the static one, and the third attachment has no mesh
// id. That covers the not loaded, drawn and silent cases.
TEST_F(Assembly, PathDiagLinesOncePerMesh) {
    const Uuid rigid = Uuid::FromString("3e000000-0000-0000-0000-000000000002");
    Avatar(5, kOther, {10, 0, 0});
    Wear(20, 5, 5, kMesh);
    Wear(21, 5, 6, rigid);
    Wear(22, 5, 7, Uuid());  // a prim attachment: nothing, no line
    session::GpuMeshEntry entry;
    entry.faces.resize(2);
    entry.faces[0].indexCount = 3;
    entry.faces[0].face = 0;
    entry.faces[1].indexCount = 3;
    entry.faces[1].face = 1;
    caches.staticMeshCache[rigid] = std::move(entry);
    ::testing::internal::CaptureStdout();
    Frame();
    Frame();
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string missing = "[PathDiag] mesh " + kMesh.ToString() +
                                " NOT LOADED (neither rigged nor rigid) -- draws nothing\n";
    const std::string drawn =
        "[PathDiag] mesh " + rigid.ToString() + " drawn RIGID faces=2 decodedAsRigged=no\n";
    // The lengths adding up, together with both lines being found, shows that each was logged once
    // in two frames and that nothing else was.
    EXPECT_EQ(log.size(), missing.size() + drawn.size()) << log;
    EXPECT_NE(log.find(missing), std::string::npos) << log;
    EXPECT_NE(log.find(drawn), std::string::npos) << log;
    EXPECT_EQ(lists.meshItems.size(), 2u);  // the rigid faces, with the neutral (null) set
}

// ---- Overlay rules.

TEST_F(Assembly, NameTagLabels) {
    // The flag says that the display name is only the default one. A display name is shown, with
    // the user name in brackets, only if it is not the default and differs from the full name.
    DisplayNameInfo annie{"Annie", false};
    DisplayNameInfo same{"Ann Resident", false};
    DisplayNameInfo defaulted{"Annie", true};
    EXPECT_EQ(NameTagLabel("Ann", "Resident", &annie), "Annie (ann.resident)");
    EXPECT_EQ(NameTagLabel("Ann", "Resident", &same), "Ann Resident");
    EXPECT_EQ(NameTagLabel("Ann", "Resident", &defaulted), "Ann Resident");
    EXPECT_EQ(NameTagLabel("Ann", "Resident", nullptr), "Ann Resident");
    // With no last name the user name has no dot either: "bo", not "bo.".
    EXPECT_EQ(NameTagLabel("Bo", "", &annie), "Annie (bo)");
}

TEST_F(Assembly, FadesAndOrbs) {
    EXPECT_FLOAT_EQ(NameTagFade(42.0f), 0.5f);
    EXPECT_FLOAT_EQ(NameTagFade(30.0f), 1.0f);
    float half = 0.0f;
    glm::vec4 colour(0.0f);
    VoiceOrbLook({0.875f, true}, 1.0f, half, colour);
    EXPECT_FLOAT_EQ(half, 0.131875f);
    EXPECT_NEAR(colour.r, 0.575f, 1e-5f);
    EXPECT_NEAR(colour.g, 0.575f, 1e-5f);
    EXPECT_NEAR(colour.b, 0.175f, 1e-5f);
    EXPECT_NEAR(colour.a, 0.98f, 1e-5f);
    // A level of 3 is capped: the half size is 0.14, little more than the 0.131875 at level 0.875.
    // The alpha follows the fade: 0.98 at a fade of 1, and 0.98 * 0.5 = 0.49 here.
    VoiceOrbLook({3.0f, true}, 0.5f, half, colour);
    EXPECT_FLOAT_EQ(half, 0.14f);
    EXPECT_NEAR(colour.r, 1.0f, 1e-5f);
    EXPECT_NEAR(colour.g, 0.15f, 1e-5f);
    EXPECT_NEAR(colour.b, 0.1f, 1e-5f);
    EXPECT_NEAR(colour.a, 0.49f, 1e-5f);
    // Without speech the orb is smaller and fainter, but it is still there.
    VoiceOrbLook({0.0f, false}, 0.5f, half, colour);
    EXPECT_FLOAT_EQ(half, 0.055f);
    EXPECT_NEAR(colour.a, 0.225f, 1e-6f);
}

TEST_F(Assembly, HudPointOffsets) {
    struct Case {
        uint8_t point;
        glm::vec2 offset;
    } cases[] = {{31, {0, 0}},       {32, {-0.5f, 0.5f}},  {33, {0, 0.5f}},
                 {34, {0.5f, 0.5f}}, {35, {0, 0}},         {36, {0.5f, -0.5f}},
                 {37, {0, -0.5f}},   {38, {-0.5f, -0.5f}}, {0, {0, 0}}};
    // Points 31 and 35 both sit in the centre, and a number that is no HUD point, such as 0, gets
    // no offset. The cast makes a failure print the number, as a uint8_t would print as a
    // character.
    for (const Case& c : cases) EXPECT_EQ(HudPointOffset(c.point), c.offset) << int(c.point);
}

// The offset of point 32, (-0.5, 0.5), ends up in the model's y and z, as x is the depth axis of a
// HUD. The zero x scale is raised to 0.1, because a zero column would make the matrix singular.
// The other axes keep their 2.
TEST_F(Assembly, HudMeshAtPoint32WithZeroScaleAxis) {
    Avatar(5, kAgent, {10, 0, 0});
    SceneObject& hud = Wear(40, 5, 32, kMesh);
    hud.scale = {0, 2, 2};
    session::GpuMeshEntry entry;
    entry.faces.resize(1);
    entry.faces[0].indexCount = 3;
    entry.faces[0].face = 0;
    caches.staticMeshCache[kMesh] = std::move(entry);
    Frame();
    ASSERT_EQ(lists.hudItems.size(), 1u);
    const glm::mat4& m = lists.hudItems[0].model;
    EXPECT_FLOAT_EQ(m[3].y, -0.5f);
    EXPECT_FLOAT_EQ(m[3].z, 0.5f);
    EXPECT_NEAR(glm::length(glm::vec3(m[0])), 0.1f, 1e-6f);
    EXPECT_NEAR(glm::length(glm::vec3(m[1])), 2.0f, 1e-6f);
}

// The point is in clip space and is divided by w first. (0, 0) becomes pixel (640, 360), and the
// bar is placed 120 to the left of it and 52 above.
TEST(MediaBarPosition, CentredAboveThePointAndKeptInside) {
    int left = 0, top = 0;
    ASSERT_TRUE(MediaBarPosition({0, 0, 0.5f, 1}, 1280, 720, left, top));
    EXPECT_EQ(left, 640 - 120);
    EXPECT_EQ(top, 360 - 52);
    // This point maps to pixel (1920, 1080), outside the window, so the bar stops at the right and
    // bottom limits.
    ASSERT_TRUE(MediaBarPosition({2, 2, 0.5f, 1}, 1280, 720, left, top));
    EXPECT_EQ(left, 1280 - 244);
    EXPECT_EQ(top, 720 - 44);
    // A w of zero or less means a point level with or behind the camera. It has no place on the
    // screen, so no position is given.
    EXPECT_FALSE(MediaBarPosition({0, 0, 0.5f, 0}, 1280, 720, left, top));
    EXPECT_FALSE(MediaBarPosition({0, 0, 0.5f, -1}, 1280, 720, left, top));
}

}  // namespace
}  // namespace kt::app
