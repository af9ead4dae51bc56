#pragma once

// One window and Vulkan device for a whole benchmark run, on the X display (a virtual one will
// do: Xvfb with Mesa's software driver). `ok` is false without one; benchmarks then skip.

#include "render/message_box.h"
#include "render/vulkan_context.h"
#include "render/window.h"

namespace kt::bench {

struct BenchDevice {
    render::Window window;
    render::VulkanContext ctx;
    bool ok = false;
    BenchDevice() {
        render::SetMessageBoxHandler(render::LogOnlyMessageBox);
        ok = window.Create("RodarEzaded", 320, 240) && ctx.Init(window.Handle(), false);
    }
    ~BenchDevice() {
        ctx.Shutdown();
        window.Destroy();
    }
};

inline BenchDevice& SharedBenchDevice() {
    static BenchDevice device;
    return device;
}

}  // namespace kt::bench
