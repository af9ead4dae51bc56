/*
 * Tests the renderer in two halves. The first feeds plain values to helper functions (water grid,
 * avatar part selection, shadow distance, aspect and HUD maths, sky constants, frame timing
 * averages) and needs no GPU device. The second goes through a fixture that opens a device and a
 * swapchain, then checks the handles, counts and mapped bytes the renderer leaves behind after
 * initialising, uploading, resynchronising and destroying. Each of those tests calls Init before
 * anything else on the renderer, and gets its own fixture object, so no state passes from one test
 * to the next.
 */
#include "render/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>

#include <glm/geometric.hpp>

#include "render/mesh_pipelines.h"
#include "render/scene_environment.h"
#include "render/shadow_map.h"
#include "render/swapchain.h"
#include "tests/render/projection.h"
#include "tests/support/gpu_fixture.h"
#include "world/camera.h"

namespace kt::render {
namespace {

// The plane runs from -512 to regionSize + 512 on both axes, cut into 128 quads a side. For a 256
// m region that is 1280 m, so vertices lie 10 m apart; 129 x 129 vertices and 128 x 128 x 6 =
// 98304 indices follow.
TEST(WaterPlane, SpansTheRegionAndHalfAKilometreAround) {
    std::vector<kt::MeshVertex> v;
    std::vector<uint32_t> idx;
    BuildWaterPlaneMesh(20.0f, 256.0f, v, idx);
    ASSERT_EQ(v.size(), 129u * 129u);
    ASSERT_EQ(idx.size(), 98304u);

    const kt::MeshVertex& first = v.front();
    EXPECT_EQ(first.position, glm::vec3(-512.0f, -512.0f, 20.0f));
    // Texture coordinates are world position divided by 16: -512 / 16 = -32 here, and 768 / 16 =
    // 48 at the far corner. Tying them to position rather than to the grid keeps the texture scale
    // the same for every region size.
    EXPECT_EQ(first.uv, glm::vec2(-32.0f, -32.0f));
    EXPECT_EQ(first.normal, glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(first.color, glm::vec4(1.0f));
    EXPECT_EQ(first.layerBlend, 0.0f);
    EXPECT_EQ(v.back().position, glm::vec3(768.0f, 768.0f, 20.0f));
    EXPECT_EQ(v.back().uv, glm::vec2(48.0f, 48.0f));
    // Row-major with the column fastest, 10 m apart.
    EXPECT_EQ(v[1].position, glm::vec3(-502.0f, -512.0f, 20.0f));
    EXPECT_EQ(v[129].position, glm::vec3(-512.0f, -502.0f, 20.0f));
    // Column 64 of row 64 is the middle of the grid, -512 + 64 * 10 = 128, which is also the
    // centre of the 256 m region.
    EXPECT_EQ(v[129 * 64 + 64].position, glm::vec3(128.0f, 128.0f, 20.0f));

    // The first quad, a quad inside, and the last one.
    for (auto [i, j] : {std::pair{0u, 0u}, std::pair{5u, 77u}, std::pair{127u, 127u}}) {
        // Vertex rows are 129 wide but quad rows only 128, so the two indices use different
        // strides. For the last quad, a = 127 * 129 + 127 = 16510 and a + 130 = 16640 is the last
        // vertex, while q = 16383 * 6 = 98298 leaves exactly its six indices.
        const uint32_t a = i * 129 + j;
        const size_t q = (size_t{i} * 128 + j) * 6;
        const uint32_t want[6] = {a, a + 1, a + 129, a + 1, a + 130, a + 129};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(idx[q + k], want[k]) << i << "," << j;
    }
    // Every triangle faces up (counter-clockwise seen from above).
    for (size_t t = 0; t < idx.size(); t += 3) {
        const glm::vec3 a = v[idx[t]].position, b = v[idx[t + 1]].position,
                        c = v[idx[t + 2]].position;
        // The z of the cross product is positive only for counter-clockwise winding seen from +z,
        // and zero for a degenerate triangle. The first triangle has edges (10, 0) and (0, 10),
        // which gives 100.
        ASSERT_GT(glm::cross(b - a, c - a).z, 0.0f) << t;
    }
}

// With a region size of 0 only the two 512 m margins remain, so the same 128 quads shrink to 8 m
// each. The vertex and index counts do not depend on the size, which is why a second build into
// the same vectors must give the same counts.
TEST(WaterPlane, OtherSizesAndHeights) {
    std::vector<kt::MeshVertex> v;
    std::vector<uint32_t> idx;
    BuildWaterPlaneMesh(0.0f, 0.0f, v, idx);
    EXPECT_EQ(v.front().position, glm::vec3(-512.0f, -512.0f, 0.0f));
    EXPECT_EQ(v.back().position, glm::vec3(512.0f, 512.0f, 0.0f));
    BuildWaterPlaneMesh(-3.5f, 512.0f, v, idx);  // the lists are replaced, not appended to
    ASSERT_EQ(v.size(), 129u * 129u);
    EXPECT_EQ(idx.size(), 98304u);
    EXPECT_EQ(v.back().position, glm::vec3(1024.0f, 1024.0f, -3.5f));
}

// One draw as reported by ForEachAvatarPartDraw. The defaulted comparison lets whole vectors of
// draws be compared, so order matters as well as content.
struct Range {
    uint32_t first, count;
    int32_t slot;
    bool operator==(const Range&) const = default;
};

// Records the callback's arguments in call order, turning the visitor into a list that can be
// compared with an expected one.
std::vector<Range> Draws(const std::vector<kt::avatar::AvatarMeshPart>& parts, uint32_t count,
                         const AvatarDrawItem& item) {
    std::vector<Range> out;
    ForEachAvatarPartDraw(parts, count, item, [&](uint32_t first, uint32_t n, int32_t slot) {
        out.push_back({first, n, slot});
    });
    return out;
}

// Slots 0 to 4 answer to the head, upper body, lower body, hair and eyes flags in that order; slot
// 7 answers to none of them and is drawn in every case.
TEST(AvatarParts, HideFlagsSuppressTheirSlotsOnly) {
    // Each part is {slot, first index, index count}, whereas Range puts the slot last. Slot 0
    // appears twice, at 0 and at 174, so hiding the head has to drop both ranges and not just the
    // first match. The parts add up to the 180 indices passed to Draws.
    const std::vector<kt::avatar::AvatarMeshPart> parts = {
        {0, 0, 30}, {1, 30, 60}, {2, 90, 60}, {3, 150, 12}, {4, 162, 6}, {7, 168, 6}, {0, 174, 6},
    };
    struct Case {
        const char* name;
        bool head, upper, lower, hair, eyes;
        std::vector<Range> want;
    };
    const Case cases[] = {
        {"none hidden",
         false,
         false,
         false,
         false,
         false,
         {{0, 30, 0},
          {30, 60, 1},
          {90, 60, 2},
          {150, 12, 3},
          {162, 6, 4},
          {168, 6, 7},
          {174, 6, 0}}},
        {"head",
         true,
         false,
         false,
         false,
         false,
         {{30, 60, 1}, {90, 60, 2}, {150, 12, 3}, {162, 6, 4}, {168, 6, 7}}},
        {"upper",
         false,
         true,
         false,
         false,
         false,
         {{0, 30, 0}, {90, 60, 2}, {150, 12, 3}, {162, 6, 4}, {168, 6, 7}, {174, 6, 0}}},
        {"lower",
         false,
         false,
         true,
         false,
         false,
         {{0, 30, 0}, {30, 60, 1}, {150, 12, 3}, {162, 6, 4}, {168, 6, 7}, {174, 6, 0}}},
        {"hair",
         false,
         false,
         false,
         true,
         false,
         {{0, 30, 0}, {30, 60, 1}, {90, 60, 2}, {162, 6, 4}, {168, 6, 7}, {174, 6, 0}}},
        {"eyes",
         false,
         false,
         false,
         false,
         true,
         {{0, 30, 0}, {30, 60, 1}, {90, 60, 2}, {150, 12, 3}, {168, 6, 7}, {174, 6, 0}}},
        {"all five", true, true, true, true, true, {{168, 6, 7}}},
    };
    for (const Case& c : cases) {
        AvatarDrawItem item;
        item.hideHead = c.head;
        item.hideUpperBody = c.upper;
        item.hideLowerBody = c.lower;
        item.hideHair = c.hair;
        item.hideEyes = c.eyes;
        EXPECT_EQ(Draws(parts, 180, item), c.want) << c.name;
        // The shadow goes away only when all five flags are set. A single hidden part, such as the
        // head, still leaves the avatar casting one, and the check looks at the flags alone, not
        // at the slot 7 part that is still drawn.
        EXPECT_EQ(AvatarCastsShadow(item), !(c.head && c.upper && c.lower && c.hair && c.eyes))
            << c.name;
    }
}

// Without parts there is nothing to match the hide flags against, so the mesh goes out as one
// range under slot 0 even with everything hidden. The shadow test still obeys the flags, and an
// index count of 0 gives no draw at all.
TEST(AvatarParts, NoPartListDrawsTheWholeMeshWhateverIsHidden) {
    AvatarDrawItem item;
    EXPECT_EQ(Draws({}, 900, item), (std::vector<Range>{{0, 900, 0}}));
    item.hideHead = item.hideUpperBody = item.hideLowerBody = item.hideHair = item.hideEyes = true;
    EXPECT_EQ(Draws({}, 900, item), (std::vector<Range>{{0, 900, 0}}));
    EXPECT_FALSE(AvatarCastsShadow(item));
    EXPECT_TRUE(Draws({}, 0, item).empty());
    // Empty or negative ranges of a damaged part list draw nothing.
    EXPECT_TRUE(Draws({{1, 0, 0}, {1, -1, 5}, {1, 3, -2}}, 9, AvatarDrawItem{}).empty());
}

TEST(AvatarParts, OnlyHairIsDrawnWithoutDepthWrites) {
    // Slots outside the five hideable ones, including 7 and the negative -1, write depth like the
    // body parts do; slot 3 is the single exception among those tried.
    for (int32_t slot : {0, 1, 2, 4, 5, 7, -1}) EXPECT_TRUE(AvatarPartWritesDepth(slot)) << slot;
    EXPECT_FALSE(AvatarPartWritesDepth(3));
}

// The samples sit 0.1 m either side of the 45 m limit, leaving the exact boundary open so that
// float rounding in the position cannot decide the result. The slanted direction makes all three
// axes count towards the distance.
TEST(ShadowRange, FortyFiveMetresFromTheFocus) {
    const glm::vec3 focus(100.0f, 50.0f, 20.0f);
    const glm::vec3 direction = glm::normalize(glm::vec3(1.0f, 2.0f, -0.5f));
    struct Case {
        float distance;
        bool casts;
    };
    for (const Case& c :
         {Case{0.0f, true}, Case{44.9f, true}, Case{45.1f, false}, Case{200.0f, false}}) {
        glm::mat4 model(2.0f);  // scale does not matter, only the translation
        // Column 3 of a glm matrix is the translation, the only part of the model matrix that the
        // distance is measured from.
        model[3] = glm::vec4(focus + direction * c.distance, 1.0f);
        EXPECT_EQ(WithinShadowRange(model, focus), c.casts) << c.distance;
    }
}

// A height of 0 gives 1 instead of a division by zero, even when the width is 0 too. A width of 0
// with a real height is an ordinary division and gives 0.
TEST(FrameView, AspectOfAZeroHeightWindowIsOne) {
    EXPECT_FLOAT_EQ(FrameAspect({1280, 720}), 1280.0f / 720.0f);
    EXPECT_FLOAT_EQ(FrameAspect({640, 0}), 1.0f);
    EXPECT_FLOAT_EQ(FrameAspect({0, 0}), 1.0f);
    EXPECT_FLOAT_EQ(FrameAspect({0, 10}), 0.0f);
}

// A rectangle with both sides non-zero becomes its own viewport with its own aspect, 400 / 800 =
// 0.5 in the second case. If either side is 0, the HUD falls back to the aspect of the frame, and
// the viewport contents are then not checked.
TEST(FrameView, HudViewportNeedsWidthAndHeight) {
    const float frame = 1280.0f / 720.0f;
    struct Case {
        VkRect2D rect;
        bool own;
        float aspect;
    };
    const Case cases[] = {
        {{{0, 0}, {1280, 720}}, true, 1280.0f / 720.0f},
        {{{10, 20}, {400, 800}}, true, 0.5f},
        {{{0, 0}, {1, 1}}, true, 1.0f},
        {{{0, 0}, {0, 720}}, false, frame},
        {{{0, 0}, {800, 0}}, false, frame},
        {{{0, 0}, {0, 0}}, false, frame},
    };
    for (const Case& c : cases) {
        const HudView v = ChooseHudView(c.rect, frame);
        EXPECT_EQ(v.ownViewport, c.own) << c.rect.extent.width << "x" << c.rect.extent.height;
        EXPECT_FLOAT_EQ(v.aspect, c.aspect);
        if (c.own) {
            EXPECT_EQ(v.viewport.x, static_cast<float>(c.rect.offset.x));
            EXPECT_EQ(v.viewport.y, static_cast<float>(c.rect.offset.y));
            EXPECT_EQ(v.viewport.width, static_cast<float>(c.rect.extent.width));
            EXPECT_EQ(v.viewport.height, static_cast<float>(c.rect.extent.height));
            EXPECT_EQ(v.viewport.minDepth, 0.0f);
            EXPECT_EQ(v.viewport.maxDepth, 1.0f);
        }
    }
}

// The projection is orthographic: z from -0.5 to 0.5 fills the height, and y spans the aspect in
// width, so at aspect 2 the side edges are at y = -1 and y = 1. Depth is linear from x = -4.9 to x
// = 15, a span of 19.9, which puts x = 0 at 4.9 / 19.9, about 0.246.
TEST(FrameView, HudSpaceIsOneUnitTallLookingAlongX) {
    const float aspect = 2.0f;
    const glm::mat4 vp = HudViewProjection(aspect);
    struct Case {
        glm::vec3 hud;  // y to the left of the screen, z up
        glm::vec3 ndc;
    };
    const Case cases[] = {
        {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 4.9f / 19.9f}},
        {{0.0f, 0.0f, 0.5f}, {0.0f, -1.0f, 4.9f / 19.9f}},  // top edge: y is down on screen
        {{0.0f, 0.0f, -0.5f}, {0.0f, 1.0f, 4.9f / 19.9f}},
        {{0.0f, -1.0f, 0.0f}, {1.0f, 0.0f, 4.9f / 19.9f}},  // -y is the right edge
        {{0.0f, 1.0f, 0.0f}, {-1.0f, 0.0f, 4.9f / 19.9f}},
        {{-4.9f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},  // near plane
        {{15.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},  // far plane
    };
    for (const Case& c : cases) {
        const glm::vec3 got = testing::ProjectPoint(vp, c.hud);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.ndc[k], 1e-5f) << c.hud.x << " " << k;
    }
}

TEST(SkyBlock, CameraBasisSunAndOverride) {
    kt::Camera camera;
    camera.yaw = 90.0f;  // looking along +y
    camera.pitch = 0.0f;
    camera.fov = 60.0f;
    const float aspect = 1.5f;
    const glm::vec3 sun = glm::normalize(glm::vec3(0.0f, 1.0f, 1.0f));
    EnvironmentOverride none;
    const Lighting lighting = ComputeLighting(sun, none);
    const SkyPushConstants plain = MakeSkyPushConstants(camera, aspect, sun, 7.0f, lighting, none);
    // Half of the 60 degree field of view, in radians. The tangent, about 0.577, is the
    // half-height of the view one unit ahead of the camera; multiplied by the aspect of 1.5 it
    // gives the half-width, about 0.866.
    const float t = std::tan(30.0f * 0.017453292f);
    for (int k = 0; k < 3; ++k) {
        // Forward stays a unit vector, while right and up arrive already scaled by the
        // half-extents, so forward + x * right + y * up with x and y in -1 to 1 gives a view ray.
        // Looking along +y, right is +x.
        EXPECT_NEAR(plain.forward[k], glm::vec3(0, 1, 0)[k], 1e-5f);
        EXPECT_NEAR(plain.right[k], glm::vec3(t * aspect, 0, 0)[k], 1e-5f);
        EXPECT_NEAR(plain.up[k], glm::vec3(0, 0, t)[k], 1e-5f);
    }
    EXPECT_NEAR(plain.forward.w, t, 1e-6f);
    EXPECT_FLOAT_EQ(plain.right.w, aspect);
    EXPECT_FLOAT_EQ(plain.up.w, 0.0f);
    // The w components carry separate scalars: the fourth argument in sun, the tangent in forward
    // and the aspect in right.
    EXPECT_EQ(plain.sun, glm::vec4(sun, 7.0f));
    EXPECT_EQ(plain.sunColor, glm::vec4(lighting.sunColor, 1.0f));
    EXPECT_EQ(plain.fog, glm::vec4(lighting.fog, 0.5f));
    // Without an override both vectors are entirely zero, w included; with one, blueDensity.w is
    // 1, so that component tells the two cases apart.
    EXPECT_EQ(plain.blueDensity, glm::vec4(0.0f));
    EXPECT_EQ(plain.scaledFog, glm::vec4(0.0f));

    EnvironmentOverride env;
    env.enabled = true;
    // Each value differs from its neighbours, so reading the wrong index shows up. The density
    // expected below, 0.45, 0.5 and 0.55, is values 9, 10 and 11.
    for (int i = 0; i < 14; ++i) env.values[i] = 0.05f * static_cast<float>(i);
    const glm::vec3 low = glm::normalize(glm::vec3(1.0f, 0.0f, 0.1f));  // dusk: k below 1
    const Lighting dusk = ComputeLighting(low, env);
    // At a fog scale of 1, leaving the factor out of the density or the fog would go unnoticed, so
    // the low sun must really bring it below 1 before the products are compared.
    ASSERT_LT(dusk.fogScale, 0.99f);
    const SkyPushConstants withEnv = MakeSkyPushConstants(camera, aspect, low, 0.0f, dusk, env);
    const glm::vec3 density = dusk.fogScale * glm::vec3(0.45f, 0.5f, 0.55f);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(withEnv.blueDensity[k], density[k], 1e-6f);
        EXPECT_NEAR(withEnv.scaledFog[k], dusk.fogScale * dusk.fog[k], 1e-6f);
    }
    EXPECT_EQ(withEnv.blueDensity.w, 1.0f);
    EXPECT_EQ(withEnv.scaledFog.w, 0.0f);
}

// Add returns true and writes the line only on the 120th call. The first round has 60 waits of 1
// ms and 60 of 2 ms, so 180 / 120 = 1.5. The times used are exact in binary, so the sums are too
// and the text can be compared literally.
TEST(FrameTiming, AveragesAreLoggedEvery120Frames) {
    FrameTimingStats stats;
    std::string line;
    for (int i = 1; i < 120; ++i) {
        ASSERT_FALSE(stats.Add(i % 2 ? 1.0 : 2.0, 0.25, &line)) << i;
    }
    EXPECT_TRUE(line.empty());
    ASSERT_TRUE(stats.Add(2.0, 0.25, &line));
    EXPECT_EQ(line, "[GpuWait] avg over 120 frames: fenceWait=1.5ms acquireImage=0.25ms\n");
    EXPECT_EQ(stats.frames, 0u);
    EXPECT_EQ(stats.fenceWaitMs, 0.0);
    // A second full round shows that the counter and sums start again from zero: any remainder of
    // the first round would shift these averages. It also shows that the line is overwritten and
    // not extended.
    for (int i = 1; i < 120; ++i) ASSERT_FALSE(stats.Add(0.125, 3.0, &line));
    ASSERT_TRUE(stats.Add(0.125, 3.0, &line));
    EXPECT_EQ(line, "[GpuWait] avg over 120 frames: fenceWait=0.125ms acquireImage=3ms\n");
}

// Owns the objects a renderer depends on. The swapchain is created for every test; the shadow map,
// environment and terrain pipeline only by the test that needs them.
class RendererDevice : public testing::GpuTest {
protected:
    void SetUp() override {
        testing::GpuTest::SetUp();
        // Without a device there is no context to create a swapchain in. The test bodies assert
        // the same flag, so they stop before touching Vulkan.
        if (!ready) return;
        ASSERT_TRUE(swapchain.Create(ctx, 1280, 720));
    }
    void TearDown() override {
        if (ready) {
            // Everything is destroyed while the context still exists, and the base class is torn
            // down last. Destroy also runs on objects that a test never created or has already
            // destroyed, so it has to accept both.
            renderer.Destroy(ctx);
            terrain.Destroy(ctx);
            env.Destroy(ctx);
            shadow.Destroy(ctx);
            swapchain.Destroy(ctx);
        }
        testing::GpuTest::TearDown();
    }
    Swapchain swapchain;
    ShadowMap shadow;
    SceneEnvironment env;
    Pipeline terrain;
    Renderer renderer;
};

TEST_F(RendererDevice, InitMakesFrameObjectsAndTheUniformRing) {
    ASSERT_TRUE(ready);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(renderer.Init(ctx, swapchain));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(renderer.descriptorPool, VK_NULL_HANDLE);
    EXPECT_NE(renderer.commandPool, VK_NULL_HANDLE);
    // Command buffers, acquire semaphores and fences come one per frame in flight, two in all,
    // whereas the render-finished semaphores come one per swapchain image.
    EXPECT_EQ(renderer.commandBuffers.size(), 2u);
    EXPECT_EQ(renderer.imageAvailable.size(), 2u);
    EXPECT_EQ(renderer.inFlight.size(), 2u);
    ASSERT_FALSE(swapchain.images.empty());
    EXPECT_EQ(renderer.renderFinished.size(), swapchain.images.size());
    // VK_SUCCESS means signalled. The fences must start that way because no submission has
    // happened yet that could signal them, and a first wait on an unsignalled one would not
    // return.
    for (VkFence f : renderer.inFlight) EXPECT_EQ(vkGetFenceStatus(ctx.device, f), VK_SUCCESS);
    EXPECT_EQ(renderer.frameIndex, 0u);
    EXPECT_EQ(renderer.uniformRing.slotsPerFrame, Renderer::kUniformSlotsPerFrame);
    // A slot must hold a whole MeshPushConstants block; the stride may be larger, since Vulkan
    // requires dynamic uniform offsets to be aligned.
    EXPECT_GE(renderer.uniformRing.stride, sizeof(MeshPushConstants));
    EXPECT_NE(renderer.uniformRing.setLayout, VK_NULL_HANDLE);

    renderer.Destroy(ctx);
    EXPECT_EQ(renderer.commandPool, VK_NULL_HANDLE);
    EXPECT_TRUE(renderer.commandBuffers.empty());
    EXPECT_TRUE(renderer.renderFinished.empty());
    EXPECT_TRUE(renderer.inFlight.empty());
    EXPECT_EQ(renderer.uniformRing.setLayout, VK_NULL_HANDLE);
    renderer.Destroy(ctx);  // twice is harmless
}

TEST_F(RendererDevice, MeshUploadsReplaceAndEmptyListsClear) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(renderer.Init(ctx, swapchain));
    std::vector<kt::MeshVertex> vertices(4);
    std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3};
    vertices[2].position = glm::vec3(1.0f, 2.0f, 3.0f);
    ASSERT_TRUE(renderer.UploadTerrainMesh(ctx, vertices, indices));
    EXPECT_EQ(renderer.terrainIndexCount, 6u);
    ASSERT_NE(renderer.terrainVertexBuffer.mapped, nullptr);
    const auto* stored = static_cast<const kt::MeshVertex*>(renderer.terrainVertexBuffer.mapped);
    EXPECT_EQ(stored[2].position, glm::vec3(1.0f, 2.0f, 3.0f));
    // 24 bytes are the six 32-bit indices.
    EXPECT_EQ(std::memcmp(renderer.terrainIndexBuffer.mapped, indices.data(), 24), 0);

