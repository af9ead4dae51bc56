/*
 * Tests the skinned avatar and rigged attachment pipelines, from bone upload arithmetic to pixels
 * on the screen. Two tests run without a device; the others use a fixture that makes the
 * swapchain, shadow map, environment, uniform ring and presenter whose layouts and render pass the
 * pipelines take. Bone palettes go through UploadBones into a per-frame region of a mapped ring,
 * and the offset it returns is later passed as a dynamic offset when the sets are bound.
 * BeginFrame rewinds one frame's region. The last test follows that whole path and reads the
 * screen back.
 */
#include "render/skinned_pipelines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "render/draw_items.h"
#include "render/scene_environment.h"
#include "render/shadow_map.h"
#include "render/uniform_ring.h"
#include "tests/support/gpu_fixture.h"
#include "tests/render/pipeline_set.h"
#include "world/avatar/avatar_mesh.h"
#include "world/mesh_types.h"

namespace kt::render {
namespace {

// A slot holds 160 matrices of 64 bytes, 10240 in all. That is already a multiple of 16 and of 256
// (40 x 256), but 4096 rounds it up to three units, 12288. Alignments 0 and 1 leave it as it is.
TEST(BoneRing, SlotStrideFollowsTheDeviceAlignment) {
    struct Case {
        uint64_t alignment, stride;
    };
    for (const Case& c :
         {Case{0, 10240}, Case{1, 10240}, Case{16, 10240}, Case{256, 10240}, Case{4096, 12288}}) {
        EXPECT_EQ(RingStride(kBoneSlotBytes, c.alignment), c.stride) << c.alignment;
    }
}

TEST(RiggedCullingChoice, OnlyExactlyCwOrCcwCullsBackFaces) {
    struct Case {
        const char* value;
        VkCullModeFlags cull;
        VkFrontFace front;
        const char* log;
    };
    // Matching is exact and case-sensitive, trailing space included. Other values, null among
    // them, fall back to no culling and print nothing, so a mistyped setting gives no message.
    const Case cases[] = {
        {nullptr, VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, ""},
        {"cw", VK_CULL_MODE_BACK_BIT, VK_FRONT_FACE_CLOCKWISE,
         "[RiggedPipeline] backface culling on, frontFace=cw\n"},
        {"ccw", VK_CULL_MODE_BACK_BIT, VK_FRONT_FACE_COUNTER_CLOCKWISE,
         "[RiggedPipeline] backface culling on, frontFace=ccw\n"},
        {"CW", VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, ""},
        {"cw ", VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, ""},
        {"back", VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, ""},
        {"", VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, ""},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        const RiggedCulling culling = ChooseRiggedCulling(c.value);
        // Null stands for an unset variable and must not be streamed as a C string, hence the
        // fallback text.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.log) << (c.value ? c.value : "unset");
        EXPECT_EQ(culling.cullMode, c.cull) << (c.value ? c.value : "unset");
        EXPECT_EQ(culling.frontFace, c.front) << (c.value ? c.value : "unset");
    }
}

// Owns everything the two pipelines depend on, plus the pipelines themselves, which SetUp leaves
// uncreated so that each test can choose how far to build them.
class SkinnedDevice : public testing::GpuTest {
protected:
    // The order follows the dependencies: the environment takes the shadow map, and the presenter
    // takes the swapchain. The swapchain's size is also the one PixelX and PixelY assume.
    void SetUp() override {
        testing::GpuTest::SetUp();
        if (!ready) return;
        ASSERT_TRUE(swapchain.Create(ctx, 1280, 720));
        ASSERT_TRUE(shadow.Create(ctx));
        ASSERT_TRUE(env.Create(ctx, shadow));
        ASSERT_TRUE(ring.Create(ctx, 64, sizeof(MeshPushConstants)));
        ASSERT_TRUE(presenter.Create(ctx, swapchain));
    }
    // Runs Destroy on both pipelines whether or not the test created them, so Destroy has to
    // accept an object that was never built or was built only in part.
    void TearDown() override {
        if (ready) {
            vkDeviceWaitIdle(ctx.device);
            shadow.Destroy(ctx);
            rigged.Destroy(ctx);
            skinned.Destroy(ctx);
            presenter.Destroy(ctx);
            ring.Destroy(ctx);
            env.Destroy(ctx);
            swapchain.Destroy(ctx);
        }
        testing::GpuTest::TearDown();
    }
    // The rigged pipeline borrows the texture set layout of the skinned one, so the skinned one
    // comes first and && skips the second Create if the first fails. Sharing the layout lets one
    // texture set serve both.
    bool CreateBoth() {
        return skinned.Create(ctx, presenter.renderPass, "Shaders/avatar_skinned.vert.spv",
                              "Shaders/avatar.frag.spv", env.setLayout, ring.setLayout) &&
               rigged.Create(ctx, presenter.renderPass, skinned.textureSetLayout,
                             "Shaders/attachment_rigged.vert.spv", "Shaders/object_rigged.frag.spv",
                             env.setLayout, ring.setLayout);
    }
    // Dynamic uniform offsets must be multiples of this device limit, so it decides the stride
    // between bone slots.
    uint32_t Alignment() const {
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(ctx.physicalDevice, &props);
        return static_cast<uint32_t>(props.limits.minUniformBufferOffsetAlignment);
    }

