#pragma once

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "render/swapchain.h"
#include "render/texture.h"
#include "render/vulkan_context.h"
#include "render/window.h"
#include "tests/support/xwd_screen.h"

namespace kt::render::testing {

// The 8-bit sRGB encoding of a linear colour value, as an sRGB swapchain stores it.
uint8_t SrgbEncode(float linear);
// The three sRGB bytes of a linear colour.
std::array<uint8_t, 3> SrgbEncode(const glm::vec3& linear);

// A real window on the virtual X server with a Vulkan context on it (validation on), run from a
// scratch working directory that sees the build's Shaders folder. At the end every test must
// have destroyed what it made: TearDown shuts the context down and checks that the statistics
// dump it writes lists no live allocation and that validation reported no error.
class GpuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Copies mip level `level` (w x h) of a texture made by this code back to the CPU, 4 bytes
    // per pixel. The texture stays in its shader-read layout.
    std::vector<uint8_t> ReadLevel(const Texture& texture, uint32_t level, uint32_t w, uint32_t h);
    // The same for any image in its shader-read layout made with transfer-source use: level
    // `level` of aspect `aspect`, `bytesPerPixel` bytes a pixel.
    std::vector<uint8_t> ReadImage(VkImage image, VkImageAspectFlags aspect, uint32_t level,
                                   uint32_t w, uint32_t h, uint32_t bytesPerPixel);

    // Waits (up to a few seconds) until the screen pixel at (x, y) is within `tolerance` of
    // `rgb`; returns the last pixel seen either way.
    std::array<uint8_t, 3> WaitForScreenPixel(uint32_t x, uint32_t y,
                                              const std::array<uint8_t, 3>& rgb, int tolerance);

    Window window;
    VulkanContext ctx;
    bool ready = false;

private:
    std::filesystem::path previousDir_;
    std::filesystem::path scratchDir_;
    uint64_t errorsAtStart_ = 0;
};

// Presents frames through a swapchain with the main render pass, which clears colour and depth;
// when asked, it draws the fill shaders' full-screen triangle in one colour.
class TestPresenter {
public:
    bool Create(VulkanContext& ctx, Swapchain& swapchain);
    // Builds the fill pipeline from Shaders/fill.vert.spv and Shaders/fill.frag.spv.
    bool CreateFillPipeline(VulkanContext& ctx);
    // Records, submits and presents one frame; waits for it to finish. `draw` records further
    // draws inside the pass, with viewport and scissor set to the whole image.
    bool Present(VulkanContext& ctx, Swapchain& swapchain, const std::array<float, 4>& clear,
                 const std::array<float, 4>* fill = nullptr,
                 const std::function<void(VkCommandBuffer)>& draw = {});
    void Destroy(VulkanContext& ctx);

    VkRenderPass renderPass = VK_NULL_HANDLE;

private:
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer cmd_ = VK_NULL_HANDLE;
    VkFence fence_ = VK_NULL_HANDLE;
    VkSemaphore acquired_ = VK_NULL_HANDLE;
    std::vector<VkSemaphore> rendered_;
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    VkPipeline pipeline_ = VK_NULL_HANDLE;
};

}  // namespace kt::render::testing
