// The interface's share of a frame on the machine's Vulkan driver, in a real window on the X
// display: five floaters and a 500-line chat history shown at once, then per frame
// UiManager::Update and UiManager::Render recorded into a command buffer inside the main render
// pass (recording only: what the GPU then does is the renderer benchmark's). The CPU column is
// microseconds per frame; the draws counter is draw calls per frame. One variant holds still,
// the other drags a floater every frame, as a person moving a window does. Without a display
// (DISPLAY unset) the benchmarks are skipped with a message.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "render/mesh_pipelines.h"
#include "render/swapchain.h"
#include "render/vulkan_context.h"
#include "render/window.h"
#include "rml_bench_support.h"
#include "ui/ui_manager.h"

namespace {

using namespace kt;

// Places the floaters in three columns 300 px apart and rows 330 px apart. Index 4 lands at left
// 660, top 390, so the five 280 by 300 windows do not overlap and all fit in a 1280 by 720 view.
std::string FloaterDocument(int index) {
    const int left = 360 + (index % 3) * 300;
    const int top = 60 + (index / 3) * 330;
    std::string rows;
    for (int i = 0; i < 12; ++i)
        rows += "<div class='row'><span class='icon'>&#xf007;</span> Item " + std::to_string(i) +
                " of floater " + std::to_string(index) + "<button>Open</button></div>";
    return "<rml><head><style>"
           "body { font-family: 'DejaVu Sans'; font-size: 13px; color: #e0e0e0; }"
           "#floater-window { position: absolute; left: " +
           std::to_string(left) + "px; top: " + std::to_string(top) +
           "px; width: 280px; height: 300px; background-color: #1e1e28e0; border: 1px #505060; }"
           "#floater-header { height: 22px; background-color: #303048; padding: 3px; }"
           ".row { height: 20px; } .icon { font-family: 'Font Awesome 7 Free'; }"
           "button { background-color: #404060; padding: 1px 6px; }"
           "</style></head><body><div id='floater-window'><div id='floater-header'>Window " +
           std::to_string(index) + "</div>" + rows + "</div></body></rml>";
}

// Owns the window, the Vulkan objects and the interface for one benchmark run. Start builds them
// in order of dependence, Frame reuses one command buffer, and Stop must be called even when Start
// failed, because there is no destructor to undo a partial setup.
class UiBenchScene {
public:
    bool Start(std::string& error) {
        std::error_code ec;
        previousDir_ = std::filesystem::current_path(ec);
        // The grandparent directory of the running executable. It becomes the working directory
        // only when the font cannot be found from the current one, as the interface files are
        // looked up by relative path.
        const auto build =
            std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
        if (!std::filesystem::exists("UI/Fonts/DejaVuSans.ttf", ec))
            std::filesystem::current_path(build, ec);
        if (!window_.Create("RodarEzaded interface benchmark", 1280, 720)) {
            error = "cannot open a window";
            return false;
        }
        if (!ctx_.Init(window_.Handle(), false)) {
            error = "no Vulkan device";
            return false;
        }
        if (!swapchain_.Create(ctx_, 1280, 720)) {
            error = "no swapchain";
            return false;
        }
        // The pass takes its attachment formats from the swapchain, and the framebuffers in turn
        // need the pass, so this order is fixed.
        renderPass_ = render::CreateMainRenderPass(ctx_.device, swapchain_.colorFormat,
                                                   swapchain_.depthFormat);
        if (!renderPass_ || !swapchain_.CreateFramebuffers(ctx_, renderPass_)) {
            error = "no render pass or framebuffers";
            return false;
        }
        VkCommandPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // Lets Frame reset its single command buffer on its own instead of resetting the whole
        // pool.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        poolInfo.queueFamilyIndex = ctx_.graphicsFamily;
        VkCommandBufferAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        alloc.commandBufferCount = 1;
        // The comma expression stores the new pool in alloc between the two calls. The
        // short-circuiting || means the allocation is never tried with a pool that was not
        // created.
        if (vkCreateCommandPool(ctx_.device, &poolInfo, nullptr, &pool_) != VK_SUCCESS ||
            (alloc.commandPool = pool_,
             vkAllocateCommandBuffers(ctx_.device, &alloc, &cmd_) != VK_SUCCESS)) {
            error = "no command buffer";
            return false;
        }
        // The swapchain may settle on an extent other than the requested 1280 by 720, so the
        // interface is sized from what it actually got.
        width_ = swapchain_.extent.width;
        height_ = swapchain_.extent.height;
        if (!ui_.Initialize(ctx_, renderPass_, static_cast<int>(width_),
                            static_cast<int>(height_))) {
            error = "UiManager::Initialize failed";
            return false;
        }
        Rml::Context* context = ui_.GetContext();
        for (int i = 0; i < 5; ++i) {
            Rml::ElementDocument* doc =
                context->LoadDocumentFromMemory(FloaterDocument(i), "floater.rml");
            if (!doc) {
                error = "a floater document did not load";
                return false;
            }
            doc->Show();
            // A borrowed pointer: the document belongs to the Rml context and goes away with it.
            floaters_.push_back(doc);
        }
        Rml::ElementDocument* chat =
            context->LoadDocumentFromMemory(rml_bench::ChatDocument(500), "chat.rml");
        if (!chat) {
            error = "the chat document did not load";
            return false;
        }
        chat->Show();
        // Warm up: glyphs, textures and geometry are made in the first frames.
        for (int i = 0; i < 3; ++i) Frame();
        return true;
    }

