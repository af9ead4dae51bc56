/*
 * Builds two graphics pipelines that skin vertices from joint matrices, and manages the mapped
 * ring those matrices are copied into. The ring code is written once as templates that use fields
 * of the same name in both structs, so renaming one there affects both. Create makes the set
 * layouts, pool and ring before the shaders and pipelines. Each frame then calls BeginFrame to
 * empty its region, and UploadBones per draw to get the dynamic offset for binding boneSet. The
 * avatar struct also hands out texture sets from its own pool and counts them.
 */
#include "render/skinned_pipelines.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/descriptor_sets.h"
#include "render/pipeline_builder.h"
#include "render/shader_module.h"
#include "render/uniform_ring.h"
#include "render/vulkan_context.h"

namespace kt::render {

namespace {

// Sizes the descriptor pool and also caps liveTextureSets, so the count and the pool run out
// together.
constexpr uint32_t kTextureSetBudget = 2048;
// Has to equal the length of TextureBindings, since the layout made with this number is filled
// from such an array.
constexpr uint32_t kTextureBindings = 11;

// Prints one line and returns false, so a caller can return the result directly.
// AllocateTextureDescriptorSet uses it just for the line.
bool Fail(const char* prefix, const char* what) {
    std::printf("%s: %s failed\n", prefix, what);
    return false;
}

// The bone ring both pipelines share the shape of: a bone set layout (binding 0, one dynamic
// uniform buffer for the vertex stage), a mapped buffer of one region of P::kSlotsPerFrame
// slots per frame in flight, and one bone set over it whose dynamic offset picks the slot.
template <typename P>
bool CreateBoneLayout(VulkanContext& ctx, P& p, const char* prefix) {
    p.boneSetLayout = CreateSetLayout(ctx.device, {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1,
                                                    VK_SHADER_STAGE_VERTEX_BIT, nullptr}});
    // The right side runs only when the handle is null, so success prints nothing.
    return p.boneSetLayout != VK_NULL_HANDLE || Fail(prefix, "vkCreateDescriptorSetLayout (bones)");
}

// After the pool exists: stride, ring buffer and the bone set written once.
template <typename P>
bool CreateBoneRing(VulkanContext& ctx, P& p, const char* prefix) {
    // Vulkan requires a dynamic offset to be a multiple of this device limit, so the distance
    // between slots depends on the GPU. With an alignment of 256, the 10240 bytes of a slot are
    // already 40 x 256.
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(ctx.physicalDevice, &props);
    p.slotStride = static_cast<uint32_t>(
        RingStride(kBoneSlotBytes, props.limits.minUniformBufferOffsetAlignment));
    // The start of the region one past the last frame is also the total size of the ring. At a
    // stride of 10240, a region of 256 slots takes 2,621,440 bytes and one of 2048 slots takes
    // 20,971,520.
    const uint64_t bytes = RingSlotOffset(kFramesInFlight, 0, P::kSlotsPerFrame, p.slotStride);
    if (!p.boneRing.Create(ctx, bytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, prefix)) {
        std::printf("%s: failed to create bone ring buffer\n", prefix);
        return false;
    }
    p.boneSet = AllocateSet(ctx.device, p.descriptorPool, p.boneSetLayout);
    if (p.boneSet == VK_NULL_HANDLE) return Fail(prefix, "vkAllocateDescriptorSets (bones)");
    // The range is one slot, not the whole buffer. The dynamic offset given at bind time is added
    // to base 0, so this one set can show any slot without being rewritten. 10240 bytes also stays
    // below the 16384 that Vulkan guarantees for a uniform range.
    WriteBuffer(ctx.device, p.boneSet, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
                p.boneRing.buffer, 0, kBoneSlotBytes);
    // Starts every region empty, whatever the counters held before.
    for (uint32_t f = 0; f < kFramesInFlight; ++f) p.BeginFrame(f);
    return true;
}

// Resets the bookkeeping alone; the old matrices stay in the buffer until overwritten. Call it
// once the GPU has finished the previous use of this frame slot, or new uploads replace matrices
// still being read. The modulo lets callers pass a running frame number.
template <typename P>
void ResetBoneRegion(P& p, uint32_t frame) {
    p.uploadCounter[frame % kFramesInFlight] = 0;
    p.overflowLogged[frame % kFramesInFlight] = false;
}

// Hands out slots of a frame's region in order, one per successful call. On false, dynamicOffset
// is left untouched and must not be used for binding.
template <typename P>
bool UploadToBoneRing(P& p, const char* prefix, uint32_t frame, const glm::mat4* joints,
                      uint32_t count, uint32_t* dynamicOffset) {
    // With two frames in flight, frame 5 uses region 1.
    frame %= kFramesInFlight;
    // The ring has no mapping before it is created and after it is destroyed.
    if (p.boneRing.mapped == nullptr) return false;
    // A reference, so the increment below changes the stored counter.
    uint32_t& used = p.uploadCounter[frame];
    // With 256 slots the valid indices are 0 to 255, so upload 257 of a frame is refused. Going on
    // would write into the next frame's region or past the end of the buffer.
    if (used >= P::kSlotsPerFrame) {
        if (!p.overflowLogged[frame]) {
            std::printf("%s: bone ring full (%u uploads this frame), skipping draws\n", prefix,
                        P::kSlotsPerFrame);
            // Keeps later refused draws quiet until ResetBoneRegion clears the flag for this
            // region.
            p.overflowLogged[frame] = true;
        }
        return false;
    }
    // The clamp keeps a copy inside its own slot, and null joints give a length of zero. A shorter
    // list fills just the front: 60 matrices take 60 x 64 = 3840 bytes and the other 6400 keep
    // earlier data, so vertices must not refer to joints at or above the count.
    const uint32_t matrices = joints ? std::min(count, kMaxBoneMatrices) : 0;
    // For frame 1 with 3 slots used, 256 slots per region and a stride of 10240, the offset is
    // (256 + 3) x 10240 = 2,652,160.
    const uint64_t offset = RingSlotOffset(frame, used, P::kSlotsPerFrame, p.slotStride);
    if (p.boneRing.Upload(joints, uint64_t{matrices} * sizeof(glm::mat4), offset) != VK_SUCCESS) {
        return false;
    }
    // The slot is taken only after the copy succeeded, so a failed upload leaves it for the next
    // call. The offset is narrowed below because Vulkan takes dynamic offsets as 32-bit values.
    ++used;
    *dynamicOffset = static_cast<uint32_t>(offset);
    return true;
}

// Also destroys the descriptor pool, which frees boneSet and any other set allocated from it.
// Handles and counters return to their initial values, so the struct can be created again.
template <typename P>
void DestroyBoneRing(VulkanContext& ctx, P& p) {
    p.boneRing.Destroy(ctx);
    if (p.descriptorPool) vkDestroyDescriptorPool(ctx.device, p.descriptorPool, nullptr);
    if (p.boneSetLayout) vkDestroyDescriptorSetLayout(ctx.device, p.boneSetLayout, nullptr);
    p.descriptorPool = VK_NULL_HANDLE;
    p.boneSetLayout = VK_NULL_HANDLE;
    p.boneSet = VK_NULL_HANDLE;
    p.slotStride = 0;
    for (uint32_t f = 0; f < kFramesInFlight; ++f) ResetBoneRegion(p, f);
}

// What both pipelines share once their shaders are loaded: the layout with sets {0 textures,
// 1 bones, 2 uniform ring, 3 environment when given} and no push constants, and the description
// with the shaders, the layout and the render pass. False with the layout's line on failure.
bool DescribeSkinning(VulkanContext& ctx, const char* prefix, const ShaderPair& shaders,
                      VkRenderPass renderPass, VkDescriptorSetLayout textures,
                      VkDescriptorSetLayout bones, VkDescriptorSetLayout ring,
                      VkDescriptorSetLayout environment, VkPipelineLayout* layout,
                      PipelineDesc* desc) {
    // The position in this list is the set number in the shaders. The optional environment comes
    // last, so leaving it out does not shift the others.
    std::vector<VkDescriptorSetLayout> sets = {textures, bones, ring};
    if (environment != VK_NULL_HANDLE) sets.push_back(environment);
    // Without the ring the shaders' blocks have nowhere to come from.
    if (ring == VK_NULL_HANDLE ||
        BuildPipelineLayout(ctx.device, sets, 0, 0, layout) != VK_SUCCESS) {
        return Fail(prefix, "vkCreatePipelineLayout");
    }
    // The description holds plain module handles, so the caller's ShaderPair has to stay alive
    // until its last pipeline is built.
    desc->vertexShader = shaders.vert;
    desc->fragmentShader = shaders.frag;
    desc->layout = *layout;
    desc->renderPass = renderPass;
    return true;
}

// Takes the handle by reference and nulls it, so destroying twice has no effect.
void DestroyPipeline(VulkanContext& ctx, VkPipeline& pipeline) {
    if (pipeline) vkDestroyPipeline(ctx.device, pipeline, nullptr);
    pipeline = VK_NULL_HANDLE;
}

void DestroyPipelineLayout(VulkanContext& ctx, VkPipelineLayout& layout) {
    if (layout) vkDestroyPipelineLayout(ctx.device, layout, nullptr);
    layout = VK_NULL_HANDLE;
}

}  // namespace

