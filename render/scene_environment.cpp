/*
 * Builds and updates the descriptor sets through which shaders read the shadow map and the scene
 * lighting. Create makes the layout, the buffer, the pool and then the sets, because each set
 * needs all three, and it returns at the first failure with the earlier objects left for Destroy.
 * The sets are written once, in Create; after that Update only copies new bytes into the buffer
 * region a set already points to.
 */
#include "render/scene_environment.h"

#include <cstdio>

#include "render/descriptor_sets.h"
#include "render/shadow_map.h"
#include "render/uniform_ring.h"
#include "render/vulkan_context.h"

namespace kt::render {

bool SceneEnvironment::Create(VulkanContext& ctx, const ShadowMap& shadowMap) {
    setLayout = CreateSetLayout(
        ctx.device,
        {{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
         {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
          VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}});
    if (setLayout == VK_NULL_HANDLE) {
        std::printf("SceneEnvironment: vkCreateDescriptorSetLayout failed\n");
        return false;
    }
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(ctx.physicalDevice, &props);
    // Vulkan wants uniform buffer offsets to be multiples of this device limit, so the blocks lie
    // a stride apart instead of their bare size: with a limit of 256, a 144-byte block takes at
    // least 256 bytes.
    stride = RingStride(sizeof(SceneUniforms), props.limits.minUniformBufferOffsetAlignment);
    if (!uniformBuffer.Create(ctx, stride * kFramesInFlight, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                              "SceneUniforms")) {
        std::printf("SceneEnvironment: vkCreateBuffer failed\n");
        return false;
    }
    // Each frame's set uses one descriptor of each type, so the pool holds exactly what the loop
    // below allocates.
    descriptorPool = CreatePool(ctx.device, kFramesInFlight,
                                {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kFramesInFlight},
                                 {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kFramesInFlight}});
    if (descriptorPool == VK_NULL_HANDLE) {
        std::printf("SceneEnvironment: vkCreateDescriptorPool failed\n");
        return false;
    }
    for (uint32_t f = 0; f < kFramesInFlight; ++f) {
        descriptorSets[f] = AllocateSet(ctx.device, descriptorPool, setLayout);
        if (descriptorSets[f] == VK_NULL_HANDLE) {
            std::printf("SceneEnvironment: vkAllocateDescriptorSets failed\n");
            return false;
        }
        WriteImage(ctx.device, descriptorSets[f], 0, shadowMap.sampler, shadowMap.view);
        // The offset steps by the stride but the range is the block's own size, which keeps the
        // gap between blocks out of the binding.
        WriteBuffer(ctx.device, descriptorSets[f], 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                    uniformBuffer.buffer, stride * f, sizeof(SceneUniforms));
        // Gives the slot defined contents, an identity matrix and zero light, for a draw that
        // comes before the first real Update.
        Update(ctx, SceneUniforms{}, f);
    }
    return true;
}

void SceneEnvironment::Update(VulkanContext&, const SceneUniforms& uniforms, uint32_t frameSlot) {
    // The modulo lets a caller pass a running frame number: with two slots, frame 5 writes region
    // 1.
    uniformBuffer.Upload(&uniforms, sizeof uniforms, stride * (frameSlot % kFramesInFlight));
}

void SceneEnvironment::Destroy(VulkanContext& ctx) {
    uniformBuffer.Destroy(ctx);
    // Destroying the pool frees its sets too, so their handles are just cleared below. The GPU
    // must have finished with them by now.
    if (descriptorPool) vkDestroyDescriptorPool(ctx.device, descriptorPool, nullptr);
    if (setLayout) vkDestroyDescriptorSetLayout(ctx.device, setLayout, nullptr);
    descriptorPool = VK_NULL_HANDLE;
    setLayout = VK_NULL_HANDLE;
    for (VkDescriptorSet& set : descriptorSets) set = VK_NULL_HANDLE;
    stride = 0;
}

}  // namespace kt::render
