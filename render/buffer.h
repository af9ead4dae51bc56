#pragma once

#include <vulkan/vulkan.h>

#include "render/gpu_allocator.h"

namespace kt::render {

struct VulkanContext;

// A host-visible GPU buffer, mapped for its whole life and written by plain copies: vertex,
// index, uniform, bone-palette and staging buffers are all of this kind. A plain record: every
// member is null after construction and after Destroy.
struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    GpuAllocation* allocation = nullptr;
    GpuAllocator* allocator = nullptr;  // the context's, kept for Upload
    void* mapped = nullptr;             // host address of byte 0
    // Made for index data: creating, destroying or writing it notes a change of the shadow
    // casters' inputs (geometry is always written with its indices).
    bool indexData = false;

    // `size` bytes with `usage`; "Buffer: vmaCreateBuffer failed" and false on failure.
    // Creating into a live buffer loses the old one: destroy first.
    bool Create(VulkanContext& ctx, VkDeviceSize size, VkBufferUsageFlags usage,
                const char* name = nullptr);
    void Destroy(VulkanContext& ctx);

    // Copies `count` bytes to `offset` and flushes that range. Does nothing on a destroyed
    // buffer. The caller keeps offset + count within the created size.
    VkResult Upload(const void* src, VkDeviceSize count, VkDeviceSize offset);
};

}  // namespace kt::render
