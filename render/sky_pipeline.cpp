/*
 * Builds and destroys four small graphics pipelines that share one main render pass setup: sky,
 * edit handles, water and selection highlight. Each Create loads a shader pair, makes the pipeline
 * layout, takes the common state from Describe, changes the depth, blend and cull settings that
 * differ, and builds the pipeline. Handles go straight into the members, so a Create that fails
 * part way can leave some of them set. Destroy copes with that because it skips null handles.
 * Create does not release what the members already hold, so call Destroy before creating the same
 * object again.
 */
#include "render/sky_pipeline.h"

#include <cstdio>

#include "render/descriptor_sets.h"
#include "render/draw_items.h"
#include "render/mesh_pipelines.h"
#include "render/pipeline_builder.h"
#include "render/shader_module.h"
#include "render/vulkan_context.h"

namespace kt::render {

namespace {

// Vulkan requires vkCmdPushConstants to name the stages of the range it writes, so code that
// pushes these blocks has to pass both flags too.
constexpr VkShaderStageFlags kVertexAndFragment =
    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// The state every pipeline here starts from: both stages, its layout, the main render pass,
// MeshVertex input unless it has none.
PipelineDesc Describe(const ShaderPair& shaders, VkPipelineLayout layout, VkRenderPass renderPass,
                      bool meshVertices) {
    // Whatever is not set here keeps the PipelineDesc default. The callers change depth, blend and
    // cull state afterwards, before they build.
    PipelineDesc desc;
    desc.vertexShader = shaders.vert;
    desc.fragmentShader = shaders.frag;
    if (meshVertices) {
        desc.bindings = MeshVertexBindings();
        desc.attributes = MeshVertexAttributes();
    }
    desc.layout = layout;
    desc.renderPass = renderPass;
    return desc;
}

// Takes the handle by reference and nulls it, so a second call does nothing. It is a template
// because each Vulkan destroy function has its own handle type.
template <typename Handle, typename Destroyer>
void Release(VkDevice device, Handle& handle, Destroyer destroy) {
    if (handle != VK_NULL_HANDLE) destroy(device, handle, nullptr);
    handle = VK_NULL_HANDLE;
}

// Nothing here waits for the GPU: the caller makes sure that no submitted work still uses the
// pipeline.
void DestroyPair(VulkanContext& ctx, VkPipeline& pipeline, VkPipelineLayout& layout) {
    Release(ctx.device, pipeline, vkDestroyPipeline);
    Release(ctx.device, layout, vkDestroyPipelineLayout);
}

}  // namespace

bool SkyPipeline::Create(VulkanContext& ctx, VkRenderPass renderPass, const std::string& vertPath,
                         const std::string& fragPath) {
    // The pair has to live until BuildGraphicsPipeline returns, because desc carries its module
    // handles. A finished pipeline no longer needs them.
    const ShaderPair shaders(ctx.device, vertPath, fragPath);
    if (!shaders.Ok()) return false;
    if (BuildPipelineLayout(ctx.device, {}, kVertexAndFragment, sizeof(SkyPushConstants),
                            &pipelineLayout) != VK_SUCCESS) {
        std::printf("SkyPipeline: vkCreatePipelineLayout failed\n");
        return false;
    }
    PipelineDesc desc = Describe(shaders, pipelineLayout, renderPass, false);
    desc.depthWrite = false;
    // A fragment on the far plane has depth 1.0. Against a depth buffer cleared to 1.0 it passes
    // only because equality counts: with LESS, 1.0 < 1.0 is false and the sky would disappear.
    // Leaving depth unwritten keeps the sky from affecting later depth tests.
    desc.depthCompare = VK_COMPARE_OP_LESS_OR_EQUAL;
    const VkResult r = BuildGraphicsPipeline(ctx.device, desc, &pipeline);
    if (r != VK_SUCCESS) {
        std::printf("SkyPipeline: vkCreateGraphicsPipelines failed (%d)\n", static_cast<int>(r));
        return false;
    }
    return true;
}

void SkyPipeline::Destroy(VulkanContext& ctx) { DestroyPair(ctx, pipeline, pipelineLayout); }

bool GizmoPipeline::Create(VulkanContext& ctx, VkRenderPass renderPass, const std::string& vertPath,
                           const std::string& fragPath) {
    const ShaderPair shaders(ctx.device, vertPath, fragPath, "[GizmoPipeline]");
    if (!shaders.Ok()) return false;
    if (BuildPipelineLayout(ctx.device, {}, kVertexAndFragment, sizeof(GizmoPushConstants),
                            &pipelineLayout) != VK_SUCCESS) {
        std::printf("[GizmoPipeline] Failed to create pipeline layout\n");
        return false;
    }
    PipelineDesc desc = Describe(shaders, pipelineLayout, renderPass, true);
    desc.depthTest = false;
    desc.depthWrite = false;
    desc.blend = BlendPreset::Alpha;
    if (BuildGraphicsPipeline(ctx.device, desc, &pipeline) != VK_SUCCESS) {
        std::printf("[GizmoPipeline] Failed to create pipeline\n");
        // Here the layout is released at once, so it is null after this failure, while the sky
        // pipeline keeps its layout until Destroy.
        Release(ctx.device, pipelineLayout, vkDestroyPipelineLayout);
        return false;
    }
    return true;
}

void GizmoPipeline::Destroy(VulkanContext& ctx) { DestroyPair(ctx, pipeline, pipelineLayout); }

bool WaterPipeline::Create(VulkanContext& ctx, VkRenderPass renderPass, const std::string& vertPath,
                           const std::string& fragPath) {
    const ShaderPair shaders(ctx.device, vertPath, fragPath);
    if (!shaders.Ok()) return false;
    // The order matters: the set is allocated from the pool with this layout, and the pipeline
    // layout below names the same one, which keeps the set compatible with the pipeline when it is
    // bound.
    setLayout = CreateTextureSetLayout(ctx.device, 1);
    if (setLayout == VK_NULL_HANDLE) {
        std::printf("WaterPipeline: vkCreateDescriptorSetLayout failed\n");
        return false;
    }
    // Room for two sets although one is used: the second is spare.
    descriptorPool = CreatePool(ctx.device, 2, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2}});
    if (descriptorPool == VK_NULL_HANDLE) {
        std::printf("WaterPipeline: vkCreateDescriptorPool failed\n");
        return false;
    }
    descriptorSet = AllocateSet(ctx.device, descriptorPool, setLayout);
    if (descriptorSet == VK_NULL_HANDLE) {
        std::printf("WaterPipeline: vkAllocateDescriptorSets failed\n");
        return false;
    }
    if (BuildPipelineLayout(ctx.device, {setLayout}, kVertexAndFragment, sizeof(WaterPushConstants),
                            &pipelineLayout) != VK_SUCCESS) {
        return false;
    }
    PipelineDesc desc = Describe(shaders, pipelineLayout, renderPass, true);
    // Nearer geometry already in the depth buffer hides the water, but the water leaves no depth
    // of its own, so things drawn later beneath its surface are not rejected because of it.
    desc.depthWrite = false;
    desc.depthCompare = VK_COMPARE_OP_LESS_OR_EQUAL;
    desc.blend = BlendPreset::Alpha;
    return BuildGraphicsPipeline(ctx.device, desc, &pipeline) == VK_SUCCESS;
}

