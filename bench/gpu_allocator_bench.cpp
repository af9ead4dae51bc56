// Buffers and textures created and destroyed per second through the viewer's GPU allocator.
// Needs an X display with a Vulkan driver (a virtual one will do: Xvfb with Mesa's software
// driver).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_device.h"
#include "render/buffer.h"
#include "render/message_box.h"
#include "render/texture.h"
#include "render/vulkan_context.h"
#include "render/window.h"

namespace {

using kt::render::Buffer;
using kt::render::Texture;
using kt::render::VulkanContext;
using kt::render::Window;

using Device = kt::bench::BenchDevice;

Device& SharedDevice() { return kt::bench::SharedBenchDevice(); }

void BM_BufferCreateDestroy(benchmark::State& state) {
    Device& d = SharedDevice();
    if (!d.ok) {
        state.SkipWithError("no Vulkan window (is DISPLAY set?)");
        return;
    }
    const VkDeviceSize size = static_cast<VkDeviceSize>(state.range(0));
    for (auto _ : state) {
        Buffer b;
        if (!b.Create(d.ctx, size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT)) {
            state.SkipWithError("buffer creation failed");
            return;
        }
        b.Destroy(d.ctx);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BufferCreateDestroy)->Arg(256)->Arg(64 << 10)->Arg(4 << 20);

// Many live buffers at once, then all destroyed: the sub-allocator's search and merge costs.
void BM_BufferBatch(benchmark::State& state) {
    Device& d = SharedDevice();
    if (!d.ok) {
        state.SkipWithError("no Vulkan window (is DISPLAY set?)");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    std::vector<Buffer> buffers(static_cast<size_t>(count));
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            buffers[static_cast<size_t>(i)].Create(d.ctx, 1024 + (i % 7) * 4096,
                                                   VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
        }
        for (int i = 0; i < count; i += 2) buffers[static_cast<size_t>(i)].Destroy(d.ctx);
        for (int i = 1; i < count; i += 2) buffers[static_cast<size_t>(i)].Destroy(d.ctx);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_BufferBatch)->Arg(1000)->Arg(16000);

// A whole static texture: staging buffer, image, upload and mip chain on the GPU, view and
// sampler, then destruction.
void BM_TextureCreateDestroy(benchmark::State& state) {
    Device& d = SharedDevice();
    if (!d.ok) {
        state.SkipWithError("no Vulkan window (is DISPLAY set?)");
        return;
    }
    const uint32_t side = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> pixels(size_t{side} * side * 4, 128);
    for (auto _ : state) {
        Texture t;
        if (!t.CreateFromRGBA8(d.ctx, pixels.data(), side, side, "BenchTexture")) {
            state.SkipWithError("texture creation failed");
            return;
        }
        t.Destroy(d.ctx);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextureCreateDestroy)->Arg(16)->Arg(256);

// Image memory alone, without the upload: what the allocator adds to a texture.
void BM_ImageAllocation(benchmark::State& state) {
    Device& d = SharedDevice();
    if (!d.ok) {
        state.SkipWithError("no Vulkan window (is DISPLAY set?)");
        return;
    }
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_SRGB;
    info.extent = {256, 256, 1};
    info.mipLevels = 9;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    for (auto _ : state) {
        VkImage image = VK_NULL_HANDLE;
        kt::render::GpuAllocation* allocation = nullptr;
        if (d.ctx.allocator->CreateImage(info, kt::render::MemoryUsage::GpuOnly, "BenchImage",
                                         &image, &allocation) != VK_SUCCESS) {
            state.SkipWithError("image creation failed");
            return;
        }
        d.ctx.allocator->DestroyImage(image, allocation);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImageAllocation);

}  // namespace
