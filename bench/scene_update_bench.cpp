// A busy region: 15,000 prims in 3,000 linksets of five. Object updates applied per second, and
// render-list rebuilds per second (most frames rebuild while anything moves).
#include <benchmark/benchmark.h>

#include <vector>

#include "world/scene.h"

namespace {

constexpr uint32_t kLinksets = 3000;
constexpr uint32_t kPrimsPerLinkset = 5;

kt::msg::ObjectUpdateMsg RegionUpdate() {
    kt::msg::ObjectUpdateMsg message;
    // One texture on every face, then the (empty) colour section.
    std::vector<uint8_t> textureEntry(22, 0);
    for (size_t i = 0; i < 16; ++i) textureEntry[i] = 0x42;
    for (uint32_t set = 0; set < kLinksets; ++set) {
        const uint32_t root = 1000 + set * kPrimsPerLinkset;
        for (uint32_t prim = 0; prim < kPrimsPerLinkset; ++prim) {
            kt::msg::ObjectUpdateEntry e;
            e.localId = root + prim;
            e.fullId.bytes[0] = static_cast<uint8_t>(prim + 1);
            e.fullId.bytes[1] = static_cast<uint8_t>(set);
            e.ownerId.bytes[0] = 7;
            e.pcode = 9;
            e.parentId = prim == 0 ? 0 : root;
            e.position =
                glm::vec3(static_cast<float>(set % 256), static_cast<float>(set / 12), 22.0f);
            e.scale = glm::vec3(0.5f, 0.5f, 0.5f);
            e.textureEntry = textureEntry;
            message.objects.push_back(e);
        }
    }
    return message;
}

void BM_ApplyObjectUpdate(benchmark::State& state) {
    const kt::msg::ObjectUpdateMsg message = RegionUpdate();
    kt::Scene scene;
    scene.ApplyObjectUpdate(message, 0, glm::vec3(0.0f));
    for (auto _ : state) {
        scene.ApplyObjectUpdate(message, 0, glm::vec3(0.0f));
        benchmark::ClobberMemory();
    }
    state.counters["updates"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(message.objects.size()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyObjectUpdate)->Unit(benchmark::kMillisecond);

void BM_RebuildRenderList(benchmark::State& state) {
    kt::Scene scene;
    scene.ApplyObjectUpdate(RegionUpdate(), 0, glm::vec3(0.0f));
    for (auto _ : state) {
        scene.dirty = true;
        benchmark::DoNotOptimize(scene.RebuildRenderList().data());
    }
    state.counters["rebuilds"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RebuildRenderList)->Unit(benchmark::kMillisecond);

}  // namespace