// The shadow map's skinned pipeline uses this vertex input too, so a change here also affects its
// vertex shader.
std::vector<VkVertexInputBindingDescription> AvatarVertexBindings() {
    return {{0, 48, VK_VERTEX_INPUT_RATE_VERTEX}};
}

std::vector<VkVertexInputAttributeDescription> AvatarVertexAttributes() {
    // The fields are packed without gaps: 12 + 12 + 4 + 8 + 4 + 4 + 4 = 48, the stride above. The
    // two joint numbers are UINT formats, so the shader has to declare them as unsigned integers.
    return {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0}, {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12},
            {2, 0, VK_FORMAT_R32_SFLOAT, 24},      {3, 0, VK_FORMAT_R32G32_SFLOAT, 28},
            {4, 0, VK_FORMAT_R32_UINT, 36},        {5, 0, VK_FORMAT_R32_UINT, 40},
            {6, 0, VK_FORMAT_R32_SFLOAT, 44}};
}

// Shared with the shadow map's rigged pipeline, like the avatar input.
std::vector<VkVertexInputBindingDescription> RiggedVertexBindings() {
    return {{0, 64, VK_VERTEX_INPUT_RATE_VERTEX}};
}

std::vector<VkVertexInputAttributeDescription> RiggedVertexAttributes() {
    // Offsets follow from the sizes: 12 + 12 + 8 + 16 + 16 = 64, the stride. Joint indices are
    // four full 32-bit unsigned integers, not packed bytes.
    return {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
            {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12},
            {2, 0, VK_FORMAT_R32G32_SFLOAT, 24},
            {3, 0, VK_FORMAT_R32G32B32A32_UINT, 32},
            {4, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 48}};
}