    struct Case {
        const char* name;
        size_t vertices;
        std::vector<uint32_t> indices;
    };
    for (const Case& c : {Case{"no indices", 4, {}}, Case{"no vertices", 0, {0, 1, 2}}}) {
        // A valid upload comes first in each round, so there are buffers and a count to clear.
        // Either list being empty makes the second upload return false and drop the old mesh
        // instead of leaving it drawable.
        ASSERT_TRUE(renderer.UploadTerrainMesh(ctx, vertices, indices)) << c.name;
        EXPECT_FALSE(
            renderer.UploadTerrainMesh(ctx, std::vector<kt::MeshVertex>(c.vertices), c.indices))
            << c.name;
        EXPECT_EQ(renderer.terrainIndexCount, 0u) << c.name;
        EXPECT_EQ(renderer.terrainVertexBuffer.buffer, VK_NULL_HANDLE) << c.name;
        EXPECT_EQ(renderer.terrainIndexBuffer.buffer, VK_NULL_HANDLE) << c.name;
    }

    renderer.BuildWaterPlane(ctx, 20.0f, 256.0f);
    EXPECT_EQ(renderer.waterIndexCount, 98304u);
    const auto* water = static_cast<const kt::MeshVertex*>(renderer.waterVertexBuffer.mapped);
    EXPECT_EQ(water[0].position, glm::vec3(-512.0f, -512.0f, 20.0f));
    renderer.BuildWaterPlane(ctx, 33.0f, 256.0f);
    // The mapped pointer is fetched again because rebuilding the plane may replace the buffer,
    // which would leave the earlier pointer dangling.
    water = static_cast<const kt::MeshVertex*>(renderer.waterVertexBuffer.mapped);
    EXPECT_EQ(water[0].position.z, 33.0f);
}