    Swapchain swapchain;
    ShadowMap shadow;
    SceneEnvironment env;
    UniformRing ring;
    testing::TestPresenter presenter;
    SkinnedAvatarPipeline skinned;
    RiggedAttachmentPipeline rigged;
};

// Each frame slot fills its own region from the start; a full region refuses further uploads
// with one line per frame until that frame starts again.
template <typename P>
void CheckFrameRegions(P& p, const char* prefix, uint32_t stride) {
    ASSERT_EQ(p.slotStride, stride);
    // Uploading a full palette makes each upload fill its slot to the last byte.
    const std::vector<glm::mat4> palette(kMaxBoneMatrices, glm::mat4(1.0f));
    uint32_t offset = 0;
    for (uint32_t i = 0; i < P::kSlotsPerFrame; ++i) {
        ASSERT_TRUE(p.UploadBones(0, palette.data(), kMaxBoneMatrices, &offset)) << i;
        ASSERT_EQ(offset, i * stride) << i;
    }
    // Frame 1 can be used without BeginFrame, since its region starts out empty.
    ASSERT_TRUE(p.UploadBones(1, palette.data(), kMaxBoneMatrices, &offset));
    EXPECT_EQ(offset, P::kSlotsPerFrame * stride);  // frame 1's region follows frame 0's

    ::testing::internal::CaptureStdout();
    // 77 is not a multiple of the stride, so no upload could have returned it. Finding it
    // afterwards proves that a refused upload leaves the caller's offset alone.
    offset = 77;
    EXPECT_FALSE(p.UploadBones(0, palette.data(), kMaxBoneMatrices, &offset));
    EXPECT_FALSE(p.UploadBones(0, palette.data(), kMaxBoneMatrices, &offset));
    EXPECT_EQ(offset, 77u);
    const std::string line = std::string(prefix) + ": bone ring full (" +
                             std::to_string(P::kSlotsPerFrame) +
                             " uploads this frame), skipping draws\n";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), line);

    // Rewinds frame 0 alone: its next offset is 0 again, while frame 1 moves on to its second
    // slot.
    p.BeginFrame(0);
    ASSERT_TRUE(p.UploadBones(0, palette.data(), kMaxBoneMatrices, &offset));
    EXPECT_EQ(offset, 0u);
    ASSERT_TRUE(p.UploadBones(1, palette.data(), kMaxBoneMatrices, &offset));
    EXPECT_EQ(offset, (P::kSlotsPerFrame + 1) * stride);  // frame 1 went on where it was

    // One line per frame: filling frame 0 again logs again.
    for (uint32_t i = 1; i < P::kSlotsPerFrame; ++i) {
        // The loop starts at 1 because one slot was taken right after BeginFrame.
        ASSERT_TRUE(p.UploadBones(0, palette.data(), kMaxBoneMatrices, &offset));
    }
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(p.UploadBones(0, palette.data(), kMaxBoneMatrices, &offset));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), line);
}

