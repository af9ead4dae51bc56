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

// The unit of binding 1's offsets: a slot at byte offset o is read by instance index o / 16.
// Every slot offset is a multiple of it (a stride of 16-byte-multiple blocks rounded up to a
// power of two).
inline constexpr uint32_t kRingInstanceUnit = 16;

// Delivers shader blocks too large for push constants: one slot per draw in a mapped buffer
// with one region per frame in flight. Binding 0 of its set is the slot as a dynamic uniform
// buffer (vertex and fragment stages) at the slot's offset; binding 1 is the whole buffer as a
// storage buffer (vertex stage), read in 16-byte units, so a draw can find its slot by its
// instance index instead of a dynamic offset: a run of draws then needs one set bind. A frame
// resets its own region at its start, so it never overwrites what the other frame in flight
// still reads.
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
    // Write, giving the slot as the instance index that reads it through binding 1 (its offset
    // in 16-byte units).
    bool WriteInstance(uint32_t frame, const void* block, uint32_t bytes, uint32_t* firstInstance);
    void Destroy(VulkanContext& ctx);
};

}  // namespace kt::render
