#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kt::render {

// A set layout of the given bindings; VK_NULL_HANDLE on failure.
VkDescriptorSetLayout CreateSetLayout(VkDevice device,
                                      const std::vector<VkDescriptorSetLayoutBinding>& bindings);

// `count` combined image samplers at bindings 0 to count - 1, fragment stage: the texture set of
// every textured draw has eleven.
VkDescriptorSetLayout CreateTextureSetLayout(VkDevice device, uint32_t count);

// A pool of `maxSets` sets with the given sizes and creation flags; VK_NULL_HANDLE on failure.
VkDescriptorPool CreatePool(VkDevice device, uint32_t maxSets,
                            const std::vector<VkDescriptorPoolSize>& sizes,
                            VkDescriptorPoolCreateFlags flags = 0);

// One set of `layout` from `pool`; VK_NULL_HANDLE on failure.
VkDescriptorSet AllocateSet(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout);

void WriteImage(VkDevice device, VkDescriptorSet set, uint32_t binding, VkSampler sampler,
                VkImageView view);
// Writes (image view, sampler) pair i to binding i, i from 0, in one update.
void WriteImages(VkDevice device, VkDescriptorSet set,
                 std::span<const std::pair<VkImageView, VkSampler>> images);
void WriteBuffer(VkDevice device, VkDescriptorSet set, uint32_t binding, VkDescriptorType type,
                 VkBuffer buffer, VkDeviceSize offset, VkDeviceSize range);

}  // namespace kt::render