// The bone resources can be made without shaders or pipelines, so this covers the ring alone. Both
// classes must follow the same rules and differ only in the prefix of their message.
TEST_F(SkinnedDevice, EachFrameHasItsOwnBoneRegion) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(skinned.CreateDescriptorResources(ctx));
    ASSERT_TRUE(rigged.CreateBoneResources(ctx));
    const uint32_t stride = static_cast<uint32_t>(RingStride(kBoneSlotBytes, Alignment()));
    CheckFrameRegions(skinned, "SkinnedAvatarPipeline", stride);
    CheckFrameRegions(rigged, "RiggedAttachmentPipeline", stride);
}

// More than 160 matrices are cut to 160: the slot after the one written keeps its contents.
TEST_F(SkinnedDevice, UploadsAreClampedToOneSlot) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(skinned.CreateDescriptorResources(ctx));
    const std::vector<glm::mat4> marker(1, glm::mat4(5.0f));
    // 200 matrices are 12800 bytes, 2560 more than a slot. With a stride of 10240, an upload that
    // was not cut would run straight into the second marker.
    const std::vector<glm::mat4> many(200, glm::mat4(7.0f));
    uint32_t first = 0, second = 0;
    ASSERT_TRUE(skinned.UploadBones(0, marker.data(), 1, &first));
    ASSERT_TRUE(skinned.UploadBones(0, marker.data(), 1, &second));
    // Rewinding does not clear memory, so the second slot still holds its marker while the first
    // is overwritten.
    skinned.BeginFrame(0);
    ASSERT_TRUE(skinned.UploadBones(0, many.data(), 200, &first));
    ASSERT_EQ(first, 0u);
    const char* base = static_cast<const char*>(skinned.boneRing.mapped);
    glm::mat4 m;
    // Index 159 is the last matrix that fits, at byte 10176; it shows that the cut does not drop
    // too much.
    std::memcpy(&m, base + 159 * sizeof(glm::mat4), sizeof m);
    EXPECT_EQ(m, glm::mat4(7.0f));
    std::memcpy(&m, base + second, sizeof m);
    EXPECT_EQ(m, glm::mat4(5.0f));
    if (skinned.slotStride > kBoneSlotBytes) {  // the padding between slots is not written
        std::memcpy(&m, base + kBoneSlotBytes, sizeof m);
        EXPECT_NE(m, glm::mat4(7.0f));
    }
}

TEST_F(SkinnedDevice, PipelinesAreMadeFromTheirShaderFiles) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(CreateBoth());
    for (const void* h :
         {static_cast<const void*>(skinned.textureSetLayout),
          static_cast<const void*>(skinned.boneSetLayout),
          static_cast<const void*>(skinned.pipelineLayout),
          static_cast<const void*>(skinned.pipeline),
          static_cast<const void*>(skinned.noDepthWritePipeline),
          static_cast<const void*>(skinned.boneSet), static_cast<const void*>(rigged.boneSetLayout),
          static_cast<const void*>(rigged.pipelineLayout),
          static_cast<const void*>(rigged.pipeline), static_cast<const void*>(rigged.boneSet)}) {
        EXPECT_NE(h, nullptr);
    }
    // Each pipeline has a ring of its own, so rigged uploads do not use up the avatars' slots.
    EXPECT_NE(skinned.boneSetLayout, rigged.boneSetLayout);
    EXPECT_NE(skinned.boneRing.buffer, rigged.boneRing.buffer);
}

// Creation reads KELTO_CULL from the environment.
TEST_F(SkinnedDevice, RiggedCreationFollowsKeltoCull) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(skinned.Create(ctx, presenter.renderPass, "Shaders/avatar_skinned.vert.spv",
                               "Shaders/avatar.frag.spv", env.setLayout, ring.setLayout));
    ::setenv("KELTO_CULL", "ccw", 1);
    ::testing::internal::CaptureStdout();
    // The result is stored instead of asserted at once, so that the capture ends and the variable
    // is cleared even when creation fails. Otherwise the setting would leak into later tests.
    const bool made = rigged.Create(
        ctx, presenter.renderPass, skinned.textureSetLayout, "Shaders/attachment_rigged.vert.spv",
        "Shaders/object_rigged.frag.spv", env.setLayout, ring.setLayout);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ::unsetenv("KELTO_CULL");
    EXPECT_TRUE(made);
    EXPECT_EQ(log, "[RiggedPipeline] backface culling on, frontFace=ccw\n");
}

