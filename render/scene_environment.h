#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>

#include "render/billboard.h"
#include "render/buffer.h"
#include "render/scene_lighting.h"

namespace kt::render {

struct ShadowMap;

// The set every lit pipeline binds last: binding 0 the shadow map, binding 1 the SceneUniforms
// block. Each frame in flight has its own block and set, so writing the next frame's lighting
// never changes what the previous frame is still drawing with.
struct SceneEnvironment {
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet descriptorSets[kFramesInFlight] = {};
    Buffer uniformBuffer;  // one aligned SceneUniforms block per frame slot, mapped for good
    uint64_t stride = 0;

    bool Create(VulkanContext& ctx, const ShadowMap& shadowMap);
    // Copies the block into the frame slot's region.
    void Update(VulkanContext& ctx, const SceneUniforms& uniforms, uint32_t frameSlot = 0);
    void Destroy(VulkanContext& ctx);
};

}  // namespace kt::render
