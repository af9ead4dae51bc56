/*
 * Runs GPU tests against a real window and Vulkan context, and presents frames whose pixels can be
 * checked. SetUp moves the process into a scratch folder with links to the shaders and fonts, then
 * opens the window and the context; TearDown undoes this in reverse and checks for leaked GPU
 * memory and validation errors. Pixels come back in two ways: ReadImage copies an image through a
 * mapped buffer, and WaitForScreenPixel polls the X server's screen dump. TestPresenter needs
 * Create before its other calls, and Destroy while the context's device still exists.
 */
#include "tests/support/gpu_fixture.h"

#include <SDL.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "render/buffer.h"
#include "render/mesh_pipelines.h"
#include "render/message_box.h"
#include "render/pipeline_builder.h"
#include "render/shader_module.h"
#include "tests/core/temp_folder.h"

#if !defined(KT_SHADER_DIR) || !defined(KT_FONT_DIR)
#error "KT_SHADER_DIR and KT_FONT_DIR must name the build's Shaders and UI/Fonts folders"
#endif

// The driver and the validation layer stay loaded until the process ends, so that the leak
// report at exit can still name them (a library unloaded by vkDestroyInstance shows as an
// unknown module that no suppression matches).
__attribute__((constructor)) static void KeepVulkanModulesLoaded() {
    for (const char* lib : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) {
        // The handle is dropped on purpose, since RTLD_NODELETE keeps the library mapped whatever
        // is closed later. A library that is not installed just gives null here, and start-up goes
        // on.
        dlopen(lib, RTLD_NOW | RTLD_NODELETE);
    }
}

// Mesa's software driver and the X libraries keep a few allocations for the life of the
// process; our own objects stay under the leak check.
extern "C" const char* __lsan_default_suppressions() {
    // Each line matches a substring of a module, function or source name in the allocation's
    // stack, so a leak of our own whose stack passes through one of these libraries is hidden too.
    return "leak:libvulkan_lvp.so\n"
           "leak:libLLVM\n"
           "leak:libX11.so\n"
           "leak:libxcb.so\n"
           "leak:libSDL2\n"
           "leak:libdbus-1.so\n"
           "leak:libVkLayer_khronos_validation.so\n";
}

