/*
 * Keeps lists of camera-facing vertices on the GPU, draws them, and describes the pipeline that
 * reads them. Upload fills a region and records its vertex count, Draw uses that count until the
 * next Upload, and Destroy empties the region. Upload writes from byte 0 or replaces the buffer,
 * so the GPU must have finished with that region first.
 */
#include "render/billboard.h"

#include <cstdio>

namespace kt::render {

std::vector<VkVertexInputBindingDescription> BillboardBindings() {
    return {{0, sizeof(BillboardVertex), VK_VERTEX_INPUT_RATE_VERTEX}};
}

// Each format mirrors its member's type, three floats for anchor and four for color, so a change
// to BillboardVertex has to be made here and in the shader inputs too.
std::vector<VkVertexInputAttributeDescription> BillboardAttributes() {
    return {
        {0, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(BillboardVertex, anchor)},
        {1, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(BillboardVertex, offset)},
        {2, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(BillboardVertex, uv)},
        {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, offsetof(BillboardVertex, color)},
    };
}

PipelineDesc BillboardPipelineDesc(VkShaderModule vert, VkShaderModule frag,
                                   VkPipelineLayout layout, VkRenderPass renderPass) {
    PipelineDesc desc;
    desc.vertexShader = vert;
    desc.fragmentShader = frag;
    desc.bindings = BillboardBindings();
    desc.attributes = BillboardAttributes();
    desc.depthWrite = false;
    desc.depthCompare = VK_COMPARE_OP_LESS_OR_EQUAL;
    desc.blend = BlendPreset::Alpha;
    desc.layout = layout;
    desc.renderPass = renderPass;
    return desc;
}

bool BillboardVertexRegion::Upload(VulkanContext& ctx, const std::vector<BillboardVertex>& vertices,
                                   const char* failureLine) {
    count = static_cast<uint32_t>(vertices.size());
    if (count == 0) return true;
    // Widened before multiplying, since the bytes of more than 97,612,893 vertices do not fit in
    // 32 bits. 100 vertices need 4,400 bytes; a buffer too small for them is remade with 6,600,
    // room for 150.
    const uint64_t bytes = uint64_t{count} * sizeof(BillboardVertex);
    if (capacity < bytes) {
        buffer.Destroy(ctx);
        const uint64_t grown = bytes + bytes / 2;
        if (!buffer.Create(ctx, grown, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT)) {
            std::printf("%s", failureLine);
            // With capacity at 0 the next non-empty Upload tries to create the buffer again, and
            // until then Draw skips this region.
            capacity = 0;
            count = 0;
            return false;
        }
        capacity = grown;
    }
    return buffer.Upload(vertices.data(), bytes, 0) == VK_SUCCESS;
}

void BillboardVertexRegion::Destroy(VulkanContext& ctx) {
    buffer.Destroy(ctx);
    capacity = 0;
    count = 0;
}

void BillboardVertexRegion::Draw(VkCommandBuffer cmd, VkPipeline pipeline, VkPipelineLayout layout,
                                 VkDescriptorSet set, const void* push) const {
    if (count == 0 || pipeline == VK_NULL_HANDLE || buffer.buffer == VK_NULL_HANDLE) return;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    if (set != VK_NULL_HANDLE) {
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0,
                                nullptr);
    }
    vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(BillboardPushConstants),
                       push);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &buffer.buffer, &offset);
    vkCmdDraw(cmd, count, 1, 0, 0);
}

}  // namespace kt::render
