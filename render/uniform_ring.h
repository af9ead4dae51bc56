#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>

#include "render/billboard.h"
#include "render/buffer.h"

namespace kt::render {

// Where slot `index` of frame slot `frame` starts: each frame slot owns `slotsPerFrame`
// consecutive slots of `stride` bytes.
uint64_t RingSlotOffset(uint32_t frame, uint32_t index, uint32_t slotsPerFrame, uint64_t stride);

// `blockBytes` rounded up to the device's uniform-buffer offset alignment (a power of two; 0
// counts as 1).
uint64_t RingStride(uint64_t blockBytes, uint64_t alignment);

// RingStride with the device's uniform-buffer offset alignment: the stride of a ring made for
// `blockBytes` on this device, which a pipeline reading the ring as vertex input declares.
uint64_t DeviceRingStride(VulkanContext& ctx, uint64_t blockBytes);

// Delivers shader blocks too large for push constants: one slot per draw in a mapped buffer
// with one region per frame in flight, bound as a dynamic uniform buffer (set layout: binding 0,
// vertex and fragment stages) at the slot's offset. The buffer is also a vertex buffer whose
// elements are the slots (stride `stride`): a pipeline that reads its block as per-instance
// vertex input finds it by the draw's first instance, so a run of draws binds the ring once. A
// frame resets its own region at its start, so it never overwrites what the other frame in
// flight still reads.
struct UniformRing {
    Buffer buffer;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    uint64_t stride = 0;
    uint32_t slotsPerFrame = 0;
    uint32_t used[kFramesInFlight] = {};
    bool overflowLogged[kFramesInFlight] = {};

    // Room for `slotsPerFrame` blocks of up to `blockBytes` per frame slot.
    bool Create(VulkanContext& ctx, uint32_t slotsPerFrame, uint32_t blockBytes);
    // Starts a frame: its region is empty again.
    void Reset(uint32_t frame);
    // Copies a block into the next free slot of `frame` and gives its dynamic offset. False
    // when the frame's region is full: the caller skips the draw; one log line per frame.
    bool Write(uint32_t frame, const void* block, uint32_t bytes, uint32_t* dynamicOffset);
    // Write, giving the slot as the first instance that reads it through the vertex-buffer view.
    bool WriteInstance(uint32_t frame, const void* block, uint32_t bytes, uint32_t* firstInstance);
    void Destroy(VulkanContext& ctx);
};

}  // namespace kt::render