// A missing shader fails with only the loader's line; what the failed Create made is released
// by Destroy (the fixture's leak and validation checks see anything left), and a second Destroy
// does nothing.
TEST_F(SkinnedDevice, MissingShaderFailsAndDestroyReleasesWhatWasMade) {
    ASSERT_TRUE(ready);
    ::testing::internal::CaptureStdout();
    // The vertex shader exists and the fragment shader does not, so the failure comes partway
    // through.
    EXPECT_FALSE(skinned.Create(ctx, presenter.renderPass, "Shaders/avatar_skinned.vert.spv",
                                "Shaders/nothing.frag.spv", env.setLayout, ring.setLayout));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ShaderModule: failed to open Shaders/nothing.frag.spv\n");
    // The ring exists although Create failed: bone resources are made before the shaders are
    // loaded, and a failed Create does not undo them itself.
    EXPECT_NE(skinned.boneRing.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(skinned.pipeline, VK_NULL_HANDLE);

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(rigged.Create(ctx, presenter.renderPass, skinned.textureSetLayout,
                               "Shaders/nothing.vert.spv", "Shaders/object_rigged.frag.spv",
                               env.setLayout, ring.setLayout));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ShaderModule: failed to open Shaders/nothing.vert.spv\n");
    EXPECT_NE(rigged.descriptorPool, VK_NULL_HANDLE);

    // The second round only works if Destroy resets its handles to null; stale ones would be
    // released twice.
    for (int i = 0; i < 2; ++i) {
        skinned.Destroy(ctx);
        rigged.Destroy(ctx);
    }
    EXPECT_EQ(skinned.boneRing.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(skinned.descriptorPool, VK_NULL_HANDLE);
    EXPECT_EQ(skinned.textureSetLayout, VK_NULL_HANDLE);
    EXPECT_EQ(rigged.boneRing.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(rigged.boneSetLayout, VK_NULL_HANDLE);
    uint32_t offset = 0;
    const glm::mat4 one(1.0f);
    // Once the ring is gone, an upload must return false instead of writing through a mapping that
    // no longer exists.
    EXPECT_FALSE(skinned.UploadBones(0, &one, 1, &offset));
}

// The pool holds 2048 live texture sets; past that, allocation says so and gives null, and the
// bone set made beside them is unaffected. A freed set makes room for exactly one more.
TEST_F(SkinnedDevice, TextureSetBudgetCountsLiveSets) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(skinned.CreateDescriptorResources(ctx));
    const uint8_t white[4] = {255, 255, 255, 255};
    Texture texture;
    ASSERT_TRUE(texture.CreateFromRGBA8(ctx, white, 1, 1, "White"));
    TextureBindings bindings;
    // The same texture fills all the bindings, because the budget counts sets and not the images
    // behind them.
    bindings.fill({texture.view, texture.sampler});
    std::vector<VkDescriptorSet> sets;
    for (int i = 0; i < 2048; ++i) {
        sets.push_back(skinned.AllocateTextureDescriptorSet(ctx, bindings));
        ASSERT_NE(sets.back(), VK_NULL_HANDLE) << i;
    }
    EXPECT_EQ(skinned.liveTextureSets, 2048u);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(skinned.AllocateTextureDescriptorSet(ctx, bindings), VK_NULL_HANDLE);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "SkinnedAvatarPipeline: vkAllocateDescriptorSets (textures) failed\n");
    EXPECT_NE(skinned.boneSet, VK_NULL_HANDLE);

    // Freeing null changes nothing; freeing three sets lets three more be made, not four.
    skinned.FreeTextureDescriptorSet(ctx, VK_NULL_HANDLE);
    EXPECT_EQ(skinned.liveTextureSets, 2048u);
    // Sets 0, 100 and 200 are freed, so room must come back from the middle of the pool and not
    // just from its end. The count drops from 2048 to 2045.
    for (int i = 0; i < 3; ++i) skinned.FreeTextureDescriptorSet(ctx, sets[i * 100]);
    EXPECT_EQ(skinned.liveTextureSets, 2045u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(skinned.AllocateTextureDescriptorSet(ctx, bindings), VK_NULL_HANDLE) << i;
    }
    ::testing::internal::CaptureStdout();
    // This is the fourth request after three frees. Its message was checked above, so here the
    // output is captured just to be discarded.
    EXPECT_EQ(skinned.AllocateTextureDescriptorSet(ctx, bindings), VK_NULL_HANDLE);
    ::testing::internal::GetCapturedStdout();
    // A refused allocation must not raise the count.
    EXPECT_EQ(skinned.liveTextureSets, 2048u);
    texture.Destroy(ctx);
}

// Takes the bone and texture layouts from the pipelines that own them, so descriptor sets made for
// the scene draws can also be bound in the shadow pass.
TEST_F(SkinnedDevice, ShadowPipelinesTakeTheBoneLayouts) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(CreateBoth());
    ASSERT_TRUE(shadow.CreatePipelines(ctx, "Shaders/shadow.vert.spv", "Shaders/shadow.frag.spv",
                                       "Shaders/shadow_rigged.vert.spv", rigged.boneSetLayout,
                                       "Shaders/shadow_skinned.vert.spv", skinned.boneSetLayout,
                                       skinned.textureSetLayout, ring.setLayout));
    EXPECT_NE(shadow.staticPipeline, VK_NULL_HANDLE);
    EXPECT_NE(shadow.riggedPipeline, VK_NULL_HANDLE);
    EXPECT_NE(shadow.skinnedPipeline, VK_NULL_HANDLE);
}