RiggedCulling ChooseRiggedCulling(const char* keltoCull) {
    RiggedCulling culling;
    // Tested first because strcmp must not be given null.
    if (keltoCull == nullptr) return culling;
    // The match is exact and case-sensitive, so "CW" leaves culling off.
    const bool cw = std::strcmp(keltoCull, "cw") == 0;
    const bool ccw = std::strcmp(keltoCull, "ccw") == 0;
    if (!cw && !ccw) return culling;
    culling.cullMode = VK_CULL_MODE_BACK_BIT;
    culling.frontFace = cw ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
    std::printf("[RiggedPipeline] backface culling on, frontFace=%s\n", keltoCull);
    return culling;
}

// ---- SkinnedAvatarPipeline ----

bool SkinnedAvatarPipeline::CreateDescriptorResources(VulkanContext& ctx) {
    constexpr const char* kPrefix = "SkinnedAvatarPipeline";
    // Made first because the pool's sets are allocated against it. Other pipelines can take this
    // layout as their set 0, which lets one texture set serve them all.
    textureSetLayout = CreateTextureSetLayout(ctx.device, kTextureBindings);
    if (textureSetLayout == VK_NULL_HANDLE) {
        return Fail(kPrefix, "vkCreateDescriptorSetLayout (textures)");
    }
    if (!CreateBoneLayout(ctx, *this, kPrefix)) return false;
    // One set beyond the budget is for the bone set. The images need 2048 x 11 = 22528
    // descriptors. The free flag is required because FreeTextureDescriptorSet returns single sets
    // to the pool.
    descriptorPool = CreatePool(
        ctx.device, kTextureSetBudget + 1,
        {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kTextureSetBudget * kTextureBindings},
         {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1}},
        VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT);
    if (descriptorPool == VK_NULL_HANDLE) return Fail(kPrefix, "vkCreateDescriptorPool");
    return CreateBoneRing(ctx, *this, kPrefix);
}

