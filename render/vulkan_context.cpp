/*
 * Brings up Vulkan and takes it down again. Init runs instance, surface, GPU choice, device and
 * allocator in that order, since each step uses handles from the ones before. A failed step
 * returns false and leaves the earlier handles in place, and Shutdown releases whichever exist in
 * reverse order. Choosing a GPU and an anisotropy setting are free functions that work on gathered
 * values and make no Vulkan calls. Once Init has succeeded, ImmediateSubmit runs one-off GPU work
 * and waits for it.
 */
#include "render/vulkan_context.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>

#include "render/message_box.h"

namespace kt::render {

namespace {

// Atomic because the debug callback runs on whichever thread made the Vulkan call. Relaxed order
// is enough for a plain count that guards no other data.
std::atomic<uint64_t> errorMessages{0};

// Used twice by CreateInstance: chained into the instance creation and again for the lasting
// messenger. Verbose and info messages are not subscribed to.
VkDebugUtilsMessengerCreateInfoEXT MessengerInfo() {
    VkDebugUtilsMessengerCreateInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    info.pfnUserCallback = VulkanDebugCallback;
    return info;
}

// A Vulkan 1.0 loader does not have vkEnumerateInstanceVersion, so it is looked up by name instead
// of called directly. A null pointer or a failed call counts as 1.0.
uint32_t LoaderVersion() {
    uint32_t version = VK_MAKE_VERSION(1, 0, 0);
    auto enumerate = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
        vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceVersion"));
    if (enumerate && enumerate(&version) != VK_SUCCESS) version = VK_MAKE_VERSION(1, 0, 0);
    return version;
}

// A packed version holds the major number from bit 22, the minor in bits 12 to 21 and the patch in
// the low 12 bits: 4202627 prints as 1.2.131. Version 0 stands for unknown, and then the text
// depends on whether a GPU name is given. snprintf cuts a long name to fit the buffer.
std::string DetectedText(uint32_t version, const char* gpuName) {
    char buf[256];
    if (version != 0) {
        std::snprintf(buf, sizeof buf, "Vulkan %u.%u.%u%s%s", version >> 22,
                      (version >> 12) & 0x3FF, version & 0xFFF, gpuName ? " on " : "",
                      gpuName ? gpuName : "");
    } else if (gpuName) {
        std::snprintf(buf, sizeof buf, "No Vulkan 1.2+ compatible driver on %s", gpuName);
    } else {
        std::snprintf(buf, sizeof buf, "No compatible Vulkan driver detected");
    }
    return buf;
}

}  // namespace

// A 1.3 loader still yields 1.2, and one below 1.2 yields 1.1. CreateInstance stores the result,
// and Init hands the same value to the allocator, so both work from one version.
uint32_t InstanceApiVersionFor(uint32_t loaderVersion) {
    return loaderVersion >= VK_MAKE_VERSION(1, 2, 0) ? VK_API_VERSION_1_2 : VK_API_VERSION_1_1;
}

std::string VulkanRequirementMessage(const std::string& status, uint32_t apiVersion,
                                     const char* gpuName) {
    return "RodarEzaded Requires Vulkan 1.2+.\n\nStatus: " + status +
           "\nDetected: " + DetectedText(apiVersion, gpuName) +
           "\n\nPlease either update your graphics driver (from NVIDIA, AMD, or Intel), or use a "
           "newer graphics card.";
}

void ShowVulkanRequirementError(const std::string& status, uint32_t apiVersion,
                                const char* gpuName) {
    ShowErrorBox("RodarEzaded - Vulkan Driver Requirement",
                 VulkanRequirementMessage(status, apiVersion, gpuName));
}

VKAPI_ATTR VkBool32 VKAPI_CALL VulkanDebugCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                   void*) {
    const char* level = "INFO";
    // Errors are tested first and are the only severity that raises the count read by
    // VulkanErrorMessageCount.
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        level = "ERROR";
        errorMessages.fetch_add(1, std::memory_order_relaxed);
    } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        level = "WARN";
    }
    const char* message = (data && data->pMessage) ? data->pMessage : "(no message)";
    std::printf("[Vulkan/%s] %s\n", level, message);
    // Flushed at once so the message is not lost in the buffer if the program crashes right after
    // it.
    std::fflush(stdout);
    // VK_FALSE lets the Vulkan call that caused the message carry on; VK_TRUE would ask for it to
    // be aborted.
    return VK_FALSE;
}

