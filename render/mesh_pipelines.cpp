/*
 * Builds the render pass, the vertex input descriptions and the pipelines that draw meshes. Both
 * Create methods run the same path: PrepareMeshPipeline makes the set layout and pipeline layout
 * and fills a PipelineDesc, which BuildGraphicsPipeline then turns into a pipeline. Handles go
 * straight into the object's fields as they are made, so when a later step fails the earlier ones
 * stay there until Destroy releases them. Pipeline makes its own render pass, while AvatarPipeline
 * is built against one passed in and does not keep it.
 */
#include "render/mesh_pipelines.h"

#include <cstdio>

#include "render/descriptor_sets.h"
#include "render/draw_items.h"
#include "render/pipeline_builder.h"
#include "render/shader_module.h"
#include "render/uniform_ring.h"
#include "render/vulkan_context.h"

namespace kt::render {

namespace {

// The position in the vector is the set number the shaders see: textures 0, ring 1, environment 2.
// A null environment is left off the end, which gives a two-set layout and leaves the other
// numbers unchanged.
std::vector<VkDescriptorSetLayout> Sets(VkDescriptorSetLayout textures, VkDescriptorSetLayout ring,
                                        VkDescriptorSetLayout environment) {
    std::vector<VkDescriptorSetLayout> sets = {textures, ring};
    if (environment != VK_NULL_HANDLE) sets.push_back(environment);
    return sets;
}

// The start both mesh pipelines share: a set layout of `textureCount` samplers, the pipeline
// layout {textures, uniform ring, environment} and a description with the MeshVertex input.
// False after `owner`'s log line for the step that failed.
bool PrepareMeshPipeline(VulkanContext& ctx, const char* owner, const ShaderPair& modules,
                         uint32_t textureCount, VkDescriptorSetLayout uniformRingLayout,
                         VkDescriptorSetLayout environmentLayout, VkRenderPass renderPass,
                         VkDescriptorSetLayout& textureSetLayout, VkPipelineLayout& pipelineLayout,
                         PipelineDesc& desc) {
    // Returns before anything is created, so both output handles keep the values they came in
    // with.
    if (!modules.Ok()) return false;
    textureSetLayout = CreateTextureSetLayout(ctx.device, textureCount);
    if (textureSetLayout == VK_NULL_HANDLE) {
        std::printf("%s: vkCreateDescriptorSetLayout failed\n", owner);
        return false;
    }
    // The two zeros are the push constant stages and size: the layout has no push constant range,
    // since the mesh block is read from the uniform ring.
    if (BuildPipelineLayout(ctx.device,
                            Sets(textureSetLayout, uniformRingLayout, environmentLayout), 0, 0,
                            &pipelineLayout) != VK_SUCCESS) {
        std::printf("%s: vkCreatePipelineLayout failed\n", owner);
        return false;
    }
    // Only the handles are copied, so the caller's ShaderPair has to stay in scope until its last
    // BuildGraphicsPipeline call.
    desc.vertexShader = modules.vert;
    desc.fragmentShader = modules.frag;
    desc.bindings = MeshVertexBindings();
    desc.attributes = MeshVertexAttributes();
    desc.layout = pipelineLayout;
    desc.renderPass = renderPass;
    return true;
}

}  // namespace

// Call it after PrepareMeshPipeline, which assigns both vectors and would wipe out what is
// appended here. The stride is one ring slot, so a draw with first instance 3 reads from byte 3 *
// stride of the buffer bound at binding 1. A draw of several instances would step on into the
// slots that follow.
void AddRingInstanceInput(VulkanContext& ctx, PipelineDesc& desc, uint32_t vec4Count) {
    const uint32_t stride = static_cast<uint32_t>(DeviceRingStride(ctx, sizeof(MeshPushConstants)));
    desc.bindings.push_back({1, stride, VK_VERTEX_INPUT_RATE_INSTANCE});
    for (uint32_t i = 0; i < vec4Count; ++i) {
        // Locations 0 to 4 belong to the mesh vertex, so these start at 5, one tightly packed vec4
        // each. With a count of 10 the last one has i = 9: location 14 at byte 144, which ends at
        // byte 160 of the slot.
        desc.attributes.push_back({5 + i, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 16 * i});
    }
}

std::vector<VkVertexInputBindingDescription> MeshVertexBindings() {
    // The stride is the sum of the attributes below: 12 + 12 + 4 + 8 + 16 = 52 bytes. A change to
    // the vertex has to change both functions together.
    return {{0, 52, VK_VERTEX_INPUT_RATE_VERTEX}};
}

std::vector<VkVertexInputAttributeDescription> MeshVertexAttributes() {
    // Each offset is the previous one plus that attribute's size, for example 24 + 4 = 28 for
    // location 3; the last ends at 36 + 16 = 52, the stride.
    return {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
            {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12},
            {2, 0, VK_FORMAT_R32_SFLOAT, 24},
            {3, 0, VK_FORMAT_R32G32_SFLOAT, 28},
            {4, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 36}};
}

VkRenderPass CreateMainRenderPass(VkDevice device, VkFormat colorFormat, VkFormat depthFormat) {
    VkAttachmentDescription attachments[2]{};
    attachments[0].format = colorFormat;
    attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // An undefined initial layout lets the driver drop the old contents, which is fine because
    // both attachments are cleared on load.
    attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachments[0].finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    // Depth starts as a copy of the colour attachment, keeping its single sample, clear on load
    // and undefined initial layout; only the fields set below differ.
    attachments[1] = attachments[0];
    attachments[1].format = depthFormat;
    // Depth need not outlive the pass, so it is not stored. A pass that wanted to read it
    // afterwards would need STORE here.
    attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &color;
    subpass.pDepthStencilAttachment = &depth;
    VkSubpassDependency dep{};
    dep.srcSubpass = VK_SUBPASS_EXTERNAL;
    dep.dstSubpass = 0;
    dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                       VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                       VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    // Only depth writes need to be made available. The old colour contents are discarded, so for
    // colour the stage mask's ordering is enough.
    dep.srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    // The same stages wait on the far side, because the depth clear happens in the early fragment
    // tests and the colour clear in colour attachment output.
    dep.dstStageMask = dep.srcStageMask;
    dep.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = 2;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dep;
    VkRenderPass pass = VK_NULL_HANDLE;
    if (vkCreateRenderPass(device, &info, nullptr, &pass) != VK_SUCCESS) return VK_NULL_HANDLE;
    return pass;
}

// The render pass comes first because the pipeline is compiled against it. Call this on a fresh or
// destroyed object: each step overwrites its field, and a handle still held there would be lost.
// After a false return, Destroy still has to run to release what was made.
bool Pipeline::Create(VulkanContext& ctx, VkFormat colorFormat, VkFormat depthFormat,
                      const std::string& vertPath, const std::string& fragPath,
                      VkDescriptorSetLayout environmentLayout,
                      VkDescriptorSetLayout uniformRingLayout) {
    renderPass = CreateMainRenderPass(ctx.device, colorFormat, depthFormat);
    if (renderPass == VK_NULL_HANDLE) {
        std::printf("Pipeline: CreateRenderPass failed\n");
        return false;
    }
    const ShaderPair modules(ctx.device, vertPath, fragPath);
    PipelineDesc desc;
    if (!PrepareMeshPipeline(ctx, "Pipeline", modules, 5, uniformRingLayout, environmentLayout,
                             renderPass, textureSetLayout, pipelineLayout, desc)) {
        return false;
    }
    if (BuildGraphicsPipeline(ctx.device, desc, &pipeline) != VK_SUCCESS) {
        std::printf("Pipeline: vkCreateGraphicsPipelines failed\n");
        return false;
    }
    return true;
}

// The null checks let this clean up after a Create that stopped halfway, and the resets make a
// second call do nothing. As Vulkan requires, no submitted work may still be using these objects.
void Pipeline::Destroy(VulkanContext& ctx) {
    if (pipeline) vkDestroyPipeline(ctx.device, pipeline, nullptr);
    if (pipelineLayout) vkDestroyPipelineLayout(ctx.device, pipelineLayout, nullptr);
    if (textureSetLayout) vkDestroyDescriptorSetLayout(ctx.device, textureSetLayout, nullptr);
    if (renderPass) vkDestroyRenderPass(ctx.device, renderPass, nullptr);
    pipeline = VK_NULL_HANDLE;
    pipelineLayout = VK_NULL_HANDLE;
    textureSetLayout = VK_NULL_HANDLE;
    renderPass = VK_NULL_HANDLE;
}

// Builds two pipelines from one description, changing only depth writes and blending between them.
// They share one pipeline layout, so descriptor sets bound for one remain valid when a command
// buffer switches to the other.
bool AvatarPipeline::Create(VulkanContext& ctx, VkRenderPass renderPass,
                            const std::string& vertPath, const std::string& fragPath,
                            VkDescriptorSetLayout environmentLayout,
                            VkDescriptorSetLayout uniformRingLayout) {
    const ShaderPair modules(ctx.device, vertPath, fragPath);
    PipelineDesc desc;
    if (!PrepareMeshPipeline(ctx, "AvatarPipeline", modules, 11, uniformRingLayout,
                             environmentLayout, renderPass, textureSetLayout, pipelineLayout,
                             desc)) {
        return false;
    }
    // mvp columns at locations 5 to 8, model columns at 9 to 12, uvTransform at 13, tint at 14.
    AddRingInstanceInput(ctx, desc, 10);
    // This first build takes depth write and blend as PipelineDesc sets them by default, so it has
    // to come before the two changes below.
    const VkResult opaque = BuildGraphicsPipeline(ctx.device, desc, &opaquePipeline);
    desc.depthWrite = false;
    desc.blend = BlendPreset::AlphaAccumulating;
    // Built even when the opaque one failed, so the log line can report both results. If just one
    // succeeded, its handle stays in its field for Destroy.
    const VkResult transparent = BuildGraphicsPipeline(ctx.device, desc, &transparentPipeline);
    if (opaque != VK_SUCCESS || transparent != VK_SUCCESS) {
        std::printf("AvatarPipeline: vkCreateGraphicsPipelines failed (opaque=%d transparent=%d)\n",
                    static_cast<int>(opaque), static_cast<int>(transparent));
        return false;
    }
    return true;
}

// The render pass given to Create is not released here; it belongs to the caller.
void AvatarPipeline::Destroy(VulkanContext& ctx) {
    if (opaquePipeline) vkDestroyPipeline(ctx.device, opaquePipeline, nullptr);
    if (transparentPipeline) vkDestroyPipeline(ctx.device, transparentPipeline, nullptr);
    if (pipelineLayout) vkDestroyPipelineLayout(ctx.device, pipelineLayout, nullptr);
    if (textureSetLayout) vkDestroyDescriptorSetLayout(ctx.device, textureSetLayout, nullptr);
    opaquePipeline = VK_NULL_HANDLE;
    transparentPipeline = VK_NULL_HANDLE;
    pipelineLayout = VK_NULL_HANDLE;
    textureSetLayout = VK_NULL_HANDLE;
}

}  // namespace kt::render
