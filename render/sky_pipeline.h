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

}  // namespace kt::render
