#pragma once

#include <vulkan/vulkan.h>

#include <string>
#include <vector>

#include "render/billboard.h"

namespace kt::render {

struct FontAtlas;

// Draws name-tag text and plates, camera-facing, from the font atlas in one draw per frame.
// Each frame slot has its own vertex region, so a frame never rewrites vertices that the other
// frame in flight still reads.
struct TextPipeline {
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    BillboardVertexRegion regions[kFramesInFlight];

    bool Create(VulkanContext& ctx, VkRenderPass renderPass, const std::string& vertPath,
                const std::string& fragPath);
    bool BindFontAtlas(VulkanContext& ctx, const FontAtlas& atlas);
    bool UploadVertices(VulkanContext& ctx, const std::vector<BillboardVertex>& vertices,
                        uint32_t frameSlot = 0);
    // `push` points at a 96-byte BillboardPushConstants block.
    void Draw(VkCommandBuffer cmd, const void* push, uint32_t frameSlot = 0) const;
    void Destroy(VulkanContext& ctx);
};

}  // namespace kt::render
