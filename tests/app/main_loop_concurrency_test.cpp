// The upload stage's drain against a producer thread that fills the result lists as the asset
// workers do (each under its own mutex): every result arrives once, in the order it was
// produced, at most eight meshes a frame. Run under ThreadSanitizer by scripts/test.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "app/main_loop.h"
#include "app/uploads.h"
#include "session/session_state.h"
#include "grid/test_simulator.h"

namespace kt::app {
namespace {

constexpr uint32_t kResults = 300;

Uuid IdOf(uint8_t kind, uint32_t n) {
    Uuid id;
    id.bytes[0] = kind;
    id.bytes[13] = static_cast<uint8_t>(n >> 16);
    id.bytes[14] = static_cast<uint8_t>(n >> 8);
    id.bytes[15] = static_cast<uint8_t>(n);
    return id;
}

uint32_t NumberOf(const Uuid& id) {
    return (uint32_t{id.bytes[13]} << 16) | (uint32_t{id.bytes[14]} << 8) | id.bytes[15];
}

// True when the keys of `map` are exactly the ids 0 .. size-1 of `kind`: what arrived is a
// prefix of what was produced.
template <typename Map>
bool IsPrefix(const Map& map, uint8_t kind) {
    uint32_t expected = 0;
    for (const auto& [id, value] : map) {
        if (id.bytes[0] != kind || NumberOf(id) != expected) return false;
        ++expected;
    }
    return true;
}

TEST(UploadDrainConcurrency, AProducerThreadsResultsArriveOnceEachInOrder) {
    session::SessionState state;
    test::ManualClock clock;
    MainLoop loop(state, nullptr, nullptr, clock.NowFunction(), [](int64_t) {});
    loop.SetEventPump([](LoopState&) {});
    loop.SetFrameSubmit([](LoopState&) {});
    session::AssetWorkers& workers = state.assetWorkers;

    std::thread producer([&workers] {
        for (uint32_t i = 0; i < kResults; ++i) {
            session::MeshResult mesh;
            mesh.meshId = IdOf(3, i);
            mesh.mesh.valid = true;
            MeshFace face;
            face.vertices.resize(3);
            face.indices = {0, 1, 2};
            mesh.mesh.staticFaces.push_back(face);
            {
                std::lock_guard<std::mutex> lock(workers.meshResultsMutex);
                workers.meshResults.push_back(std::move(mesh));
            }
            session::AnimationResult animation;
            animation.animationId = IdOf(5, i);
            {
                std::lock_guard<std::mutex> lock(workers.animResultsMutex);
                workers.animResults.push_back(std::move(animation));
            }
            if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    LoopState& s = loop.State();
    size_t meshes = 0;
    bool inOrder = true;
    bool capped = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((s.caches.decodedMeshes.size() < kResults || s.decodedAnimations.size() < kResults) &&
           std::chrono::steady_clock::now() < deadline) {
        clock.AdvanceMs(16);
        ASSERT_TRUE(loop.RunIteration());
        const size_t now = s.caches.decodedMeshes.size();
        capped = capped && now - meshes <= kMeshUploadsPerFrame;
        meshes = now;
        inOrder =
            inOrder && IsPrefix(s.caches.decodedMeshes, 3) && IsPrefix(s.decodedAnimations, 5);
    }
    producer.join();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop.RunIteration());

    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(capped);
    EXPECT_EQ(s.caches.decodedMeshes.size(), kResults);
    EXPECT_EQ(s.decodedAnimations.size(), kResults);
    {
        std::lock_guard<std::mutex> lock(workers.meshResultsMutex);
        EXPECT_TRUE(workers.meshResults.empty());
    }
    {
        std::lock_guard<std::mutex> lock(workers.animResultsMutex);
        EXPECT_TRUE(workers.animResults.empty());
    }
    state.tasks.Shutdown();
}

}  // namespace
}  // namespace kt::app
