// The world map window's per-frame work: LayoutCanvas on an 800 x 600 canvas when every cell in
// view is already known (400 known cells), and one rebuild of the tile display with 400 loaded
// tiles, in microseconds per call.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "rml_bench_support.h"
#include "ui/world_map_floater.h"

namespace {

struct MapScreen : rml_bench::DocumentScreen {
    std::unique_ptr<kt::ui::WorldMapFloater> map;
    MapScreen() {
        map = std::make_unique<kt::ui::WorldMapFloater>();
        map->SetMapServer("http://127.0.0.1:9/", "", "/nonexistent-map-cache");
        std::lock_guard<std::mutex> lock(map->stateMutex);
        // 20 x 20 cells around the centre: every cell the layout visits is already known.
        for (int x = 990; x < 1010; ++x) {
            for (int y = 990; y < 1010; ++y) {
                const std::string key = kt::ui::WorldMapFloater::TileKey(static_cast<uint16_t>(x),
                                                                         static_cast<uint16_t>(y));
                map->requestedTiles.insert(key);
                map->loadedTiles[key] = "/nonexistent-map-cache/map_" + key + ".jpg";
            }
        }
    }
    void Open() {
        map->Load(context);
        map->Show();
        context->Update();
    }
};

void LayoutCanvas400Known(benchmark::State& state) {
    MapScreen screen;
    screen.Open();
    for (auto _ : state) screen.map->LayoutCanvas();
}
BENCHMARK(LayoutCanvas400Known)->Unit(benchmark::kMicrosecond);

void TileDisplayRebuild400(benchmark::State& state) {
    MapScreen screen;
    screen.Open();
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(screen.map->stateMutex);
            screen.map->tilesDirty = true;
        }
        screen.map->UpdateTileDisplay();
    }
}
BENCHMARK(TileDisplayRebuild400)->Unit(benchmark::kMicrosecond);

}  // namespace
