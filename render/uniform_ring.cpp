/*
 * Hands out aligned slots from one mapped buffer, split into a region per frame in flight. After
 * Create, a frame calls Reset once and then Write or WriteInstance per draw; `used` holds the next
 * free slot of each region. One descriptor set serves all slots, because the slot is chosen by the
 * offset given at bind time.
 */
#include "render/uniform_ring.h"

#include <cstdio>

#include "render/descriptor_sets.h"
#include "render/vulkan_context.h"

namespace kt::render {

// With 100 slots of 256 bytes, index 2 of frame 1 is slot 102 and starts at byte 26112.
uint64_t RingSlotOffset(uint32_t frame, uint32_t index, uint32_t slotsPerFrame, uint64_t stride) {
    return (uint64_t{frame} * slotsPerFrame + index) * stride;
}

// For an alignment of 256, 200 bytes become 256 and 257 become 512.
uint64_t RingStride(uint64_t blockBytes, uint64_t alignment) {
    if (alignment == 0) alignment = 1;
    return (blockBytes + alignment - 1) / alignment * alignment;
}

uint64_t DeviceRingStride(VulkanContext& ctx, uint64_t blockBytes) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(ctx.physicalDevice, &props);
    return RingStride(blockBytes, props.limits.minUniformBufferOffsetAlignment);
}

bool UniformRing::Create(VulkanContext& ctx, uint32_t slots, uint32_t blockBytes) {
    stride = DeviceRingStride(ctx, blockBytes);
    slotsPerFrame = slots;
    // The start of the frame after the last one equals the size of the whole ring.
    const uint64_t bytes = RingSlotOffset(kFramesInFlight, 0, slots, stride);
    if (slots == 0 || blockBytes == 0 ||
        !buffer.Create(ctx, bytes,
                       VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                       "UniformRing")) {
        std::printf("Renderer: uniform ring of %u slots failed\n", slots);
        return false;
    }

    setLayout = CreateSetLayout(
        ctx.device, {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1,
                      VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}});
    // Each object is tried only if the one before it exists, so the single null test below covers
    // all three.
    descriptorPool =
        setLayout ? CreatePool(ctx.device, 1, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1}})
                  : VK_NULL_HANDLE;
    descriptorSet =
        descriptorPool ? AllocateSet(ctx.device, descriptorPool, setLayout) : VK_NULL_HANDLE;
    if (descriptorSet == VK_NULL_HANDLE) {
        std::printf("Renderer: uniform ring descriptor set failed\n");
        return false;
    }
    // The range is one block, not the buffer; the dynamic offset moves this window from slot to
    // slot.
    WriteBuffer(ctx.device, descriptorSet, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
                buffer.buffer, 0, blockBytes);
    for (uint32_t f = 0; f < kFramesInFlight; ++f) Reset(f);
    return true;
}

// The GPU must have finished with this frame slot. The modulo lets a running frame number be
// passed.
void UniformRing::Reset(uint32_t frame) {
    used[frame % kFramesInFlight] = 0;
    overflowLogged[frame % kFramesInFlight] = false;
}

bool UniformRing::Write(uint32_t frame, const void* block, uint32_t bytes,
                        uint32_t* dynamicOffset) {
    frame %= kFramesInFlight;
    // A block longer than the stride would spill into the next slot.
    if (!buffer.mapped || bytes > stride) return false;
    if (used[frame] >= slotsPerFrame) {
        if (!overflowLogged[frame]) {
            std::printf("Renderer: uniform ring full (%u draws), skipping the rest of the frame\n",
                        slotsPerFrame);
            overflowLogged[frame] = true;
        }
        return false;
    }
    const uint64_t offset = RingSlotOffset(frame, used[frame], slotsPerFrame, stride);
    if (buffer.Upload(block, bytes, offset) != VK_SUCCESS) return false;
    // Counted after a successful upload, so a failed one leaves the slot free.
    ++used[frame];
    *dynamicOffset = static_cast<uint32_t>(offset);
    return true;
}

// Offset 26112 at stride 256 gives instance 102, counted from the start of the buffer, not of the
// frame's region.
bool UniformRing::WriteInstance(uint32_t frame, const void* block, uint32_t bytes,
                                uint32_t* firstInstance) {
    uint32_t offset = 0;
    if (!Write(frame, block, bytes, &offset)) return false;
    *firstInstance = static_cast<uint32_t>(offset / stride);
    return true;
}

// Destroying the pool also frees the descriptor set.
void UniformRing::Destroy(VulkanContext& ctx) {
    buffer.Destroy(ctx);
    if (descriptorPool) vkDestroyDescriptorPool(ctx.device, descriptorPool, nullptr);
    if (setLayout) vkDestroyDescriptorSetLayout(ctx.device, setLayout, nullptr);
    descriptorPool = VK_NULL_HANDLE;
    setLayout = VK_NULL_HANDLE;
    descriptorSet = VK_NULL_HANDLE;
    stride = 0;
    slotsPerFrame = 0;
}

}  // namespace kt::render