bool SkinnedAvatarPipeline::Create(VulkanContext& ctx, VkRenderPass renderPass,
                                   const std::string& vertPath, const std::string& fragPath,
                                   VkDescriptorSetLayout environmentLayout,
                                   VkDescriptorSetLayout uniformRingLayout) {
    // Comes before the pipeline layout, which is built from the two set layouts made here. If a
    // later step fails, what exists stays in the members for Destroy.
    if (!CreateDescriptorResources(ctx)) return false;
    const ShaderPair shaders(ctx.device, vertPath, fragPath);
    if (!shaders.Ok()) return false;
    PipelineDesc desc;
    if (!DescribeSkinning(ctx, "SkinnedAvatarPipeline", shaders, renderPass, textureSetLayout,
                          boneSetLayout, uniformRingLayout, environmentLayout, &pipelineLayout,
                          &desc)) {
        return false;
    }
    desc.bindings = AvatarVertexBindings();
    desc.attributes = AvatarVertexAttributes();
    desc.blend = BlendPreset::AlphaAccumulating;
    if (BuildGraphicsPipeline(ctx.device, desc, &pipeline) != VK_SUCCESS) {
        return Fail("SkinnedAvatarPipeline", "vkCreateGraphicsPipelines");
    }
    // The same description is used again with one change, so the two pipelines share shaders,
    // blending and layout and can be swapped without rebinding sets. Without depth writes, a
    // blended surface does not hide what is drawn behind it later.
    desc.depthWrite = false;
    if (BuildGraphicsPipeline(ctx.device, desc, &noDepthWritePipeline) != VK_SUCCESS) {
        return Fail("SkinnedAvatarPipeline", "vkCreateGraphicsPipelines (no-depth-write variant)");
    }
    return true;
}

VkDescriptorSet SkinnedAvatarPipeline::AllocateTextureDescriptorSet(
    VulkanContext& ctx, const TextureBindings& bindings) {
    // At 2047 live sets one more is allowed; at 2048 the request is refused before the pool is
    // asked.
    const bool room = descriptorPool && textureSetLayout && liveTextureSets < kTextureSetBudget;
    const VkDescriptorSet set =
        room ? AllocateSet(ctx.device, descriptorPool, textureSetLayout) : VK_NULL_HANDLE;
    if (set == VK_NULL_HANDLE) {
        Fail("SkinnedAvatarPipeline", "vkAllocateDescriptorSets (textures)");
        return VK_NULL_HANDLE;
    }
    // Counted only once a set really exists, so a failed allocation uses up no budget.
    ++liveTextureSets;
    WriteImages(ctx.device, set, bindings);
    return set;
}

void SkinnedAvatarPipeline::FreeTextureDescriptorSet(VulkanContext& ctx, VkDescriptorSet set) {
    // After Destroy the pool is null and its sets are already gone, so a late call returns here.
    if (set == VK_NULL_HANDLE || descriptorPool == VK_NULL_HANDLE) return;
    vkFreeDescriptorSets(ctx.device, descriptorPool, 1, &set);
    // The test stops the unsigned counter from wrapping from 0 to 4294967295, which would make
    // every later allocation look over budget.
    if (liveTextureSets > 0) --liveTextureSets;
}

void SkinnedAvatarPipeline::BeginFrame(uint32_t frame) { ResetBoneRegion(*this, frame); }

