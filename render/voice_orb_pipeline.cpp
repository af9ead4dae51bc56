#include "render/voice_orb_pipeline.h"

#include <cstdio>

#include "render/pipeline_builder.h"
#include "render/shader_module.h"
#include "render/vulkan_context.h"

namespace kt::render {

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
    VkShaderModule vert = LoadShaderModule(ctx.device, vertPath);
    VkShaderModule frag = LoadShaderModule(ctx.device, fragPath);
    auto release = [&]() {
        if (vert) vkDestroyShaderModule(ctx.device, vert, nullptr);
        if (frag) vkDestroyShaderModule(ctx.device, frag, nullptr);
    };
    if (!vert || !frag) {
        std::printf("VoiceOrbPipeline: failed to load shader modules\n");
        release();
        return false;
    }
    if (BuildPipelineLayout(ctx.device, {}, VK_SHADER_STAGE_VERTEX_BIT,
                            sizeof(BillboardPushConstants), &pipelineLayout) != VK_SUCCESS) {
        std::printf("VoiceOrbPipeline: vkCreatePipelineLayout failed\n");
        release();
        return false;
    }
    const PipelineDesc desc = BillboardPipelineDesc(vert, frag, pipelineLayout, renderPass);
    const VkResult r = BuildGraphicsPipeline(ctx.device, desc, &pipeline);
    release();
    if (r != VK_SUCCESS) {
        std::printf("VoiceOrbPipeline: vkCreateGraphicsPipelines failed\n");
        vkDestroyPipelineLayout(ctx.device, pipelineLayout, nullptr);
        pipelineLayout = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VoiceOrbPipeline::UploadVertices(VulkanContext& ctx,
                                      const std::vector<BillboardVertex>& vertices,
                                      uint32_t frameSlot) {
    return regions[frameSlot % kFramesInFlight].Upload(
        ctx, vertices, "VoiceOrbPipeline: vertex buffer allocation failed\n");
}

void VoiceOrbPipeline::Draw(VkCommandBuffer cmd, const void* push, uint32_t frameSlot) const {
    regions[frameSlot % kFramesInFlight].Draw(cmd, pipeline, pipelineLayout, VK_NULL_HANDLE, push);
}

void VoiceOrbPipeline::Destroy(VulkanContext& ctx) {
    for (BillboardVertexRegion& region : regions) region.Destroy(ctx);
    if (pipeline) vkDestroyPipeline(ctx.device, pipeline, nullptr);
    if (pipelineLayout) vkDestroyPipelineLayout(ctx.device, pipelineLayout, nullptr);
    pipeline = VK_NULL_HANDLE;
    pipelineLayout = VK_NULL_HANDLE;
}

}  // namespace kt::render
