/*
 * Chooses the surface settings, then creates the swapchain, a view for each image, one depth image
 * and the framebuffers. Create has to succeed before CreateFramebuffers, which uses its views and
 * extent and needs a render pass made for colorFormat and depthFormat. The Choose functions and
 * VsyncWanted work only from their arguments, so they can be run without a device. Destroy goes
 * from the framebuffers back to the swapchain and also clears up after a Create that stopped half
 * way. The vertical-sync preference belongs to the process, not to one Swapchain, and Create reads
 * it each time.
 */
#include "render/swapchain.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "render/texture.h"
#include "render/vulkan_context.h"

namespace kt::render {

namespace {

// The stored vertical-sync preference; set by the settings code on the main thread.
std::atomic<bool> vsyncPreferenceStored{false};
// Counts only once vsyncPreferenceStored is true; until then this initial value is ignored and the
// environment decides.
std::atomic<bool> vsyncPreference{true};

// The two-call enumeration of a surface property list.
template <typename T, typename Query>
std::vector<T> Enumerate(Query query) {
    uint32_t count = 0;
    // With a null array the query reports only how many items there are.
    query(&count, nullptr);
    std::vector<T> items(count);
    if (count > 0) query(&count, items.data());
    // The second call writes back how many items it filled. If it fills 2 after 3 were announced,
    // the unused tail is cut off here, so no zeroed entry passes for a real one.
    items.resize(count);
    return items;
}

}  // namespace

bool VsyncWanted(bool preferenceStored, bool preference, const char* envValue) {
    if (preferenceStored) return preference;
    // Only the first character counts: "0" and "01" turn vertical sync off, while "false" leaves
    // it on.
    return !(envValue && envValue[0] == '0');
}

bool ChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats, VkSurfaceFormatKHR* out) {
    if (formats.empty()) return false;
    for (const auto& f : formats) {
        // Format and colour space are offered as a pair, so both must match the same entry.
        if (f.format == VK_FORMAT_B8G8R8A8_SRGB &&
            f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
            *out = f;
            return true;
        }
    }
    *out = formats.front();
    // This may be a format without sRGB encoding on write, so other code should read colorFormat
    // rather than assume the preferred one.
    return true;
}

