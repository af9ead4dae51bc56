/*
 * Runs the ray tests bottom up: single triangles and turned boxes first, then prim geometry, then
 * picks through a whole scene and through the HUD. The scene tests either hand a ready render list
 * to the scene or feed it update messages, cast a ray from a camera looking along +x or from
 * random ones, and compare the result with hand-worked positions. Two randomized tests have no
 * worked answers. They compare the pick through the index with the pick that tests each item, and
 * both must agree to the bit.
 */
#include "world/picking.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

namespace kt {
namespace {

// Compares one component at a time so that a failure names the axis. The default tolerance of a
// millimetre absorbs the rounding of rotations and of the camera ray.
void ExpectVec(const glm::vec3& got, const glm::vec3& want, float tolerance = 1e-3f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// Ids differ for different n. The argument is one byte, so callers that cast a larger number wrap
// round: local id 300 gives the same id as 44. Setting the first byte too keeps Id(0) from being a
// run of zeros.
Uuid Id(uint8_t n) {
    Uuid id;
    id.bytes[15] = n;
    id.bytes[0] = 0x10;
    return id;
}

TEST(Picking, RayTriangleTable) {
    struct Case {
        std::string name;
        glm::vec3 origin, direction;
        bool hit;
        float t, u, v;
    };
    const glm::vec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    const std::vector<Case> cases = {
        {"inside", {0.2f, 0.3f, 5}, {0, 0, -1}, true, 5, 0.2f, 0.3f},
        {"from behind counts too", {0.2f, 0.3f, -2}, {0, 0, 1}, true, 2, 0.2f, 0.3f},
        {"past the long edge", {0.6f, 0.6f, 5}, {0, 0, -1}, false, 0, 0, 0},
        {"left of the triangle", {-0.1f, 0.5f, 5}, {0, 0, -1}, false, 0, 0, 0},
        {"parallel", {0.2f, 0.2f, 1}, {1, 0, 0}, false, 0, 0, 0},
        {"triangle behind the ray", {0.2f, 0.2f, 1}, {0, 0, 1}, false, 0, 0, 0},
        {"half a millimetre away", {0.2f, 0.2f, 0.0005f}, {0, 0, -1}, false, 0, 0, 0},
        {"two millimetres away", {0.2f, 0.2f, 0.002f}, {0, 0, -1}, true, 0.002f, 0.2f, 0.2f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        float t = -1, u = -1, v = -1;
        EXPECT_EQ(RayTriangleIntersect(k.origin, k.direction, a, b, c, t, u, v), k.hit);
        // The outputs are compared for hits alone. For a miss the table's zeros are fillers, not
        // promised values.
        if (k.hit) {
            EXPECT_NEAR(t, k.t, 1e-5f);
            EXPECT_NEAR(u, k.u, 1e-5f);
            EXPECT_NEAR(v, k.v, 1e-5f);
        }
    }
}

// The box is one metre wide around the origin. Turned 45 degrees about z, its corner reaches
// 0.7071 towards the ray, and at y = 0.6 its surface is still 0.7071 - 0.6 = 0.1071 from the
// centre line, so a ray that passes beside the upright box enters the turned one at 5 - 0.1071. A
// ray that starts inside reports an entry distance of 0.
TEST(Picking, OrientedBoxTable) {
    struct Case {
        std::string name;
        glm::vec3 origin, direction;
        glm::quat rotation;
        bool hit;
        float entry;
    };
    // The quaternion constructor takes w first, so this is the identity rotation.
    const glm::quat none(1, 0, 0, 0);
    const glm::quat quarterZ = glm::angleAxis(std::numbers::pi_v<float> / 4, glm::vec3(0, 0, 1));
    const std::vector<Case> cases = {
        {"straight on", {-5, 0, 0}, {1, 0, 0}, none, true, 4.5f},
        {"beside", {-5, 0.6f, 0}, {1, 0, 0}, none, false, 0},
        {"beside but the box is turned 45 degrees",
         {-5, 0.6f, 0},
         {1, 0, 0},
         quarterZ,
         true,
         5 - 0.1071f},
        {"turned box, entry at its corner", {-5, 0, 0}, {1, 0, 0}, quarterZ, true, 5 - 0.7071f},
        {"inside", {0.1f, 0.1f, 0.1f}, {0, 1, 0}, none, true, 0},
        {"parallel outside", {-5, 2, 0}, {1, 0, 0}, none, false, 0},
        {"box behind", {5, 0, 0}, {1, 0, 0}, none, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        float entry = -1;
        EXPECT_EQ(RayIntersectsOrientedBox(k.origin, k.direction, glm::vec3(0), k.rotation,
                                           glm::vec3(-0.5f), glm::vec3(0.5f), entry),
                  k.hit);
        if (k.hit) {
            EXPECT_NEAR(entry, k.entry, 1e-3f);
        }
    }
    // The box is placed at its centre.
    float entry = 0;
    EXPECT_TRUE(RayIntersectsOrientedBox({0, 0, 0}, {0, 0, 1}, {0, 0, 10}, none, glm::vec3(-1),
                                         glm::vec3(1), entry));
    EXPECT_NEAR(entry, 9.0f, 1e-5f);
}

// A false return has two meanings, and the tested flag tells them apart: true says that triangles
// were tried and missed, false says that there were none to try. The scene pick needs the
// difference, because it falls back on the object's box in one case and must report a miss in the
// other.
TEST(Picking, PrimGeometryRules) {
    msg::PackedVolumeParams box;
    MeshHit hit;
    bool tested = true;
    // A box seen from +x: its side face 2 (the profile edge at x = 0.5).
    ASSERT_TRUE(RaycastPrimGeometry(Uuid{}, Uuid{}, box, glm::vec3(1), {}, {5, 0.1f, 0.2f},
                                    {-1, 0, 0}, hit, tested));
    EXPECT_TRUE(tested);
    // The ray comes in from x = 5 and meets the side at x = 0.5, hence the distance of 4.5 below.
    EXPECT_EQ(hit.face, 2u);
    EXPECT_NEAR(hit.t, 4.5f, 1e-5f);
    ExpectVec(hit.normal, {1, 0, 0});
    EXPECT_NEAR(hit.uv.y, 0.7f, 1e-5f);  // z 0.2 from the bottom ring at -0.5
    // A sculpt has no triangle test.
    EXPECT_FALSE(RaycastPrimGeometry(Uuid{}, Id(1), box, glm::vec3(1), {}, {5, 0, 0}, {-1, 0, 0},
                                     hit, tested));
    // The flag was still true from the call before, so false here shows that the call itself
    // writes it.
    EXPECT_FALSE(tested);
    // A mesh without a lookup, or not loaded, has none either.
    EXPECT_FALSE(RaycastPrimGeometry(Id(2), Uuid{}, box, glm::vec3(1), {}, {5, 0, 0}, {-1, 0, 0},
                                     hit, tested));
    EXPECT_FALSE(tested);
    // Stands for a mesh that is known by id but has not been decoded yet: the lookup exists and
    // returns null.
    MeshLookup none = [](const Uuid&) -> const avatar::DecodedMesh* { return nullptr; };
    EXPECT_FALSE(RaycastPrimGeometry(Id(2), Uuid{}, box, glm::vec3(1), none, {5, 0, 0}, {-1, 0, 0},
                                     hit, tested));
    EXPECT_FALSE(tested);
    // A shape without geometry.
    msg::PackedVolumeParams nothing;
    // With this path curve the shape yields no triangles, which has to be reported as untested and
    // not as a miss.
    nothing.pathCurve = 0x80;
    EXPECT_FALSE(RaycastPrimGeometry(Uuid{}, Uuid{}, nothing, glm::vec3(1), {}, {5, 0, 0},
                                     {-1, 0, 0}, hit, tested));
    EXPECT_FALSE(tested);
}

// Both faces hold the same triangle, 3 m in front of the ray. The second hit is no closer than the
// first, so it must not replace it, and face 4 stays the answer although face 9 is tested later.
TEST(Picking, FaceTrianglesSkipBadIndicesAndKeepTheEarlierOfEqualHits) {
    MeshFace first;
    first.face = 4;
    first.vertices.resize(3);
    first.vertices[0].position = {0, -1, -1};
    first.vertices[1].position = {0, 1, -1};
    first.vertices[2].position = {0, 0, 1};
    // The length of 2 is deliberate: the expected normal is (-1, 0, 0), so the result has to be
    // normalized.
    for (MeshVertex& v : first.vertices) v.normal = {-2, 0, 0};
    first.indices = {0, 1, 7, 0, 1, 2};  // the first triangle names a missing vertex
    MeshFace same = first;
    same.face = 9;
    // The best distance and the hit flag go in and out of the call. The distance has to start
    // beyond any real hit, or the first triangle would be rejected as too far.
    float best = 1e30f;
    bool hit = false;
    MeshHit out;
    RayVsFaceTriangles({-3, 0, 0}, {1, 0, 0}, {first, same}, best, hit, out);
    ASSERT_TRUE(hit);
    EXPECT_EQ(out.face, 4u);
    EXPECT_NEAR(out.t, 3.0f, 1e-5f);
    ExpectVec(out.normal, {-1, 0, 0});
}

// A camera at the origin looking along +x; a 100 x 100 view clicked at its centre looks straight
// down the x axis.
Camera LookAlongX() {
    Camera camera;
    camera.position = glm::vec3(0);
    camera.yaw = 0;
    camera.pitch = 0;
    return camera;
}

// Builds an item of region 0 whose object id and owner id both follow from the local id, so a test
// can tell from the result which item was picked: local id 2 has the owner Id(102).
RenderItem Prim(uint32_t localId, const glm::vec3& at, const glm::vec3& scale) {
    RenderItem item;
    item.localId = localId;
    item.compoundId = MakeObjectKey(0, localId);
    item.fullId = Id(uint8_t(localId));
    item.ownerId = Id(uint8_t(100 + localId));
    item.scale = scale;
    // The matrix places the prim but does not contain its size, which travels separately in scale.
    // Tests that turn a prim multiply a rotation on the right, so it turns about its own centre.
    item.worldMatrix = glm::translate(glm::mat4(1.0f), at);
    return item;
}

// Picking reads the scene's render list; the tests hand it one directly.
void SetItems(Scene& scene, std::vector<RenderItem> items) {
    scene.renderList = std::move(items);
    // Marks the list as up to date, so that the pick uses the items given here and not a list made
    // from the scene's objects, which these tests leave unset.
    scene.dirty = false;
}

// A maxDistance of 0 means no limit, so by default prims at any distance along the x axis can be
// picked.
PickResult PickCentre(Scene& scene, const MeshLookup& lookup = {}, float maxDistance = 0,
                      bool touchOnly = false) {
    return PickWorldObject(scene, LookAlongX(), 50, 50, 100, 100, lookup, maxDistance, touchOnly);
}

// Floats are compared exactly on purpose. Both ways of picking should run the same arithmetic on
// the winning item, so even a difference in the last bit means that they chose or computed
// something else.
void ExpectSamePick(const PickResult& got, const PickResult& want, const std::string& what) {
    EXPECT_EQ(got.hit, want.hit) << what;
    EXPECT_EQ(got.isAvatar, want.isAvatar) << what;
    EXPECT_EQ(got.localId, want.localId) << what;
    EXPECT_EQ(got.objectId, want.objectId) << what;
    EXPECT_EQ(got.ownerId, want.ownerId) << what;
    EXPECT_EQ(got.position, want.position) << what;
    EXPECT_EQ(got.faceIndex, want.faceIndex) << what;
    EXPECT_EQ(got.uv, want.uv) << what;
    EXPECT_EQ(got.normal, want.normal) << what;
    EXPECT_EQ(got.itemLocalId, want.itemLocalId) << what;
    EXPECT_EQ(got.itemMeshId, want.itemMeshId) << what;
}

// Random scenes (turned, hollow, sculpted and mesh prims, prims without size or with a broken
// matrix, prims worn by avatars, avatars) and random camera rays in both modes: the pick through
// the index must be the pick that tests every item.
TEST(PickWorld, IndexAgreesWithEveryItemOnRandomScenes) {
    // The fixed seed makes a failing run and ray number repeatable.
    std::mt19937 random(1217);
    // Gives 0 to n - 1, so n must be above 0.
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Draws from 10,001 evenly spaced values with both ends included: real(0, 40) moves in steps
    // of 4 mm.
    auto real = [&](float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(pick(10001)) / 10000.0f;
    };
    avatar::DecodedMesh mesh;
    // A one metre square in the plane x = 0, made of two triangles. Its uv runs from 0 to 1
    // because the corners run from -0.5 to 0.5.
    MeshFace quad;
    quad.face = 2;
    for (const glm::vec2 corner : {glm::vec2(-0.5f, -0.5f), glm::vec2(0.5f, -0.5f),
                                   glm::vec2(0.5f, 0.5f), glm::vec2(-0.5f, 0.5f)}) {
        MeshVertex v;
        v.position = glm::vec3(0.0f, corner.x, corner.y);
        v.normal = glm::vec3(-1, 0, 0);
        v.uv = corner + 0.5f;
        quad.vertices.push_back(v);
    }
    quad.indices = {0, 1, 2, 0, 2, 3};
    mesh.staticFaces.push_back(quad);
    const Uuid loadedMesh = Id(200);
    // Knows one mesh. The other mesh id used below, Id(201), gets null and so covers meshes that
    // are not loaded.
    const MeshLookup lookup = [&](const Uuid& id) -> const avatar::DecodedMesh* {
        return id == loadedMesh ? &mesh : nullptr;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    int hits = 0;
    for (int run = 0; run < 30; ++run) {
        Scene scene;
        // The avatar that worn prims hang on. Prims get local ids from 1 to at most 319, so 500
        // cannot collide with one of them.
        SceneObject wearer;
        wearer.localId = 500;
        wearer.compoundId = 500;
        wearer.fullId = Id(250);
        wearer.position = {real(0, 30), real(-10, 10), 1};
        scene.avatars[500] = wearer;
        std::vector<RenderItem> items;
        const int count = 20 + pick(300);
        for (int i = 0; i < count; ++i) {
            RenderItem item = Prim(uint32_t(i + 1), {real(0, 40), real(-15, 15), real(-8, 8)},
                                   {real(0.05f, 4), real(0.05f, 4), real(0.05f, 4)});
            // The axis has a z of 1 and therefore a length of at least 1, so normalizing it cannot
            // divide by zero.
            item.worldMatrix = glm::rotate(item.worldMatrix, real(0, 6.3f),
                                           glm::normalize(glm::vec3(real(-1, 1), real(-1, 1), 1)));
            // Each special kind comes up once in twelve items on average. The remaining four
            // values leave the prim a plain turned box.
            switch (pick(12)) {
                case 0:
                    item.volume.profileHollow = 30000;
                    break;
                case 1:
                    item.sculptId = Id(90);
                    break;
                case 2:
                    item.meshId = pick(2) == 0 ? loadedMesh : Id(201);
                    break;
                case 3:
                    // NaN makes every ordered comparison false, so a bounds check written one way
                    // accepts it and written the other way rejects it. The index and the full test
                    // must treat such a prim alike.
                    item.scale.y = pick(2) == 0 ? 0.0f : nan;
                    break;
                case 4:
                    // Breaks the position itself. An index that places items by their coordinates
                    // has to cope with one that has no usable place.
                    item.worldMatrix[3].x =
                        pick(2) == 0 ? nan : std::numeric_limits<float>::infinity();
                    break;
                case 5:
                    // Both parent fields point at the wearer, so a hit on this prim is reported as
                    // a hit on the avatar, and the comparison covers that path too.
                    item.parentLocalId = 500;
                    item.parentKey = 500;
                    break;
                case 6:
                    // Twisted and sheared: the mesh reaches past the box around the scale.
                    item.volume.pathTwist = 50;
                    item.volume.pathShearX = 40;
                    item.volume.pathTaperY = -60;
                    break;
                case 7:
                    item.volume.pathCurve = 0x20;  // a sphere
                    item.volume.profileCurve = 0x05;
                    break;
                default:
                    break;
            }
            // Together with the flag below this makes about three items in eight touchable (1 -
            // 3/4 * 5/6), so touch rays find targets but also have to pass over prims that do not
            // count.
            if (pick(4) == 0) item.clickAction = 1;
            if (pick(6) == 0) item.updateFlags = 0x40;
            // Runs after the switch, so the copy also takes over a broken matrix or a zero scale
            // from its neighbour. The shape and the ids stay its own.
            if (pick(10) == 0 && !items.empty()) {
                // Two prims in the same place: the earlier one must win on both sides.
                item.worldMatrix = items.back().worldMatrix;
                item.scale = items.back().scale;
            }
            items.push_back(item);
        }
        SetItems(scene, std::move(items));
        for (int ray = 0; ray < 40; ++ray) {
            Camera camera;
            camera.position = {real(-10, 5), real(-8, 8), real(-3, 3)};
            camera.yaw = real(-40, 40);
            camera.pitch = real(-30, 30);
            const int x = pick(200);
            const int y = pick(100);
            const bool touchOnly = pick(2) == 0;
            // Touch rays use a fixed reach of 20 m. Of the others a third get a random limit and
            // the rest none, so the index is tried with and without a distance to cut off at.
            const float maxDistance = touchOnly ? 20.0f : (pick(3) == 0 ? real(5, 30) : 0.0f);
            const std::string what = "run " + std::to_string(run) + " ray " + std::to_string(ray);
            const PickResult got =
                PickWorldObject(scene, camera, x, y, 200, 100, lookup, maxDistance, touchOnly);
            hits += got.hit ? 1 : 0;
            ExpectSamePick(got,
                           PickWorldObjectEveryItem(scene, camera, x, y, 200, 100, lookup,
                                                    maxDistance, touchOnly),
                           what);
            // Stops at the first disagreement, since later ones would bury the run and ray number
            // that matter.
            if (testing::Test::HasFailure()) return;
        }
    }
    EXPECT_GT(hits, 300);  // of 1,200 rays: enough hits to mean something
}

// Objects that move, arrive and leave between picks: the index follows the render list.
TEST(PickWorld, IndexFollowsObjectsThatMove) {
    // Fixed, so that a failing frame number can be reproduced.
    std::mt19937 random(77);
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto real = [&](float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(pick(10001)) / 10000.0f;
    };
    Scene scene;
    Camera camera = LookAlongX();
    int hits = 0;
    for (int frame = 0; frame < 200; ++frame) {
        msg::ObjectUpdateMsg full;
        msg::TerseUpdateMsg terse;
        for (int n = 0; n < 8; ++n) {
            // Just 60 ids are in play, so messages keep returning to objects that exist, were
            // removed earlier or have not been seen yet.
            const uint32_t id = 1 + static_cast<uint32_t>(pick(60));
            if (pick(3) == 0) {
                msg::ObjectUpdateEntry e;
                e.localId = id;
                e.pcode = 9;
                e.fullId = Id(uint8_t(id));
                // A quarter of the full updates name a parent. It is drawn blindly, so it may be
                // absent at that moment or arrive in a later frame.
                e.parentId = pick(4) == 0 ? 1 + static_cast<uint32_t>(pick(60)) : 0;
                e.position = {real(2, 30), real(-3, 3), real(-3, 3)};
                e.scale = glm::vec3(real(0.2f, 3));
                // The motion is sideways to the view, which carries objects into and out of the
                // rays.
                e.velocity = {0, real(-2, 2), 0};
                full.objects.push_back(e);
            } else {
                msg::TerseUpdateEntry e;
                e.localId = id;
                e.position = {real(2, 30), real(-3, 3), real(-3, 3)};
                e.velocity = {0, real(-2, 2), 0};
                terse.objects.push_back(e);
            }
        }
        // Full updates go in before terse ones, so an object named in both ends the step with the
        // terse position.
        scene.ApplyObjectUpdate(full, 0, glm::vec3(0));
        scene.ApplyTerseUpdate(terse, 0, glm::vec3(0));
        if (pick(5) == 0) scene.RemoveObject(1 + static_cast<uint32_t>(pick(60)), 0);
        // Moves objects by their velocity with no message behind it, up to 0.2 m per frame at 2
        // m/s. The index has to notice this kind of change as well, or it would keep looking where
        // the object used to be.
        scene.ExtrapolateMotion(0.1f);
        for (int ray = 0; ray < 5; ++ray) {
            // Pixels 30 to 69 of 100 keep the rays near the middle of the view, where the objects
            // are.
            const int x = 30 + pick(40);
            const int y = 30 + pick(40);
            const PickResult got = PickWorldObject(scene, camera, x, y, 100, 100, {}, 0, false);
            hits += got.hit ? 1 : 0;
            ExpectSamePick(got,
                           PickWorldObjectEveryItem(scene, camera, x, y, 100, 100, {}, 0, false),
                           "frame " + std::to_string(frame));
            if (testing::Test::HasFailure()) return;
        }
    }
    // Out of 1,000 rays.
    EXPECT_GT(hits, 100);  // the rays meet the objects often enough to mean something
}

// The ray runs down the middle of the hole. The outer box of the first prim is entered at 4.5 m,
// so a pick that stopped at boxes would choose it. Testing triangles lets the ray through to the
// second prim, whose near side is at 8 - 0.5 = 7.5.
TEST(PickWorld, RayThroughAHollowBoxHitsTheObjectBehind) {
    Scene scene;
    RenderItem hollow = Prim(1, {5, 0, 0}, glm::vec3(1));
    hollow.volume.profileHollow = 40000;  // 0.8: the hole runs along the prim's z axis
    hollow.worldMatrix = glm::rotate(hollow.worldMatrix, std::numbers::pi_v<float> / 2,
                                     glm::vec3(0, 1, 0));  // z along x
    RenderItem behind = Prim(2, {8, 0, 0}, glm::vec3(1));
    SetItems(scene, {hollow, behind});
    PickResult r = PickCentre(scene);
    ASSERT_TRUE(r.hit);
    EXPECT_EQ(r.localId, 2u);
    EXPECT_EQ(r.objectId, Id(2));
    EXPECT_EQ(r.ownerId, Id(102));
    EXPECT_FALSE(r.isAvatar);
    ExpectVec(r.position, {7.5f, 0, 0});
    EXPECT_EQ(r.faceIndex, 4);  // the side at x = -0.5 faces the camera
    ExpectVec(r.normal, {-1, 0, 0});

    // Without the hollow the first box is hit on its side.
    hollow.volume.profileHollow = 0;
    // Replaces the list in a scene that was already picked from, so the second pick must not
    // answer from what it gathered for the first.
    SetItems(scene, {hollow, behind});
    r = PickCentre(scene);
    EXPECT_EQ(r.localId, 1u);
    ExpectVec(r.position, {4.5f, 0, 0});
    ExpectVec(r.normal, {-1, 0, 0});
}

TEST(PickWorld, SculptsAndUnloadedMeshesArePickedOnTheirBoxes) {
    Scene scene;
    RenderItem sculpt = Prim(3, {5, 0, 0}, glm::vec3(1));
    sculpt.sculptId = Id(50);
    SetItems(scene, {sculpt});
    PickResult r = PickCentre(scene);
    ASSERT_TRUE(r.hit);
    EXPECT_EQ(r.localId, 3u);
    // A hit on the box alone has a position but no surface data: the face is -1, and normal and uv
    // are zero.
    EXPECT_EQ(r.faceIndex, -1);
    EXPECT_EQ(r.normal, glm::vec3(0));
    EXPECT_EQ(r.uv, glm::vec2(0));
    ExpectVec(r.position, {4.5f, 0, 0});

    // A mesh object: a unit quad in its x = 0 plane covering y 0.1..0.5, drawn at scale 2.
    avatar::DecodedMesh decoded;
    decoded.valid = true;
    MeshFace quad;
    quad.face = 3;
    quad.vertices.resize(4);
    quad.vertices[0].position = {0, -0.5f, -0.5f};
    quad.vertices[1].position = {0, 0.5f, -0.5f};
    quad.vertices[2].position = {0, 0.5f, 0.5f};
    quad.vertices[3].position = {0, -0.5f, 0.5f};
    for (MeshVertex& v : quad.vertices) {
        v.normal = {-1, 0, 0};
        v.uv = {v.position.y + 0.5f, v.position.z + 0.5f};
    }
    quad.indices = {0, 1, 2, 0, 2, 3};
    decoded.staticFaces.push_back(quad);
    // The lookup captures this by reference, so setting it later makes the same mesh turn up as
    // loaded between two picks without touching the scene.
    bool loaded = false;
    MeshLookup lookup = [&](const Uuid& id) -> const avatar::DecodedMesh* {
        return loaded && id == Id(60) ? &decoded : nullptr;
    };
    RenderItem mesh = Prim(4, {5, 0.25f, 0}, glm::vec3(2));
    mesh.meshId = Id(60);
    SetItems(scene, {mesh});
    r = PickCentre(scene, lookup);
    ASSERT_TRUE(r.hit);
    EXPECT_EQ(r.faceIndex, -1);
    // Not loaded yet, so the box answers: its half size at scale 2 is 1 m, which puts the near
    // side at 5 - 1 = 4. Once loaded, the hit moves back to the square itself at x = 5.
    ExpectVec(r.position, {4, 0, 0});

    loaded = true;
    r = PickCentre(scene, lookup);
    ASSERT_TRUE(r.hit);
    EXPECT_EQ(r.faceIndex, 3);
    ExpectVec(r.position, {5, 0, 0});
    ExpectVec(r.normal, {-1, 0, 0});
    // The prim's centre is at y = 0.25 and the ray at 0, so the local y is -0.25 / 2 = -0.125, and
    // adding 0.5 gives 0.375.
    EXPECT_NEAR(r.uv.x, 0.375f, 1e-4f);  // local y = -0.125
    EXPECT_NEAR(r.uv.y, 0.5f, 1e-4f);

    // Loaded but the ray passes beside its triangles: not picked at all.
    mesh.worldMatrix = glm::translate(glm::mat4(1.0f), glm::vec3(5, 0.9f, 0));
    // The square now spans local y 0 to 0.5, which is 0.9 to 1.9 in the world. The ray at y = 0
    // still crosses the box, which starts at -0.1, so this shows that a loaded mesh gets no
    // fallback to its box.
    quad.vertices[0].position.y = quad.vertices[3].position.y = 0.0f;
    // The decoded mesh holds its own copy of the face, so the edited square has to be stored
    // again.
    decoded.staticFaces[0] = quad;
    SetItems(scene, {mesh});
    EXPECT_FALSE(PickCentre(scene, lookup).hit);
}

TEST(PickWorld, AvatarBehindAWallAndAvatarAttribution) {
    Scene scene;
    RenderItem wall = Prim(10, {3, 0, 0}, {0.2f, 5, 5});
    SetItems(scene, {wall});
    SceneObject avatar;
    avatar.localId = 20;
    avatar.fullId = Id(20);
    avatar.pcode = 47;
    avatar.position = {6, 0, DefaultAvatarHalfHeight() - 1.0f};  // feet at z = -1
    avatar.rotation = glm::quat(1, 0, 0, 0);
    scene.avatars[MakeObjectKey(0, 20)] = avatar;

    // The wall is entered at 2.9 m and the avatar at 5.65 m, yet the avatar is expected: outside
    // touch tests an avatar on the ray goes before a nearer prim.
    PickResult r = PickCentre(scene);
    ASSERT_TRUE(r.hit);
    EXPECT_TRUE(r.isAvatar);
    EXPECT_EQ(r.localId, 20u);
    EXPECT_EQ(r.objectId, Id(20));
    // An avatar counts as its own owner.
    EXPECT_EQ(r.ownerId, Id(20));
    ExpectVec(r.position, {5.65f, 0, 0});
    EXPECT_EQ(r.faceIndex, -1);

    // A touch test never picks avatars: the wall is touchable and wins.
    wall.clickAction = 1;
    SetItems(scene, {wall});
    r = PickCentre(scene, {}, 0, true);
    EXPECT_FALSE(r.isAvatar);
    EXPECT_EQ(r.localId, 10u);

    // A prim worn by an avatar of a neighbour region names that avatar, not the root region's
    // avatar that happens to share the local id.
    Scene worn;
    SceneObject rootAvatar = avatar;
    rootAvatar.localId = 7;
    rootAvatar.fullId = Id(70);
    // Far off the ray, and the neighbour's avatar is copied from it with the same position. A hit
    // can therefore come from the worn prim alone.
    rootAvatar.position = {0, 50, 0};
    SceneObject neighbourAvatar = rootAvatar;
    neighbourAvatar.fullId = Id(71);
    neighbourAvatar.regionIndex = 1;
    worn.avatars[MakeObjectKey(0, 7)] = rootAvatar;
    worn.avatars[MakeObjectKey(1, 7)] = neighbourAvatar;
    RenderItem prim = Prim(30, {5, 0, 0}, glm::vec3(1));
    prim.parentLocalId = 7;
    // The local id 7 fits both avatars. The key includes the region and is what tells them apart.
    prim.parentKey = MakeObjectKey(1, 7);
    prim.meshId = Id(61);
    SetItems(worn, {prim});
    r = PickCentre(worn);
    ASSERT_TRUE(r.hit);
    EXPECT_TRUE(r.isAvatar);
    EXPECT_EQ(r.objectId, Id(71));
    EXPECT_EQ(r.localId, 7u);
    // The result names the wearer, while the item fields keep the prim that was really hit.
    EXPECT_EQ(r.itemLocalId, 30u);
    EXPECT_EQ(r.itemMeshId, Id(61));
}

// Each row is a scene of its own, picked straight ahead. The expected local id doubles as the
// expected hit flag, because a miss leaves the local id at 0.
TEST(PickWorld, TouchFilterDistanceLimitAndTies) {
    struct Case {
        std::string name;
        std::vector<RenderItem> items;
        float maxDistance;
        bool touchOnly;
        uint32_t picked;  // 0: nothing
    };
    RenderItem plain = Prim(1, {5, 0, 0}, glm::vec3(1));
    RenderItem flagged = Prim(2, {5, 0, 0}, glm::vec3(1));
    flagged.updateFlags = 0x40;
    RenderItem flagged80 = Prim(3, {5, 0, 0}, glm::vec3(1));
    flagged80.updateFlags = 0x80;
    RenderItem far = Prim(4, {25, 0, 0}, glm::vec3(1));
    // The centre at 40 m less half of the 30 m size gives the 25 m entry. A limit of 20 must rule
    // it out.
    RenderItem bigFar = Prim(5, {40, 0, 0}, glm::vec3(30));  // box entered at 25 m
    RenderItem zeroScale = Prim(6, {5, 0, 0}, glm::vec3(1, 0, 1));
    // The twins are sculpts, so the tie is decided on box distances. They appear in both orders
    // below, which shows that the place in the list decides and not the local id.
    RenderItem twinA = Prim(7, {5, 0, 0}, glm::vec3(1));
    twinA.sculptId = Id(1);
    RenderItem twinB = Prim(8, {5, 0, 0}, glm::vec3(1));
    twinB.sculptId = Id(1);
    const std::vector<Case> cases = {
        {"touch test skips a prim without click action or flags", {plain}, 0, true, 0},
        {"touch flag 0x40", {plain, flagged}, 0, true, 2},
        {"touch flag 0x80", {flagged80}, 0, true, 3},
        {"no touch test: the plain prim", {plain}, 0, false, 1},
        {"within the limit", {Prim(9, {15, 0, 0}, glm::vec3(1))}, 20, false, 9},
        {"beyond the limit", {far}, 20, false, 0},
        {"unlimited", {far}, 0, false, 4},
        {"big object entered beyond the limit", {bigFar}, 20, false, 0},
        {"zero scale is never picked", {zeroScale}, 0, false, 0},
        {"equal distances: the earlier item", {twinA, twinB}, 0, false, 7},
        {"equal distances, other order", {twinB, twinA}, 0, false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        SetItems(scene, c.items);
        PickResult r = PickCentre(scene, {}, c.maxDistance, c.touchOnly);
        EXPECT_EQ(r.hit, c.picked != 0);
        EXPECT_EQ(r.localId, c.picked);
    }
    Scene scene;
    // A view without width has no pixel to send a ray through, so the result is a miss.
    EXPECT_FALSE(PickWorldObject(scene, LookAlongX(), 1, 1, 0, 100, {}, 0, false).hit);
}

TEST(PickWorld, ResultNamesTheOwnerObjectPropertiesGave) {
    // Object updates carry no owner for an ordinary prim; the pick reports the one ObjectProperties
    // named once it has arrived.
    Scene scene;
    msg::ObjectUpdateEntry prim;
    prim.localId = 7;
    prim.fullId = Id(7);
    prim.pcode = 9;
    prim.position = {5, 0, 0};
    prim.scale = glm::vec3(1);
    msg::ObjectUpdateMsg update;
    update.objects = {prim};
    // This scene is filled through messages and not through SetItems, so the pick works on a
    // render list that the scene builds itself.
    scene.ApplyObjectUpdate(update, 0, glm::vec3(0));
    PickResult before = PickCentre(scene);
    ASSERT_TRUE(before.hit);
    EXPECT_TRUE(before.ownerId.IsNull());

    msg::ObjectPropertiesMsg properties;
    properties.objectId = Id(7);
    properties.ownerId = Id(150);
    // The properties identify the prim by its full id. No further object update follows, so the
    // new owner has to reach the pick by this call alone.
    scene.ApplyObjectProperties({properties});
    PickResult after = PickCentre(scene);
    ASSERT_TRUE(after.hit);
    EXPECT_EQ(after.localId, 7u);
    EXPECT_EQ(after.ownerId, Id(150));
}

// The HUD view is one metre across, with +y to the left and +z up. On 1,000 pixels a prim at z =
// 0.4 is therefore centred on row (0.5 - 0.4) * 1000 = 100, and one at y = 0.4 on column 100.
TEST(PickHud, PrimsWithTheirAttachmentPointOffsets) {
    Scene scene;
    const ObjectKey avatarKey = MakeObjectKey(0, 5);
    SceneObject avatar;
    avatar.localId = 5;
    avatar.fullId = Id(5);
    scene.avatars[avatarKey] = avatar;
    struct Hud {
        uint32_t localId;
        uint8_t point;
        glm::vec3 position;
        glm::vec3 scale;
        bool sculpt;
    };
    const std::vector<Hud> huds = {
        {40, 33, {0, 0, -0.1f}, glm::vec3(0.1f), false},      // top centre, drawn at z = 0.4
        {41, 34, {0, -0.1f, -0.1f}, glm::vec3(0.1f), false},  // top left corner area, y = 0.4
        {42, 31, {0, 0, 0}, glm::vec3(0), true},              // centre, a sculpt of scale 0
    };
    for (const Hud& h : huds) {
        SceneObject prim;
        prim.localId = h.localId;
        prim.fullId = Id(uint8_t(h.localId));
        prim.ownerId = Id(9);
        prim.parentLocalId = 5;
        prim.parentKey = avatarKey;
        prim.position = h.position;
        prim.scale = h.scale;
        // The attachment point is stored with its two halves of four bits swapped: point 33 is
        // 0x21 and becomes 0x12. The cast drops the bits that the left shift pushes beyond the
        // byte.
        prim.state = uint8_t((h.point >> 4) | (h.point << 4));
        if (h.sculpt) prim.sculptId = Id(77);
        scene.objects[MakeObjectKey(0, h.localId)] = prim;
        // A HUD prim must be listed under its avatar as well as in the objects, because the
        // attachments are collected by the avatar's key.
        scene.children[avatarKey].push_back(MakeObjectKey(0, h.localId));
    }
    // Checks the setup first. With a prim missing here, the failures of the clicks below would be
    // misleading.
    ASSERT_EQ(scene.CollectHudAttachments(avatarKey).size(), 3u);
    struct Click {
        std::string name;
        int x, y;
        uint32_t picked;
        int face;
    };
    // The centre box of 0.05 m covers columns 475 to 525, so the click at 560 passes beside it.
    const std::vector<Click> clicks = {
        {"top centre, on the side facing the HUD camera", 500, 100, 40, 4},
        {"left of the top centre", 100, 100, 41, 4},
        {"the centre: a scale-0 sculpt on its 0.05 m box", 500, 500, 42, -1},
        {"just beside the centre box", 560, 500, 0, -1},
        {"empty space", 800, 800, 0, -1},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.name);
        PickResult r = PickHudObject(scene, 5, c.x, c.y, 1000, 1000, {}, 0, 0, 0, 0);
        EXPECT_EQ(r.hit, c.picked != 0);
        EXPECT_EQ(r.localId, c.picked);
        // Unlike a prim worn in the world, a HUD prim is reported as itself, with its own owner
        // and not the avatar.
        EXPECT_FALSE(r.isAvatar);
        if (c.picked != 0) {
            EXPECT_EQ(r.faceIndex, c.face);
            EXPECT_EQ(r.objectId, Id(uint8_t(c.picked)));
            EXPECT_EQ(r.ownerId, Id(9));
        }
    }
    // A viewport shifts the clicks.
    EXPECT_EQ(PickHudObject(scene, 5, 700, 300, 2000, 2000, {}, 200, 200, 1000, 1000).localId, 40u);
    // No avatar has the local id 0, and the view in the next line has no width. Both have to end
    // in a miss.
    EXPECT_FALSE(PickHudObject(scene, 0, 500, 100, 1000, 1000, {}, 0, 0, 0, 0).hit);
    EXPECT_FALSE(PickHudObject(scene, 5, 500, 100, 0, 1000, {}, 0, 0, 0, 0).hit);
}

}  // namespace
}  // namespace kt
