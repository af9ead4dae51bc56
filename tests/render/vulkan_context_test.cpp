/*
 * Checks the Vulkan setup code, mostly without a device. GPU choice, version choice, error texts,
 * debug output and anisotropy are fed hand-made descriptions, and their results or printed lines
 * are compared exactly. The last two tests use the GpuTest fixture to check a context that is
 * really initialised and to run commands on it. Some tests change process-wide state, such as the
 * message box handler or the current directory, and put it back before they end.
 */
#include "render/vulkan_context.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "render/message_box.h"
#include "tests/support/gpu_fixture.h"

namespace kt::render {
namespace {

// Builds a made-up device for ChooseGpu. The version is the same for all of them, so it never
// decides a case. The unrelated extension keeps the list from being empty and makes the search
// look past its first entry.
GpuDescription Gpu(const char* name, VkPhysicalDeviceType type,
                   std::vector<GpuQueueFamily> families, bool swapchain = true) {
    GpuDescription d;
    d.name = name;
    d.type = type;
    d.apiVersion = VK_MAKE_VERSION(1, 3, 250);
    d.extensions = {"VK_KHR_maintenance1"};
    if (swapchain) d.extensions.push_back("VK_KHR_swapchain");
    d.queueFamilies = std::move(families);
    return d;
}

constexpr auto kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr auto kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
// The flags are graphics first, then present.
const GpuQueueFamily kBoth{true, true};
const GpuQueueFamily kGraphics{true, false};
const GpuQueueFamily kPresent{false, true};
const GpuQueueFamily kNone{false, false};

// A device is suitable when it has the swapchain extension, a graphics family and a present
// family. The first suitable discrete GPU wins, otherwise the first suitable device in list order,
// so a CPU listed before an integrated GPU is taken.
TEST(VulkanContextGpuChoice, PrefersTheFirstDiscreteThenTheFirstSuitable) {
    struct Case {
        const char* what;
        std::vector<GpuDescription> devices;
        int index;
        // Families are scanned in order until both kinds have been seen, and a later match
        // replaces an earlier one. For {graphics, both, both} index 0 gives graphics, then index 1
        // gives both and ends the scan, so the result is 1 and 1 and not 0 and 1.
        uint32_t graphics;
        uint32_t present;
    };
    const Case cases[] = {
        {"integrated first, discrete second: the discrete one",
         {Gpu("igpu", kIntegrated, {kBoth}), Gpu("dgpu", kDiscrete, {kBoth})},
         1,
         0,
         0},
        {"two discrete: the first listed",
         {Gpu("a", kDiscrete, {kBoth}), Gpu("b", kDiscrete, {kBoth})},
         0,
         0,
         0},
        {"no discrete: the first suitable",
         {Gpu("cpu", kCpu, {kBoth}), Gpu("igpu", kIntegrated, {kBoth})},
         0,
         0,
         0},
        {"a discrete GPU without the swapchain extension is skipped",
         {Gpu("dgpu", kDiscrete, {kBoth}, false), Gpu("cpu", kCpu, {kBoth})},
         1,
         0,
         0},
        {"graphics family cannot present: two families",
         {Gpu("split", kDiscrete, {kGraphics, kPresent})},
         0,
         0,
         1},
        {"present before graphics",
         {Gpu("split", kDiscrete, {kPresent, kNone, kGraphics})},
         0,
         2,
         0},
        {"scan stops at the first index where both were found",
         {Gpu("many", kDiscrete, {kGraphics, kBoth, kBoth})},
         0,
         1,
         1},
        {"a device that cannot present is skipped",
         {Gpu("headless", kDiscrete, {kGraphics}), Gpu("cpu", kCpu, {kBoth})},
         1,
         0,
         0},
        {"a device without graphics is skipped", {Gpu("compute", kDiscrete, {kPresent})}, -1, 0, 0},
        {"nothing offers the swapchain extension",
         {Gpu("a", kDiscrete, {kBoth}, false), Gpu("b", kCpu, {kBoth}, false)},
         -1,
         0,
         0},
        {"no devices", {}, -1, 0, 0},
    };
    for (const Case& c : cases) {
        const GpuChoice choice = ChooseGpu(c.devices);
        EXPECT_EQ(choice.index, c.index) << c.what;
        // With index -1 no device was chosen, so the family numbers are not compared.
        if (c.index >= 0) {
            EXPECT_EQ(choice.graphicsFamily, c.graphics) << c.what;
            EXPECT_EQ(choice.presentFamily, c.present) << c.what;
        }
    }
}

// One name merely starts with the wanted one and the other differs in case, so a prefix, substring
// or case-insensitive comparison would wrongly accept this device.
TEST(VulkanContextGpuChoice, ExtensionNameMustMatchExactly) {
    GpuDescription d = Gpu("x", kDiscrete, {kBoth}, false);
    d.extensions.push_back("VK_KHR_swapchain_mutable_format");
    d.extensions.push_back("vk_khr_swapchain");
    EXPECT_EQ(ChooseGpu({d}).index, -1);
}

// The result is held between 1.1 and 1.2: a 1.0 loader still asks for 1.1, and a 1.3 loader gets
// 1.2. The patch number is dropped, as 1.1.130 shows.
TEST(VulkanContextVersion, LoaderVersionPicksTheInstanceVersion) {
    struct Case {
        uint32_t loader;
        uint32_t want;
    };
    const Case cases[] = {
        {VK_MAKE_VERSION(1, 0, 0), VK_API_VERSION_1_1},
        {VK_MAKE_VERSION(1, 1, 130), VK_API_VERSION_1_1},
        {VK_MAKE_VERSION(1, 2, 0), VK_API_VERSION_1_2},
        {VK_MAKE_VERSION(1, 3, 239), VK_API_VERSION_1_2},
    };
    for (const Case& c : cases) EXPECT_EQ(InstanceApiVersionFor(c.loader), c.want) << c.loader;
}

TEST(VulkanContextRequirement, MessageNamesStatusAndWhatWasDetected) {
    const std::string head = "RodarEzaded Requires Vulkan 1.2+.\n\nStatus: ";
    const std::string tail =
        "\n\nPlease either update your graphics driver (from NVIDIA, AMD, or Intel), or use a "
        "newer graphics card.";
    struct Case {
        const char* status;
        // Version 0 means that none was detected, and the GPU name may be null. Each combination
        // of the two has its own wording, and a known version is printed as major.minor.patch.
        uint32_t version;
        const char* gpu;
        const char* detected;
    };
    const Case cases[] = {
        {"No GPU found supporting graphics, present, and swapchain extensions.",
         VK_MAKE_VERSION(1, 3, 250), "Test GPU", "Vulkan 1.3.250 on Test GPU"},
        {"Vulkan instance creation failed (-9)", VK_MAKE_VERSION(1, 1, 0), nullptr, "Vulkan 1.1.0"},
        {"No Vulkan-capable GPU or driver found.", 0, "Old GPU",
         "No Vulkan 1.2+ compatible driver on Old GPU"},
        {"SDL_Vulkan_CreateSurface failed: x", 0, nullptr, "No compatible Vulkan driver detected"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VulkanRequirementMessage(c.status, c.version, c.gpu),
                  head + c.status + "\nDetected: " + c.detected + tail);
    }
    // The detected text is cut at 255 characters.
    const std::string longName(400, 'g');
    const std::string message =
        VulkanRequirementMessage("s", VK_MAKE_VERSION(1, 2, 3), longName.c_str());
    // The prefix "Vulkan 1.2.3 on " takes 16 characters, so 239 of the 400 letters remain. Only
    // the detected text is cut; the advice after it stays whole.
    const std::string detected = "Vulkan 1.2.3 on " + longName;
    EXPECT_EQ(message, head + "s\nDetected: " + detected.substr(0, 255) + tail);
}

TEST(VulkanContextRequirement, BoxGoesThroughTheInstalledHandler) {
    std::string title, text;
    SetMessageBoxHandler([&](const std::string& t, const std::string& m) {
        title = t;
        text = m;
    });
    ShowVulkanRequirementError("No Vulkan-capable GPU or driver found.", 0, nullptr);
    // The handler captures the local strings by reference, so it must be removed before they go
    // out of scope, or a later message box would write to dead memory.
    SetMessageBoxHandler(nullptr);
    EXPECT_EQ(title, "RodarEzaded - Vulkan Driver Requirement");
    EXPECT_EQ(text, VulkanRequirementMessage("No Vulkan-capable GPU or driver found.", 0, nullptr));
}

TEST(VulkanContextDebug, CallbackLinesAndErrorCount) {
    struct Case {
        VkDebugUtilsMessageSeverityFlagBitsEXT severity;
        const char* message;
        const char* line;
        uint64_t errors;
    };
    const Case cases[] = {
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, "bad", "[Vulkan/ERROR] bad\n", 1},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, "meh", "[Vulkan/WARN] meh\n", 0},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT, nullptr, "[Vulkan/INFO] (no message)\n", 0},
    };
    for (const Case& c : cases) {
        VkDebugUtilsMessengerCallbackDataEXT data{};
        data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
        data.pMessage = c.message;
        // The error count belongs to the process and may already be above zero, so only the
        // difference across the call is compared.
        const uint64_t before = VulkanErrorMessageCount();
        ::testing::internal::CaptureStdout();
        // VK_FALSE lets the Vulkan call that raised the message continue; VK_TRUE would ask the
        // layer to abort it. A null message is printed as a placeholder.
        EXPECT_EQ(VulkanDebugCallback(c.severity, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT,
                                      &data, nullptr),
                  VK_FALSE);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(VulkanErrorMessageCount() - before, c.errors);
    }
}

