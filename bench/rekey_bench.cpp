// Object keys re-keyed per second when a crossing promotes a neighbour: the rule alone, and a
// map of 100 000 entries spread over three regions rebuilt under it.

#include <cstdint>
#include <map>

#include <benchmark/benchmark.h>

#include "session/object_gpu_caches.h"

namespace {

std::map<kt::ObjectKey, int> ThreeRegions(size_t count) {
    std::map<kt::ObjectKey, int> map;
    for (size_t i = 0; i < count; ++i) {
        map.emplace(kt::MakeObjectKey(static_cast<uint32_t>(i % 3), static_cast<uint32_t>(i)),
                    static_cast<int>(i));
    }
    return map;
}

void BM_RekeyRule(benchmark::State& state) {
    uint64_t sum = 0;
    uint32_t local = 0;
    for (auto _ : state) {
        sum += kt::session::RekeyForPromotion(kt::MakeObjectKey(local % 3, local), 1);
        ++local;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_RekeyMap100k(benchmark::State& state) {
    std::map<kt::ObjectKey, int> map = ThreeRegions(100000);
    for (auto _ : state) {
        // Promoting 1 twice restores the map, so every iteration re-keys the same entries.
        kt::session::RekeyObjectMap(map, 1);
        benchmark::DoNotOptimize(map);
    }
    if (map.size() != 100000 || map.count(kt::MakeObjectKey(2, 2)) != 1) {
        state.SkipWithError("re-keying lost or misplaced entries");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(map.size()));
}

}  // namespace

BENCHMARK(BM_RekeyRule);
BENCHMARK(BM_RekeyMap100k)->Unit(benchmark::kMillisecond);
