#include "session/avatar_shape.h"

#include <gtest/gtest.h>

#include <vector>

#include "world/avatar/skeleton.h"

namespace kt::session {
namespace {

int Joint(const char* name) { return avatar::BoneIndexByName(name); }

// Bytes that leave every parameter at its own zero value except position `at`, which gets `byte`.
// Positions of parameters whose range holds 0 cannot be zeroed by a byte, so the tests only read
// the joints that the chosen parameter moves alone.
std::vector<uint8_t> OneByte(size_t count, size_t at, uint8_t byte) {
    std::vector<uint8_t> bytes(count, 0);
    bytes[at] = byte;
    return bytes;
}

TEST(AvatarShapeTest, TablesHoldTheKnownParametersAndEffects) {
    const auto& params = GetVisualParamTable();
    ASSERT_EQ(params.size(), kVisualParamCount);
    for (size_t i = 1; i < params.size(); ++i) EXPECT_LT(params[i - 1].id, params[i].id);
    const struct {
        size_t position;
        int32_t id;
        float minimum, maximum;
    } rows[] = {{0, 1, -0.3f, 2.0f},        {25, 33, -2.3f, 2.0f},    {26, 34, -0.7f, 1.5f},
                {28, 36, -1.8f, 1.4f},      {29, 37, -3.2f, 2.8f},    {30, 38, -1.0f, 1.0f},
                {117, 675, -0.3f, 0.3f},    {121, 683, -0.4f, 0.2f},  {125, 692, -1.0f, 1.0f},
                {126, 693, -1.0f, 1.0f},    {148, 756, -1.0f, 1.0f},  {201, 842, -1.0f, 1.0f},
                {251, 11000, 0.0f, 255.0f}, {252, 11001, -2.0f, 2.0f}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(params[r.position].id, r.id);
        EXPECT_FLOAT_EQ(params[r.position].minimum, r.minimum);
        EXPECT_FLOAT_EQ(params[r.position].maximum, r.maximum);
    }
    EXPECT_EQ(GetBoneEffectTable().size(), 54u);
    for (const BoneEffect& e : GetBoneEffectTable()) {
        EXPECT_GE(e.joint, 0);
        EXPECT_LT(e.joint, avatar::kJointCount);
    }
}

TEST(AvatarShapeTest, BytesMapOntoJointChanges) {
    // Parameters past the last byte have no value. The collar case also carries id 34 at 0
    // (scale y 0.2 x -0.7), summed with id 36's offset.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* joint;
        glm::vec3 scale;
        glm::vec3 offset;
    } cases[] = {
        {"id 34 at 255", OneByte(27, 26, 255), "mPelvis", {0.15f, 0.15f, 0}, {0, 0, 0}},
        {"id 34 at 0", OneByte(27, 26, 0), "mPelvis", {-0.07f, -0.07f, 0}, {0, 0, 0}},
        // Only 26 bytes: id 33 (position 25) at 0 and nothing for 34.
        {"id 33 at 0", OneByte(26, 25, 0), "mHipRight", {0, 0, -0.23f}, {0, 0, 0}},
        {"id 675 at 255", OneByte(118, 117, 255), "mWristLeft", {0.3f, 0.3f, 0.3f}, {0, 0, 0}},
        {"id 675 at 0", OneByte(118, 117, 0), "mWristRight", {-0.3f, -0.3f, -0.3f}, {0, 0, 0}},
        {"id 36 moves the collar",
         OneByte(29, 28, 255),
         "mCollarRight",
         {0, -0.14f, 0},
         {0, -0.028f, 0}},
        {"no bytes: neutral", {}, "mPelvis", {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AvatarShape shape = BuildBoneShapeMap(c.bytes);
        const int j = Joint(c.joint);
        ASSERT_GE(j, 0);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(shape.scaleDeltas[j][axis], c.scale[axis], 1e-5f);
            EXPECT_NEAR(shape.offsets[j][axis], c.offset[axis], 1e-5f);
        }
    }
    EXPECT_FALSE(ShapeHasChanges(BuildBoneShapeMap({})));
    EXPECT_TRUE(ShapeHasChanges(BuildBoneShapeMap(OneByte(27, 26, 255))));
}

TEST(AvatarShapeTest, BytesPastTheTableAreIgnored) {
    std::vector<uint8_t> bytes(300, 200);
    const AvatarShape longer = BuildBoneShapeMap(bytes);
    bytes.resize(253);
    const AvatarShape exact = BuildBoneShapeMap(bytes);
    for (int j = 0; j < avatar::kJointCount; ++j) {
        EXPECT_EQ(longer.scaleDeltas[j], exact.scaleDeltas[j]);
        EXPECT_EQ(longer.offsets[j], exact.offsets[j]);
    }
    // Every effect summed: 34 and 37 and 842 and 38 all reach the pelvis.
    const float v34 = -0.7f + 2.2f * (200 / 255.0f);
    const float v37 = -3.2f + 6.0f * (200 / 255.0f);
    const float v842 = -1.0f + 2.0f * (200 / 255.0f);
    const float v38 = -1.0f + 2.0f * (200 / 255.0f);
    const glm::vec3 pelvis = exact.scaleDeltas[Joint("mPelvis")];
    EXPECT_NEAR(pelvis.x, 0.1f * v34, 1e-5f);
    EXPECT_NEAR(pelvis.y, 0.1f * v34 + 0.1f * v37, 1e-5f);
    EXPECT_NEAR(pelvis.z, 0.3f * v842 + 0.1f * v38, 1e-5f);
}

}  // namespace
}  // namespace kt::session
