/*
 * Builds the shadow map and its pipelines on a real device and records shadow passes with them.
 * The fixture supplies what CreatePipelines takes from outside: a texture set layout, two bone set
 * layouts and a uniform ring. Where pipelines are meant to succeed, Create runs first, then
 * MakePipelines with the chosen shader paths. The last test also fills one frame's slot in the
 * scene environment and then draws a single triangle through the static pipeline, twice.
 */
#include "render/shadow_map.h"

#include <gtest/gtest.h>

#include <cstring>

#include "render/buffer.h"
#include "render/descriptor_sets.h"
#include "render/draw_items.h"
#include "render/scene_environment.h"
#include "render/uniform_ring.h"
#include "tests/support/gpu_fixture.h"
#include "world/mesh_types.h"

namespace kt::render {
namespace {

// The layouts the scene pipelines own, made here the way they make them.
class ShadowMapDevice : public testing::GpuTest {
protected:
    // Without a ready device the members stay null; the tests then stop at their own check of
    // ready, and TearDown skips the releases.
    void SetUp() override {
        testing::GpuTest::SetUp();
        if (!ready) return;
        textureLayout = CreateTextureSetLayout(ctx.device, 11);
        // The binding is dynamic, so one descriptor set can serve many bone palettes by changing
        // the offset at bind time.
        const VkDescriptorSetLayoutBinding bones{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1,
                                                 VK_SHADER_STAGE_VERTEX_BIT, nullptr};
        riggedBones = CreateSetLayout(ctx.device, {bones});
        skinnedBones = CreateSetLayout(ctx.device, {bones});
        // As the renderer makes it: the static shadow pipeline reads its slots as instances.
        ASSERT_TRUE(ring.Create(ctx, 16, sizeof(MeshPushConstants)));
    }
    // The device must be idle before its objects go, and the base TearDown comes last because the
    // releases here still use ctx.
    void TearDown() override {
        if (ready) {
            vkDeviceWaitIdle(ctx.device);
            shadow.Destroy(ctx);
            ring.Destroy(ctx);
            for (VkDescriptorSetLayout l : {textureLayout, riggedBones, skinnedBones}) {
                if (l) vkDestroyDescriptorSetLayout(ctx.device, l, nullptr);
            }
        }
        testing::GpuTest::TearDown();
    }
    // An empty skinnedPath leaves the skinned pipeline out and still counts as success.
    bool MakePipelines(const char* skinnedPath,
                       const char* riggedPath = "Shaders/shadow_rigged.vert.spv") {
        return shadow.CreatePipelines(ctx, "Shaders/shadow.vert.spv", "Shaders/shadow.frag.spv",
                                      riggedPath, riggedBones, skinnedPath, skinnedBones,
                                      textureLayout, ring.setLayout);
    }

    ShadowMap shadow;
    UniformRing ring;
    VkDescriptorSetLayout textureLayout = VK_NULL_HANDLE;
    VkDescriptorSetLayout riggedBones = VK_NULL_HANDLE;
    VkDescriptorSetLayout skinnedBones = VK_NULL_HANDLE;
};

TEST_F(ShadowMapDevice, CreatesTheMapAndAllThreePipelines) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(shadow.Create(ctx));
    // The handles have different types, so they are cast to a common pointer type to share one
    // list.
    for (auto h :
         {static_cast<const void*>(shadow.image), static_cast<const void*>(shadow.view),
          static_cast<const void*>(shadow.sampler), static_cast<const void*>(shadow.renderPass),
          static_cast<const void*>(shadow.framebuffer),
          static_cast<const void*>(shadow.descriptorSet)}) {
        EXPECT_NE(h, nullptr);
    }
    // The image's allocation carries a name, which must show up in the allocator's JSON
    // statistics.
    EXPECT_NE(ctx.allocator->BuildStatsString().find("\"Name\": \"ShadowMap\""), std::string::npos);
    ASSERT_TRUE(MakePipelines("Shaders/shadow_skinned.vert.spv"));
    EXPECT_NE(shadow.staticPipeline, VK_NULL_HANDLE);
    EXPECT_NE(shadow.riggedPipeline, VK_NULL_HANDLE);
    EXPECT_NE(shadow.skinnedPipeline, VK_NULL_HANDLE);
}

TEST_F(ShadowMapDevice, EmptySkinnedPathAndMissingShaders) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(shadow.Create(ctx));
    ASSERT_TRUE(MakePipelines(""));
    EXPECT_NE(shadow.staticPipeline, VK_NULL_HANDLE);
    EXPECT_NE(shadow.riggedPipeline, VK_NULL_HANDLE);
    EXPECT_EQ(shadow.skinnedPipeline, VK_NULL_HANDLE);
    EXPECT_EQ(shadow.skinnedLayout, VK_NULL_HANDLE);

