#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

namespace kt::render {

// Blend settings of the main-pass pipelines.
enum class BlendPreset {
    Off,
    Alpha,              // SRC_ALPHA, ONE_MINUS_SRC_ALPHA; alpha ONE, ZERO
    AlphaAccumulating,  // SRC_ALPHA, ONE_MINUS_SRC_ALPHA; alpha ONE, ONE_MINUS_SRC_ALPHA
    Additive,           // SRC_ALPHA, ONE; alpha ONE, ZERO
    Premultiplied,      // ONE, ONE_MINUS_SRC_ALPHA for colour and alpha
};

VkPipelineColorBlendAttachmentState BlendAttachment(BlendPreset preset);

// What differs between the pipelines of the main pass; everything else is shared: vertex and
// fragment stages with entry "main", triangle list, dynamic viewport and scissor, fill, line
// width 1, one sample, one colour attachment writing R, G, B and A, subpass 0.
struct PipelineDesc {
    VkShaderModule vertexShader = VK_NULL_HANDLE;
    VkShaderModule fragmentShader = VK_NULL_HANDLE;
    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    VkCullModeFlags cullMode = VK_CULL_MODE_NONE;
    VkFrontFace frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    bool depthTest = true;
    bool depthWrite = true;
    VkCompareOp depthCompare = VK_COMPARE_OP_LESS;
    BlendPreset blend = BlendPreset::Off;
    bool depthBias = false;       // the shadow pass's bias: constant 1.5, slope 1.75, clamp 0
    bool colorAttachment = true;  // false for depth-only passes
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
};

// Creates the pipeline; the Vulkan result, with `*pipeline` null on failure.
VkResult BuildGraphicsPipeline(VkDevice device, const PipelineDesc& desc, VkPipeline* pipeline);

// A pipeline layout of the given set layouts and one push-constant range at offset 0 (none
// when `pushBytes` is 0).
VkResult BuildPipelineLayout(VkDevice device, const std::vector<VkDescriptorSetLayout>& sets,
                             VkShaderStageFlags pushStages, uint32_t pushBytes,
                             VkPipelineLayout* layout);

}  // namespace kt::render
