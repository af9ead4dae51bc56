#pragma once

#include <vulkan/vulkan.h>

#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "render/gpu_allocator.h"

namespace kt::render {

struct VulkanContext;

// The sun's 2048 x 2048 depth map, its depth-only pass and the three shadow pipelines (static
// meshes and terrain, rigged attachments, skinned avatars). The map is cleared to 1.0 and left
// in its shader-read layout at creation, so lit pipelines never sample an undefined image.
struct ShadowMap {
    static constexpr uint32_t kSize = 2048;

    VkImage image = VK_NULL_HANDLE;
    GpuAllocation* allocation = nullptr;
    VkImageView view = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;  // depth comparison, border white: outside is lit
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    VkPipeline staticPipeline = VK_NULL_HANDLE;
    VkPipelineLayout staticLayout = VK_NULL_HANDLE;
    VkPipeline riggedPipeline = VK_NULL_HANDLE;
    VkPipelineLayout riggedLayout = VK_NULL_HANDLE;
    VkPipeline skinnedPipeline = VK_NULL_HANDLE;
    VkPipelineLayout skinnedLayout = VK_NULL_HANDLE;

    bool Create(VulkanContext& ctx);

    // Set 0 of every shadow pipeline is the eleven-texture layout of the scene pipelines (the
    // draw's own texture set, or the neutral default set: never the shadow map's own set while
    // rendering into it). The rigged block (144 bytes) comes from the uniform ring, bound as
    // set 2 of the rigged pipeline; the static block (80 bytes) from the ring as per-instance
    // vertex input (binding 1, first instance = slot); skinned casters push 80 bytes. An empty
    // skinned path or a null skinned bone layout leaves the skinned pipeline out.
    bool CreatePipelines(VulkanContext& ctx, const std::string& shadowVert,
                         const std::string& shadowFrag, const std::string& riggedVert,
                         VkDescriptorSetLayout riggedBoneLayout, const std::string& skinnedVert,
                         VkDescriptorSetLayout skinnedBoneLayout,
                         VkDescriptorSetLayout textureSetLayout,
                         VkDescriptorSetLayout uniformRingLayout);

    void BeginPass(VkCommandBuffer cmd) const;
    void EndPass(VkCommandBuffer cmd) const;
    void Destroy(VulkanContext& ctx);

    static glm::mat4 ComputeLightMatrix(const glm::vec3& sunDirection, const glm::vec3& focus,
                                        float halfSize);
};

}  // namespace kt::render