namespace kt::render::testing {

// Uses the linear segment near black and the power curve above it, then clamps before scaling, so
// inputs outside 0..1 give 0 or 255 instead of wrapping in the byte. For example 0.5 becomes about
// 0.7354, times 255 is 187.5, stored as 188; 0.002 takes the linear branch and gives 7.
uint8_t SrgbEncode(float linear) {
    const float v =
        linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

std::array<uint8_t, 3> SrgbEncode(const glm::vec3& linear) {
    return {SrgbEncode(linear.r), SrgbEncode(linear.g), SrgbEncode(linear.b)};
}

// A failed ASSERT leaves this method at once with `ready` still false; googletest then skips the
// test body but still runs TearDown, which therefore has to cope with a half-finished set-up.
void GpuTest::SetUp() {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display)
        << "GPU tests need an X display: run them through scripts/test.sh, which starts Xvfb";
    // Installed before the window and the context are made, so that message boxes raised while
    // creating them already go to this handler.
    SetMessageBoxHandler(LogOnlyMessageBox);

    previousDir_ = std::filesystem::current_path();
    // The process id and the test name keep test processes running side by side out of each
    // other's folders.
    scratchDir_ = std::filesystem::temp_directory_path() /
                  ("kt_gpu_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, since creating the links
    // below throws if their names exist. Links are removed themselves, not the folders they point
    // to.
    std::filesystem::remove_all(scratchDir_);
    std::filesystem::create_directories(scratchDir_);
    std::filesystem::create_directory_symlink(KT_SHADER_DIR, scratchDir_ / "Shaders");
    std::filesystem::create_directories(scratchDir_ / "UI");
    std::filesystem::create_directory_symlink(KT_FONT_DIR, scratchDir_ / "UI" / "Fonts");
    // From here relative paths such as "Shaders/fill.vert.spv" resolve inside the scratch folder,
    // and files written by relative name land there.
    std::filesystem::current_path(scratchDir_);

    ASSERT_TRUE(window.Create("RodarEzaded", 1280, 720));
    // Taken before Init, so validation errors raised while the context is being created count
    // against the test as well.
    errorsAtStart_ = VulkanErrorMessageCount();
    ASSERT_TRUE(ctx.Init(window.Handle(), true));
    ready = true;
}

void GpuTest::TearDown() {
    // Work still queued must end before Shutdown destroys the objects it uses; the device is null
    // when SetUp stopped early.
    if (ctx.device != VK_NULL_HANDLE) vkDeviceWaitIdle(ctx.device);
    // Remembered before Shutdown because the dump is only expected when an allocator existed;
    // without this, a failed SetUp would add a misleading second failure.
    const bool hadAllocator = ctx.allocator != nullptr;
    ctx.Shutdown();
    window.Destroy();
    SDL_Quit();
    if (hadAllocator) {
        // The relative name works only while the scratch folder is still the working directory, so
        // this read has to come before the folder is restored below.
        const std::string text = test::ReadFile("vma_stats_dump.json");
        EXPECT_NE(text.find("\"AllocationCount\": 0,"), std::string::npos)
            << "GPU memory still allocated at shutdown:\n"
            << text;
    }
    EXPECT_EQ(VulkanErrorMessageCount(), errorsAtStart_) << "validation reported errors";
    SetMessageBoxHandler(nullptr);
    // The process leaves the scratch folder before it is deleted. Both paths are empty when SetUp
    // stopped at the display check, and then nothing is touched.
    if (!previousDir_.empty()) std::filesystem::current_path(previousDir_);
    if (!scratchDir_.empty()) std::filesystem::remove_all(scratchDir_);
}

std::vector<uint8_t> GpuTest::ReadLevel(const Texture& texture, uint32_t level, uint32_t w,
                                        uint32_t h) {
    return ReadImage(texture.image, VK_IMAGE_ASPECT_COLOR_BIT, level, w, h, 4);
}

// Moves the level to a transfer layout, copies it into a host-visible buffer and moves it back.
// `w` and `h` must be the size of that level, not of level 0. Rows come out tightly packed, so
// pixel (x, y) starts at (y * w + x) * bytesPerPixel: in a 4 x 2 level with 4 bytes a pixel, (1,
// 1) starts at byte 20 of 32. An empty result means that the buffer or the submission failed.
std::vector<uint8_t> GpuTest::ReadImage(VkImage image, VkImageAspectFlags aspect, uint32_t level,
                                        uint32_t w, uint32_t h, uint32_t bytesPerPixel) {
    Buffer readback;
    // Widening `w` first makes the whole product 64-bit.
    const VkDeviceSize bytes = VkDeviceSize{w} * h * bytesPerPixel;
    if (!readback.Create(ctx, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) return {};
    const bool ok = ctx.ImmediateSubmit([&](VkCommandBuffer cmd) {
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image;
        // One mip level and array layer 0 only; other levels and layers keep their layout and are
        // not read.
        b.subresourceRange = {aspect, level, 1, 0, 1};
        // The old layout must be the one the image is really in, because a transition from a wrong
        // layout is invalid and may lose the contents.
        b.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        b.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
        b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
        VkBufferImageCopy copy{};
        copy.imageSubresource = {aspect, level, 0, 1};
        copy.imageExtent = {w, h, 1};
        vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1,
                               &copy);
        // The same barrier struct is reused with layouts and access masks reversed, so later
        // sampling, and a second read of this level, find the image as it was.
        std::swap(b.oldLayout, b.newLayout);
        b.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &b);
        // Waiting for the submission alone does not make the copied bytes visible to the CPU; this
        // barrier makes the transfer writes available to host reads through the mapped pointer.
        VkBufferMemoryBarrier host{};
        host.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
        host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        host.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        host.buffer = readback.buffer;
        host.size = VK_WHOLE_SIZE;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                             nullptr, 1, &host, 0, nullptr);
    });
    std::vector<uint8_t> out;
    if (ok) {
        const auto* p = static_cast<const uint8_t*>(readback.mapped);
        out.assign(p, p + bytes);
    }
    readback.Destroy(ctx);
    return out;
}