// When filtering is on, the value is the smaller of the wanted level and the device limit: 16
// wanted with a limit of 8 gives 8. When it is off, the value is 1. Wanting 1 counts as off, and
// the printed line names the reason when the device is the cause.
TEST(VulkanContextAnisotropy, OnlyWhenEnabledInHardwareAndWithinTheLimit) {
    struct Case {
        bool enabled;
        float limit;
        VkPhysicalDeviceType type;
        float wanted;
        VkBool32 enable;
        float max;
        const char* line;
    };
    const Case cases[] = {
        {true, 16.0f, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 16.0f, VK_TRUE, 16.0f,
         "VulkanContext: sampler anisotropy 16x\n"},
        {true, 8.0f, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 16.0f, VK_TRUE, 8.0f,
         "VulkanContext: sampler anisotropy 8x\n"},
        {false, 16.0f, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 16.0f, VK_FALSE, 1.0f,
         "VulkanContext: sampler anisotropy off (not offered by the device)\n"},
        {true, 16.0f, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 1.0f, VK_FALSE, 1.0f,
         "VulkanContext: sampler anisotropy off\n"},
        // A software rasteriser emulates every anisotropic tap.
        {true, 16.0f, VK_PHYSICAL_DEVICE_TYPE_CPU, 16.0f, VK_FALSE, 1.0f,
         "VulkanContext: sampler anisotropy off (the device is a CPU)\n"},
        {true, 16.0f, VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, 16.0f, VK_TRUE, 16.0f,
         "VulkanContext: sampler anisotropy 16x\n"},
    };
    for (const Case& c : cases) {
        // The context is never initialised; the fields set below are enough for both functions.
        VulkanContext ctx;
        ctx.samplerAnisotropy = c.enabled;
        ctx.maxSamplerAnisotropy = c.limit;
        ctx.deviceType = c.type;
        const AnisotropySetting s = SamplerAnisotropyFor(ctx, c.wanted);
        EXPECT_EQ(s.enable, c.enable);
        EXPECT_EQ(s.maxAnisotropy, c.max);
        EXPECT_EQ(SamplerAnisotropyLine(ctx, c.wanted), c.line);
    }
}

