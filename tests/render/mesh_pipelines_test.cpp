/*
 * Draws and reads back real frames to test the terrain, object and heads-up-display pipelines. The
 * fixture makes what they share: the swapchain, the shadow map, the scene environment and the
 * uniform ring, whose set layouts go into each pipeline. Each test makes its own pipelines,
 * terrain first, because the others are created against its render pass. In the drawing test,
 * vertices go to mapped buffers, the scene to the environment's uniforms and the matrix to the
 * ring; one frame is presented and its pixels are read from the virtual screen.
 */
#include "render/mesh_pipelines.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "render/buffer.h"
#include "render/descriptor_sets.h"
#include "render/draw_items.h"
#include "render/scene_environment.h"
#include "render/shadow_map.h"
#include "render/uniform_ring.h"
#include "tests/support/gpu_fixture.h"
#include "world/mesh_types.h"

namespace kt::render {
namespace {

// A unit cube's 24 vertices (four per face, with the face normal) and 36 indices.
void Cube(const glm::vec4& colour, std::vector<kt::MeshVertex>& v, std::vector<uint32_t>& idx) {
    const glm::vec3 normals[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                  {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    for (const glm::vec3& n : normals) {
        // The helper axis must not be parallel to the normal, or the cross product below would be
        // zero; so the two X faces take Y and the other four take X.
        const glm::vec3 a = glm::abs(n.x) > 0.5f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
        const glm::vec3 b = glm::cross(n, a);
        // Taken before the four corners are pushed, so the indices stay right for each later face
        // and for vectors that already hold vertices.
        const uint32_t base = static_cast<uint32_t>(v.size());
        const glm::vec2 corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const glm::vec2& c : corners) {
            kt::MeshVertex vert;
            // The normal and both axes have length 1, so half their sum is a corner of the unit
            // cube: on the +Z face, corner (1, 1) gives (0.5, 0.5, 0.5) and texture coordinate (1,
            // 1).
            vert.position = 0.5f * (n + c.x * a + c.y * b);
            vert.normal = n;
            vert.uv = (c + 1.0f) * 0.5f;
            vert.color = colour;
            v.push_back(vert);
        }
        // Since a x b equals n, the corners run counter-clockwise seen from outside, and both
        // triangles keep that winding on all six faces.
        idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
}

class MeshPipelineDevice : public testing::GpuTest {
protected:
    void SetUp() override {
        testing::GpuTest::SetUp();
        // Without a device nothing more is made; each test then stops at its own check of ready.
        if (!ready) return;
        ASSERT_TRUE(swapchain.Create(ctx, 1280, 720));
        ASSERT_TRUE(shadow.Create(ctx));
        // The environment is built from the shadow map, so the map has to exist first.
        ASSERT_TRUE(env.Create(ctx, shadow));
        ASSERT_TRUE(ring.Create(ctx, 64, sizeof(MeshPushConstants)));
    }
    void TearDown() override {
        if (ready) {
            // Vulkan forbids destroying objects that submitted work still uses, so the device is
            // drained before the first Destroy.
            vkDeviceWaitIdle(ctx.device);
            // Runs for whatever the test made: the cube test never creates hud, and the shader
            // file test never creates presenter. The pipelines go before terrain, which owns the
            // render pass they were created with, and before the ring and environment whose
            // layouts they took.
            objects.Destroy(ctx);
            hud.Destroy(ctx);
            presenter.Destroy(ctx);
            terrain.Destroy(ctx);
            ring.Destroy(ctx);
            env.Destroy(ctx);
            shadow.Destroy(ctx);
            swapchain.Destroy(ctx);
        }
        testing::GpuTest::TearDown();
    }
    Swapchain swapchain;
    ShadowMap shadow;
    SceneEnvironment env;
    UniformRing ring;
    Pipeline terrain;
    AvatarPipeline objects;
    AvatarPipeline hud;
    testing::TestPresenter presenter;
};

TEST_F(MeshPipelineDevice, PipelinesAreMadeFromTheirShaderFiles) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(terrain.Create(ctx, swapchain.colorFormat, swapchain.depthFormat,
                               "Shaders/terrain.vert.spv", "Shaders/terrain.frag.spv",
                               env.setLayout, ring.setLayout));
    EXPECT_NE(terrain.renderPass, VK_NULL_HANDLE);
    EXPECT_NE(terrain.pipeline, VK_NULL_HANDLE);
    ASSERT_TRUE(objects.Create(ctx, terrain.renderPass, "Shaders/avatar.vert.spv",
                               "Shaders/object.frag.spv", env.setLayout, ring.setLayout));
    EXPECT_NE(objects.opaquePipeline, VK_NULL_HANDLE);
    EXPECT_NE(objects.transparentPipeline, VK_NULL_HANDLE);
    ASSERT_TRUE(hud.Create(ctx, terrain.renderPass, "Shaders/avatar.vert.spv",
                           "Shaders/hud.frag.spv", env.setLayout, ring.setLayout));

    // Only the fragment shader's name is wrong here. Comparing the whole captured output means
    // that a failed Create must print this one line and nothing else.
    AvatarPipeline missing;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(missing.Create(ctx, terrain.renderPass, "Shaders/avatar.vert.spv",
                                "Shaders/nothing.frag.spv", env.setLayout, ring.setLayout));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ShaderModule: failed to open Shaders/nothing.frag.spv\n");
    // Destroy has to cope with an object whose Create failed, and with being called a second time.
    missing.Destroy(ctx);
    missing.Destroy(ctx);
    Pipeline noTerrain;
    ::testing::internal::CaptureStdout();
    // The same check for the other pipeline class, now with the vertex shader as the file that
    // cannot be opened.
    EXPECT_FALSE(noTerrain.Create(ctx, swapchain.colorFormat, swapchain.depthFormat,
                                  "Shaders/nothing.vert.spv", "Shaders/terrain.frag.spv",
                                  env.setLayout, ring.setLayout));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ShaderModule: failed to open Shaders/nothing.vert.spv\n");
    noTerrain.Destroy(ctx);
}

// A red cube in sunlight seen from above one corner: its middle is lit red, the corners of the
// screen keep the clear colour.
TEST_F(MeshPipelineDevice, LitCubeIsDrawnWhereExpected) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(terrain.Create(ctx, swapchain.colorFormat, swapchain.depthFormat,
                               "Shaders/terrain.vert.spv", "Shaders/terrain.frag.spv",
                               env.setLayout, ring.setLayout));
    ASSERT_TRUE(objects.Create(ctx, terrain.renderPass, "Shaders/avatar.vert.spv",
                               "Shaders/object.frag.spv", env.setLayout, ring.setLayout));
    ASSERT_TRUE(presenter.Create(ctx, swapchain));
    // The framebuffers are made for the presenter's render pass, so this has to follow
    // presenter.Create.
    ASSERT_TRUE(swapchain.CreateFramebuffers(ctx, presenter.renderPass));

    std::vector<kt::MeshVertex> vertices;
    std::vector<uint32_t> indices;
    Cube(glm::vec4(1.0f, 0.0f, 0.0f, 1.0f), vertices, indices);
    Buffer vb, ib;
    ASSERT_TRUE(vb.Create(ctx, vertices.size() * sizeof(kt::MeshVertex),
                          VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
    ASSERT_TRUE(ib.Create(ctx, indices.size() * 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT));
    vb.Upload(vertices.data(), vertices.size() * sizeof(kt::MeshVertex), 0);
    ib.Upload(indices.data(), indices.size() * 4, 0);

    const uint8_t white[4] = {255, 255, 255, 255};
    Texture texture;
    ASSERT_TRUE(texture.CreateFromRGBA8(ctx, white, 1, 1, "White"));
    VkDescriptorPool pool =
        CreatePool(ctx.device, 1, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 11}});
    VkDescriptorSet set = AllocateSet(ctx.device, pool, objects.textureSetLayout);
    // One white texture fills all eleven bindings, which is also the number of descriptors the
    // pool was sized for; a binding the shader uses must hold a valid descriptor when drawn.
    for (uint32_t b = 0; b < 11; ++b) WriteImage(ctx.device, set, b, texture.sampler, texture.view);

    const glm::vec3 eye(2.5f, -3.0f, 2.0f);
    glm::mat4 proj = glm::perspectiveRH_ZO(glm::radians(60.0f), 1280.0f / 720.0f, 0.1f, 100.0f);
    // GLM's clip space has Y pointing up and Vulkan's has it pointing down; without the flip the
    // picture would be upside down and its winding reversed.
    proj[1][1] = -proj[1][1];
    const glm::mat4 view = glm::lookAtRH(eye, glm::vec3(0.0f), glm::vec3(0, 0, 1));
    // The ray through the middle of the screen meets the cube on its -Y face, at about (0.42,
    // -0.5, 0.33). That face's normal has a dot product of about 0.5 with this direction, so the
    // tested pixel is in sunlight.
    const glm::vec3 sun = glm::normalize(glm::vec3(0.3f, -0.5f, 0.8f));
    const Lighting lighting = ComputeLighting(sun, EnvironmentOverride{});
    env.Update(ctx,
               MakeSceneUniforms(ComputeLightMatrix(sun, glm::vec3(0.0f), 40.0f), sun, lighting,
                                 eye, 0.0f),
               0);
    ring.Reset(0);
    // A block that draws nothing in slot 0: the cube's own is the second.
    MeshPushConstants decoy;
    // A zero matrix collapses every vertex to one point. If the draw ignored its offset and read
    // slot 0, the cube would vanish and the test would fail.
    decoy.mvp = glm::mat4(0.0f);
    uint32_t decoyOffset = 0;
    ASSERT_TRUE(ring.Write(0, &decoy, sizeof decoy, &decoyOffset));
    MeshPushConstants block;
    block.mvp = proj * view;
    uint32_t offset = 0;
    ASSERT_TRUE(ring.Write(0, &block, sizeof block, &offset));

    const std::array<float, 4> clear = {lighting.fog.r, lighting.fog.g, lighting.fog.b, 1.0f};
    ASSERT_TRUE(presenter.Present(ctx, swapchain, clear, nullptr, [&](VkCommandBuffer cmd) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, objects.opaquePipeline);
        const VkDescriptorSet sets[3] = {set, ring.descriptorSet, env.descriptorSets[0]};
        // The sets are numbered 0 for textures, 1 for the ring and 2 for the environment. The
        // single dynamic offset is the ring's and selects the cube's block.
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, objects.pipelineLayout, 0, 3,
                                sets, 1, &offset);
        // The block is per-instance vertex input from the ring: the first instance is its slot.
        const VkDeviceSize zero = 0;
        vkCmdBindVertexBuffers(cmd, 0, 1, &vb.buffer, &zero);
        vkCmdBindVertexBuffers(cmd, 1, 1, &ring.buffer.buffer, &zero);
        vkCmdBindIndexBuffer(cmd, ib.buffer, 0, VK_INDEX_TYPE_UINT32);
        // The byte offset becomes an instance number: one stride into the ring gives instance 1.
        // Binding 1 therefore stays bound at offset zero, or the slot would be counted twice.
        vkCmdDrawIndexed(cmd, static_cast<uint32_t>(indices.size()), 1, 0, 0,
                         static_cast<uint32_t>(offset / ring.stride));
    }));

    // The camera looks at the origin, so the cube's centre falls on the middle of the 1280 x 720
    // picture.
    const auto centre = WaitForScreenPixel(640, 360, {255, 0, 0}, 120);
    EXPECT_GT(centre[0], 150) << int(centre[0]) << "," << int(centre[1]) << "," << int(centre[2]);
    EXPECT_LT(centre[1], 40);
    EXPECT_LT(centre[2], 40);
    testing::XwdScreen screen;
    std::string error;
    ASSERT_TRUE(testing::ReadXwdScreen(testing::XvfbScreenPath(), screen, error)) << error;
    // The clear colour is linear while the screen holds sRGB bytes, so it is encoded before
    // comparing; the tolerance of 2 allows for rounding.
    const std::array<uint8_t, 3> fog = {testing::SrgbEncode(lighting.fog.r),
                                        testing::SrgbEncode(lighting.fog.g),
                                        testing::SrgbEncode(lighting.fog.b)};
    // Seen from about 4.4 units away, the cube reaches at most some 126 pixels from the middle, so
    // points this near two opposite corners show only the clear colour.
    for (auto [x, y] : {std::pair{10u, 10u}, std::pair{1270u, 710u}}) {
        const uint8_t* p = screen.Pixel(x, y);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], fog[c], 2) << x << "," << y;
    }

    // These objects belong to the test and go before TearDown does its own wait, so the frame must
    // be finished here too. Destroying the pool also frees its set.
    vkDeviceWaitIdle(ctx.device);
    vkDestroyDescriptorPool(ctx.device, pool, nullptr);
    texture.Destroy(ctx);
    vb.Destroy(ctx);
    ib.Destroy(ctx);
}

}  // namespace
}  // namespace kt::render
