/*
 * Builds quads for the orbs and draws them with a pipeline that takes its parameters from push
 * constants alone. AppendOrb collects quads in a list, UploadVertices copies the list into a frame
 * slot's region, and Draw must then be given the same slot.
 */
#include "render/voice_orb_pipeline.h"

#include <cstdio>

#include "render/pipeline_builder.h"
#include "render/shader_module.h"
#include "render/vulkan_context.h"

namespace kt::render {

// Two triangles share the diagonal from lower left to upper right. A lift of 2 and a half size of
// 0.25 put the offsets between 1.75 and 2.25 vertically and -0.25 and 0.25 sideways. The anchor is
// the same in all six vertices, and appending lets many orbs share one draw.
void VoiceOrbPipeline::AppendOrb(const glm::vec3& anchor, float lift, float half,
                                 const glm::vec4& color, std::vector<BillboardVertex>& out) {
    const float lo = lift - half;
    const float hi = lift + half;
    out.insert(out.end(), {
                              {anchor, {-half, lo}, {-1.0f, -1.0f}, color},
                              {anchor, {half, lo}, {1.0f, -1.0f}, color},
                              {anchor, {half, hi}, {1.0f, 1.0f}, color},
                              {anchor, {-half, lo}, {-1.0f, -1.0f}, color},
                              {anchor, {half, hi}, {1.0f, 1.0f}, color},
                              {anchor, {-half, hi}, {-1.0f, 1.0f}, color},
                          });
}

bool VoiceOrbPipeline::Create(VulkanContext& ctx, VkRenderPass renderPass,
                              const std::string& vertPath, const std::string& fragPath) {
    const ShaderPair shaders(ctx.device, vertPath, fragPath);
    if (!shaders.Ok()) {
        std::printf("VoiceOrbPipeline: failed to load shader modules\n");
        return false;
    }
    // The empty list means no descriptor set layouts, which is why Draw passes a null set.
    if (BuildPipelineLayout(ctx.device, {}, VK_SHADER_STAGE_VERTEX_BIT,
                            sizeof(BillboardPushConstants), &pipelineLayout) != VK_SUCCESS) {
        std::printf("VoiceOrbPipeline: vkCreatePipelineLayout failed\n");
        return false;
    }
    const PipelineDesc desc =
        BillboardPipelineDesc(shaders.vert, shaders.frag, pipelineLayout, renderPass);
    const VkResult r = BuildGraphicsPipeline(ctx.device, desc, &pipeline);
    if (r != VK_SUCCESS) {
        std::printf("VoiceOrbPipeline: vkCreateGraphicsPipelines failed\n");
        // Undoes the layout so that a failed Create leaves no handle behind.
        vkDestroyPipelineLayout(ctx.device, pipelineLayout, nullptr);
        pipelineLayout = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VoiceOrbPipeline::UploadVertices(VulkanContext& ctx,
                                      const std::vector<BillboardVertex>& vertices,
                                      uint32_t frameSlot) {
    // The modulo accepts a running frame number as well as a slot index.
    return regions[frameSlot % kFramesInFlight].Upload(
        ctx, vertices, "VoiceOrbPipeline: vertex buffer allocation failed\n");
}

void VoiceOrbPipeline::Draw(VkCommandBuffer cmd, const void* push, uint32_t frameSlot) const {
    regions[frameSlot % kFramesInFlight].Draw(cmd, pipeline, pipelineLayout, VK_NULL_HANDLE, push);
}

// The GPU must no longer be using the pipeline or the regions; nulled handles make a repeated call
// skip them.
void VoiceOrbPipeline::Destroy(VulkanContext& ctx) {
    for (BillboardVertexRegion& region : regions) region.Destroy(ctx);
    if (pipeline) vkDestroyPipeline(ctx.device, pipeline, nullptr);
    if (pipelineLayout) vkDestroyPipelineLayout(ctx.device, pipelineLayout, nullptr);
    pipeline = VK_NULL_HANDLE;
    pipelineLayout = VK_NULL_HANDLE;
}

}  // namespace kt::render