uint64_t VulkanErrorMessageCount() { return errorMessages.load(std::memory_order_relaxed); }

// A device needs the swapchain extension plus a graphics and a present queue family to be
// considered. Discrete GPUs score 1000 and other types 0. The comparison is strict, so equal
// scores keep the device listed first: integrated, discrete, discrete gives index 1. If none
// qualifies, the default GpuChoice comes back, which PickPhysicalDevice recognises by its negative
// index.
GpuChoice ChooseGpu(const std::vector<GpuDescription>& devices) {
    GpuChoice best;
    // Below the lowest score, so a machine without a discrete GPU still gets a device.
    int bestScore = -1;
    for (size_t d = 0; d < devices.size(); ++d) {
        const GpuDescription& gpu = devices[d];
        if (std::find(gpu.extensions.begin(), gpu.extensions.end(), "VK_KHR_swapchain") ==
            gpu.extensions.end()) {
            continue;
        }
        int graphics = -1;
        int present = -1;
        // Later families replace earlier ones until both roles are filled. If family 0 has
        // graphics alone and family 1 has both, the result is 1 and 1, a shared family. If family
        // 0 offers just present and family 1 just graphics, the two stay separate.
        for (size_t i = 0; i < gpu.queueFamilies.size(); ++i) {
            if (gpu.queueFamilies[i].graphics) graphics = static_cast<int>(i);
            if (gpu.queueFamilies[i].present) present = static_cast<int>(i);
            if (graphics >= 0 && present >= 0) break;
        }
        if (graphics < 0 || present < 0) continue;
        const int score = gpu.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 1000 : 0;
        if (score > bestScore) {
            bestScore = score;
            best.index = static_cast<int>(d);
            best.graphicsFamily = static_cast<uint32_t>(graphics);
            best.presentFamily = static_cast<uint32_t>(present);
        }
    }
    return best;
}

// Leaves the default setting when the feature is not enabled on the device, when `wanted` is 1 or
// less, or when the device is a CPU. Otherwise it clamps: wanted 16 on a device limit of 8 gives
// 8, and a reported limit below 1 is raised to 1.
AnisotropySetting SamplerAnisotropyFor(const VulkanContext& ctx, float wanted) {
    AnisotropySetting s;
    if (!ctx.samplerAnisotropy || wanted <= 1.0f) return s;
    if (ctx.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) return s;
    s.enable = VK_TRUE;
    s.maxAnisotropy = std::min(wanted, std::max(ctx.maxSamplerAnisotropy, 1.0f));
    return s;
}

// Takes the setting from SamplerAnisotropyFor so that the log agrees with what samplers get, then
// finds the reason for an off state by repeating the device tests. The plain "off" is left for a
// wanted value of 1 or less.
std::string SamplerAnisotropyLine(const VulkanContext& ctx, float wanted) {
    const AnisotropySetting s = SamplerAnisotropyFor(ctx, wanted);
    std::string line = "VulkanContext: sampler anisotropy ";
    if (s.enable == VK_TRUE) {
        char figure[32];
        std::snprintf(figure, sizeof figure, "%gx", static_cast<double>(s.maxAnisotropy));
        line += figure;
    } else if (!ctx.samplerAnisotropy) {
        line += "off (not offered by the device)";
    } else if (ctx.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) {
        line += "off (the device is a CPU)";
    } else {
        line += "off";
    }
    return line + "\n";
}

// On false, Shutdown is still needed to release what the completed steps created.
bool VulkanContext::Init(SDL_Window* window, bool validation) {
    enableValidation = validation;
    if (!CreateInstance(window)) return false;
    if (!CreateSurface(window)) return false;
    if (!PickPhysicalDevice()) return false;
    if (!CreateDevice()) return false;
    allocator = new GpuAllocator();
    if (!allocator->Init(physicalDevice, device, apiVersion)) {
        std::printf("VulkanContext: allocator creation failed\n");
        delete allocator;
        // Must not dangle: Shutdown would delete it again, and the texture code takes a null
        // allocator to mean there is no device.
        allocator = nullptr;
        return false;
    }
    return true;
}

