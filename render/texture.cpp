/*
 * Turns CPU pixels into sampled GPU images with a view and a sampler, and frees them again. A
 * creation checks the size, fills a staging buffer, makes the image, records the copy through
 * ImmediateSubmit, then adds view and sampler; a failure after the image exists goes through
 * Destroy. Static textures drop their staging buffer at once, while dynamic ones keep it for
 * UpdateRGBA8. Between calls a finished image rests in SHADER_READ_ONLY_OPTIMAL, and UpdateRGBA8
 * names that as the old layout, so code that moves the image elsewhere has to bring it back.
 */
#include "render/texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "render/vulkan_context.h"

namespace kt::render {

namespace {

// The buffer row length and image height stay 0, which Vulkan reads as tightly packed. The staging
// buffer must therefore hold w x h x 4 bytes with no padding between rows.
VkBufferImageCopy WholeLevelCopy(uint32_t w, uint32_t h) {
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {w, h, 1};
    return copy;
}

// Records the upload of level 0 from `staging` and the blits that fill every further level;
// every level ends in SHADER_READ_ONLY_OPTIMAL.
void GenerateMips(VkCommandBuffer cmd, VkImage image, VkBuffer staging, uint32_t width,
                  uint32_t height, uint32_t levels) {
    // Coming from UNDEFINED lets the driver discard the old contents, which is fine because the
    // copy below overwrites the whole level.
    RecordImageBarrier(cmd, image, 0, VK_IMAGE_LAYOUT_UNDEFINED,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                       VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy copy = WholeLevelCopy(width, height);
    vkCmdCopyBufferToImage(cmd, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);

    int32_t w = static_cast<int32_t>(width);
    int32_t h = static_cast<int32_t>(height);
    // Level i is made from level i - 1, so the order is fixed. An 8x2 image has 4 levels: 8x2,
    // 4x1, 2x1, 1x1. With one level the loop does not run.
    for (uint32_t i = 1; i < levels; ++i) {
        // Level i - 1 has just been written, by the buffer copy when i is 1 and by the previous
        // blit after that. The blit may read it only once that write is finished and visible.
        RecordImageBarrier(cmd, image, i - 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT);
        RecordImageBarrier(cmd, image, i, VK_IMAGE_LAYOUT_UNDEFINED,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        // The first corner of both regions stays at 0,0,0, so the blit covers the two levels
        // completely.
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i - 1, 0, 1};
        blit.srcOffsets[1] = {w, h, 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
        blit.dstOffsets[1] = {std::max(w / 2, 1), std::max(h / 2, 1), 1};
        // Linear filtering averages neighbouring texels while the size halves. For sRGB formats
        // the blit filters in linear light and encodes again on writing.
        vkCmdBlitImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
        // Nothing reads level i - 1 as a blit source after this, so it takes its final layout
        // here. That leaves just the last level to be moved after the loop.
        RecordImageBarrier(cmd, image, i - 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT,
                           VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        // A side of 1 stays 1, matching the clamp in dstOffsets, so w and h are the true size of
        // the level the next turn reads.
        if (w >= 2) w /= 2;
        if (h >= 2) h /= 2;
    }
    // The last level was written but never used as a source, so it leaves from TRANSFER_DST.
    // `levels` must be at least 1 or the index wraps; MipLevelCount ensures that for a size
    // CheckSize has passed.
    RecordImageBarrier(cmd, image, levels - 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                       VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}

// Optimal tiling has a driver-defined memory layout, which is why pixels arrive through a buffer
// copy instead of a direct CPU write. `usage` must name each way the image will be used, blits
// between its own levels included.
VkImageCreateInfo ImageInfo(VkFormat format, uint32_t w, uint32_t h, uint32_t levels,
                            VkImageUsageFlags usage) {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {w, h, 1};
    info.mipLevels = levels;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return info;
}

// Needs `image` and `format` set beforehand. On failure the view is null, so Destroy skips it.
bool CreateView(VulkanContext& ctx, Texture& t, uint32_t levels) {
    t.view = CreateImageView2D(ctx.device, t.image, t.format, VK_IMAGE_ASPECT_COLOR_BIT, levels);
    return t.view != VK_NULL_HANDLE;
}

// Shared by static and dynamic textures, which differ in address mode, level bias and highest
// level. Anisotropy comes from SamplerAnisotropyFor, so it is turned off or lowered to what the
// device can do.
bool CreateSampler(VulkanContext& ctx, Texture& t, VkSamplerAddressMode address, float bias,
                   float maxLod) {
    const AnisotropySetting aniso = SamplerAnisotropyFor(ctx, kTextureAnisotropy);
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = VK_FILTER_LINEAR;
    info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = address;
    info.addressModeV = address;
    info.addressModeW = address;
    info.mipLodBias = bias;
    info.anisotropyEnable = aniso.enable;
    info.maxAnisotropy = aniso.maxAnisotropy;
    info.compareEnable = VK_FALSE;
    info.minLod = 0.0f;
    info.maxLod = maxLod;
    // Has an effect only with a clamp-to-border address mode, which neither caller passes.
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    info.unnormalizedCoordinates = VK_FALSE;
    if (vkCreateSampler(ctx.device, &info, nullptr, &t.sampler) != VK_SUCCESS) {
        // Keeps Destroy from handing an unusable handle to vkDestroySampler.
        t.sampler = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Runs before the creation methods change a member, so a refused size leaves the texture as it
// was. A null allocator means the context has not been initialised or is already shut down. With a
// limit of 4096, 4096x1 passes while 4097x1 and 0x16 are refused.
bool CheckSize(const VulkanContext& ctx, uint32_t w, uint32_t h) {
    if (!ctx.allocator) {
        std::printf("Texture: no device\n");
        return false;
    }
    if (TextureSizeAllowed(w, h, ctx.maxImageDimension2D)) return true;
    std::printf("Texture: refused size %ux%u (limit %u)\n", w, h, ctx.maxImageDimension2D);
    return false;
}

}  // namespace

// The caller must pair access masks and stages with the real work before and after, since nothing
// is derived from the layouts.
void RecordImageBarrier(VkCommandBuffer cmd, VkImage image, uint32_t level, VkImageLayout from,
                        VkImageLayout to, VkAccessFlags srcAccess, VkAccessFlags dstAccess,
                        VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcAccessMask = srcAccess;
    b.dstAccessMask = dstAccess;
    // No queue family ownership changes hands, only the layout and the memory visibility.
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    // Covering a single level is what lets GenerateMips keep neighbouring levels in different
    // layouts during a blit.
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, level, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// The component mapping stays zero, which is the identity swizzle. The format must be compatible
// with the one the image was created with.
VkImageView CreateImageView2D(VkDevice device, VkImage image, VkFormat format,
                              VkImageAspectFlags aspect, uint32_t levels) {
    VkImageViewCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    info.subresourceRange = {aspect, 0, levels, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    if (vkCreateImageView(device, &info, nullptr, &view) != VK_SUCCESS) return VK_NULL_HANDLE;
    return view;
}

// 800x600 gives log2(800) = 9.64, floored to 9, plus 1 = 10 levels. The zero test comes first
// because log2(0) is minus infinity and has no valid integer conversion.
uint32_t MipLevelCount(uint32_t w, uint32_t h) {
    const uint32_t side = std::max(w, h);
    if (side == 0) return 0;
    return static_cast<uint32_t>(std::floor(std::log2(static_cast<double>(side)))) + 1;
}

// Halves by the same rule as the blits in GenerateMips, so the two agree on odd sizes: 5x3 becomes
// 2x1 at level 1 and 1x1 at level 2.
VkExtent2D MipLevelExtent(uint32_t w, uint32_t h, uint32_t level) {
    for (uint32_t i = 0; i < level; ++i) {
        if (w >= 2) w /= 2;
        if (h >= 2) h /= 2;
    }
    // The halving never takes a side below 1, so this clamp matters just for a side passed in as
    // 0.
    return {std::max(w, 1u), std::max(h, 1u)};
}

bool TextureSizeAllowed(uint32_t w, uint32_t h, uint32_t maxDimension) {
    return w > 0 && h > 0 && w <= maxDimension && h <= maxDimension;
}

// `rgb` must hold w x h x 3 bytes. Pixel 2 is read from bytes 6 to 8 and written to bytes 8 to 11,
// with the alpha in byte 11.
std::vector<uint8_t> ExpandRGBToRGBA(const uint8_t* rgb, uint32_t w, uint32_t h) {
    // Widened before multiplying, since 65536 x 65536 would wrap to 0 in 32 bits.
    const uint64_t count = static_cast<uint64_t>(w) * h;
    std::vector<uint8_t> out(static_cast<size_t>(count * 4));
    for (uint64_t i = 0; i < count; ++i) {
        out[i * 4 + 0] = rgb[i * 3 + 0];
        out[i * 4 + 1] = rgb[i * 3 + 1];
        out[i * 4 + 2] = rgb[i * 3 + 2];
        out[i * 4 + 3] = 255;
    }
    return out;
}

// For w = 3 and a pitch of 16 a row is 12 bytes: row 1 is read at offset 16 and written at 12. The
// padding after the last row is never read, so `src` needs (h - 1) x rowPitch + row bytes.
bool RepackRows(const uint8_t* src, uint32_t w, uint32_t h, uint64_t rowPitch,
                std::vector<uint8_t>& out) {
    const uint64_t row = static_cast<uint64_t>(w) * 4;
    // Cleared before the pitch test, so a refused call does not leave an earlier result behind.
    out.clear();
    if (rowPitch < row) return false;
    out.resize(static_cast<size_t>(row * h));
    for (uint64_t y = 0; y < h; ++y) {
        std::memcpy(out.data() + y * row, src + y * rowPitch, static_cast<size_t>(row));
    }
    return true;
}

// Handles from an earlier creation are overwritten, not released, so a texture being reused needs
// Destroy first. The pixels are consumed before the call returns and the caller may free them
// afterwards.
bool Texture::CreateFromRGBA8(VulkanContext& ctx, const uint8_t* pixels, uint32_t w, uint32_t h,
                              const char* name, bool linear) {
    if (!pixels) {
        std::printf("Texture: no pixels given\n");
        return false;
    }
    if (!CheckSize(ctx, w, h)) return false;
    width = w;
    height = h;
    dynamic = false;
    format = linear ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_R8G8B8A8_SRGB;
    // The cast makes the whole product 64-bit; 2048 x 1024 x 4 is 8388608 bytes.
    const VkDeviceSize bytes = static_cast<VkDeviceSize>(w) * h * 4;

    Buffer upload;
    if (!upload.Create(ctx, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT) ||
        upload.Upload(pixels, bytes, 0) != VK_SUCCESS) {
        upload.Destroy(ctx);
        std::printf("Texture: failed to create staging buffer\n");
        return false;
    }

    const uint32_t levels = MipLevelCount(w, h);
    // TRANSFER_SRC is needed besides TRANSFER_DST because each level but the last is the source of
    // the next blit.
    const VkImageCreateInfo info =
        ImageInfo(format, w, h, levels,
                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                      VK_IMAGE_USAGE_SAMPLED_BIT);
    if (ctx.allocator->CreateImage(info, MemoryUsage::GpuOnly, name, &image, &allocation) !=
        VK_SUCCESS) {
        std::printf("Texture: vmaCreateImage failed\n");
        upload.Destroy(ctx);
        return false;
    }

    const VkBuffer src = upload.buffer;
    const bool uploaded = ctx.ImmediateSubmit(
        [&](VkCommandBuffer cmd) { GenerateMips(cmd, image, src, w, h, levels); });
    // ImmediateSubmit has waited on its fence, so the GPU no longer reads the staging buffer.
    upload.Destroy(ctx);
    if (!uploaded) {
        std::printf("Texture: upload commands failed\n");
        Destroy(ctx);
        return false;
    }
    if (!CreateView(ctx, *this, levels)) {
        std::printf("Texture: vkCreateImageView failed\n");
        Destroy(ctx);
        return false;
    }
    // The negative bias picks sharper levels: a computed level of 2.0 is sampled at 1.25, three
    // parts level 1 to one part level 2. Ten levels are numbered 0 to 9, so a highest level of 10
    // cuts nothing off.
    if (!CreateSampler(ctx, *this, VK_SAMPLER_ADDRESS_MODE_REPEAT, -0.75f,
                       static_cast<float>(levels))) {
        std::printf("Texture: vkCreateSampler failed\n");
        Destroy(ctx);
        return false;
    }
    return true;
}

bool Texture::CreateFromRGB8(VulkanContext& ctx, const uint8_t* pixels, uint32_t w, uint32_t h,
                             const char* name) {
    if (!pixels) {
        std::printf("Texture: no pixels given\n");
        return false;
    }
    // Checked here although CreateFromRGBA8 checks again, because the expansion allocates and
    // reads memory according to w and h.
    if (!CheckSize(ctx, w, h)) return false;
    const std::vector<uint8_t> rgba = ExpandRGBToRGBA(pixels, w, h);
    return CreateFromRGBA8(ctx, rgba.data(), w, h, name, false);
}

// Makes the image without filling it, so its texels are undefined until the first UpdateRGBA8. The
// staging buffer is sized for one full image and lives as long as the texture.
bool Texture::CreateDynamicRGBA8(VulkanContext& ctx, uint32_t w, uint32_t h, const char* name) {
    if (!CheckSize(ctx, w, h)) return false;
    width = w;
    height = h;
    dynamic = true;
    format = VK_FORMAT_R8G8B8A8_SRGB;
    if (!staging.Create(ctx, static_cast<VkDeviceSize>(w) * h * 4,
                        VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) {
        std::printf("Texture: dynamic staging buffer failed\n");
        return false;
    }

    // TRANSFER_SRC as well, so the surface's contents can be copied back out (checks, captures).
    const VkImageCreateInfo info =
        ImageInfo(format, w, h, 1,
                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                      VK_IMAGE_USAGE_SAMPLED_BIT);
    // `ok` carries the result from step to step: a failure skips the later steps, prints its own
    // message, and the single Destroy at the end cleans up.
    bool ok = ctx.allocator->CreateImage(info, MemoryUsage::GpuOnly, name, &image, &allocation) ==
              VK_SUCCESS;
    if (!ok) {
        std::printf("Texture: dynamic vmaCreateImage failed\n");
    } else {
        // No pixels are copied. This just puts the image in the layout that UpdateRGBA8 and the
        // shaders expect to find.
        ok = ctx.ImmediateSubmit([&](VkCommandBuffer cmd) {
            RecordImageBarrier(cmd, image, 0, VK_IMAGE_LAYOUT_UNDEFINED,
                               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0,
                               VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                               VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        });
    }
    if (ok && !(ok = CreateView(ctx, *this, 1))) {
        std::printf("Texture: dynamic vkCreateImageView failed\n");
    }
    // Clamping keeps filtering at one edge from mixing in texels of the opposite edge. There is
    // one level, so no bias is wanted.
    if (ok &&
        !(ok = CreateSampler(ctx, *this, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, 0.0f, 1.0f))) {
        std::printf("Texture: dynamic vkCreateSampler failed\n");
    }
    if (!ok) Destroy(ctx);
    return ok;
}

// Blocks until the GPU has finished the copy, which leaves the staging buffer free for the next
// call. A static texture, a missing image or null pixels give false.
bool Texture::UpdateRGBA8(VulkanContext& ctx, const uint8_t* pixels, uint32_t rowPitch) {
    if (!dynamic || image == VK_NULL_HANDLE || !pixels) return false;
    const uint64_t row = static_cast<uint64_t>(width) * 4;
    // At width 100 a row is 400 bytes: pitches 0 and 400 upload directly, 512 is repacked first,
    // and 300 is refused.
    if (rowPitch == 0 || rowPitch == row) {
        if (staging.Upload(pixels, row * height, 0) != VK_SUCCESS) return false;
    } else {
        std::vector<uint8_t> packed;
        if (!RepackRows(pixels, width, height, rowPitch, packed)) {
            std::printf("Texture: row pitch %u is shorter than a row of %llu bytes\n", rowPitch,
                        static_cast<unsigned long long>(row));
            return false;
        }
        if (staging.Upload(packed.data(), packed.size(), 0) != VK_SUCCESS) return false;
    }
    return ctx.ImmediateSubmit([&](VkCommandBuffer cmd) {
        // Holds the copy back until fragment shader reads submitted earlier to this queue are
        // done, so they do not see half-replaced pixels.
        RecordImageBarrier(cmd, image, 0, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                           VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkBufferImageCopy copy = WholeLevelCopy(width, height);
        vkCmdCopyBufferToImage(cmd, staging.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &copy);
        // Returns to the layout the next update starts from.
        RecordImageBarrier(cmd, image, 0, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    });
}

// The view goes before the image it refers to. The GPU must be done with all of them and the
// device still alive. Handles are nulled, so Destroy can follow a partial creation or an earlier
// Destroy.
void Texture::Destroy(VulkanContext& ctx) {
    if (sampler != VK_NULL_HANDLE) {
        vkDestroySampler(ctx.device, sampler, nullptr);
        sampler = VK_NULL_HANDLE;
    }
    if (view != VK_NULL_HANDLE) {
        vkDestroyImageView(ctx.device, view, nullptr);
        view = VK_NULL_HANDLE;
    }
    if (image != VK_NULL_HANDLE) {
        if (ctx.allocator) ctx.allocator->DestroyImage(image, allocation);
        image = VK_NULL_HANDLE;
        allocation = nullptr;
    }
    staging.Destroy(ctx);
}

}  // namespace kt::render
