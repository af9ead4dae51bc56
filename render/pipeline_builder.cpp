/*
 * Turns a PipelineDesc into a Vulkan graphics pipeline, and a list of set layouts into a pipeline
 * layout. What the description does not cover is fixed here: triangle lists, filled polygons, one
 * sample, subpass 0, and viewport and scissor set at draw time. The create-info structures are
 * locals that point at one another and at the description's vectors, which is enough because
 * Vulkan reads them only during the create call. Both builders leave a null handle in the output
 * on failure and return Vulkan's result without logging.
 */
#include "render/pipeline_builder.h"

namespace kt::render {

// Sets up ordinary alpha blending first, then lets the switch change single factors. The base
// mixes colour as source * a + target * (1 - a) and replaces the target's alpha with the source's.
// For example, source 0.8 with alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5.
VkPipelineColorBlendAttachmentState BlendAttachment(BlendPreset preset) {
    VkPipelineColorBlendAttachmentState b{};
    b.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                       VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    // The write mask is set before this return because it applies without blending too; a zero
    // mask would write no colour at all.
    if (preset == BlendPreset::Off) return b;
    b.blendEnable = VK_TRUE;
    b.colorBlendOp = VK_BLEND_OP_ADD;
    b.alphaBlendOp = VK_BLEND_OP_ADD;
    b.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    b.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    b.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    b.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    switch (preset) {
        // Colour blends as in the base, but coverage builds up in the target's alpha: 0.5 drawn
        // over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75, where the base would leave 0.5.
        case BlendPreset::AlphaAccumulating:
            b.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
            break;
        // The target colour is kept whole, while the source is still scaled by its alpha: 0.8 at
        // alpha 0.25 over 0.4 gives 0.2 + 0.4 = 0.6.
        case BlendPreset::Additive:
            b.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
            break;
        // The source colour already contains its alpha, so multiplying by it again would darken
        // the edges.
        case BlendPreset::Premultiplied:
            b.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
            b.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
            break;
        default:
            break;
    }
    return b;
}

// The layout, render pass and shader modules in the description must be live handles during the
// call. The modules may be destroyed once it returns, as Vulkan allows.
VkResult BuildGraphicsPipeline(VkDevice device, const PipelineDesc& desc, VkPipeline* pipeline) {
    *pipeline = VK_NULL_HANDLE;
    VkPipelineShaderStageCreateInfo stages[2]{};
    for (int i = 0; i < 2; ++i) {
        stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[i].pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = desc.vertexShader;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = desc.fragmentShader;

    VkPipelineVertexInputStateCreateInfo vertexInput{};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    // Empty vectors give counts of zero and the pointers are then ignored, which suits a vertex
    // shader that makes its own vertices.
    vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(desc.bindings.size());
    vertexInput.pVertexBindingDescriptions = desc.bindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(desc.attributes.size());
    vertexInput.pVertexAttributeDescriptions = desc.attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

    VkPipelineViewportStateCreateInfo viewport{};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // Only the counts are given, as both states are dynamic; a command buffer has to set a
    // viewport and a scissor before it draws with this pipeline.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = desc.cullMode;
    raster.frontFace = desc.frontFace;
    raster.lineWidth = 1.0f;
    // Adds 1.75 times the polygon's depth slope plus 1.5 times the smallest depth step to each
    // fragment's depth. A slope of 0.01 thus adds 0.0175 plus the constant part. A clamp of 0
    // means no limit.
    if (desc.depthBias) {
        raster.depthBiasEnable = VK_TRUE;
        raster.depthBiasConstantFactor = 1.5f;
        raster.depthBiasClamp = 0.0f;
        raster.depthBiasSlopeFactor = 1.75f;
    }

    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    // Has to equal the sample count of the render pass's attachments, which is also one in
    // CreateMainRenderPass.
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    VkPipelineDepthStencilStateCreateInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // Vulkan also skips depth writes when the test is disabled, so depthWrite has an effect only
    // together with depthTest.
    depth.depthTestEnable = desc.depthTest ? VK_TRUE : VK_FALSE;
    depth.depthWriteEnable = desc.depthWrite ? VK_TRUE : VK_FALSE;
    depth.depthCompareOp = desc.depthTest ? desc.depthCompare : VK_COMPARE_OP_ALWAYS;

    const VkPipelineColorBlendAttachmentState attachment = BlendAttachment(desc.blend);
    VkPipelineColorBlendStateCreateInfo blend{};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    // The count has to match the subpass's colour attachments, so a depth-only pass needs
    // colorAttachment false; the pointer below is then ignored.
    blend.attachmentCount = desc.colorAttachment ? 1 : 0;
    blend.pAttachments = &attachment;

    const VkDynamicState dynamicStates[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamicStates;

    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = desc.layout;
    info.renderPass = desc.renderPass;
    info.subpass = 0;
    const VkResult r =
        vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, pipeline);
    if (r != VK_SUCCESS) *pipeline = VK_NULL_HANDLE;
    return r;
}

// A set layout's index in `sets` becomes its set number in the shaders, so the order matters.
VkResult BuildPipelineLayout(VkDevice device, const std::vector<VkDescriptorSetLayout>& sets,
                             VkShaderStageFlags pushStages, uint32_t pushBytes,
                             VkPipelineLayout* layout) {
    *layout = VK_NULL_HANDLE;
    // The range starts at byte 0 and covers `pushBytes` for the given stages. Vulkan does not
    // allow an empty range, so with 0 bytes it is left out below instead of being passed with size
    // 0.
    const VkPushConstantRange range{pushStages, 0, pushBytes};
    VkPipelineLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    info.setLayoutCount = static_cast<uint32_t>(sets.size());
    info.pSetLayouts = sets.data();
    info.pushConstantRangeCount = pushBytes > 0 ? 1 : 0;
    info.pPushConstantRanges = pushBytes > 0 ? &range : nullptr;
    const VkResult r = vkCreatePipelineLayout(device, &info, nullptr, layout);
    if (r != VK_SUCCESS) *layout = VK_NULL_HANDLE;
    return r;
}

}  // namespace kt::render
