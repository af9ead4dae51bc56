#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

#include "render/buffer.h"
#include "render/gpu_allocator.h"

namespace kt::render {

struct VulkanContext;

// A sampled 2-D RGBA8 image with its view and sampler. Static textures carry a full mip chain
// made on the GPU from level 0; a dynamic texture has one level that the CPU rewrites through
// its staging buffer (the media surface). Pixels are tightly packed 8-bit RGBA rows, top row
// first. A plain record: Destroy releases what exists and is safe after a failed creation.
struct Texture {
    VkImage image = VK_NULL_HANDLE;
    GpuAllocation* allocation = nullptr;
    VkImageView view = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
    VkFormat format = VK_FORMAT_R8G8B8A8_SRGB;
    Buffer staging;  // dynamic textures only
    bool dynamic = false;

    // `name` (may be null) is copied into the allocation and shown in the statistics dump.
    // `linear` picks R8G8B8A8_UNORM instead of sRGB.
    bool CreateFromRGBA8(VulkanContext& ctx, const uint8_t* pixels, uint32_t w, uint32_t h,
                         const char* name = nullptr, bool linear = false);
    // RGB input expanded to RGBA with alpha 255; always an sRGB texture.
    bool CreateFromRGB8(VulkanContext& ctx, const uint8_t* pixels, uint32_t w, uint32_t h,
                        const char* name = nullptr);
    bool CreateDynamicRGBA8(VulkanContext& ctx, uint32_t w, uint32_t h, const char* name = nullptr);
    // Rewrites a dynamic texture. `rowPitch` 0 means tightly packed; any other pitch must hold
    // a whole row (width x 4 bytes), else false.
    bool UpdateRGBA8(VulkanContext& ctx, const uint8_t* pixels, uint32_t rowPitch);
    void Destroy(VulkanContext& ctx);
};

// A 2-D view of `levels` mip levels and one layer of `image`; VK_NULL_HANDLE on failure.
VkImageView CreateImageView2D(VkDevice device, VkImage image, VkFormat format,
                              VkImageAspectFlags aspect, uint32_t levels);

// Records one image layout transition of mip `level` (colour aspect, one layer).
void RecordImageBarrier(VkCommandBuffer cmd, VkImage image, uint32_t level, VkImageLayout from,
                        VkImageLayout to, VkAccessFlags srcAccess, VkAccessFlags dstAccess,
                        VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage);

// floor(log2(max(w, h))) + 1; 0 for an empty size.
uint32_t MipLevelCount(uint32_t w, uint32_t h);

// Size of mip level `level` of a w x h image: each side halved per level, never below 1.
VkExtent2D MipLevelExtent(uint32_t w, uint32_t h, uint32_t level);

// True when neither side is 0 and neither exceeds `maxDimension`.
bool TextureSizeAllowed(uint32_t w, uint32_t h, uint32_t maxDimension);

// RGB pixels to RGBA with alpha 255.
std::vector<uint8_t> ExpandRGBToRGBA(const uint8_t* rgb, uint32_t w, uint32_t h);

// Copies h rows of w x 4 bytes taken every `rowPitch` bytes of `src` into a tightly packed
// array. False (and `out` empty) when the pitch is shorter than a row.
bool RepackRows(const uint8_t* src, uint32_t w, uint32_t h, uint64_t rowPitch,
                std::vector<uint8_t>& out);

}  // namespace kt::render
