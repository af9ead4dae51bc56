/*
 * Checks the swapchain in two layers. The policy tests feed tables of inputs to the free functions
 * that pick vsync, present mode, surface format, extent and image count, and need no device. The
 * device tests open a real window, present frames and compare pixels read back from the screen
 * with sRGB-encoded colours. They follow one order: swapchain first, then the presenter made from
 * it, then the framebuffers, which need the presenter's render pass.
 */
#include "render/swapchain.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "render/buffer.h"
#include "tests/support/gpu_fixture.h"

namespace kt::render {
namespace {

// A stored preference decides alone. Without one, the text of the variable counts by its first
// character, not as a number: "0abc" turns vsync off, while "off", which atoi would read as 0,
// leaves it on.
TEST(SwapchainPolicy, VsyncFromPreferenceAndEnvironment) {
    struct Case {
        bool stored;
        bool preference;
        const char* env;
        bool vsync;
    };
    const Case cases[] = {
        {false, true, nullptr, true}, {false, true, "0", false},     {false, true, "0abc", false},
        {false, true, "1", true},     {false, true, "off", true},    {false, true, "", true},
        {true, true, "0", true},      {true, false, nullptr, false}, {true, false, "1", false},
    };
    for (const Case& c : cases) {
        // A null `env` is swapped for a text because streaming a null char pointer is undefined.
        EXPECT_EQ(VsyncWanted(c.stored, c.preference, c.env), c.vsync)
            << c.stored << " " << c.preference << " " << (c.env ? c.env : "(unset)");
    }
}

// With vsync the answer is FIFO, the one mode Vulkan requires of every surface, wherever it stands
// in the list. Without vsync the order is immediate, mailbox, FIFO.
TEST(SwapchainPolicy, PresentModes) {
    using M = std::vector<VkPresentModeKHR>;
    const auto fifo = VK_PRESENT_MODE_FIFO_KHR;
    const auto mailbox = VK_PRESENT_MODE_MAILBOX_KHR;
    const auto immediate = VK_PRESENT_MODE_IMMEDIATE_KHR;
    struct Case {
        M modes;
        bool vsync;
        VkPresentModeKHR want;
    };
    const Case cases[] = {
        {{fifo, mailbox, immediate}, true, fifo},
        {{fifo, mailbox, immediate}, false, immediate},
        {{fifo, mailbox}, false, mailbox},
        {{fifo}, false, fifo},
        {{mailbox, fifo}, true, fifo},
    };
    for (const Case& c : cases) EXPECT_EQ(ChoosePresentMode(c.modes, c.vsync), c.want);
}

TEST(SwapchainPolicy, SurfaceFormats) {
    const VkSurfaceFormatKHR srgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR unorm{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    // Only the format matches here, not the colour space: the third case expects this entry to win
    // over a UNORM one that has the usual space.
    const VkSurfaceFormatKHR srgbOtherSpace{VK_FORMAT_B8G8R8A8_SRGB,
                                            VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT};
    struct Case {
        std::vector<VkSurfaceFormatKHR> formats;
        bool ok;
        VkSurfaceFormatKHR want;
    };
    const Case cases[] = {
        {{unorm, srgb}, true, srgb},
        {{unorm}, true, unorm},
        {{srgbOtherSpace, unorm}, true, srgbOtherSpace},
        {{}, false, {}},
    };
    for (const Case& c : cases) {
        VkSurfaceFormatKHR got{};
        ASSERT_EQ(ChooseSurfaceFormat(c.formats, &got), c.ok);
        // An empty list yields no format, so there is nothing to compare.
        if (!c.ok) continue;
        EXPECT_EQ(got.format, c.want.format);
        EXPECT_EQ(got.colorSpace, c.want.colorSpace);
    }
}

TEST(SwapchainPolicy, ExtentAndImageCount) {
    VkSurfaceCapabilitiesKHR free{};
    // In Vulkan this value means the surface leaves its size to the swapchain. The requested size
    // is then clamped on each axis by itself: 9000 x 9000 becomes 4096 x 2048.
    free.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
    free.minImageExtent = {64, 48};
    free.maxImageExtent = {4096, 2048};
    struct Case {
        uint32_t w, h;
        VkExtent2D want;
    };
    const Case cases[] = {{1280, 720, {1280, 720}}, {10, 10, {64, 48}}, {9000, 9000, {4096, 2048}}};
    for (const Case& c : cases) {
        const VkExtent2D e = ChooseSwapExtent(free, c.w, c.h);
        EXPECT_EQ(e.width, c.want.width);
        EXPECT_EQ(e.height, c.want.height);
    }
    VkSurfaceCapabilitiesKHR fixed = free;
    // With any other current extent the surface dictates the size, and the requested 1280 x 720 is
    // ignored.
    fixed.currentExtent = {800, 600};
    const VkExtent2D e = ChooseSwapExtent(fixed, 1280, 720);
    EXPECT_EQ(e.width, 800u);
    EXPECT_EQ(e.height, 600u);

    struct CountCase {
        uint32_t min, max, want;
    };
    // One image more than the minimum, capped by the maximum, where 0 means no limit: {2, 0} gives
    // 3, and {3, 3} would give 4 but stays at 3.
    const CountCase counts[] = {{2, 0, 3}, {2, 8, 3}, {3, 3, 3}, {1, 2, 2}};
    for (const CountCase& c : counts) {
        VkSurfaceCapabilitiesKHR caps{};
        caps.minImageCount = c.min;
        caps.maxImageCount = c.max;
        EXPECT_EQ(ChooseImageCount(caps), c.want) << c.min << ".." << c.max;
    }
}

TEST(SwapchainPolicy, StoredPreferenceOverridesTheEnvironment) {
    ::setenv("KELTO_VSYNC", "0", 1);
    Swapchain::SetVsyncPreference(true);
    EXPECT_TRUE(Swapchain::VsyncEnabled());
    ::unsetenv("KELTO_VSYNC");
    Swapchain::SetVsyncPreference(false);
    EXPECT_FALSE(Swapchain::VsyncEnabled());
    // The preference is static and outlives this test, so it is not left at false for the tests
    // that follow.
    Swapchain::SetVsyncPreference(true);
}

class SwapchainDevice : public testing::GpuTest {
protected:
    // Both objects go before the base class tears down the context they were made with. Some tests
    // never create them, so both Destroy calls must accept an empty object.
    void TearDown() override {
        presenter.Destroy(ctx);
        swapchain.Destroy(ctx);
        testing::GpuTest::TearDown();
    }
    // A 1280 x 720 swapchain with the presenter's render pass and framebuffers.
    void CreateAll() {
        ASSERT_TRUE(swapchain.Create(ctx, 1280, 720));
        ASSERT_TRUE(presenter.Create(ctx, swapchain));
        ASSERT_TRUE(swapchain.CreateFramebuffers(ctx, presenter.renderPass));
    }
    Swapchain swapchain;
    testing::TestPresenter presenter;
};

TEST_F(SwapchainDevice, WindowOpensAtTheRequestedSize) {
    ASSERT_TRUE(ready);
    int w = 0, h = 0;
    window.GetDrawableSize(&w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_NE(window.GetNativeHandle(), nullptr);
    EXPECT_TRUE(SDL_IsTextInputActive());
}

TEST_F(SwapchainDevice, PresentsFramesClearedToAKnownColour) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(swapchain.Create(ctx, 1280, 720));
    EXPECT_EQ(swapchain.colorFormat, VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(swapchain.extent.width, 1280u);
    EXPECT_EQ(swapchain.extent.height, 720u);
    EXPECT_EQ(swapchain.imageViews.size(), swapchain.images.size());
    EXPECT_GE(swapchain.images.size(), 2u);
    ASSERT_TRUE(presenter.Create(ctx, swapchain));
    ASSERT_TRUE(swapchain.CreateFramebuffers(ctx, presenter.renderPass));
    EXPECT_EQ(swapchain.framebuffers.size(), swapchain.images.size());

    const std::array<float, 4> clear = {0.5f, 0.25f, 0.75f, 1.0f};
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(presenter.Present(ctx, swapchain, clear)) << "frame " << frame;
    }
    // The swapchain is sRGB: a linear 0.5 is stored as 188.
    const std::array<uint8_t, 3> want = {188, 137, 225};
    // Ties the literals to the helper: 1.055 x 0.5^(1/2.4) - 0.055 is about 0.735, and times 255
    // that rounds to 188.
    ASSERT_EQ(testing::SrgbEncode(0.5f), 188);
    // Presentation is asynchronous, so the pixel is waited for instead of read once.
    const auto seen = WaitForScreenPixel(640, 360, want, 2);
    EXPECT_NEAR(seen[0], want[0], 2);
    EXPECT_NEAR(seen[1], want[1], 2);
    EXPECT_NEAR(seen[2], want[2], 2);
}

TEST_F(SwapchainDevice, CompiledShadersDrawThroughTheSwapchain) {
    ASSERT_TRUE(ready);
    // A failed ASSERT inside CreateAll returns only from CreateAll; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(CreateAll());
    ASSERT_TRUE(presenter.CreateFillPipeline(ctx));
    const std::array<float, 4> clear = {0.0f, 0.0f, 0.0f, 1.0f};
    const std::array<float, 4> fill = {0.2f, 0.8f, 0.05f, 1.0f};
    // The clear is black, so the wanted colour can only come from the fill draw.
    ASSERT_TRUE(presenter.Present(ctx, swapchain, clear, &fill));
    const std::array<uint8_t, 3> want = {testing::SrgbEncode(0.2f), testing::SrgbEncode(0.8f),
                                         testing::SrgbEncode(0.05f)};
    const auto seen = WaitForScreenPixel(100, 600, want, 2);
    EXPECT_NEAR(seen[0], want[0], 2);
    EXPECT_NEAR(seen[1], want[1], 2);
    EXPECT_NEAR(seen[2], want[2], 2);
}

TEST_F(SwapchainDevice, ResizeRebuildsTheSwapchain) {
    ASSERT_TRUE(ready);
    ASSERT_NO_FATAL_FAILURE(CreateAll());
    ASSERT_TRUE(presenter.Present(ctx, swapchain, {0.1f, 0.1f, 0.1f, 1.0f}));

    SDL_SetWindowSize(window.Handle(), 800, 600);
    int w = 0, h = 0;
    // The resize may take effect later, so events are pumped for up to 100 rounds of 10 ms, about
    // a second.
    for (int i = 0; i < 100 && (w != 800 || h != 600); ++i) {
        SDL_PumpEvents();
        window.GetDrawableSize(&w, &h);
        SDL_Delay(10);
    }
    ASSERT_EQ(w, 800);
    ASSERT_EQ(h, 600);

    // The frame just presented may still be using the images and framebuffers, which must not be
    // destroyed before the device is idle.
    vkDeviceWaitIdle(ctx.device);
    swapchain.Destroy(ctx);
    // Destroy must leave the object empty, since the same one is created again below.
    EXPECT_EQ(swapchain.swapchain, VK_NULL_HANDLE);
    EXPECT_TRUE(swapchain.images.empty());
    EXPECT_TRUE(swapchain.framebuffers.empty());
    ASSERT_TRUE(swapchain.Create(ctx, static_cast<uint32_t>(w), static_cast<uint32_t>(h)));
    EXPECT_EQ(swapchain.extent.width, 800u);
    EXPECT_EQ(swapchain.extent.height, 600u);
    // The presenter's per-image semaphores follow the new image count.
    presenter.Destroy(ctx);
    ASSERT_TRUE(presenter.Create(ctx, swapchain));
    // The framebuffers come last because recreating the presenter also replaced the render pass
    // they are built for.
    ASSERT_TRUE(swapchain.CreateFramebuffers(ctx, presenter.renderPass));
    ASSERT_TRUE(presenter.Present(ctx, swapchain, {1.0f, 0.0f, 0.0f, 1.0f}));

    int x = 0, y = 0;
    // Screen pixels count from the corner of the screen, so the window's position is added to
    // reach its centre, (400, 300) of 800 x 600.
    SDL_GetWindowPosition(window.Handle(), &x, &y);
    const auto seen = WaitForScreenPixel(static_cast<uint32_t>(x + 400),
                                         static_cast<uint32_t>(y + 300), {255, 0, 0}, 2);
    EXPECT_EQ(seen, (std::array<uint8_t, 3>{255, 0, 0}));
}

TEST_F(SwapchainDevice, NamedTextureAppearsInTheDumpWhileAlive) {
    ASSERT_TRUE(ready);
    const uint8_t pixels[4 * 4] = {};
    Texture t;
    ASSERT_TRUE(t.CreateFromRGBA8(ctx, pixels, 2, 2, "DefaultAvatarHead"));
    const std::string live = ctx.allocator->BuildStatsString();
    EXPECT_NE(live.find("\"Name\": \"DefaultAvatarHead\""), std::string::npos) << live;
    // The fixture does not know this local texture, so it must be released here while the context
    // lives. The name check above is an EXPECT, so a failure there still reaches this line.
    t.Destroy(ctx);
    // TearDown checks that the dump written at shutdown lists no live allocation.
}

}  // namespace
}  // namespace kt::render
