/*
 * Creates, fills and frees mapped buffers, and reports each change to an index buffer to the
 * shadow code. Create stores the address and allocator that Upload relies on; Destroy clears them,
 * which turns later uploads into no-ops.
 */
#include "render/buffer.h"

#include <cstdio>
#include <cstring>

#include "render/shadow_casters.h"
#include "render/vulkan_context.h"

namespace kt::render {

bool Buffer::Create(VulkanContext& ctx, VkDeviceSize size, VkBufferUsageFlags usage,
                    const char* name) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Starts as a failure so that a missing allocator or a size of 0 takes the same path as a
    // failed allocation.
    VkResult r = VK_ERROR_INITIALIZATION_FAILED;
    if (ctx.allocator && size > 0) {
        r = ctx.allocator->CreateBuffer(info, MemoryUsage::CpuToGpu, name, &buffer, &allocation);
    }
    if (r != VK_SUCCESS || !allocation || !allocation->mapped) {
        // The allocation succeeded but gave no usable mapping, so it is returned before the
        // handles are cleared.
        if (r == VK_SUCCESS) ctx.allocator->DestroyBuffer(buffer, allocation);
        buffer = VK_NULL_HANDLE;
        allocation = nullptr;
        mapped = nullptr;
        std::printf("Buffer: vmaCreateBuffer failed\n");
        return false;
    }
    allocator = ctx.allocator;
    mapped = allocation->mapped;
    indexData = (usage & VK_BUFFER_USAGE_INDEX_BUFFER_BIT) != 0;
    if (indexData) NoteShadowInputsChanged();
    return true;
}

void Buffer::Destroy(VulkanContext& ctx) {
    if (buffer == VK_NULL_HANDLE) return;
    if (ctx.allocator) ctx.allocator->DestroyBuffer(buffer, allocation);
    if (indexData) NoteShadowInputsChanged();
    indexData = false;
    buffer = VK_NULL_HANDLE;
    allocation = nullptr;
    allocator = nullptr;
    mapped = nullptr;
}

VkResult Buffer::Upload(const void* src, VkDeviceSize count, VkDeviceSize offset) {
    if (!mapped || count == 0) return VK_SUCCESS;
    std::memcpy(static_cast<char*>(mapped) + offset, src, static_cast<size_t>(count));
    if (indexData) NoteShadowInputsChanged();
    // Mapped memory need not be coherent, and without the flush the GPU could miss the copied
    // bytes.
    return allocator->Flush(allocation, offset, count);
}

}  // namespace kt::render
