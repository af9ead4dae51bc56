#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render/gpu_allocator.h"

struct SDL_Window;

namespace kt::render {

// The one device context of the viewer: instance, window surface, chosen GPU, logical device
// with its graphics and present queues, and the memory allocator. A plain record: every handle
// starts null, `Init` fills it and the owner calls `Shutdown` after every other GPU object is
// gone. Main thread only.
struct VulkanContext {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT debugMessenger = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue graphicsQueue = VK_NULL_HANDLE;
    VkQueue presentQueue = VK_NULL_HANDLE;
    uint32_t graphicsFamily = 0;
    uint32_t presentFamily = 0;
    GpuAllocator* allocator = nullptr;
    uint32_t apiVersion = VK_API_VERSION_1_2;
    bool enableValidation = false;
    // Whether the device was created with anisotropic filtering (only when the GPU offers it)
    // and the largest anisotropy a sampler may ask for.
    bool samplerAnisotropy = false;
    float maxSamplerAnisotropy = 1.0f;
    // The kind of device: a CPU device emulates each anisotropic sample in software.
    VkPhysicalDeviceType deviceType = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    // Largest width or height of a 2-D image on this GPU.
    uint32_t maxImageDimension2D = 0;

    // Instance, surface, GPU, device and queues, allocator, in that order; false at the first
    // step that fails, with its log line and the requirement box.
    bool Init(SDL_Window* window, bool validation);

    // Records `record` into a fresh command buffer, submits it on the graphics queue and waits
    // for the GPU to finish. False when any step fails or `record` is empty; leaves nothing
    // behind either way.
    bool ImmediateSubmit(const std::function<void(VkCommandBuffer)>& record);

    // Writes "vma_stats_dump.json" in the working directory (unless `writeStats` is false: an
    // exit before any session skips it) and destroys everything that exists, in reverse order of
    // creation. Safe after a failed Init and when called twice.
    void Shutdown(bool writeStats = true);

    bool CreateInstance(SDL_Window* window);
    bool CreateSurface(SDL_Window* window);
    bool PickPhysicalDevice();
    bool CreateDevice();
};

// Shows the box that explains the Vulkan 1.2 requirement (through ShowErrorBox).
// `apiVersion` is 0 when no version is at hand; `gpuName` may be null.
void ShowVulkanRequirementError(const std::string& status, uint32_t apiVersion,
                                const char* gpuName);

// The box's text for the same arguments.
std::string VulkanRequirementMessage(const std::string& status, uint32_t apiVersion,
                                     const char* gpuName);

// The debug-utils messenger callback: one "[Vulkan/ERROR] ", "[Vulkan/WARN] " or
// "[Vulkan/INFO] " line per message on standard output.
VKAPI_ATTR VkBool32 VKAPI_CALL VulkanDebugCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT types,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                   void* userData);

// How many messages of ERROR severity VulkanDebugCallback has seen in this process.
uint64_t VulkanErrorMessageCount();

// The version the instance asks for, given the loader's own version: 1.2 from a 1.2.0 or later
// loader, 1.1 otherwise.
uint32_t InstanceApiVersionFor(uint32_t loaderVersion);

// What GPU choice needs to know about one physical device.
struct GpuQueueFamily {
    bool graphics = false;
    bool present = false;  // can present to the window surface
};
struct GpuDescription {
    std::string name;
    uint32_t apiVersion = 0;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    std::vector<std::string> extensions;
    std::vector<GpuQueueFamily> queueFamilies;
};
struct GpuChoice {
    int index = -1;  // into the described list; -1 when no device is suitable
    uint32_t graphicsFamily = 0;
    uint32_t presentFamily = 0;
};

// The GPU to use: among devices that offer "VK_KHR_swapchain", a graphics family and a present
// family, the first discrete GPU, or else the first suitable device.
GpuChoice ChooseGpu(const std::vector<GpuDescription>& devices);

// Sampler anisotropy settings: on only when the device was created with it and filters in
// hardware (a CPU device pays for every anisotropic tap in software, many times the cost of the
// whole frame otherwise), at most the device's limit.
constexpr float kTextureAnisotropy = 16.0f;  // what texture samplers ask for
struct AnisotropySetting {
    VkBool32 enable = VK_FALSE;
    float maxAnisotropy = 1.0f;
};
AnisotropySetting SamplerAnisotropyFor(const VulkanContext& ctx, float wanted);
// The start-up line naming the anisotropy samplers get: "VulkanContext: sampler anisotropy 16x\n",
// or "off" with the reason.
std::string SamplerAnisotropyLine(const VulkanContext& ctx, float wanted);

}  // namespace kt::render
