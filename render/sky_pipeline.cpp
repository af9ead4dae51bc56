#include "render/sky_pipeline.h"

#include <cstdio>

#include "render/draw_items.h"
#include "render/mesh_pipelines.h"
#include "render/pipeline_builder.h"
#include "render/shader_module.h"
#include "render/vulkan_context.h"

namespace kt::render {

namespace {

void DestroyPair(VulkanContext& ctx, VkPipeline& pipeline, VkPipelineLayout& layout) {
    if (pipeline) vkDestroyPipeline(ctx.device, pipeline, nullptr);
    if (layout) vkDestroyPipelineLayout(ctx.device, layout, nullptr);
    pipeline = VK_NULL_HANDLE;
    layout = VK_NULL_HANDLE;
}

}  // namespace

bool SkyPipeline::Create(VulkanContext& ctx, VkRenderPass renderPass, const std::string& vertPath,
                         const std::string& fragPath) {
    VkShaderModule vert = LoadShaderModule(ctx.device, vertPath);
    VkShaderModule frag = LoadShaderModule(ctx.device, fragPath);
    bool ok = vert && frag;
    if (ok && BuildPipelineLayout(ctx.device, {},
                                  VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                                  sizeof(SkyPushConstants), &pipelineLayout) != VK_SUCCESS) {
        std::printf("SkyPipeline: vkCreatePipelineLayout failed\n");
        ok = false;
    }
    if (ok) {
        PipelineDesc desc;
        desc.vertexShader = vert;
        desc.fragmentShader = frag;
        desc.depthWrite = false;
        desc.depthCompare = VK_COMPARE_OP_LESS_OR_EQUAL;
        desc.layout = pipelineLayout;
        desc.renderPass = renderPass;
        const VkResult r = BuildGraphicsPipeline(ctx.device, desc, &pipeline);
        if (r != VK_SUCCESS) {
            std::printf("SkyPipeline: vkCreateGraphicsPipelines failed (%d)\n", static_cast<int>(r));
            ok = false;
        }
    }
    if (vert) vkDestroyShaderModule(ctx.device, vert, nullptr);
    if (frag) vkDestroyShaderModule(ctx.device, frag, nullptr);
    return ok;
}

void SkyPipeline::Destroy(VulkanContext& ctx) { DestroyPair(ctx, pipeline, pipelineLayout); }

bool GizmoPipeline::Create(VulkanContext& ctx, VkRenderPass renderPass,
                           const std::string& vertPath, const std::string& fragPath) {
    VkShaderModule vert = LoadShaderModule(ctx.device, vertPath);
    VkShaderModule frag = LoadShaderModule(ctx.device, fragPath);
    bool ok = vert && frag;
    if (ok && BuildPipelineLayout(ctx.device, {},
                                  VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                                  sizeof(GizmoPushConstants), &pipelineLayout) != VK_SUCCESS) {
        std::printf("[GizmoPipeline] vkCreatePipelineLayout failed\n");
        ok = false;
    }
    if (ok) {
        PipelineDesc desc;
        desc.vertexShader = vert;
        desc.fragmentShader = frag;
        desc.bindings = MeshVertexBindings();
        desc.attributes = MeshVertexAttributes();
        desc.depthTest = false;
        desc.depthWrite = false;
        desc.blend = BlendPreset::Alpha;
        desc.layout = pipelineLayout;
        desc.renderPass = renderPass;
        if (BuildGraphicsPipeline(ctx.device, desc, &pipeline) != VK_SUCCESS) {
            std::printf("[GizmoPipeline] vkCreateGraphicsPipelines failed\n");
            ok = false;
        }
    }
    if (vert) vkDestroyShaderModule(ctx.device, vert, nullptr);
    if (frag) vkDestroyShaderModule(ctx.device, frag, nullptr);
    return ok;
}

void GizmoPipeline::Destroy(VulkanContext& ctx) { DestroyPair(ctx, pipeline, pipelineLayout); }

}  // namespace kt::render
