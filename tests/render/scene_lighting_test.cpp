/*
 * Checks how the sun's height and an optional environment override turn into scene colours and
 * fog, how those are packed for the shaders, and how the shadow map's light matrix is placed. The
 * colour tests feed unit sun directions to ComputeLighting and compare the result with values
 * worked by hand. The matrix tests send world points through ComputeLightMatrix and ProjectPoint
 * and compare where they land. The tests share no state and need no device.
 */
#include "render/scene_lighting.h"

#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

#include "tests/render/projection.h"

namespace kt::render {
namespace {

void ExpectVec(const glm::vec3& got, const glm::vec3& want, const std::string& what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " [" << i << "]";
}

// Solves for y so that the vector has length one: z 0.5 gives y = sqrt(0.75), about 0.866. z must
// lie in [-1, 1], or the root is NaN.
glm::vec3 SunAt(float z) { return glm::vec3(0.0f, std::sqrt(1.0f - z * z), z); }

TEST(SceneLighting, SunHeightWithoutOverride) {
    struct Case {
        float z;
        glm::vec3 sun, ambient, fog;
        float k;
    };
    // The rows go from high sun to night. At z 0.25 ambient, fog and k sit midway between the day
    // and night rows: 0.4 and 0.1 give 0.25, 1.0 and 0.06 give 0.53.
    const Case cases[] = {
        {1.0f, {1.0f, 0.96f, 0.88f}, {0.4f, 0.42f, 0.47f}, {0.68f, 0.82f, 0.95f}, 1.0f},
        {0.5f,
         glm::vec3(1.0f, 0.96f, 0.88f) * 0.6f,
         {0.4f, 0.42f, 0.47f},
         {0.68f, 0.82f, 0.95f},
         1.0f},
        {0.25f,
         glm::vec3(1.0f, 0.73f, 0.54f) * 0.35f,
         {0.25f, 0.265f, 0.32f},
         {0.36f, 0.44f, 0.525f},
         0.53f},
        {-0.2f, {0.0f, 0.0f, 0.0f}, {0.1f, 0.11f, 0.17f}, {0.04f, 0.06f, 0.1f}, 0.06f},
    };
    for (const Case& c : cases) {
        const Lighting l = ComputeLighting(SunAt(c.z), EnvironmentOverride{});
        const std::string what = "z " + std::to_string(c.z);
        ExpectVec(l.sunColor, c.sun, what + " sun");
        ExpectVec(l.ambient, c.ambient, what + " ambient");
        ExpectVec(l.fog, c.fog, what + " fog");
        // Without an override the scale is reported but not multiplied in, even in the night row
        // where k is 0.06.
        ExpectVec(l.blockFog, c.fog, what + " block fog is unscaled");
        EXPECT_NEAR(l.fogScale, c.k, 1e-5f) << what;
    }
}

TEST(SceneLighting, EnvironmentOverride) {
    EnvironmentOverride o;
    o.enabled = true;
    // Entries 0 to 2 come back as ambient, 3 to 5 as sun colour, 6 to 8 as the horizon, and 12 is
    // the haze. The sun (1, 0.5, 0.25) is dimmed by 0.6 at this height, and haze 0.5 takes the
    // horizon's 0.1 halfway to white, 0.55.
    const float values[14] = {0.2f, 0.3f, 0.4f, 1.0f, 0.5f, 0.25f, 0.1f,
                              0.2f, 0.3f, 0.7f, 0.8f, 0.9f, 0.5f,  0.9f};
    std::copy(values, values + 14, o.values);
    const Lighting day = ComputeLighting(SunAt(0.5f), o);
    ExpectVec(day.sunColor, glm::vec3(0.6f, 0.3f, 0.15f), "sun");
    ExpectVec(day.ambient, glm::vec3(0.2f, 0.3f, 0.4f), "ambient");
    ExpectVec(day.fog, glm::vec3(0.55f, 0.6f, 0.65f), "horizon blended to white by haze");
    ExpectVec(day.blockFog, day.fog, "day fog scale 1");

    o.values[12] = 2.0f;  // haze clamped to 1: white fog
    const Lighting night = ComputeLighting(SunAt(-0.2f), o);
    ExpectVec(night.sunColor, glm::vec3(0.0f), "no sun below the horizon");
    ExpectVec(night.ambient, 0.45f * glm::vec3(0.2f, 0.3f, 0.4f), "night ambient");
    ExpectVec(night.fog, glm::vec3(1.0f), "white fog");
    // With an override the scale does reach the block fog: white times 0.06.
    ExpectVec(night.blockFog, glm::vec3(0.06f), "block fog scaled by k");
}

TEST(SceneLighting, UniformBlockRows) {
    Lighting l;
    l.sunColor = {0.1f, 0.2f, 0.3f};
    l.ambient = {0.4f, 0.5f, 0.6f};
    l.blockFog = {0.7f, 0.8f, 0.9f};
    glm::mat4 light(2.0f);
    const glm::vec3 d = SunAt(0.5f);
    const SceneUniforms u = MakeSceneUniforms(light, d, l, glm::vec3(1, 2, 3), 42.5f);
    EXPECT_EQ(u.lightViewProj, light);
    EXPECT_EQ(u.sunDirection, glm::vec4(d, d.z));
    EXPECT_EQ(u.sunColor, glm::vec4(0.1f, 0.2f, 0.3f, 1.0f));
    EXPECT_EQ(u.ambient, glm::vec4(0.4f, 0.5f, 0.6f, 1.0f));
    // The fourth component is not among the inputs set above; MakeSceneUniforms supplies it. The
    // values are copied without arithmetic, so exact comparison holds.
    EXPECT_EQ(u.fog, glm::vec4(0.7f, 0.8f, 0.9f, 384.0f));
    EXPECT_EQ(u.eyeAndTime, glm::vec4(1, 2, 3, 42.5f));
}

TEST(SceneLightMatrix, OverheadSunStaysDefined) {
    // A vertical light is parallel to a z up vector, and a look-at basis built from the two would
    // normalise a zero cross product into NaN.
    const glm::mat4 m = ComputeLightMatrix({0.0f, 0.0f, 1.0f}, {128.0f, 128.0f, 20.0f}, 40.0f);
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) EXPECT_TRUE(std::isfinite(m[c][r]));
    }
    // The light travels along (0.1, 0.1, 1) / sqrt(1.02): points on that line share x and y.
    const glm::vec3 tilted = glm::vec3(0.1f, 0.1f, 1.0f) / std::sqrt(1.02f);
    const glm::vec3 a = testing::ProjectPoint(m, {128.0f, 128.0f, 20.0f});
    const glm::vec3 b = testing::ProjectPoint(m, glm::vec3(128.0f, 128.0f, 20.0f) + 30.0f * tilted);
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NE(a.z, b.z);
}