bool VulkanContext::CreateInstance(SDL_Window* window) {
    unsigned int count = 0;
    std::vector<const char*> extensions;
    // SDL is asked twice, first for the number of names and then for the names. If the second call
    // fails, the count drops to 0 so that no unfilled pointers reach vkCreateInstance.
    if (SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr)) {
        extensions.resize(count);
        if (!SDL_Vulkan_GetInstanceExtensions(window, &count, extensions.data())) count = 0;
        extensions.resize(count);
    }

    const uint32_t loader = LoaderVersion();
    apiVersion = InstanceApiVersionFor(loader);

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "RodarEzaded";
    app.applicationVersion = VK_MAKE_VERSION(0, 1, 5);
    app.pEngineName = "RodarEzaded";
    app.engineVersion = VK_MAKE_VERSION(0, 1, 5);
    app.apiVersion = apiVersion;

    // This pointer and the two structures below live outside the validation branch because `info`
    // refers to them until vkCreateInstance returns.
    const char* layer = "VK_LAYER_KHRONOS_validation";
    VkDebugUtilsMessengerCreateInfoEXT messengerInfo = MessengerInfo();
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    // Validation covers synchronisation too: the hazards between frames in flight are the ones
    // a software driver never shows.
    const VkValidationFeatureEnableEXT syncValidation =
        VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT;
    VkValidationFeaturesEXT features{};
    features.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = &syncValidation;
    if (enableValidation) {
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        info.enabledLayerCount = 1;
        info.ppEnabledLayerNames = &layer;
        // The chain runs from `info` to the messenger to the validation features. A messenger
        // chained here reports problems inside vkCreateInstance and vkDestroyInstance, when the
        // separate messenger does not exist.
        messengerInfo.pNext = &features;
        info.pNext = &messengerInfo;
    }
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();

    VkResult r = vkCreateInstance(&info, nullptr, &instance);
    if (r != VK_SUCCESS) {
        instance = VK_NULL_HANDLE;
        std::printf("VulkanContext: vkCreateInstance failed (%d)\n", static_cast<int>(r));
        // Reports the loader's version and no GPU name, since devices cannot be listed without an
        // instance.
        ShowVulkanRequirementError(
            "Vulkan instance creation failed (" + std::to_string(static_cast<int>(r)) + ")", loader,
            nullptr);
        return false;
    }

    if (enableValidation) {
        // The validation features extend instance creation only, so they are unhooked before the
        // structure is used for the messenger.
        messengerInfo.pNext = nullptr;
        // Extension functions are fetched from the instance by name. A missing messenger does not
        // fail the start; it is just logged as UNAVAILABLE.
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
        if (create && create(instance, &messengerInfo, nullptr, &debugMessenger) != VK_SUCCESS) {
            debugMessenger = VK_NULL_HANDLE;
        }
        std::printf("[Vulkan] validation layers enabled, messenger=%s\n",
                    debugMessenger ? "active" : "UNAVAILABLE");
    }
    return true;
}

// Comes before the GPU choice because present support is queried per surface.
bool VulkanContext::CreateSurface(SDL_Window* window) {
    if (!SDL_Vulkan_CreateSurface(window, instance, &surface)) {
        surface = VK_NULL_HANDLE;
        // Copied at once, as SDL keeps the text in its own storage and a later SDL error can
        // replace it.
        const std::string error = SDL_GetError();
        std::printf("VulkanContext: SDL_Vulkan_CreateSurface failed: %s\n", error.c_str());
        ShowVulkanRequirementError("SDL_Vulkan_CreateSurface failed: " + error, 0, nullptr);
        return false;
    }
    return true;
}

