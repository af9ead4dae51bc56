/*
 * Brings up a swapchain, a presenter and the interface on the GPU fixture's window, and lets tests
 * compare what reaches the screen. A test loads a document, then FrameAndWait presents it, waits
 * for one known pixel and stores the whole screen in a shared member. At and SaveScreenshot read
 * that stored copy, so they show the last capture and not later changes to the interface.
 */
#include "tests/ui/ui_device.h"

#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>

namespace kt::ui::testing {

bool Near(const Rgb& seen, const Rgb& want, int tolerance) {
    // The limit is inclusive and applies to each channel alone: with a tolerance of 3, 0x34
    // matches 0x37 but not 0x38.
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(seen[c]) - int(want[c])) > tolerance) return false;
    return true;
}

void UiDevice::SetUp() {
    GpuTest::SetUp();
    // Without a usable device nothing below is created, and TearDown tests the same flag.
    if (!ready) return;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(KT_TEST_SOURCE_DIR) / "UI")) {
        if (!entry.is_regular_file()) continue;
        const auto link = std::filesystem::path("UI") / entry.path().filename();
        // A name already present in the scratch folder is kept, so a repeated SetUp in one folder
        // does not fail on an existing link.
        if (!std::filesystem::exists(link)) std::filesystem::create_symlink(entry.path(), link);
    }
    // Order matters: the presenter is created from the swapchain, and the framebuffers and the
    // interface both need the presenter's render pass.
    ASSERT_TRUE(swapchain.Create(ctx, 1280, 720));
    ASSERT_TRUE(presenter.Create(ctx, swapchain));
    ASSERT_TRUE(swapchain.CreateFramebuffers(ctx, presenter.renderPass));
    // The size is taken from the swapchain, since the surface may impose an extent other than the
    // one requested.
    width = swapchain.extent.width;
    height = swapchain.extent.height;
    ASSERT_TRUE(ui.Initialize(ctx, presenter.renderPass, static_cast<int>(width),
                              static_cast<int>(height)));
}

void UiDevice::TearDown() {
    if (ready) {
        // The GPU may still be using the last frame's resources, so it must be idle before they
        // are destroyed, in reverse order of creation.
        vkDeviceWaitIdle(ctx.device);
        ui.Shutdown(ctx);
        presenter.Destroy(ctx);
        swapchain.Destroy(ctx);
    }
    GpuTest::TearDown();
}

Rml::ElementDocument* UiDevice::ShowDocument(const std::string& body, const std::string& style,
                                             const std::string& bodyAttributes,
                                             const std::string& url) {
    // The caller's style follows the default body rule, so it can override the font or size.
    Rml::ElementDocument* doc = ui.GetContext()->LoadDocumentFromMemory(
        "<rml><head><style>body { font-family: 'DejaVu Sans'; font-size: 16px; } " + style +
            "</style></head><body " + bodyAttributes + ">" + body + "</body></rml>",
        url);
    if (doc) doc->Show();
    ui.Update();
    return doc;
}

bool UiDevice::Frame(const std::array<float, 4>& clear) {
    ui.Update();
    return presenter.Present(ctx, swapchain, clear, nullptr,
                             [&](VkCommandBuffer cmd) { ui.Render(cmd, width, height); });
}

Rgb UiDevice::FrameAndWait(uint32_t x, uint32_t y, const Rgb& expected, int tolerance,
                           const std::array<float, 4>& clear) {
    // A non-fatal check, because gtest's fatal ones cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(Frame(clear));
    const Rgb seen = WaitForScreenPixel(x, y, expected, tolerance);
    std::string error;
    EXPECT_TRUE(render::testing::ReadXwdScreen(render::testing::XvfbScreenPath(), screen, error))
        << error;
    return seen;
}

Rgb UiDevice::At(uint32_t x, uint32_t y) const {
    // Points off the screen, or any point before the first capture, read as black, the same as the
    // default clear colour.
    if (x >= screen.width || y >= screen.height) return {0, 0, 0};
    const uint8_t* p = screen.Pixel(x, y);
    return {p[0], p[1], p[2]};
}

void UiDevice::SaveScreenshot(const std::string& name) const {
    if (screen.rgb.empty()) return;
    const char* chosen = std::getenv("KT_UI_SCREENSHOT_DIR");
    // An empty variable counts as unset.
    const std::filesystem::path dir = chosen && *chosen ? chosen : KT_SCREENSHOT_DIR;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    const std::string path = (dir / (name + ".png")).string();
    // Pixels are three tightly packed bytes, so a row of 1280 takes 3840 bytes.
    stbi_write_png(path.c_str(), static_cast<int>(screen.width), static_cast<int>(screen.height), 3,
                   screen.rgb.data(), static_cast<int>(screen.width) * 3);
}

}  // namespace kt::ui::testing
