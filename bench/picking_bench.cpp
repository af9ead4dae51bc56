// Picks per second against scenes of 1,000 to 64,000 prims: boxes, cylinders and spheres on a grid
// of 15,000 places over a region (fewer prims take every so many places, more stand in layers
// above), the camera looking across them; every fourth prim has a click action. A scene in which
// none of the picks hits stops the benchmark.

#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include "world/picking.h"

namespace {

kt::Scene BuildScene(uint32_t count) {
    kt::Scene scene;
    std::vector<kt::RenderItem> items;
    const uint32_t step = count < 15000 ? 15000 / count : 1;
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t i = n * step;
        kt::RenderItem item;
        item.localId = n + 1;
        item.compoundId = kt::MakeObjectKey(0, n + 1);
        item.fullId.bytes[0] = 1;
        const float x = float(i % 120) * 2.0f + 8.0f;
        const float y = float((i / 120) % 125) * 2.0f + 4.0f;
        const float z = 22.0f + float(n % 5) + 6.0f * float(i / 15000);
        item.scale = glm::vec3(0.5f + float(n % 7) * 0.2f);
        item.worldMatrix = glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z));
        if (n % 3 == 1) item.volume.profileCurve = 0x00;  // cylinder
        if (n % 3 == 2) {
            item.volume.pathCurve = 0x20;  // sphere
            item.volume.profileCurve = 0x05;
        }
        if (n % 4 == 0) item.clickAction = 1;
        items.push_back(item);
    }
    scene.renderList = std::move(items);
    scene.dirty = false;
    return scene;
}

void BM_PickWorldObject(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    kt::Scene scene = BuildScene(count);
    kt::Camera camera;
    camera.position = glm::vec3(0.0f, 128.0f, 30.0f);
    camera.yaw = 0.0f;
    camera.pitch = -5.0f;
    const bool touchOnly = state.range(1) != 0;
    const float maxDistance = touchOnly ? 20.0f : 0.0f;
    bool anyHit = false;
    for (int x = 600; x < 680 && !anyHit; ++x) {
        anyHit = kt::PickWorldObject(scene, camera, x, 360, 1280, 720, {}, 0.0f, false).hit;
    }
    if (!anyHit) {
        state.SkipWithError("none of the picks across the scene hits");
        return;
    }
    int x = 0;
    for (auto _ : state) {
        kt::PickResult r = kt::PickWorldObject(scene, camera, 600 + (x++ % 80), 360, 1280, 720, {},
                                               maxDistance, touchOnly);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_PickWorldObject)
    ->ArgNames({"items", "touch"})
    ->ArgsProduct({{1000, 4000, 15000, 64000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
