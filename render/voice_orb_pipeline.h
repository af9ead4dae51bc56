#pragma once

#include <vulkan/vulkan.h>

#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "render/billboard.h"

namespace kt::render {

// Draws the voice orbs over name tags: one camera-facing quad per orb whose texture coordinate
// runs from -1 to 1, shaped into a disc by the fragment shader. One vertex region per frame slot.
struct VoiceOrbPipeline {
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    BillboardVertexRegion regions[kFramesInFlight];

    // Six vertices of an orb centred `lift` metres above `anchor` with half size `half`.
    static void AppendOrb(const glm::vec3& anchor, float lift, float half, const glm::vec4& color,
                          std::vector<BillboardVertex>& out);

    bool Create(VulkanContext& ctx, VkRenderPass renderPass, const std::string& vertPath,
                const std::string& fragPath);
    bool UploadVertices(VulkanContext& ctx, const std::vector<BillboardVertex>& vertices,
                        uint32_t frameSlot = 0);
    // `push` points at a 96-byte BillboardPushConstants block.
    void Draw(VkCommandBuffer cmd, const void* push, uint32_t frameSlot = 0) const;
    void Destroy(VulkanContext& ctx);
};

}  // namespace kt::render