VkPresentModeKHR ChoosePresentMode(const std::vector<VkPresentModeKHR>& modes, bool vsync) {
    // Vulkan guarantees FIFO on every surface that can present, so the list need not be searched.
    if (vsync) return VK_PRESENT_MODE_FIFO_KHR;
    auto offered = [&](VkPresentModeKHR m) {
        return std::find(modes.begin(), modes.end(), m) != modes.end();
    };
    // IMMEDIATE does not wait for the display and may tear; MAILBOX replaces the waiting image and
    // does not tear. With only FIFO and MAILBOX offered, the result is MAILBOX.
    if (offered(VK_PRESENT_MODE_IMMEDIATE_KHR)) return VK_PRESENT_MODE_IMMEDIATE_KHR;
    if (offered(VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
    return VK_PRESENT_MODE_FIFO_KHR;
}

VkExtent2D ChooseSwapExtent(const VkSurfaceCapabilitiesKHR& caps, uint32_t width, uint32_t height) {
    // Testing the width is enough, since Vulkan sets both dimensions to this special value
    // together. Otherwise a wanted width of 5000 with a maximum of 4096 becomes 4096.
    if (caps.currentExtent.width != 0xFFFFFFFFu) return caps.currentExtent;
    return {std::clamp(width, caps.minImageExtent.width, caps.maxImageExtent.width),
            std::clamp(height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

uint32_t ChooseImageCount(const VkSurfaceCapabilitiesKHR& caps) {
    // The extra image makes it less likely that the program waits for the driver to hand one back.
    // A maximum of 0 means no limit: minimum 2 gives 3 with maximum 0, but 2 with maximum 2.
    uint32_t count = caps.minImageCount + 1;
    if (caps.maxImageCount > 0 && count > caps.maxImageCount) count = caps.maxImageCount;
    return count;
}

void Swapchain::SetVsyncPreference(bool vsync) {
    // The value is stored before the flag, so it is already in place when the flag turns true. The
    // flag is not cleared again, so the environment variable stays overridden for the rest of the
    // process.
    vsyncPreference.store(vsync);
    vsyncPreferenceStored.store(true);
}

bool Swapchain::VsyncEnabled() {
    return VsyncWanted(vsyncPreferenceStored.load(), vsyncPreference.load(),
                       std::getenv("KELTO_VSYNC"));
}

bool Swapchain::Create(VulkanContext& ctx, uint32_t width, uint32_t height) {
    VkSurfaceCapabilitiesKHR caps{};
    // Extent, image count and transform all come from this query, so it is repeated for every
    // Create: a resize can change them.
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(ctx.physicalDevice, ctx.surface, &caps);
    const auto formats = Enumerate<VkSurfaceFormatKHR>([&](uint32_t* n, VkSurfaceFormatKHR* out) {
        vkGetPhysicalDeviceSurfaceFormatsKHR(ctx.physicalDevice, ctx.surface, n, out);
    });
    const auto modes = Enumerate<VkPresentModeKHR>([&](uint32_t* n, VkPresentModeKHR* out) {
        vkGetPhysicalDeviceSurfacePresentModesKHR(ctx.physicalDevice, ctx.surface, n, out);
    });

    VkSurfaceFormatKHR format{};
    if (!ChooseSurfaceFormat(formats, &format)) {
        std::printf("Swapchain: the surface offers no formats\n");
        return false;
    }
    const bool vsync = VsyncEnabled();
    const VkPresentModeKHR mode = ChoosePresentMode(modes, vsync);
    if (mode != VK_PRESENT_MODE_FIFO_KHR) {
        std::printf("[Swapchain] vsync disabled, present mode %s\n",
                    mode == VK_PRESENT_MODE_IMMEDIATE_KHR ? "IMMEDIATE" : "MAILBOX");
    }
    extent = ChooseSwapExtent(caps, width, height);
    colorFormat = format.format;
    // A minimised window can report a zero extent, and Vulkan forbids a swapchain of that size.
    // The caller gets false and can try again once the window has an area.
    if (extent.width == 0 || extent.height == 0) {
        std::printf("Swapchain: the surface extent is %ux%u\n", extent.width, extent.height);
        return false;
    }

    const uint32_t families[2] = {ctx.graphicsFamily, ctx.presentFamily};
    // oldSwapchain stays null, so an earlier swapchain on this surface has to be destroyed before
    // this call.
    VkSwapchainCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = ctx.surface;
    info.minImageCount = ChooseImageCount(caps);
    info.imageFormat = format.format;
    info.imageColorSpace = format.colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    // The images can only be rendered to. Copying to or from them, as for a screenshot, would need
    // a transfer usage flag as well.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // Concurrent sharing needs at least two different families, so equal ones must take the
    // exclusive path. With two families it saves handing image ownership from one queue to the
    // other each frame.
    if (ctx.graphicsFamily == ctx.presentFamily) {
        info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    } else {
        info.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
        info.queueFamilyIndexCount = 2;
        info.pQueueFamilyIndices = families;
    }
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = mode;
    // Lets the platform skip pixels that other windows cover.
    info.clipped = VK_TRUE;
    if (vkCreateSwapchainKHR(ctx.device, &info, nullptr, &swapchain) != VK_SUCCESS) {
        // Keeps Destroy from passing an undefined handle to Vulkan.
        swapchain = VK_NULL_HANDLE;
        std::printf("Swapchain: vkCreateSwapchainKHR failed\n");
        return false;
    }

    // The driver may create more images than minImageCount asked for, so the later loops go by the
    // real list.
    images = Enumerate<VkImage>(
        [&](uint32_t* n, VkImage* out) { vkGetSwapchainImagesKHR(ctx.device, swapchain, n, out); });
    for (VkImage image : images) {
        VkImageView view =
            CreateImageView2D(ctx.device, image, colorFormat, VK_IMAGE_ASPECT_COLOR_BIT, 1);
        if (view == VK_NULL_HANDLE) {
            std::printf("Swapchain: vkCreateImageView failed\n");
            return false;
        }
        // Views are appended, so the vector must be empty when Create starts, as Destroy leaves
        // it. Only valid views get in, which is why Destroy does not test them for null.
        imageViews.push_back(view);
    }

    VkImageCreateInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    depth.imageType = VK_IMAGE_TYPE_2D;
    depth.format = depthFormat;
    depth.extent = {extent.width, extent.height, 1};
    depth.mipLevels = 1;
    depth.arrayLayers = 1;
    depth.samples = VK_SAMPLE_COUNT_1_BIT;
    depth.tiling = VK_IMAGE_TILING_OPTIMAL;
    depth.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    depth.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The contents start undefined, so the depth has to be cleared before anything is tested
    // against it.
    depth.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (ctx.allocator->CreateImage(depth, MemoryUsage::GpuOnly, "SwapchainDepth", &depthImage,
                                   &depthAllocation) != VK_SUCCESS) {
        std::printf("Swapchain: vmaCreateImage (depth) failed\n");
        return false;
    }
    depthView =
        CreateImageView2D(ctx.device, depthImage, depthFormat, VK_IMAGE_ASPECT_DEPTH_BIT, 1);
    if (depthView == VK_NULL_HANDLE) {
        std::printf("Swapchain: vkCreateImageView (depth) failed\n");
        return false;
    }
    return true;
}

bool Swapchain::CreateFramebuffers(VulkanContext& ctx, VkRenderPass renderPass) {
    // Filled with nulls first: if the second of three framebuffers fails, the third slot is null
    // and Destroy skips it.
    framebuffers.assign(imageViews.size(), VK_NULL_HANDLE);
    for (size_t i = 0; i < imageViews.size(); ++i) {
        // The order has to match the attachments of the render pass: colour is 0, depth is 1.
        const VkImageView attachments[2] = {imageViews[i], depthView};
        VkFramebufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        info.renderPass = renderPass;
        info.attachmentCount = 2;
        info.pAttachments = attachments;
        info.width = extent.width;
        info.height = extent.height;
        info.layers = 1;
        if (vkCreateFramebuffer(ctx.device, &info, nullptr, &framebuffers[i]) != VK_SUCCESS) {
            framebuffers[i] = VK_NULL_HANDLE;
            std::printf("Swapchain: vkCreateFramebuffer failed\n");
            return false;
        }
    }
    return true;
}

void Swapchain::Destroy(VulkanContext& ctx) {
    for (VkFramebuffer fb : framebuffers) {
        if (fb != VK_NULL_HANDLE) vkDestroyFramebuffer(ctx.device, fb, nullptr);
    }
    framebuffers.clear();
    if (depthView != VK_NULL_HANDLE) {
        vkDestroyImageView(ctx.device, depthView, nullptr);
        depthView = VK_NULL_HANDLE;
    }
    if (depthImage != VK_NULL_HANDLE) {
        if (ctx.allocator) ctx.allocator->DestroyImage(depthImage, depthAllocation);
        depthImage = VK_NULL_HANDLE;
        depthAllocation = nullptr;
    }
    for (VkImageView view : imageViews) vkDestroyImageView(ctx.device, view, nullptr);
    imageViews.clear();
    // The images belong to the swapchain and go with it, so they are only forgotten here, not
    // destroyed.
    images.clear();
    if (swapchain != VK_NULL_HANDLE) {
        vkDestroySwapchainKHR(ctx.device, swapchain, nullptr);
        swapchain = VK_NULL_HANDLE;
    }
}

}  // namespace kt::render