TEST_F(RendererDevice, AvatarMeshKeepsItsPartList) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(renderer.Init(ctx, swapchain));
    kt::avatar::AvatarMesh mesh;
    const std::array<glm::vec4, 6> rects{};
    kt::avatar::AddProxyBox(mesh, glm::vec3(-0.1f), glm::vec3(0.1f), 0, rects);
    mesh.parts.push_back({0, 0, static_cast<int32_t>(mesh.indices.size())});
    // The index count before the second box is added is where the hair part starts; subtracting it
    // from the count afterwards gives that part's length. Both parts must therefore be recorded
    // right after their box.
    const int32_t hairFirst = static_cast<int32_t>(mesh.indices.size());
    kt::avatar::AddProxyBox(mesh, glm::vec3(-0.1f, -0.1f, 0.2f), glm::vec3(0.1f, 0.1f, 0.3f), 3,
                            rects);
    mesh.parts.push_back({3, hairFirst, static_cast<int32_t>(mesh.indices.size()) - hairFirst});
    renderer.UploadAvatarMesh(ctx, mesh);
    EXPECT_EQ(renderer.avatarIndexCount, mesh.indices.size());
    ASSERT_EQ(renderer.avatarParts.size(), mesh.parts.size());
    EXPECT_EQ(renderer.avatarParts.back().firstIndex, mesh.parts.back().firstIndex);
    EXPECT_EQ(std::memcmp(renderer.avatarVertexBuffer.mapped, mesh.vertices.data(),
                          mesh.vertices.size() * sizeof(kt::avatar::AvatarVertex)),
              0);

    // An empty mesh leaves no buffers, and its (empty) part list replaces the old one.
    renderer.UploadAvatarMesh(ctx, kt::avatar::AvatarMesh{});
    EXPECT_EQ(renderer.avatarIndexCount, 0u);
    EXPECT_TRUE(renderer.avatarParts.empty());
    EXPECT_EQ(renderer.avatarVertexBuffer.buffer, VK_NULL_HANDLE);
}