TEST(SceneLightMatrix, FocusIsSnappedToWholeTexels) {
    const glm::vec3 sun = glm::normalize(glm::vec3(0.3f, -0.5f, 0.8f));
    const glm::vec3 base(100.0f, 50.0f, 22.0f);
    const glm::mat4 reference = ComputeLightMatrix(sun, base, 40.0f);
    const glm::vec3 probe(90.0f, 60.0f, 25.0f);
    const glm::vec3 ref = testing::ProjectPoint(reference, probe);
    // The focus lies near the middle of the map.
    const glm::vec3 centre = testing::ProjectPoint(reference, base);
    // This allows two texels, as one is 1 / 1024 in NDC; snapping moves the focus slightly off
    // centre.
    EXPECT_LE(std::fabs(centre.x), 2.0f / 1024.0f);
    EXPECT_LE(std::fabs(centre.y), 2.0f / 1024.0f);
    // Wherever the camera moves the focus, a fixed world point moves by whole texels in the map.
    for (int i = 1; i <= 20; ++i) {
        // The steps differ per axis and are unrelated to the texel size, so without snapping the
        // probe would land at fractions of a texel.
        const glm::vec3 focus = base + glm::vec3(0.0137f * i, -0.0291f * i, 0.011f * i);
        const glm::vec3 p = testing::ProjectPoint(ComputeLightMatrix(sun, focus, 40.0f), probe);
        const float texelsX = (p.x - ref.x) * 1024.0f;  // one texel is 2 / 2048 in NDC
        const float texelsY = (p.y - ref.y) * 1024.0f;
        EXPECT_NEAR(texelsX, std::round(texelsX), 2e-2f) << i;
        EXPECT_NEAR(texelsY, std::round(texelsY), 2e-2f) << i;
    }
    // Moving the focus along the light changes only the depth mapping.
    const glm::vec3 moved =
        testing::ProjectPoint(ComputeLightMatrix(sun, base + 7.0f * sun, 40.0f), probe);
    // The tolerance is about a tenth of a texel, so a jump by a whole texel would fail.
    EXPECT_NEAR(moved.x, ref.x, 1e-4f);
    EXPECT_NEAR(moved.y, ref.y, 1e-4f);
    EXPECT_GT(std::fabs(moved.z - ref.z), 1e-3f);
    // Depth runs from 0 to 1 between the near and far planes (1 m and 400 m from the eye).
    EXPECT_GT(centre.z, 0.0f);
    EXPECT_LT(centre.z, 1.0f);
}

}  // namespace
}  // namespace kt::render
