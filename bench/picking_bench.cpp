// Picks per second against a scene of 15,000 prims: boxes, cylinders and spheres spread over a
// region, the camera looking across them.

#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include "world/picking.h"

namespace {

kt::Scene BuildScene() {
    kt::Scene scene;
    std::vector<kt::RenderItem> items;
    for (uint32_t i = 0; i < 15000; ++i) {
        kt::RenderItem item;
        item.localId = i + 1;
        item.compoundId = kt::MakeObjectKey(0, i + 1);
        const float x = float(i % 120) * 2.0f + 8.0f;
        const float y = float((i / 120) % 125) * 2.0f + 4.0f;
        item.scale = glm::vec3(0.5f + float(i % 7) * 0.2f);
        item.worldMatrix = glm::translate(glm::mat4(1.0f), glm::vec3(x, y, 22.0f + float(i % 5)));
        if (i % 3 == 1) item.volume.profileCurve = 0x00;  // cylinder
        if (i % 3 == 2) {
            item.volume.pathCurve = 0x20;  // sphere
            item.volume.profileCurve = 0x05;
        }
        items.push_back(item);
    }
    scene.renderList = std::move(items);
    scene.dirty = false;
    return scene;
}

void BM_PickWorldObject(benchmark::State& state) {
    kt::Scene scene = BuildScene();
    kt::Camera camera;
    camera.position = glm::vec3(0.0f, 128.0f, 30.0f);
    camera.yaw = 0.0f;
    camera.pitch = -5.0f;
    const bool touchOnly = state.range(0) != 0;
    int x = 0;
    for (auto _ : state) {
        kt::PickResult r = kt::PickWorldObject(scene, camera, 600 + (x++ % 80), 360, 1280, 720, {},
                                               touchOnly ? 20.0f : 0.0f, touchOnly);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_PickWorldObject)->Arg(0)->Arg(1);