// Geometry in clip space (the block's matrices are identities) so that screen positions follow
// from the joints alone: x pixel = (x + 1) x 640, y pixel = (y + 1) x 360.
const glm::vec3 kHalfX(0.05f, 0.0f, 0.0f);
// Half extents of 0.05 make a quad 64 by 36 pixels. The tests sample its centre, so truncating to
// a whole pixel below cannot miss it.
const glm::vec3 kHalfY(0.0f, 0.05f, 0.0f);

uint32_t PixelX(float x) { return static_cast<uint32_t>((x + 1.0f) * 640.0f); }
// Vulkan's y points down the screen: -1 is the top row, and y -0.2 gives row 288.
uint32_t PixelY(float y) { return static_cast<uint32_t>((y + 1.0f) * 360.0f); }

// Eleven avatar quads, one per body-part slot, each showing the texture of its own binding, and
// two rigged quads (a bake channel, and the face's own texture with a tint), all moved by joint
// matrices to where the test looks for them. Unlit: ambient white, no sun, no fog.
TEST_F(SkinnedDevice, JointsPlaceTheDrawsAndEachPartShowsItsBinding) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(CreateBoth());
    ASSERT_TRUE(swapchain.CreateFramebuffers(ctx, presenter.renderPass));

    // The eleven colours are all different, and their channels are 0, 128 or 255. A part that
    // samples the wrong binding therefore misses by far more than the tolerance of 3.
    const uint8_t colours[11][4] = {{255, 0, 0, 255},   {0, 255, 0, 255},    {0, 0, 255, 255},
                                    {255, 255, 0, 255}, {255, 0, 255, 255},  {0, 255, 255, 255},
                                    {255, 128, 0, 255}, {128, 0, 255, 255},  {0, 128, 255, 255},
                                    {128, 255, 0, 255}, {255, 255, 255, 255}};
    Texture textures[11];
    TextureBindings bindings{};
    for (int i = 0; i < 11; ++i) {
        ASSERT_TRUE(textures[i].CreateFromRGBA8(ctx, colours[i], 1, 1, "Bake"));
        bindings[i] = {textures[i].view, textures[i].sampler};
    }
    const VkDescriptorSet set = skinned.AllocateTextureDescriptorSet(ctx, bindings);
    ASSERT_NE(set, VK_NULL_HANDLE);

    // Avatar: drawn at y - 0.6 before skinning; joints 1 and 2 lift it by 0.4 and 0.8, blended
    // half and half. Rigged: four joints weighted 0.1 to 0.4 lifting by 0.1 to 0.4: 0.3 in all.
    std::vector<kt::avatar::AvatarVertex> avatarVertices;
    std::vector<kt::RiggedMeshVertex> riggedVertices;
    std::vector<uint32_t> avatarIndices, riggedIndices;
    // The lifts are the weighted sums: 0.5 x 0.4 + 0.5 x 0.8 = 0.6, and 0.01 + 0.04 + 0.09 + 0.16
    // = 0.3. The quads should appear at y -0.2 and 0.5.
    const float avatarY = -0.8f, avatarLift = 0.6f, riggedY = 0.2f, riggedLift = 0.3f;
    for (int part = 0; part < 11; ++part) {
        kt::avatar::AvatarVertex proto = testing::TwoJointVertex();
        proto.part = static_cast<float>(part);
        proto.normal = glm::vec3(0.0f, 0.0f, -1.0f);
        // The centres run from x -0.85 to 0.85. Steps of 0.17 leave a gap between quads 0.1 wide,
        // and appending in part order puts part n at index 6n, which the draws below rely on.
        testing::AppendQuad(avatarVertices, avatarIndices, proto,
                            glm::vec3(-0.85f + 0.17f * part, avatarY, 0.5f), kHalfX, kHalfY);
    }
    kt::RiggedMeshVertex riggedProto = testing::FourJointVertex();
    riggedProto.normal = glm::vec3(0.0f, 0.0f, -1.0f);
    // These two quads share normal, joints and weights; what sets their colours apart is the
    // uniform block bound for each draw.
    for (float x : {-0.3f, 0.3f}) {
        testing::AppendQuad(riggedVertices, riggedIndices, riggedProto, glm::vec3(x, riggedY, 0.5f),
                            kHalfX, kHalfY);
    }
    const std::vector<glm::mat4> avatarJoints =
        testing::TwoJointPalette(glm::vec3(0.0f, 0.4f, 0.0f), glm::vec3(0.0f, 0.8f, 0.0f));
    const std::vector<glm::mat4> riggedJoints =
        testing::FourJointPalette(glm::vec3(0.0f, 0.1f, 0.0f));

    testing::GpuMesh avatarMesh, riggedMesh;
    ASSERT_TRUE(avatarMesh.Create(ctx, avatarVertices, avatarIndices));
    ASSERT_TRUE(riggedMesh.Create(ctx, riggedVertices, riggedIndices));

    SceneUniforms unlit;
    unlit.ambient = glm::vec4(1.0f);
    // The huge fourth component puts the fog out of reach, so the texture colours arrive
    // unchanged.
    unlit.fog = glm::vec4(0.0f, 0.0f, 0.0f, 1.0e6f);
    env.Update(ctx, unlit, 0);

    ring.Reset(0);
    skinned.BeginFrame(0);
    rigged.BeginFrame(0);
    MeshPushConstants meshBlock;
    RiggedPushConstants channelBlock;  // bake channel 6 (skirt), untinted
    channelBlock.faceIndex = 6.0f;
    RiggedPushConstants ownBlock;  // own texture (binding 0, red) with green and blue removed
    ownBlock.faceIndex = -1.0f;
    ownBlock.tint = glm::vec4(0.5f, 0.0f, 0.0f, 1.0f);
    uint32_t meshOffset = 0, channelOffset = 0, ownOffset = 0, avatarBones = 0, riggedBones = 0;
    ASSERT_TRUE(ring.Write(0, &meshBlock, sizeof meshBlock, &meshOffset));
    // The rigged blocks go into the same ring as the mesh block, whose slots were sized for
    // MeshPushConstants, so kRiggedPushBytes has to fit in one.
    ASSERT_TRUE(ring.Write(0, &channelBlock, kRiggedPushBytes, &channelOffset));
    ASSERT_TRUE(ring.Write(0, &ownBlock, kRiggedPushBytes, &ownOffset));
    // Both uploads read kMaxBoneMatrices matrices, so the palettes must be that long even though
    // just a few joints move anything.
    ASSERT_TRUE(skinned.UploadBones(0, avatarJoints.data(), kMaxBoneMatrices, &avatarBones));
    ASSERT_TRUE(rigged.UploadBones(0, riggedJoints.data(), kMaxBoneMatrices, &riggedBones));

    const std::array<float, 4> clear = {0.02f, 0.02f, 0.02f, 1.0f};
    ASSERT_TRUE(presenter.Present(ctx, swapchain, clear, nullptr, [&](VkCommandBuffer cmd) {
        // Hair (slot 3) with the no-depth-write variant, the rest with the depth-writing one.
        const VkDescriptorSet sets[4] = {set, skinned.boneSet, ring.descriptorSet,
                                         env.descriptorSets[0]};
        // Vulkan takes dynamic offsets in order of set number: first the bones in set 1, then the
        // block in set 2. Swapping them would read bones from the wrong place.
        const uint32_t avatarOffsets[2] = {avatarBones, meshOffset};
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, skinned.pipelineLayout, 0, 4,
                                sets, 2, avatarOffsets);
        avatarMesh.Bind(cmd);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, skinned.pipeline);
        // Six indices per quad: 18 cover parts 0 to 2, the next 6 are part 3, and the remaining 42
        // of 66 are parts 4 to 10. The sets stay bound across the switches because both variants
        // use the same pipeline layout.
        vkCmdDrawIndexed(cmd, 18, 1, 0, 0, 0);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, skinned.noDepthWritePipeline);
        vkCmdDrawIndexed(cmd, 6, 1, 18, 0, 0);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, skinned.pipeline);
        vkCmdDrawIndexed(cmd, avatarMesh.indexCount - 24, 1, 24, 0, 0);

        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, rigged.pipeline);
        riggedMesh.Bind(cmd);
        const VkDescriptorSet riggedSets[4] = {set, rigged.boneSet, ring.descriptorSet,
                                               env.descriptorSets[0]};
        for (int quad = 0; quad < 2; ++quad) {
            const uint32_t offsets[2] = {riggedBones, quad == 0 ? channelOffset : ownOffset};
            // Binding again changes the block's offset; the sets and the bone offset stay the same
            // for both quads.
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, rigged.pipelineLayout, 0,
                                    4, riggedSets, 2, offsets);
            vkCmdDrawIndexed(cmd, 6, 1, 6 * quad, 0, 0);
        }
    }));

    // The first quad tells when the frame is on the screen; the rest is read from that shot.
    const uint32_t avatarRow = PixelY(avatarY + avatarLift);
    WaitForScreenPixel(PixelX(-0.85f), avatarRow, {255, 0, 0}, 3);
    testing::XwdScreen screen;
    std::string error;
    // One capture serves all the checks, so they look at the same frame.
    ASSERT_TRUE(testing::ReadXwdScreen(testing::XvfbScreenPath(), screen, error)) << error;
    // Linear 0.02 encodes to about 39, so a quad wrongly drawn in black would still differ from
    // the background.
    const uint8_t background = testing::SrgbEncode(0.02f);
    auto expectPixel = [&](float x, float y, const std::array<uint8_t, 3>& rgb, const char* what) {
        const uint8_t* p = screen.Pixel(PixelX(x), PixelY(y));
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(p[c], rgb[c], 3) << what << " at " << x << "," << y << " channel " << c;
        }
    };
    for (int part = 0; part < 11; ++part) {
        const float x = -0.85f + 0.17f * part;
        expectPixel(x, avatarY + avatarLift, {colours[part][0], colours[part][1], colours[part][2]},
                    "avatar part");
        // A quad here would mean that the joint matrices were ignored.
        expectPixel(x, avatarY, {background, background, background}, "unskinned place");
        // A quad here, at y -0.4, would mean that joint 1 was applied at full weight and joint 2
        // dropped.
        expectPixel(x, avatarY + 0.4f, {background, background, background}, "first joint only");
    }
    expectPixel(-0.3f, riggedY + riggedLift, {255, 128, 0}, "rigged bake channel 6");
    // The tint multiplies the linear colour, so red becomes 0.5 and is encoded to about 188, not
    // 128.
    expectPixel(0.3f, riggedY + riggedLift, {testing::SrgbEncode(0.5f), 0, 0},
                "rigged own texture, tinted");
    expectPixel(-0.3f, riggedY + 0.1f, {background, background, background}, "first joint only");
    expectPixel(-0.3f, riggedY, {background, background, background}, "unskinned place");

    // The frame may still be in flight after it shows on the screen, and its buffers and textures
    // must not be destroyed while the GPU uses them.
    vkDeviceWaitIdle(ctx.device);
    avatarMesh.Destroy(ctx);
    riggedMesh.Destroy(ctx);
    for (Texture& t : textures) t.Destroy(ctx);
}

}  // namespace
}  // namespace kt::render
