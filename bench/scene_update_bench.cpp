// A busy region: linksets of five prims, 15,000 prims in the main figures and 1,000 to 64,000 for
// the scaling. Object updates applied per second; the render list after a re-read of every record
// (the rebuild after records were edited directly); a frame in which every linkset moves (dead
// reckoning of every root, then the list), and the list's rebuild alone in such a frame; and a
// frame in which 200 prims move by terse update.
// Every benchmark checks the list it gets and stops with the reason when it is wrong.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "world/scene.h"

namespace {

constexpr uint32_t kPrimsPerLinkset = 5;
constexpr uint32_t kFirstLocalId = 1000;

kt::msg::ObjectUpdateMsg RegionUpdate(uint32_t prims, bool moving) {
    kt::msg::ObjectUpdateMsg message;
    // One texture on every face, then the (empty) colour section.
    std::vector<uint8_t> textureEntry(22, 0);
    for (size_t i = 0; i < 16; ++i) textureEntry[i] = 0x42;
    const uint32_t linksets = prims / kPrimsPerLinkset;
    for (uint32_t set = 0; set < linksets; ++set) {
        const uint32_t root = kFirstLocalId + set * kPrimsPerLinkset;
        for (uint32_t prim = 0; prim < kPrimsPerLinkset; ++prim) {
            kt::msg::ObjectUpdateEntry e;
            e.localId = root + prim;
            e.fullId.bytes[0] = static_cast<uint8_t>(prim + 1);
            e.fullId.bytes[1] = static_cast<uint8_t>(set);
            e.fullId.bytes[2] = static_cast<uint8_t>(set >> 8);
            e.ownerId.bytes[0] = 7;
            e.pcode = 9;
            e.parentId = prim == 0 ? 0 : root;
            e.position = prim == 0 ? glm::vec3(static_cast<float>(set % 256),
                                               static_cast<float>(set / 12 % 256), 22.0f)
                                   : glm::vec3(0.0f, 0.0f, 0.5f * static_cast<float>(prim));
            if (moving && prim == 0) e.velocity = glm::vec3(0.5f, 0.0f, 0.0f);
            e.scale = glm::vec3(0.5f, 0.5f, 0.5f);
            e.textureEntry = textureEntry;
            message.objects.push_back(e);
        }
    }
    return message;
}

bool ListHolds(benchmark::State& state, const std::vector<kt::RenderItem>& list, size_t prims) {
    if (list.size() == prims) return true;
    state.SkipWithError(("render list holds " + std::to_string(list.size()) + " of " +
                         std::to_string(prims) + " prims")
                            .c_str());
    return false;
}

void BM_ApplyObjectUpdate(benchmark::State& state) {
    const kt::msg::ObjectUpdateMsg message = RegionUpdate(15000, false);
    kt::Scene scene;
    scene.ApplyObjectUpdate(message, 0, glm::vec3(0.0f));
    if (!ListHolds(state, scene.RebuildRenderList(), message.objects.size())) return;
    for (auto _ : state) {
        scene.ApplyObjectUpdate(message, 0, glm::vec3(0.0f));
        benchmark::ClobberMemory();
    }
    state.counters["updates"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(message.objects.size()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyObjectUpdate)->Unit(benchmark::kMillisecond);

// The whole list after `dirty` was set by hand: every record is read again.
void BM_RebuildRenderList(benchmark::State& state) {
    const auto prims = static_cast<uint32_t>(state.range(0));
    kt::Scene scene;
    scene.ApplyObjectUpdate(RegionUpdate(prims, false), 0, glm::vec3(0.0f));
    if (!ListHolds(state, scene.RebuildRenderList(), prims)) return;
    for (auto _ : state) {
        scene.dirty = true;
        benchmark::DoNotOptimize(scene.RebuildRenderList().data());
    }
    state.SetItemsProcessed(state.iterations() * prims);
}
BENCHMARK(BM_RebuildRenderList)
    ->Unit(benchmark::kMillisecond)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(15000)
    ->Arg(64000);

// One frame in which every linkset moves: dead reckoning, then the list.
void BM_RenderListAllMoved(benchmark::State& state) {
    const auto prims = static_cast<uint32_t>(state.range(0));
    kt::Scene scene;
    scene.ApplyObjectUpdate(RegionUpdate(prims, true), 0, glm::vec3(0.0f));
    const std::vector<kt::RenderItem>& list = scene.RebuildRenderList();
    if (!ListHolds(state, list, prims)) return;
    const float before = list.front().worldMatrix[3].x;
    scene.ExtrapolateMotion(0.02f);
    if (!ListHolds(state, scene.RebuildRenderList(), prims)) return;
    if (!(list.front().worldMatrix[3].x > before)) {
        state.SkipWithError("dead reckoning did not move the first linkset");
        return;
    }
    for (auto _ : state) {
        scene.ExtrapolateMotion(0.0001f);
        benchmark::DoNotOptimize(scene.RebuildRenderList().data());
    }
    state.SetItemsProcessed(state.iterations() * prims);
}
BENCHMARK(BM_RenderListAllMoved)
    ->Unit(benchmark::kMillisecond)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(15000)
    ->Arg(64000);

// The rebuild alone after every linkset moved: dead reckoning runs outside the timing.
void BM_RebuildAfterAllMoved(benchmark::State& state) {
    const auto prims = static_cast<uint32_t>(state.range(0));
    kt::Scene scene;
    scene.ApplyObjectUpdate(RegionUpdate(prims, true), 0, glm::vec3(0.0f));
    const std::vector<kt::RenderItem>& list = scene.RebuildRenderList();
    if (!ListHolds(state, list, prims)) return;
    const float before = list.back().worldMatrix[3].x;
    for (auto _ : state) {
        state.PauseTiming();
        scene.ExtrapolateMotion(0.0001f);
        state.ResumeTiming();
        benchmark::DoNotOptimize(scene.RebuildRenderList().data());
    }
    if (!(list.back().worldMatrix[3].x > before)) {
        state.SkipWithError("dead reckoning did not move the last linkset");
        return;
    }
    state.SetItemsProcessed(state.iterations() * prims);
}
BENCHMARK(BM_RebuildAfterAllMoved)
    ->Unit(benchmark::kMillisecond)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(15000)
    ->Arg(64000);

// One frame in which 200 prims (the roots of 200 linksets spread over the region) move by terse
// update: the update, then the list.
void BM_RenderListTerseMoves(benchmark::State& state) {
    const auto prims = static_cast<uint32_t>(state.range(0));
    kt::Scene scene;
    scene.ApplyObjectUpdate(RegionUpdate(prims, false), 0, glm::vec3(0.0f));
    if (!ListHolds(state, scene.RebuildRenderList(), prims)) return;
    const uint32_t linksets = prims / kPrimsPerLinkset;
    kt::msg::TerseUpdateMsg moves[2];
    for (uint32_t i = 0; i < 200; ++i) {
        for (int frame = 0; frame < 2; ++frame) {
            kt::msg::TerseUpdateEntry e;
            e.localId = kFirstLocalId + (i * linksets / 200) * kPrimsPerLinkset;
            e.position =
                glm::vec3(static_cast<float>(i), 300.0f + static_cast<float>(frame), 30.0f);
            moves[frame].objects.push_back(e);
        }
    }
    scene.ApplyTerseUpdate(moves[1], 0, glm::vec3(0.0f));
    const std::vector<kt::RenderItem>& list = scene.RebuildRenderList();
    size_t moved = 0;
    for (const kt::RenderItem& item : list) {
        moved += item.parentKey == 0 && item.worldMatrix[3].y == 301.0f ? 1 : 0;
    }
    if (!ListHolds(state, list, prims) || moved != 200) {
        state.SkipWithError(
            ("terse update moved " + std::to_string(moved) + " of 200 roots").c_str());
        return;
    }
    int frame = 0;
    for (auto _ : state) {
        scene.ApplyTerseUpdate(moves[frame], 0, glm::vec3(0.0f));
        frame ^= 1;
        benchmark::DoNotOptimize(scene.RebuildRenderList().data());
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_RenderListTerseMoves)
    ->Unit(benchmark::kMicrosecond)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(15000)
    ->Arg(64000);

}  // namespace