TEST(VulkanContextLifecycle, ShutdownOfAnEmptyContextTouchesNothing) {
    const auto dir = std::filesystem::temp_directory_path() / "kt_render_empty_shutdown";
    // Leftovers from an interrupted run are removed first, since an old dump file would fail the
    // check below.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto previous = std::filesystem::current_path();
    // The dump file is looked up by a relative name, so the test moves into an empty directory
    // where anything written would show up.
    std::filesystem::current_path(dir);
    VulkanContext ctx;
    ctx.Shutdown();
    ctx.Shutdown();
    EXPECT_FALSE(std::filesystem::exists("vma_stats_dump.json"));
    EXPECT_EQ(ctx.instance, VK_NULL_HANDLE);
    // The old directory is restored before the removal, because some platforms refuse to delete
    // the current directory of a running process.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
}

using VulkanContextDevice = testing::GpuTest;

TEST_F(VulkanContextDevice, InitialisesOnTheWindow) {
    ASSERT_TRUE(ready);
    EXPECT_NE(ctx.instance, VK_NULL_HANDLE);
    EXPECT_NE(ctx.debugMessenger, VK_NULL_HANDLE);
    EXPECT_NE(ctx.surface, VK_NULL_HANDLE);
    EXPECT_NE(ctx.physicalDevice, VK_NULL_HANDLE);
    EXPECT_NE(ctx.device, VK_NULL_HANDLE);
    EXPECT_NE(ctx.graphicsQueue, VK_NULL_HANDLE);
    EXPECT_NE(ctx.presentQueue, VK_NULL_HANDLE);
    EXPECT_NE(ctx.allocator, nullptr);
    // The context reports 1.2 even where the driver offers more.
    EXPECT_EQ(ctx.apiVersion, VK_API_VERSION_1_2);
    // 4096 is the smallest limit the Vulkan specification permits, so this holds on any conforming
    // device.
    EXPECT_GE(ctx.maxImageDimension2D, 4096u);
}

TEST_F(VulkanContextDevice, ImmediateSubmitRunsCommandsAndRefusesAnEmptyFunction) {
    ASSERT_TRUE(ready);
    ::testing::internal::CaptureStdout();
    // An empty function is refused with a log line; calling it would throw std::bad_function_call.
    EXPECT_FALSE(ctx.ImmediateSubmit({}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "VulkanContext: ImmediateSubmit called without commands\n");

    Buffer target;
    ASSERT_TRUE(target.Create(ctx, 64, VK_BUFFER_USAGE_TRANSFER_DST_BIT));
    bool called = false;
    // The callback runs before ImmediateSubmit returns, so capturing locals by reference is fine
    // here.
    EXPECT_TRUE(ctx.ImmediateSubmit([&](VkCommandBuffer cmd) {
        called = true;
        // The fill repeats a 32-bit word, and its size must be a multiple of 4. All four bytes of
        // the word are equal, so the byte check below does not depend on byte order.
        vkCmdFillBuffer(cmd, target.buffer, 0, 64, 0xA5A5A5A5u);
    }));
    EXPECT_TRUE(called);
    // The submission has finished when the call returns: the fill is visible.
    const auto* bytes = static_cast<const uint8_t*>(target.mapped);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0xA5) << i;
    target.Destroy(ctx);
}

}  // namespace
}  // namespace kt::render