bool SkinnedAvatarPipeline::UploadBones(uint32_t frame, const glm::mat4* joints, uint32_t count,
                                        uint32_t* dynamicOffset) {
    return UploadToBoneRing(*this, "SkinnedAvatarPipeline", frame, joints, count, dynamicOffset);
}

// The GPU must be done with all of these first. Texture sets still held by callers become invalid
// here, because their pool goes away.
void SkinnedAvatarPipeline::Destroy(VulkanContext& ctx) {
    DestroyPipeline(ctx, pipeline);
    DestroyPipeline(ctx, noDepthWritePipeline);
    DestroyPipelineLayout(ctx, pipelineLayout);
    DestroyBoneRing(ctx, *this);  // the pool frees every texture set and the bone set
    if (textureSetLayout) vkDestroyDescriptorSetLayout(ctx.device, textureSetLayout, nullptr);
    textureSetLayout = VK_NULL_HANDLE;
    // The pool took every outstanding set with it, so the count starts again from zero.
    liveTextureSets = 0;
}

// ---- RiggedAttachmentPipeline ----

bool RiggedAttachmentPipeline::CreateBoneResources(VulkanContext& ctx) {
    constexpr const char* kPrefix = "RiggedAttachmentPipeline";
    if (!CreateBoneLayout(ctx, *this, kPrefix)) return false;
    // Holds just the bone set. No set is freed singly here, so the pool goes without the free
    // flag.
    descriptorPool = CreatePool(ctx.device, 1, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1}});
    if (descriptorPool == VK_NULL_HANDLE) return Fail(kPrefix, "vkCreateDescriptorPool");
    return CreateBoneRing(ctx, *this, kPrefix);
}

bool RiggedAttachmentPipeline::Create(VulkanContext& ctx, VkRenderPass renderPass,
                                      VkDescriptorSetLayout textureSetLayout,
                                      const std::string& vertPath, const std::string& fragPath,
                                      VkDescriptorSetLayout environmentLayout,
                                      VkDescriptorSetLayout uniformRingLayout) {
    // The bone set layout made here is an input to the pipeline layout below. The texture set
    // layout comes from the caller and is neither stored nor destroyed by this struct.
    if (!CreateBoneResources(ctx)) return false;
    const ShaderPair shaders(ctx.device, vertPath, fragPath);
    if (!shaders.Ok()) return false;
    // Read once, when the pipeline is built; changing the variable later has no effect until
    // Create runs again.
    const RiggedCulling culling = ChooseRiggedCulling(std::getenv("KELTO_CULL"));
    PipelineDesc desc;
    if (!DescribeSkinning(ctx, "RiggedAttachmentPipeline", shaders, renderPass, textureSetLayout,
                          boneSetLayout, uniformRingLayout, environmentLayout, &pipelineLayout,
                          &desc)) {
        return false;
    }
    desc.bindings = RiggedVertexBindings();
    desc.attributes = RiggedVertexAttributes();
    // Culling and front face are fixed in the pipeline from here on, so draws need not set them.
    desc.cullMode = culling.cullMode;
    desc.frontFace = culling.frontFace;
    if (BuildGraphicsPipeline(ctx.device, desc, &pipeline) != VK_SUCCESS) {
        return Fail("RiggedAttachmentPipeline", "vkCreateGraphicsPipelines");
    }
    return true;
}

void RiggedAttachmentPipeline::BeginFrame(uint32_t frame) { ResetBoneRegion(*this, frame); }

// Same slot handling as for avatars, but with this struct's own ring and its limit of 2048 uploads
// per frame.
bool RiggedAttachmentPipeline::UploadBones(uint32_t frame, const glm::mat4* joints, uint32_t count,
                                           uint32_t* dynamicOffset) {
    return UploadToBoneRing(*this, "RiggedAttachmentPipeline", frame, joints, count, dynamicOffset);
}

// Releases what this struct created. The texture set layout is left alone, as it belongs to the
// caller.
void RiggedAttachmentPipeline::Destroy(VulkanContext& ctx) {
    DestroyPipeline(ctx, pipeline);
    DestroyPipelineLayout(ctx, pipelineLayout);
    DestroyBoneRing(ctx, *this);
}

}  // namespace kt::render