// Gathers a plain description of each device and lets ChooseGpu decide. One description is added
// per handle, suitable or not, so the chosen index is valid for both lists.
bool VulkanContext::PickPhysicalDevice() {
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> handles(count);
    if (count > 0) vkEnumeratePhysicalDevices(instance, &count, handles.data());
    // The second call may return fewer devices than the first announced; the unfilled handles are
    // cut off.
    handles.resize(count);
    if (handles.empty()) {
        std::printf("VulkanContext: no Vulkan-capable physical devices found\n");
        ShowVulkanRequirementError("No Vulkan-capable GPU or driver found.", 0, nullptr);
        return false;
    }

    std::vector<GpuDescription> described;
    for (VkPhysicalDevice handle : handles) {
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(handle, &props);
        GpuDescription gpu;
        gpu.name = props.deviceName;
        gpu.apiVersion = props.apiVersion;
        gpu.type = props.deviceType;

        uint32_t extCount = 0;
        vkEnumerateDeviceExtensionProperties(handle, nullptr, &extCount, nullptr);
        std::vector<VkExtensionProperties> exts(extCount);
        if (extCount > 0)
            vkEnumerateDeviceExtensionProperties(handle, nullptr, &extCount, exts.data());
        exts.resize(extCount);
        for (const auto& e : exts) gpu.extensions.emplace_back(e.extensionName);

        uint32_t familyCount = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(handle, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(handle, &familyCount, families.data());
        families.resize(familyCount);
        for (uint32_t i = 0; i < familyCount; ++i) {
            // Stays false if the query fails, so such a family is not taken for presenting.
            VkBool32 present = VK_FALSE;
            vkGetPhysicalDeviceSurfaceSupportKHR(handle, i, surface, &present);
            // Families are added in index order because ChooseGpu returns the position in this
            // list as the Vulkan family index.
            gpu.queueFamilies.push_back(
                {(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0, present == VK_TRUE});
        }
        described.push_back(std::move(gpu));
    }

    const GpuChoice choice = ChooseGpu(described);
    if (choice.index < 0) {
        std::printf(
            "VulkanContext: no suitable physical device (graphics+present+swapchain) found\n");
        // The message names the first device as an example of what was found. The list cannot be
        // empty here, since the case of no devices returned earlier.
        ShowVulkanRequirementError(
            "No GPU found supporting graphics, present, and swapchain extensions.",
            described.front().apiVersion, described.front().name.c_str());
        return false;
    }
    physicalDevice = handles[static_cast<size_t>(choice.index)];
    graphicsFamily = choice.graphicsFamily;
    presentFamily = choice.presentFamily;
    std::printf("VulkanContext: using GPU \"%s\"\n",
                described[static_cast<size_t>(choice.index)].name.c_str());
    return true;
}

bool VulkanContext::CreateDevice() {
    const float priority = 1.0f;
    std::vector<VkDeviceQueueCreateInfo> queues;
    // The set merges equal families, because Vulkan does not allow one family in two queue
    // entries. Families 0 and 0 give one entry, 0 and 2 give two.
    for (uint32_t family : std::set<uint32_t>{graphicsFamily, presentFamily}) {
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueFamilyIndex = family;
        q.queueCount = 1;
        // Points at a variable outside the loop, which has to live until vkCreateDevice reads it.
        q.pQueuePriorities = &priority;
        queues.push_back(q);
    }

    // Anisotropic filtering is asked for only where the GPU offers it: asking for a feature the
    // device lacks fails device creation.
    VkPhysicalDeviceFeatures supported{};
    vkGetPhysicalDeviceFeatures(physicalDevice, &supported);
    VkPhysicalDeviceFeatures features{};
    features.samplerAnisotropy = supported.samplerAnisotropy;

    const char* extension = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = static_cast<uint32_t>(queues.size());
    info.pQueueCreateInfos = queues.data();
    info.pEnabledFeatures = &features;
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = &extension;

    // Read before the device is created because the failure message needs the version and name
    // too.
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(physicalDevice, &props);
    VkResult r = vkCreateDevice(physicalDevice, &info, nullptr, &device);
    if (r != VK_SUCCESS) {
        device = VK_NULL_HANDLE;
        std::printf("VulkanContext: vkCreateDevice failed (%d)\n", static_cast<int>(r));
        ShowVulkanRequirementError(
            "Logical device creation failed (" + std::to_string(static_cast<int>(r)) + ")",
            props.apiVersion, props.deviceName);
        return false;
    }
    vkGetDeviceQueue(device, graphicsFamily, 0, &graphicsQueue);
    // When both families are the same, this returns the same queue as the line above, so the two
    // handles are equal.
    vkGetDeviceQueue(device, presentFamily, 0, &presentQueue);
    samplerAnisotropy = features.samplerAnisotropy == VK_TRUE;
    maxSamplerAnisotropy = props.limits.maxSamplerAnisotropy;
    deviceType = props.deviceType;
    // Has to follow the three assignments above, which are the fields the line is built from.
    std::fputs(SamplerAnisotropyLine(*this, kTextureAnisotropy).c_str(), stdout);
    // The largest texture side that CheckSize in the texture code accepts.
    maxImageDimension2D = props.limits.maxImageDimension2D;
    return true;
}

// Records, submits and waits, using a command pool made for this one call. It stalls the caller
// until the GPU is done, so it suits loading more than per-frame work. Vulkan requires that no
// other thread uses the graphics queue during the submit. False means that a step failed or that
// there is no device.
bool VulkanContext::ImmediateSubmit(const std::function<void(VkCommandBuffer)>& record) {
    // Calling an empty std::function would throw.
    if (!record) {
        std::printf("VulkanContext: ImmediateSubmit called without commands\n");
        return false;
    }
    if (device == VK_NULL_HANDLE) return false;

    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = graphicsFamily;
    VkCommandPool pool = VK_NULL_HANDLE;
    if (vkCreateCommandPool(device, &poolInfo, nullptr, &pool) != VK_SUCCESS) return false;

    VkCommandBufferAllocateInfo allocInfo{};
    allocInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocInfo.commandPool = pool;
    allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocInfo.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    if (vkAllocateCommandBuffers(device, &allocInfo, &cmd) != VK_SUCCESS) {
        vkDestroyCommandPool(device, pool, nullptr);
        return false;
    }

    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    bool ok = vkBeginCommandBuffer(cmd, &begin) == VK_SUCCESS;
    if (ok) {
        // Called once and before this function returns, so the callback may capture local
        // variables by reference.
        record(cmd);
        ok = vkEndCommandBuffer(cmd) == VK_SUCCESS;
    }

    // Stays null if recording failed, and the cleanup below then skips it.
    VkFence fence = VK_NULL_HANDLE;
    if (ok) {
        VkFenceCreateInfo fenceInfo{};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        ok = vkCreateFence(device, &fenceInfo, nullptr, &fence) == VK_SUCCESS;
    }
    if (ok) {
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        // There is no timeout. Once the wait succeeds, buffers used by the commands can be freed,
        // which the texture upload relies on.
        ok = vkQueueSubmit(graphicsQueue, 1, &submit, fence) == VK_SUCCESS &&
             vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
    }
    if (fence != VK_NULL_HANDLE) vkDestroyFence(device, fence, nullptr);
    // Frees the command buffer along with the pool.
    vkDestroyCommandPool(device, pool, nullptr);
    return ok;
}

// Does not wait for the GPU, so its work must have ended and the objects made from the device must
// be gone beforehand. Each handle is tested and then nulled, which makes the call fit a partial
// Init and lets it be repeated.
void VulkanContext::Shutdown(bool writeStats) {
    if (allocator) {
        if (writeStats) {
            // Must be built before the allocator shuts down. If the file cannot be opened, the
            // dump is skipped silently.
            const std::string stats = allocator->BuildStatsString();
            if (FILE* f = std::fopen("vma_stats_dump.json", "wb")) {
                std::fwrite(stats.data(), 1, stats.size(), f);
                std::fclose(f);
            }
        }
        // The allocator releases its memory through the device, so it goes first.
        allocator->Shutdown();
        delete allocator;
        allocator = nullptr;
    }
    if (device != VK_NULL_HANDLE) {
        vkDestroyDevice(device, nullptr);
        device = VK_NULL_HANDLE;
        // Queues belong to the device and ended with it, so the handles are only forgotten.
        graphicsQueue = VK_NULL_HANDLE;
        presentQueue = VK_NULL_HANDLE;
    }
    if (surface != VK_NULL_HANDLE) {
        vkDestroySurfaceKHR(instance, surface, nullptr);
        surface = VK_NULL_HANDLE;
    }
    // Removed late so that messages from destroying the device and surface are still reported, but
    // before the instance, which the lookup and the call both need.
    if (debugMessenger != VK_NULL_HANDLE) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy) destroy(instance, debugMessenger, nullptr);
        debugMessenger = VK_NULL_HANDLE;
    }
    if (instance != VK_NULL_HANDLE) {
        vkDestroyInstance(instance, nullptr);
        instance = VK_NULL_HANDLE;
    }
    // Physical devices belong to the instance and have no destroy call of their own.
    physicalDevice = VK_NULL_HANDLE;
}

}  // namespace kt::render