    // This object has no map or render pass, as Create was not called on it. The missing rigged
    // shader must end the call before a pipeline needs them.
    ShadowMap other;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(other.CreatePipelines(ctx, "Shaders/shadow.vert.spv", "Shaders/shadow.frag.spv",
                                       "Shaders/none.vert.spv", riggedBones, "", skinnedBones,
                                       textureLayout, ring.setLayout));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ShaderModule: failed to open Shaders/none.vert.spv\n");
    // The static pipeline stays null although both of its own shader files exist: a failure leaves
    // no static pipeline behind.
    EXPECT_EQ(other.staticPipeline, VK_NULL_HANDLE);
    other.Destroy(ctx);
}

// A shadow pass with a static caster, then the scene environment reading the map: both the
// layouts and the synchronisation are checked by the validation layer, which must stay silent.
TEST_F(ShadowMapDevice, ShadowPassAndEnvironment) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(shadow.Create(ctx));
    ASSERT_TRUE(MakePipelines("Shaders/shadow_skinned.vert.spv"));
    SceneEnvironment env;
    ASSERT_TRUE(env.Create(ctx, shadow));

    SceneUniforms uniforms;
    uniforms.eyeAndTime = glm::vec4(1, 2, 3, 4);
    env.Update(ctx, uniforms, 1);
    SceneUniforms stored;
    // Slot 1 starts one stride into the mapped buffer, so this reads what Update wrote for frame
    // 1.
    std::memcpy(&stored, static_cast<const char*>(env.uniformBuffer.mapped) + env.stride,
                sizeof stored);
    EXPECT_EQ(stored.eyeAndTime, glm::vec4(1, 2, 3, 4));
    std::memcpy(&stored, env.uniformBuffer.mapped, sizeof stored);
    EXPECT_EQ(stored.eyeAndTime, glm::vec4(0.0f));  // frame slot 0 untouched

    const uint8_t white[4] = {255, 255, 255, 255};
    Texture texture;
    ASSERT_TRUE(texture.CreateFromRGBA8(ctx, white, 1, 1, "White"));
    VkDescriptorPool pool =
        CreatePool(ctx.device, 1, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 11}});
    VkDescriptorSet set = AllocateSet(ctx.device, pool, textureLayout);
    ASSERT_NE(set, VK_NULL_HANDLE);
    // The pool has room for exactly these eleven samplers, and a descriptor that the shader uses
    // must be valid when the draw runs.
    for (uint32_t b = 0; b < 11; ++b) WriteImage(ctx.device, set, b, texture.sampler, texture.view);

    kt::MeshVertex vertices[3];
    vertices[0].position = {-0.5f, -0.5f, 0.5f};
    vertices[1].position = {0.5f, -0.5f, 0.5f};
    vertices[2].position = {0.0f, 0.5f, 0.5f};
    Buffer vb;
    ASSERT_TRUE(vb.Create(ctx, sizeof vertices, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
    ASSERT_EQ(vb.Upload(vertices, sizeof vertices, 0), VK_SUCCESS);

    // The second round meets the image in the state the first pass left it in, so both the first
    // use and the reuse of the map are validated.
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(ctx.ImmediateSubmit([&](VkCommandBuffer cmd) {
            shadow.BeginPass(cmd);
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, shadow.staticPipeline);
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, shadow.staticLayout, 0, 1,
                                    &set, 0, nullptr);
            ShadowPushConstants block;
            uint32_t instance = 0;
            ring.Reset(static_cast<uint32_t>(frame));
            // WriteInstance returns the slot's index rather than a byte offset. The draw passes it
            // as firstInstance, so binding 1 stays bound at offset 0 and the vertex fetch steps to
            // the right slot.
            ASSERT_TRUE(
                ring.WriteInstance(static_cast<uint32_t>(frame), &block, sizeof block, &instance));
            const VkDeviceSize offset = 0;
            vkCmdBindVertexBuffers(cmd, 0, 1, &vb.buffer, &offset);
            vkCmdBindVertexBuffers(cmd, 1, 1, &ring.buffer.buffer, &offset);
            vkCmdDraw(cmd, 3, 1, 0, instance);
            shadow.EndPass(cmd);
        }));
    }
    vb.Destroy(ctx);
    // Destroying the pool also frees the set allocated from it.
    vkDestroyDescriptorPool(ctx.device, pool, nullptr);
    texture.Destroy(ctx);
    env.Destroy(ctx);
    EXPECT_EQ(env.uniformBuffer.buffer, VK_NULL_HANDLE);
}

}  // namespace
}  // namespace kt::render