// Polls because a presented frame reaches the X screen some time after the present call returns. A
// timeout is not reported as a failure: the caller must compare the returned pixel, which is still
// black if no dump could be read.
std::array<uint8_t, 3> GpuTest::WaitForScreenPixel(uint32_t x, uint32_t y,
                                                   const std::array<uint8_t, 3>& rgb,
                                                   int tolerance) {
    const std::string path = XvfbScreenPath();
    std::array<uint8_t, 3> seen{0, 0, 0};
    if (path.empty()) {
        ADD_FAILURE() << "KT_XVFB_FBDIR is not set: run through scripts/test.sh";
        return seen;
    }
    // Sixty tries with 50 ms between them give about 3 seconds, plus the time spent reading dumps.
    for (int attempt = 0; attempt < 60; ++attempt) {
        XwdScreen screen;
        std::string error;
        // An unreadable dump or a pixel outside the screen counts as a missed try, so a dump
        // caught at a bad moment is simply read again.
        if (ReadXwdScreen(path, screen, error) && x < screen.width && y < screen.height) {
            const uint8_t* p = screen.Pixel(x, y);
            seen = {p[0], p[1], p[2]};
            bool close = true;
            // Each channel is compared on its own and the limit is inclusive: with tolerance 2, a
            // wanted 188 accepts 186 to 190.
            for (int c = 0; c < 3; ++c) close = close && std::abs(seen[c] - rgb[c]) <= tolerance;
            if (close) return seen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return seen;
}

// Returns at the first failure and leaves what was already made in the members; Destroy skips the
// null ones, so it can be called after a failed Create too.
bool TestPresenter::Create(VulkanContext& ctx, Swapchain& swapchain) {
    renderPass = CreateMainRenderPass(ctx.device, swapchain.colorFormat, swapchain.depthFormat);
    if (renderPass == VK_NULL_HANDLE) return false;

    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Present resets its single command buffer for every frame, which Vulkan allows only for pools
    // made with this flag.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = ctx.graphicsFamily;
    if (vkCreateCommandPool(ctx.device, &poolInfo, nullptr, &pool_) != VK_SUCCESS) return false;
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = pool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(ctx.device, &alloc, &cmd_) != VK_SUCCESS) return false;
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if (vkCreateFence(ctx.device, &fenceInfo, nullptr, &fence_) != VK_SUCCESS) return false;
    VkSemaphoreCreateInfo semInfo{};
    semInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    if (vkCreateSemaphore(ctx.device, &semInfo, nullptr, &acquired_) != VK_SUCCESS) return false;
    // One semaphore per swapchain image, chosen by the acquired index, so a presentation waits on
    // the semaphore belonging to its own image. Filling with null first lets Destroy run even if
    // creation stops halfway.
    rendered_.assign(swapchain.images.size(), VK_NULL_HANDLE);
    for (VkSemaphore& s : rendered_) {
        if (vkCreateSemaphore(ctx.device, &semInfo, nullptr, &s) != VK_SUCCESS) return false;
    }
    return true;
}

// Needs the render pass from Create, and a working directory where the Shaders folder is visible.
// The 16 push-constant bytes are the four floats of the fill colour.
bool TestPresenter::CreateFillPipeline(VulkanContext& ctx) {
    VkShaderModule vert = LoadShaderModule(ctx.device, "Shaders/fill.vert.spv");
    VkShaderModule frag = LoadShaderModule(ctx.device, "Shaders/fill.frag.spv");
    bool ok = vert != VK_NULL_HANDLE && frag != VK_NULL_HANDLE;

    ok = ok && BuildPipelineLayout(ctx.device, {}, VK_SHADER_STAGE_FRAGMENT_BIT, 16, &layout_) ==
                   VK_SUCCESS;
    if (ok) {
        PipelineDesc desc;
        desc.vertexShader = vert;
        desc.fragmentShader = frag;
        // With depth testing and writing off, the fill covers the image and leaves the cleared
        // depth for whatever `draw` records after it.
        desc.depthTest = false;
        desc.depthWrite = false;
        desc.layout = layout_;
        desc.renderPass = renderPass;
        ok = BuildGraphicsPipeline(ctx.device, desc, &pipeline_) == VK_SUCCESS;
    }
    // A pipeline does not need its shader modules once it is built, so they are released on
    // success and failure alike.
    if (vert != VK_NULL_HANDLE) vkDestroyShaderModule(ctx.device, vert, nullptr);
    if (frag != VK_NULL_HANDLE) vkDestroyShaderModule(ctx.device, frag, nullptr);
    return ok;
}

// Handles one frame at a time: acquire, record, submit, present, then wait, which lets one command
// buffer, fence and acquire semaphore serve every call. `fill` and `draw` are both optional; with
// neither, the frame is just the clear colour.
bool TestPresenter::Present(VulkanContext& ctx, Swapchain& swapchain,
                            const std::array<float, 4>& clear, const std::array<float, 4>* fill,
                            const std::function<void(VkCommandBuffer)>& draw) {
    uint32_t image = 0;
    if (vkAcquireNextImageKHR(ctx.device, swapchain.swapchain, UINT64_MAX, acquired_,
                              VK_NULL_HANDLE, &image) != VK_SUCCESS) {
        return false;
    }
    vkResetCommandBuffer(cmd_, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd_, &begin);
    // The order follows the render pass attachments, colour first and depth second; depth 1.0 is
    // the far plane.
    VkClearValue clears[2]{};
    std::memcpy(clears[0].color.float32, clear.data(), sizeof(float) * 4);
    clears[1].depthStencil = {1.0f, 0};
    VkRenderPassBeginInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rp.renderPass = renderPass;
    rp.framebuffer = swapchain.framebuffers[image];
    rp.renderArea.extent = swapchain.extent;
    rp.clearValueCount = 2;
    rp.pClearValues = clears;
    vkCmdBeginRenderPass(cmd_, &rp, VK_SUBPASS_CONTENTS_INLINE);
    VkViewport viewport{0,
                        0,
                        static_cast<float>(swapchain.extent.width),
                        static_cast<float>(swapchain.extent.height),
                        0.0f,
                        1.0f};
    VkRect2D scissor{{0, 0}, swapchain.extent};
    vkCmdSetViewport(cmd_, 0, 1, &viewport);
    vkCmdSetScissor(cmd_, 0, 1, &scissor);
    // Without a successful CreateFillPipeline a requested fill is skipped silently and only the
    // clear colour shows.
    if (fill && pipeline_ != VK_NULL_HANDLE) {
        vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
        vkCmdPushConstants(cmd_, layout_, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, fill->data());
        // Three vertices with no vertex buffer bound; the vertex shader has to derive the
        // positions itself.
        vkCmdDraw(cmd_, 3, 1, 0, 0);
    }
    if (draw) draw(cmd_);
    vkCmdEndRenderPass(cmd_);
    vkEndCommandBuffer(cmd_);

    // Only colour output has to wait for the acquired image; earlier stages may start before the
    // presentation engine releases it.
    const VkPipelineStageFlags wait = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &acquired_;
    submit.pWaitDstStageMask = &wait;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd_;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &rendered_[image];
    // Reset just before the submit that signals it again, as a fence must be unsignalled when
    // submitted.
    vkResetFences(ctx.device, 1, &fence_);
    if (vkQueueSubmit(ctx.graphicsQueue, 1, &submit, fence_) != VK_SUCCESS) return false;

    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &rendered_[image];
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain.swapchain;
    present.pImageIndices = &image;
    const VkResult presented = vkQueuePresentKHR(ctx.presentQueue, &present);
    // The fence shows that the command buffer is finished, and the idle present queue that its
    // queued work is too, so the next call may reuse the shared objects.
    vkWaitForFences(ctx.device, 1, &fence_, VK_TRUE, UINT64_MAX);
    vkQueueWaitIdle(ctx.presentQueue);
    // A suboptimal or outdated swapchain also gives false here, although the frame was rendered.
    return presented == VK_SUCCESS;
}

// Must run before the context is shut down, because with a null device it returns without
// releasing anything. It waits for the GPU first, and the handles are nulled at the end so that a
// second call destroys nothing twice.
void TestPresenter::Destroy(VulkanContext& ctx) {
    if (ctx.device == VK_NULL_HANDLE) return;
    vkDeviceWaitIdle(ctx.device);
    if (pipeline_) vkDestroyPipeline(ctx.device, pipeline_, nullptr);
    if (layout_) vkDestroyPipelineLayout(ctx.device, layout_, nullptr);
    for (VkSemaphore s : rendered_) {
        if (s) vkDestroySemaphore(ctx.device, s, nullptr);
    }
    rendered_.clear();
    if (acquired_) vkDestroySemaphore(ctx.device, acquired_, nullptr);
    if (fence_) vkDestroyFence(ctx.device, fence_, nullptr);
    // Destroying the pool also frees the command buffer allocated from it.
    if (pool_) vkDestroyCommandPool(ctx.device, pool_, nullptr);
    if (renderPass) vkDestroyRenderPass(ctx.device, renderPass, nullptr);
    pipeline_ = VK_NULL_HANDLE;
    layout_ = VK_NULL_HANDLE;
    acquired_ = VK_NULL_HANDLE;
    fence_ = VK_NULL_HANDLE;
    pool_ = VK_NULL_HANDLE;
    renderPass = VK_NULL_HANDLE;
}

}  // namespace kt::render::testing
