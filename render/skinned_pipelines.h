#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

#include "render/billboard.h"
#include "render/buffer.h"

namespace kt::render {

struct VulkanContext;

// Joint matrices of one skinned or rigged draw: a slot of a mapped ring of uniform-buffer slots,
// chosen per draw by the dynamic offset of one bone set. Every frame slot has its own region of
// the ring, emptied when that frame starts, so a frame never rewrites matrices the other frame
// in flight still reads.
inline constexpr uint32_t kMaxBoneMatrices = 160;
inline constexpr uint32_t kBoneSlotBytes = kMaxBoneMatrices * 64;  // 10240

// The eleven (image view, sampler) pairs of a texture set, binding 0 first.
using TextureBindings = std::array<std::pair<VkImageView, VkSampler>, 11>;

// Vertex input of AvatarVertex (binding 0, stride 48): position, normal, part slot, texture
// coordinate, first joint, second joint, blend at locations 0 to 6.
std::vector<VkVertexInputBindingDescription> AvatarVertexBindings();
std::vector<VkVertexInputAttributeDescription> AvatarVertexAttributes();

// Vertex input of RiggedMeshVertex (binding 0, stride 64): position, normal, texture coordinate,
// four joint indices, four weights at locations 0 to 4.
std::vector<VkVertexInputBindingDescription> RiggedVertexBindings();
std::vector<VkVertexInputAttributeDescription> RiggedVertexAttributes();

// Rasteriser state of rigged attachments from the KELTO_CULL value (null when unset): exactly
// "cw" or "ccw" culls back faces with that front face and logs one line; anything else leaves
// culling off, silently.
struct RiggedCulling {
    VkCullModeFlags cullMode = VK_CULL_MODE_NONE;
    VkFrontFace frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
};
RiggedCulling ChooseRiggedCulling(const char* keltoCull);

// Draws the shared avatar base mesh (AvatarVertex, stride 48) skinned on the GPU, and owns the
// eleven-texture set layout and the pool from which the texture set of every textured draw is
// allocated (at most 2048 live at once; a freed set makes room for another). Sets: 0 textures, 1
// bones, 2 the uniform ring that carries the 240-byte mesh block, 3 the environment when given.
struct SkinnedAvatarPipeline {
    static constexpr uint32_t kSlotsPerFrame = 256;

    VkDescriptorSetLayout textureSetLayout = VK_NULL_HANDLE;
    VkDescriptorSetLayout boneSetLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;              // writes depth
    VkPipeline noDepthWritePipeline = VK_NULL_HANDLE;  // hair
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    Buffer boneRing;
    VkDescriptorSet boneSet = VK_NULL_HANDLE;
    uint32_t slotStride = 0;
    uint32_t uploadCounter[kFramesInFlight] = {};
    bool overflowLogged[kFramesInFlight] = {};
    // Texture sets handed out and not yet freed. The budget is counted here rather than left to
    // the pool, since drivers differ in whether an over-full pool refuses the allocation.
    uint32_t liveTextureSets = 0;

    bool Create(VulkanContext& ctx, VkRenderPass renderPass, const std::string& vertPath,
                const std::string& fragPath, VkDescriptorSetLayout environmentLayout,
                VkDescriptorSetLayout uniformRingLayout);
    bool CreateDescriptorResources(VulkanContext& ctx);
    // A new texture set with the eleven pairs written; null (with its log line) when the pool's
    // budget is spent or allocation fails.
    VkDescriptorSet AllocateTextureDescriptorSet(VulkanContext& ctx,
                                                 const TextureBindings& bindings);
    // Gives a set from AllocateTextureDescriptorSet back to the pool. The caller makes sure no
    // submitted frame still reads it (device idle). A null set is ignored.
    void FreeTextureDescriptorSet(VulkanContext& ctx, VkDescriptorSet set);
    // Starts frame slot `frame`: its bone slots are free again.
    void BeginFrame(uint32_t frame);
    // Copies min(count, 160) matrices into the next free slot of `frame` and gives the slot's
    // byte offset for binding the bone set. False when the frame's slots are used up: the
    // caller skips the draw (one log line per frame).
    bool UploadBones(uint32_t frame, const glm::mat4* joints, uint32_t count,
                     uint32_t* dynamicOffset);
    void Destroy(VulkanContext& ctx);
};

// Draws rigged mesh faces (RiggedMeshVertex, stride 64) with the skinned pipeline's texture set
// layout. Sets: 0 textures, 1 bones, 2 the uniform ring carrying the 164-byte rigged block, 3 the
// environment when given.
struct RiggedAttachmentPipeline {
    static constexpr uint32_t kSlotsPerFrame = 2048;

    VkDescriptorSetLayout boneSetLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    Buffer boneRing;
    VkDescriptorSet boneSet = VK_NULL_HANDLE;
    uint32_t slotStride = 0;
    uint32_t uploadCounter[kFramesInFlight] = {};
    bool overflowLogged[kFramesInFlight] = {};

    bool Create(VulkanContext& ctx, VkRenderPass renderPass, VkDescriptorSetLayout textureSetLayout,
                const std::string& vertPath, const std::string& fragPath,
                VkDescriptorSetLayout environmentLayout, VkDescriptorSetLayout uniformRingLayout);
    bool CreateBoneResources(VulkanContext& ctx);
    void BeginFrame(uint32_t frame);
    bool UploadBones(uint32_t frame, const glm::mat4* joints, uint32_t count,
                     uint32_t* dynamicOffset);
    void Destroy(VulkanContext& ctx);
};

}  // namespace kt::render