    // Takes things down in reverse order of dependence: the device goes idle first, the interface
    // and Vulkan objects go while the device still exists, and the window goes last because the
    // surface was made from it. Null checks cover handles that a failed Start never reached.
    void Stop() {
        if (ctx_.device) vkDeviceWaitIdle(ctx_.device);
        ui_.Shutdown(ctx_);
        if (pool_) vkDestroyCommandPool(ctx_.device, pool_, nullptr);
        if (renderPass_) vkDestroyRenderPass(ctx_.device, renderPass_, nullptr);
        swapchain_.Destroy(ctx_);
        ctx_.Shutdown();
        window_.Destroy();
        std::error_code ec;
        if (!previousDir_.empty()) std::filesystem::current_path(previousDir_, ec);
    }

    // One frame's interface work: update, then record the draws inside the main pass.
    void Frame() {
        ui_.Update();
        // The buffer is never submitted to a queue, so it can be reset at once without waiting for
        // a fence.
        vkResetCommandBuffer(cmd_, 0);
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        vkBeginCommandBuffer(cmd_, &begin);
        VkClearValue clears[2]{};
        // Attachment 1 is depth and clears to the far value 1.0; attachment 0 keeps the zeroed
        // colour.
        clears[1].depthStencil = {1.0f, 0};
        VkRenderPassBeginInfo rp{};
        rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rp.renderPass = renderPass_;
        // No swapchain image is acquired, since nothing is executed or presented. Framebuffer 0
        // merely has to match the render pass.
        rp.framebuffer = swapchain_.framebuffers[0];
        rp.renderArea.extent = swapchain_.extent;
        rp.clearValueCount = 2;
        rp.pClearValues = clears;
        vkCmdBeginRenderPass(cmd_, &rp, VK_SUBPASS_CONTENTS_INLINE);
        ui_.Render(cmd_, width_, height_);
        vkCmdEndRenderPass(cmd_);
        vkEndCommandBuffer(cmd_);
    }

    // Shifts the first floater's left edge through 360 to 399 px and wraps: step 39 gives 399,
    // step 40 gives 360 again. Consecutive steps always differ, so every dragged frame has a real
    // change to process.
    void MoveFloater(int step) {
        Rml::Element* window = floaters_[0]->GetElementById("floater-window");
        window->SetProperty("left", std::to_string(360 + step % 40) + "px");
    }

    uint32_t Draws() { return ui_.GetRenderInterface().DrawsThisFrame(); }

private:
    render::Window window_;
    render::VulkanContext ctx_;
    render::Swapchain swapchain_;
    VkRenderPass renderPass_ = VK_NULL_HANDLE;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer cmd_ = VK_NULL_HANDLE;
    ui::UiManager ui_;
    std::vector<Rml::ElementDocument*> floaters_;
    uint32_t width_ = 0, height_ = 0;
    std::filesystem::path previousDir_;
};

void RunFrames(benchmark::State& state, bool dragging) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        // Returning before the timed loop is what a skipped run requires; the same holds for the
        // failed setup below.
        state.SkipWithError("needs an X display: DISPLAY is unset (run it under Xvfb)");
        return;
    }
    UiBenchScene scene;
    std::string error;
    if (!scene.Start(error)) {
        state.SkipWithError(("cannot set the interface up: " + error).c_str());
        scene.Stop();
        return;
    }
    int step = 0;
    for (auto _ : state) {
        // The move is inside the timed loop, so its cost is part of the dragging figure.
        if (dragging) scene.MoveFloater(++step);
        scene.Frame();
    }
    // Read after the loop and before Stop, so it reports the last frame's count, not a sum over
    // iterations, while the render interface is still up.
    state.counters["draws"] = static_cast<double>(scene.Draws());
    scene.Stop();
}

void FiveFloatersAndChatStill(benchmark::State& state) { RunFrames(state, false); }
void FiveFloatersAndChatDragging(benchmark::State& state) { RunFrames(state, true); }

BENCHMARK(FiveFloatersAndChatStill)->Unit(benchmark::kMicrosecond);
BENCHMARK(FiveFloatersAndChatDragging)->Unit(benchmark::kMicrosecond);

}  // namespace
