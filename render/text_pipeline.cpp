/*
 * Draws billboard text from a font atlas, with separate vertex storage for each frame in flight.
 * Create comes first, then BindFontAtlas, which puts the atlas into the one descriptor set. Each
 * frame then calls UploadVertices and Draw with the same frameSlot, so that Draw finds the
 * vertices just uploaded. A failed Create keeps what it has made until Destroy.
 */
#include "render/text_pipeline.h"

#include <cstdio>

#include "render/descriptor_sets.h"
#include "render/font_atlas.h"
#include "render/pipeline_builder.h"
#include "render/shader_module.h"
#include "render/vulkan_context.h"

namespace kt::render {

bool TextPipeline::Create(VulkanContext& ctx, VkRenderPass renderPass, const std::string& vertPath,
                          const std::string& fragPath) {
    const ShaderPair shaders(ctx.device, vertPath, fragPath);
    // Prints the line and gives false, so each failure below can be a single return.
    auto fail = [](const char* line) {
        std::printf("%s", line);
        return false;
    };
    if (!shaders.Ok()) return false;

    setLayout = CreateSetLayout(ctx.device, {{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                              VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}});
    if (setLayout == VK_NULL_HANDLE)
        return fail("TextPipeline: vkCreateDescriptorSetLayout failed\n");
    // Room for exactly one set; a second atlas bound at the same time would need a larger pool.
    descriptorPool = CreatePool(ctx.device, 1, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}});
    if (descriptorPool == VK_NULL_HANDLE)
        return fail("TextPipeline: vkCreateDescriptorPool failed\n");
    descriptorSet = AllocateSet(ctx.device, descriptorPool, setLayout);
    if (descriptorSet == VK_NULL_HANDLE)
        return fail("TextPipeline: vkAllocateDescriptorSets failed\n");
    // The push block is visible to the vertex stage alone, so the push command has to name just
    // that stage.
    if (BuildPipelineLayout(ctx.device, {setLayout}, VK_SHADER_STAGE_VERTEX_BIT,
                            sizeof(BillboardPushConstants), &pipelineLayout) != VK_SUCCESS) {
        return fail("TextPipeline: vkCreatePipelineLayout failed\n");
    }
    const PipelineDesc desc =
        BillboardPipelineDesc(shaders.vert, shaders.frag, pipelineLayout, renderPass);
    if (BuildGraphicsPipeline(ctx.device, desc, &pipeline) != VK_SUCCESS) {
        return fail("TextPipeline: vkCreateGraphicsPipelines failed\n");
    }
    return true;
}

bool TextPipeline::BindFontAtlas(VulkanContext& ctx, const FontAtlas& atlas) {
    // Refuses an atlas that has no image yet, and any call before Create or after Destroy. The set
    // refers to the view and sampler without owning them, so the atlas has to outlive the draws
    // that use it.
    if (atlas.texture.image == VK_NULL_HANDLE || atlas.texture.view == VK_NULL_HANDLE ||
        descriptorSet == VK_NULL_HANDLE) {
        return false;
    }
    WriteImage(ctx.device, descriptorSet, 0, atlas.texture.sampler, atlas.texture.view);
    return true;
}

bool TextPipeline::UploadVertices(VulkanContext& ctx, const std::vector<BillboardVertex>& vertices,
                                  uint32_t frameSlot) {
    // Slots wrap round, so a running frame counter works as well as a slot number. Separate
    // regions keep new vertices away from those the GPU may still be reading for another frame, as
    // long as the slot's own earlier frame has finished.
    return regions[frameSlot % kFramesInFlight].Upload(
        ctx, vertices, "TextPipeline: vertex buffer allocation failed\n");
}

void TextPipeline::Draw(VkCommandBuffer cmd, const void* push, uint32_t frameSlot) const {
    regions[frameSlot % kFramesInFlight].Draw(cmd, pipeline, pipelineLayout, descriptorSet, push);
}

void TextPipeline::Destroy(VulkanContext& ctx) {
    // The GPU must be done with every slot by now, since all regions go at once.
    for (BillboardVertexRegion& region : regions) region.Destroy(ctx);
    if (pipeline) vkDestroyPipeline(ctx.device, pipeline, nullptr);
    if (pipelineLayout) vkDestroyPipelineLayout(ctx.device, pipelineLayout, nullptr);
    if (descriptorPool) vkDestroyDescriptorPool(ctx.device, descriptorPool, nullptr);
    if (setLayout) vkDestroyDescriptorSetLayout(ctx.device, setLayout, nullptr);
    pipeline = VK_NULL_HANDLE;
    pipelineLayout = VK_NULL_HANDLE;
    descriptorPool = VK_NULL_HANDLE;
    setLayout = VK_NULL_HANDLE;
    // The set was freed with its pool; as null it makes BindFontAtlas return false until the next
    // Create.
    descriptorSet = VK_NULL_HANDLE;
}

}  // namespace kt::render
