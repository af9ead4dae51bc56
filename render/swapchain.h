#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

#include "render/gpu_allocator.h"

namespace kt::render {

struct VulkanContext;

// The presentable images of the window surface with one colour view each, the depth image they
// all share, and one framebuffer per image for the main render pass. Destroyed and created again
// whenever the surface changes; the caller waits for the device to be idle before Destroy.
struct Swapchain {
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    std::vector<VkImage> images;
    std::vector<VkImageView> imageViews;
    std::vector<VkFramebuffer> framebuffers;
    VkFormat colorFormat = VK_FORMAT_UNDEFINED;
    VkExtent2D extent{0, 0};
    VkImage depthImage = VK_NULL_HANDLE;
    GpuAllocation* depthAllocation = nullptr;
    VkImageView depthView = VK_NULL_HANDLE;
    VkFormat depthFormat = VK_FORMAT_D32_SFLOAT;

    // `width` x `height` is the window's drawable size. On failure the objects made so far stay
    // for Destroy.
    bool Create(VulkanContext& ctx, uint32_t width, uint32_t height);
    bool CreateFramebuffers(VulkanContext& ctx, VkRenderPass renderPass);
    void Destroy(VulkanContext& ctx);

    // Stores the vertical-sync setting for every later Create; it then overrides KELTO_VSYNC.
    static void SetVsyncPreference(bool vsync);
    // Whether the next Create uses vertical sync.
    static bool VsyncEnabled();
};

// Vertical sync is off when a stored preference says so; without a stored preference, when
// `envValue` (KELTO_VSYNC, null when unset) begins with '0'. On otherwise.
bool VsyncWanted(bool preferenceStored, bool preference, const char* envValue);

// B8G8R8A8_SRGB with the sRGB non-linear colour space when offered, else the first format.
// False when the surface offers none.
bool ChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats, VkSurfaceFormatKHR* out);

// FIFO with vertical sync; without it IMMEDIATE, else MAILBOX, else FIFO.
VkPresentModeKHR ChoosePresentMode(const std::vector<VkPresentModeKHR>& modes, bool vsync);

// The surface's current extent, or the wanted size clamped to the surface's limits when the
// surface lets the application choose (current width 0xFFFFFFFF).
VkExtent2D ChooseSwapExtent(const VkSurfaceCapabilitiesKHR& caps, uint32_t width, uint32_t height);

// One more than the minimum image count, lowered to a non-zero maximum.
uint32_t ChooseImageCount(const VkSurfaceCapabilitiesKHR& caps);

}  // namespace kt::render