bool WaterPipeline::UpdateTexture(VulkanContext& ctx, VkImageView view, VkSampler sampler) {
    // The set is null before Create and after Destroy. Vulkan does not let an ordinary set be
    // updated while a pending command buffer uses it, so change the texture only when no such
    // frame is in flight.
    if (descriptorSet == VK_NULL_HANDLE || view == VK_NULL_HANDLE || sampler == VK_NULL_HANDLE) {
        return false;
    }
    WriteImage(ctx.device, descriptorSet, 0, sampler, view);
    return true;
}

void WaterPipeline::Destroy(VulkanContext& ctx) {
    DestroyPair(ctx, pipeline, pipelineLayout);
    Release(ctx.device, descriptorPool, vkDestroyDescriptorPool);  // frees the set
    // The handle went with its pool. Nulling it makes UpdateTexture return false instead of
    // writing to a freed set.
    descriptorSet = VK_NULL_HANDLE;
    Release(ctx.device, setLayout, vkDestroyDescriptorSetLayout);
}

bool SelectionHighlightPipeline::Create(VulkanContext& ctx, VkRenderPass renderPass,
                                        const std::string& vertPath, const std::string& fragPath,
                                        VkDescriptorSetLayout uniformRingLayout) {
    const ShaderPair shaders(ctx.device, vertPath, fragPath, "[SelectionHighlightPipeline]");
    if (!shaders.Ok()) return false;
    // The 160-byte block is larger than push constants may be everywhere: it comes from the
    // uniform ring, the only set.
    if (uniformRingLayout == VK_NULL_HANDLE ||
        BuildPipelineLayout(ctx.device, {uniformRingLayout}, 0, 0, &pipelineLayout) != VK_SUCCESS) {
        // Printed for a null ring layout as well as for a failed Vulkan call; in the null case
        // BuildPipelineLayout is not called at all.
        std::printf("[SelectionHighlightPipeline] Failed to create pipeline layout\n");
        return false;
    }
    PipelineDesc desc = Describe(shaders, pipelineLayout, renderPass, true);
    // Only the far side of each mesh is drawn. Where the object's own front is already in the
    // depth buffer, that far side fails the depth test, so colour remains only where the drawn
    // shape reaches past the object's silhouette.
    desc.cullMode = VK_CULL_MODE_FRONT_BIT;
    desc.depthWrite = false;
    desc.depthCompare = VK_COMPARE_OP_LESS_OR_EQUAL;
    // Sums do not depend on order, so overlapping outlines need no sorting.
    desc.blend = BlendPreset::Additive;
    if (BuildGraphicsPipeline(ctx.device, desc, &pipeline) != VK_SUCCESS) {
        std::printf("[SelectionHighlightPipeline] Failed to create graphics pipeline\n");
        return false;
    }
    std::printf("[SelectionHighlightPipeline] Initialized successfully\n");
    return true;
}

// The uniform ring's set layout is only borrowed by Create, so it is not destroyed here.
void SelectionHighlightPipeline::Destroy(VulkanContext& ctx) {
    DestroyPair(ctx, pipeline, pipelineLayout);
}

}  // namespace kt::render
