/*
 * Checks the small routines that scene assembly draws on: frustum culling, sky keyframe blending,
 * colour conversion, attachment and permission tests, and the hashes that make up a prim's stamp.
 * Several tests run a table of cases and name the failing one. The three hash tests complement
 * each other: one fixes exact results, one fixes which fields count, and one shows that bytes
 * between fields do not.
 */
#include "app/scene_routines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "world/camera.h"

namespace kt::app {
namespace {

// With this view x is the distance ahead, y grows to the left and z grows upwards, which is how
// the sphere positions below are to be read.
Frustum CameraFrustum() {
    Camera camera;
    camera.position = {0, 0, 0};
    camera.yaw = 0.0f;  // looking along +X
    camera.pitch = 0.0f;
    return ExtractFrustumPlanes(camera.GetProjection(16.0f / 9.0f) * camera.GetView());
}

// A sphere is culled only when it is wholly outside some plane. At x = 10 the left edge is near y
// = 10.26: a centre at 10.3 is about 0.03 outside, less than its radius of 1, so it stays, while
// one at 14 is about 2.6 outside and goes. The top edge there is near z = 5.8, so z = 9 is out as
// well.
TEST(SceneRoutines, SphereInFrustumCases) {
    const Frustum planes = CameraFrustum();
    struct Case {
        const char* what;
        glm::vec3 centre;
        float radius;
        bool inside;
    } cases[] = {
        {"ahead", {10, 0, 0}, 1.0f, true},
        {"behind the camera", {-10, 0, 0}, 1.0f, false},
        {"behind, radius reaching past the near plane", {-1, 0, 0}, 2.0f, true},
        // Horizontal half angle at 16:9 and 60 degrees vertical is about 45.8 degrees.
        {"straddling the left plane", {10, 10.3f, 0}, 1.0f, true},
        {"outside the left plane", {10, 14, 0}, 1.0f, false},
        {"entirely beyond the far plane", {1010, 0, 0}, 5.0f, false},
        {"straddling the far plane", {1002, 0, 0}, 5.0f, true},
        {"above the top plane", {10, 0, 9}, 1.0f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SphereInFrustum(planes, c.centre, c.radius), c.inside) << c.what;
    }
}

TEST(SceneRoutines, PlanesAreNormalisedAndZeroPlanesNeverCull) {
    // The plane equation gives a true distance only when the normal has length 1, and the sphere
    // test compares that value with a radius.
    for (const Plane& p : CameraFrustum()) {
        EXPECT_NEAR(glm::length(glm::vec3(p)), 1.0f, 1e-5f);
    }
    // A normal of length zero cannot be divided by its length, so the whole plane, distance
    // included, becomes zero instead of NaN.
    EXPECT_EQ(NormalizePlane({0, 0, 0, 5}), Plane(0.0f));
    // A zero plane puts each point at distance 0, which is not outside, so even a far sphere of
    // radius 0 is kept.
    Frustum zero{};
    EXPECT_TRUE(SphereInFrustum(zero, {1e6f, 0, 0}, 0.0f));
}

// Haze density is twice the ambient, so the first and last override values differ and a mix-up
// between them shows: a weight of 0.7 gives 0.7 and 1.4.
SkyKeyframe Key(float position, float ambient) {
    SkyKeyframe key;
    key.position = position;
    key.sky.ambient = glm::vec3(ambient);
    key.sky.hazeDensity = ambient * 2.0f;
    return key;
}

// Positions run round a cycle of length 1. x = 0.9 is 0.15 past the key at 0.75, and the next key,
// at 0.25, is 0.5 away across the wrap, so t = 0.15 / 0.5 = 0.3 and the 1.0 key keeps 0.7. An x
// exactly on a key gives that key alone.
TEST(SceneRoutines, SkyKeyframesBlendAndWrap) {
    const std::vector<SkyKeyframe> keys = {Key(0.25f, 0.0f), Key(0.75f, 1.0f)};
    struct Case {
        float x;
        float t;  // weight of the 1.0 key
    } cases[] = {
        {0.9f, 1.0f - 0.3f},  // from the 0.75 key towards the 0.25 key, t = 0.3
        {0.1f, 1.0f - 0.7f},  // t = 0.35 / 0.5 = 0.7
        {0.5f, 0.5f},        {0.25f, 0.0f}, {0.75f, 1.0f},
    };
    for (const Case& c : cases) {
        const render::EnvironmentOverride o = EvaluateSkyKeyframes(keys, c.x);
        EXPECT_TRUE(o.enabled);
        EXPECT_NEAR(o.values[0], c.t, 1e-5f) << "x=" << c.x;
        EXPECT_NEAR(o.values[13], 2.0f * c.t, 1e-5f) << "x=" << c.x;
    }
}

TEST(SceneRoutines, SkyKeyframesOneKeyAndNone) {
    SkyKeyframe one = Key(0.4f, 0.3f);
    one.sky.sunlightColor = {0.1f, 0.2f, 0.3f};
    one.sky.blueHorizon = {0.4f, 0.5f, 0.6f};
    one.sky.blueDensity = {0.7f, 0.8f, 0.9f};
    one.sky.hazeHorizon = 0.11f;
    // A single key applies whatever x is: it sits at 0.4 and is asked for at 0.9.
    const render::EnvironmentOverride o = EvaluateSkyKeyframes({one}, 0.9f);
    EXPECT_TRUE(o.enabled);
    // Fixes the order of the 14 values: ambient, sunlight colour, blue horizon and blue density
    // with three each, then haze horizon and haze density, here 2 * 0.3 = 0.6.
    const float expected[14] = {0.3f, 0.3f, 0.3f, 0.1f, 0.2f, 0.3f,  0.4f,
                                0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.11f, 0.6f};
    for (int i = 0; i < 14; ++i) EXPECT_FLOAT_EQ(o.values[i], expected[i]) << i;

    const render::EnvironmentOverride none = EvaluateSkyKeyframes({}, 0.5f);
    EXPECT_FALSE(none.enabled);
    for (float v : none.values) EXPECT_EQ(v, 0.0f);
}

TEST(SceneRoutines, LinearToSrgb) {
    EXPECT_NEAR(LinearToSrgb(0.5f), 0.7354f, 1e-4f);
    EXPECT_FLOAT_EQ(LinearToSrgb(0.002f), 0.002f * 12.92f);
    EXPECT_NEAR(LinearToSrgb(1.0f), 1.0f, 1e-6f);
}

// One head point anywhere in the list is enough, as {33, 2} shows, and 18 is the nearest point
// above 17 that must not count.
TEST(SceneRoutines, HasHeadAttachmentOnlyForHeadPoints) {
    struct Case {
        std::vector<uint8_t> points;
        bool head;
    } cases[] = {
        {{2}, true},   {{11}, true},  {{12}, true},    {{17}, true},  {{1, 5, 9}, false},
        {{18}, false}, {{34}, false}, {{33, 2}, true}, {{49}, false}, {{}, false},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.attachmentPoints[7] = c.points;
        EXPECT_EQ(HasHeadAttachment(scene, 7), c.head) << testing::PrintToString(c.points);
    }
    // An avatar without an entry in the map is a different case from one with an empty list, and
    // must also give false.
    Scene empty;
    EXPECT_FALSE(HasHeadAttachment(empty, 7));
}

// Equal pairs must compare false, as std::sort requires of its ordering. {3, 0} against {2, 5}
// shows that the face matters only between equal ids.
TEST(SceneRoutines, CompareIntPairOrdersByIdThenFace) {
    EXPECT_TRUE(CompareIntPair({1, 9}, {2, 0}));
    EXPECT_TRUE(CompareIntPair({2, 0}, {2, 1}));
    EXPECT_FALSE(CompareIntPair({2, 1}, {2, 1}));
    EXPECT_FALSE(CompareIntPair({3, 0}, {2, 5}));
}

TEST(SceneRoutines, ModifyPermissionIsBit14OfTheOwnerMask) {
    msg::ObjectPropertiesMsg p;
    p.ownerMask = 0x4000;
    EXPECT_TRUE(HasModifyPermission(p));
    // Each bit but bit 14 is set, so no other permission can stand in for it.
    p.ownerMask = 0xFFFFBFFF;
    EXPECT_FALSE(HasModifyPermission(p));
}

TEST(SceneRoutines, RecordHelpers) {
    PickResult pick;
    pick.position = {1, 2, 3};
    pick.normal = {0, 0, 1};
    pick.uv = {0.25f, 0.75f};
    pick.faceIndex = 4;
    const msg::SurfaceInfo s = MakeGrabSurfaceInfo(pick);
    EXPECT_EQ(s.position, glm::vec3(1, 2, 3));
    EXPECT_EQ(s.normal, glm::vec3(0, 0, 1));
    EXPECT_EQ(s.u, 0.25f);
    EXPECT_EQ(s.v, 0.75f);
    EXPECT_EQ(s.face, 4);
    const ViewportRect r = MakeViewportRect(640, 480);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 480);
}

// Golden values computed apart from this code, from the byte layout alone.
TEST(SceneRoutines, HashGoldenValues) {
    // The literals depend on the fields hashed, their order and their encoding, so a change to any
    // of these fails here even if the two tests below still pass.
    const msg::DecodedTextureEntry entry;
    EXPECT_EQ(HashRenderState(entry), 0xae4eb61174332989ULL);
    EXPECT_EQ(HashCompositeKey(HashRenderState(entry), msg::PackedVolumeParams{}, glm::vec3(0.5f)),
              0xf99f9f4b6c3a8323ULL);
}

TEST(SceneRoutines, StampFollowsExactlyTheBakedInputs) {
    const msg::DecodedTextureEntry base;
    const uint64_t baseStamp = HashCompositeKey(HashRenderState(base), {}, glm::vec3(1.0f));
    using Edit =
        std::function<void(msg::DecodedTextureEntry&, msg::PackedVolumeParams&, glm::vec3&)>;
    struct Case {
        const char* what;
        Edit edit;
        bool changes;
    } cases[] = {
        {"colour", [](auto& e, auto&, auto&) { e.colors[3].g = 0.5f; }, true},
        {"alpha", [](auto& e, auto&, auto&) { e.colors[0].a = 0.5f; }, true},
        {"repeats", [](auto& e, auto&, auto&) { e.repeatsT[44] = 2.0f; }, true},
        {"offsets", [](auto& e, auto&, auto&) { e.offsetsS[1] = 0.25f; }, true},
        {"rotation", [](auto& e, auto&, auto&) { e.rotations[2] = 1.0f; }, true},
        {"mapping", [](auto& e, auto&, auto&) { e.texgen[0] = 2; }, true},
        {"volume", [](auto&, auto& v, auto&) { v.profileHollow = 100; }, true},
        {"path curve", [](auto&, auto& v, auto&) { v.pathCurve = 32; }, true},
        {"scale", [](auto&, auto&, auto& s) { s.y = 2.0f; }, true},
        {"texture id",
         [](auto& e, auto&, auto&) {
             e.textureIds[0] = Uuid::FromString("11111111-2222-3333-4444-555555555555");
         },
         false},
        {"glow", [](auto& e, auto&, auto&) { e.glow[0] = 0.5f; }, false},
        {"fullbright", [](auto& e, auto&, auto&) { e.fullbright[0] = 1; }, false},
        {"shiny", [](auto& e, auto&, auto&) { e.shiny[0] = 3; }, false},
        {"bump", [](auto& e, auto&, auto&) { e.bump[0] = 7; }, false},
        {"media", [](auto& e, auto&, auto&) { e.media[0] = 1; }, false},
    };
    // Each case edits one field of fresh defaults, so a changed stamp can come from that field
    // alone. The edits touch several face indices, up to 44, so hashing just the first face would
    // fail.
    for (const Case& c : cases) {
        msg::DecodedTextureEntry e = base;
        msg::PackedVolumeParams v{};
        glm::vec3 s(1.0f);
        c.edit(e, v, s);
        EXPECT_EQ(HashCompositeKey(HashRenderState(e), v, s) != baseStamp, c.changes) << c.what;
    }
}

TEST(SceneRoutines, PaddingBytesDoNotChangeTheStamp) {
    alignas(msg::PackedVolumeParams) unsigned char a[sizeof(msg::PackedVolumeParams)];
    alignas(msg::PackedVolumeParams) unsigned char b[sizeof(msg::PackedVolumeParams)];
    std::memset(a, 0x00, sizeof a);
    std::memset(b, 0xAB, sizeof b);
    // No parentheses after the type: value initialisation could zero the padding first and leave
    // the two buffers alike. As written, the padding can keep its 0x00 or 0xAB, which a hash over
    // the raw struct would pick up.
    auto* pa = new (a) msg::PackedVolumeParams;
    auto* pb = new (b) msg::PackedVolumeParams;
    pa->profileHollow = pb->profileHollow = 300;
    EXPECT_EQ(HashCompositeKey(7, *pa, glm::vec3(1)), HashCompositeKey(7, *pb, glm::vec3(1)));
}

}  // namespace
}  // namespace kt::app
