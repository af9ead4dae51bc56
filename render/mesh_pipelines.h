#pragma once

#include <vulkan/vulkan.h>

#include <string>
#include <vector>

namespace kt::render {

struct VulkanContext;
struct PipelineDesc;

// Vertex input of MeshVertex: binding 0, stride 52; position, normal, layer blend, texture
// coordinate, colour at locations 0 to 4.
std::vector<VkVertexInputBindingDescription> MeshVertexBindings();
std::vector<VkVertexInputAttributeDescription> MeshVertexAttributes();

// Adds the uniform ring (made for MeshPushConstants blocks) as per-instance vertex input at
// binding 1: the first `vec4Count` vec4s of the draw's slot at locations 5 on, the draw's first
// instance picking the slot. The object and heads-up-display pipelines read their whole mesh
// block so, the static shadow pipeline its light matrix and uv transform.
void AddRingInstanceInput(VulkanContext& ctx, PipelineDesc& desc, uint32_t vec4Count);

// The main render pass: the swapchain image (cleared, presented after) and the shared depth
// image. Its external dependency also waits for the previous frame's depth writes, since both
// frames in flight share one depth image. VK_NULL_HANDLE on failure.
VkRenderPass CreateMainRenderPass(VkDevice device, VkFormat colorFormat, VkFormat depthFormat);

// The terrain pipeline; it creates and owns the main render pass (its first field). Its 240-byte
// mesh block comes from the uniform ring at set 1; the environment set, when given, is set 2.
struct Pipeline {
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkDescriptorSetLayout textureSetLayout = VK_NULL_HANDLE;  // five samplers, 0 to 3 written
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;

    bool Create(VulkanContext& ctx, VkFormat colorFormat, VkFormat depthFormat,
                const std::string& vertPath, const std::string& fragPath,
                VkDescriptorSetLayout environmentLayout, VkDescriptorSetLayout uniformRingLayout);
    void Destroy(VulkanContext& ctx);
};

// World meshes (object.frag) or heads-up-display items (hud.frag): an opaque variant and a
// transparent one without depth writes. Set 0 is declared with the eleven samplers of every
// textured draw's set, so those sets bind as they are. Each draw's mesh block is per-instance
// vertex input from the uniform ring's buffer bound at binding 1 (stride the ring's slot stride,
// the draw's first instance its slot), so a list of draws binds the ring once; the layout keeps
// the ring's set at 1 and the environment at 2 like the terrain pipeline's.
struct AvatarPipeline {
    VkDescriptorSetLayout textureSetLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline opaquePipeline = VK_NULL_HANDLE;
    VkPipeline transparentPipeline = VK_NULL_HANDLE;

    bool Create(VulkanContext& ctx, VkRenderPass renderPass, const std::string& vertPath,
                const std::string& fragPath, VkDescriptorSetLayout environmentLayout,
                VkDescriptorSetLayout uniformRingLayout);
    void Destroy(VulkanContext& ctx);
};

}  // namespace kt::render
