#pragma once

#include <vulkan/vulkan.h>

#include <string>

namespace kt::render {

struct VulkanContext;

// The sky: one full-screen triangle at the far plane, coloured from the camera basis, the sun
// and the fog in its 128-byte push block. No vertex input and no descriptor sets.
struct SkyPipeline {
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;

    bool Create(VulkanContext& ctx, VkRenderPass renderPass, const std::string& vertPath,
                const std::string& fragPath);
    void Destroy(VulkanContext& ctx);
};

// The edit handles: drawn over everything (no depth test), alpha-blended, 80-byte push block.
struct GizmoPipeline {
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;

    bool Create(VulkanContext& ctx, VkRenderPass renderPass, const std::string& vertPath,
                const std::string& fragPath);
    void Destroy(VulkanContext& ctx);
};

// The water plane of the root region with one normal-map texture (set 0), alpha-blended, no
// depth writes, 112-byte push block. The set holds no image until UpdateTexture.
struct WaterPipeline {
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;

    bool Create(VulkanContext& ctx, VkRenderPass renderPass, const std::string& vertPath,
                const std::string& fragPath);
    // Writes the normal map into the set; false (nothing written) for a null view or sampler.
    bool UpdateTexture(VulkanContext& ctx, VkImageView view, VkSampler sampler);
    void Destroy(VulkanContext& ctx);
};

// Outlines of selected objects: their meshes again with front faces culled and additive
// blending. The 160-byte block comes from the uniform ring at set 0.
struct SelectionHighlightPipeline {
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;

    bool Create(VulkanContext& ctx, VkRenderPass renderPass, const std::string& vertPath,
                const std::string& fragPath, VkDescriptorSetLayout uniformRingLayout);
    void Destroy(VulkanContext& ctx);
};

}  // namespace kt::render