TEST_F(RendererDevice, TerrainTexturesAllocateOneSetAndRewriteIt) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(renderer.Init(ctx, swapchain));
    // Creation follows the dependencies: the environment takes the shadow map, and the pipeline
    // takes the set layouts of the environment and of the renderer's uniform ring, which is why
    // Init has already run.
    ASSERT_TRUE(shadow.Create(ctx));
    ASSERT_TRUE(env.Create(ctx, shadow));
    ASSERT_TRUE(terrain.Create(ctx, swapchain.colorFormat, swapchain.depthFormat,
                               "Shaders/terrain.vert.spv", "Shaders/terrain.frag.spv",
                               env.setLayout, renderer.uniformRing.setLayout));
    Texture a, b;
    const uint8_t red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
    ASSERT_TRUE(a.CreateFromRGB8(ctx, red, 1, 1));
    ASSERT_TRUE(b.CreateFromRGB8(ctx, blue, 1, 1));
    ASSERT_TRUE(renderer.SetTerrainTextures(ctx, terrain, {a.view, a.view, a.view, a.view},
                                            {a.sampler, a.sampler, a.sampler, a.sampler}));
    const VkDescriptorSet first = renderer.terrainSet;
    ASSERT_NE(first, VK_NULL_HANDLE);
    ASSERT_TRUE(renderer.SetTerrainTextures(ctx, terrain, {b.view, a.view, b.view, a.view},
                                            {b.sampler, a.sampler, b.sampler, a.sampler}));
    // The second call must rewrite the existing descriptor set, so the handle stays the same and
    // repeated texture changes do not use up the descriptor pool.
    EXPECT_EQ(renderer.terrainSet, first);
    // The renderer goes before the textures because its descriptor set refers to their views and
    // samplers. The set handle must be null afterwards, as the pool it came from is gone.
    renderer.Destroy(ctx);
    EXPECT_EQ(renderer.terrainSet, VK_NULL_HANDLE);
    a.Destroy(ctx);
    b.Destroy(ctx);
}

// A new swapchain gets new per-image semaphores, and a slot whose submission failed gets a new
// signalled fence and acquire semaphore, so the next frame neither waits forever nor waits on a
// semaphore that is still signalled.
TEST_F(RendererDevice, SynchronisationFollowsTheSwapchainAndRepairsFailedSlots) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(renderer.Init(ctx, swapchain));
    // A copy of the handles, so an unchanged swapchain can be shown to keep the very same
    // semaphores and not merely the same number of them.
    const std::vector<VkSemaphore> before = renderer.renderFinished;
    ASSERT_TRUE(renderer.SyncWithSwapchain(ctx, swapchain));
    EXPECT_EQ(renderer.renderFinished, before);  // nothing changed, nothing remade

    swapchain.Destroy(ctx);
    ASSERT_TRUE(swapchain.Create(ctx, 640, 480));
    renderer.renderFinished.pop_back();  // as if the old swapchain had one image less
    // The entry just popped is no longer known to the renderer, so the test destroys it through
    // the copy; otherwise it would outlive the device.
    vkDestroySemaphore(ctx.device, before.back(), nullptr);
    ASSERT_TRUE(renderer.SyncWithSwapchain(ctx, swapchain));
    EXPECT_EQ(renderer.renderFinished.size(), swapchain.images.size());
    // The renderer remembers which swapchain its semaphores belong to, which is how a later call
    // can tell that nothing has changed.
    EXPECT_EQ(renderer.syncSwapchain, swapchain.swapchain);

    // Recreates the state after a failed submission: the fence has been reset, but no work will
    // ever signal it. The swapchain is the same as in the previous call, so the repair must not
    // depend on a swapchain change.
    ASSERT_EQ(vkResetFences(ctx.device, 1, &renderer.inFlight[1]), VK_SUCCESS);
    renderer.slotBroken[1] = true;
    ASSERT_TRUE(renderer.SyncWithSwapchain(ctx, swapchain));
    EXPECT_FALSE(renderer.slotBroken[1]);
    EXPECT_EQ(vkGetFenceStatus(ctx.device, renderer.inFlight[1]), VK_SUCCESS);
    EXPECT_NE(renderer.imageAvailable[1], VK_NULL_HANDLE);
}

}  // namespace
}  // namespace kt::render
