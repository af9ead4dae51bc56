// Scene assembly on the machine's Vulkan driver (lavapipe on the build machines), in the
// viewer's own window on the X display, without drawing the frame:
// - Warm: the CPU time of one assembly (the CPU column, microseconds) with every cache filled,
//   for 1,000, 4,000 and 16,000 prims in linksets of five (every tenth prim a mesh object) and
//   10 or 50 animated avatars each wearing a rigged and a rigid mesh attachment; the counters
//   give the items assembled per frame, and the complexity fit is over the prim count.
// - ColdFill: from empty caches, the frames (and CPU per frame, the first frame and the longest
//   frame after it) until every prim in view is built: the build budget of 24 prims a frame
//   paces it. Its prims are alike, as many in a region are, so most share their geometry.
// Each benchmark makes the renderer objects as start-up does (app::Graphics), so shaders and
// fonts are read from the build folder. Without a display the benchmarks are skipped.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>
#include <glm/gtc/quaternion.hpp>

#include "bench/build_folder.h"
#include "app/graphics.h"
#include "app/scene_assembly.h"
#include "app/scene_assembly_internal.h"
#include "msg/texture_ids.h"
#include "session/session_state.h"
#include "world/gizmo.h"

namespace {

using namespace kt;
using namespace kt::app;

const Uuid kMeshId = Uuid::FromString("3e000000-0000-0000-0000-0000000000aa");
const Uuid kRiggedId = Uuid::FromString("3e000000-0000-0000-0000-0000000000bb");
const Uuid kRigidId = Uuid::FromString("3e000000-0000-0000-0000-0000000000cc");
const Uuid kTextureId = Uuid::FromString("7e000000-0000-0000-0000-0000000000aa");
const Uuid kWalkId = Uuid::FromString("a1000000-0000-0000-0000-0000000000aa");

// A walk-like loop: a few joints swinging about Y over one second.
avatar::DecodedAnimation SwingAnimation() {
    avatar::DecodedAnimation anim;
    anim.valid = true;
    anim.duration = 1.0f;
    anim.loop = true;
    anim.loopOut = 1.0f;
    for (const char* name : {"mPelvis", "mHipLeft", "mHipRight", "mShoulderLeft", "mShoulderRight",
                             "mKneeLeft", "mKneeRight", "mTorso"}) {
        avatar::AnimationJoint joint;
        joint.name = name;
        for (int k = 0; k <= 4; ++k) {
            const float t = 0.25f * static_cast<float>(k);
            joint.rotationKeys.push_back(
                {t, glm::angleAxis(0.4f * std::sin(6.2832f * t), glm::vec3(0, 1, 0))});
        }
        anim.joints.push_back(joint);
    }
    return anim;
}

class BenchWorld {
public:
    bool Start(std::string& error) {
        if (!kt::bench::EnterBuildFolder(previousDir_, error)) return false;
        StartupFailure failure;
        if (!graphics_.Create([](void*) {}, failure)) {
            error = failure.title + ": " + failure.text;
            return false;
        }
        started_ = true;
        ctx.gpu = FrameRendererOf(graphics_);
        ctx.drawableWidth = 1280;
        ctx.drawableHeight = 720;
        ctx.bindPositions = &bindPositions_;
        avatar::ComputeSkeletonJointPositions(bindPositions_);
        state.camera.position = {20, 128, 40};
        state.camera.yaw = 0.0f;
        state.camera.pitch = -12.0f;
        state.settings.graphics.renderDistance = 384.0f;
        return UploadAssets(error);
    }

    void Stop() {
        if (started_) {
            vkDeviceWaitIdle(graphics_.ctx.device);
            persist.Destroy(graphics_.ctx);
            caches.DestroyAll(graphics_.ctx);
            state.objectCaches.DestroyAll(&graphics_.ctx);
        }
        state.tasks.Shutdown();
        graphics_.Destroy(false);
        std::error_code ignored;
        if (!previousDir_.empty()) std::filesystem::current_path(previousDir_, ignored);
    }

    // `prims` prims in linksets of five on a grid in front of the camera, every tenth a mesh
    // object; `avatars` avatars among them, each playing the swing and wearing both meshes.
    void Populate(int prims, int avatars) {
        Scene& scene = state.scene;
        const int linksets = prims / 5;
        const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(linksets))));
        const float spacing = 240.0f / static_cast<float>(side);
        uint32_t next = 1;
        int made = 0;
        for (int l = 0; l < linksets; ++l) {
            const glm::vec3 at(40.0f + spacing * static_cast<float>(l / side),
                               8.0f + spacing * static_cast<float>(l % side), 22.0f);
            const uint32_t root = next;
            for (int p = 0; p < 5; ++p) {
                SceneObject o;
                o.localId = next++;
                o.compoundId = o.localId;
                o.parentLocalId = p == 0 ? 0 : root;
                o.parentKey = o.parentLocalId;
                o.position = p == 0 ? at : glm::vec3(0.0f, 0.0f, 0.6f * static_cast<float>(p));
                o.scale = glm::vec3(0.5f);
                o.pcode = 9;
                o.fullId.bytes[0] = 0x0b;
                o.fullId.bytes[12] = static_cast<uint8_t>(o.localId >> 24);
                o.fullId.bytes[13] = static_cast<uint8_t>(o.localId >> 16);
                o.fullId.bytes[14] = static_cast<uint8_t>(o.localId >> 8);
                o.fullId.bytes[15] = static_cast<uint8_t>(o.localId);
                if (made % 10 == 9) o.meshId = kMeshId;
                o.textureEntry.Edit().textureIds.fill(kTextureId);
                o.textureEntry.Edit().colors[0] = {0.2f + 0.1f * static_cast<float>(p), 0.6f, 0.4f,
                                                   1};
                if (p != 0) scene.children[root].push_back(o.compoundId);
                scene.objects[o.compoundId] = o;
                ++made;
            }
        }
        for (int a = 0; a < avatars; ++a) {
            SceneObject o;
            o.localId = next++;
            o.compoundId = o.localId;
            o.pcode = kPcodeAvatar;
            o.fullId.bytes[0] = 0xa0;
            o.fullId.bytes[15] = static_cast<uint8_t>(a);
            o.fullId.bytes[14] = static_cast<uint8_t>(a >> 8);
            o.position = {50.0f + 3.0f * static_cast<float>(a % 10),
                          110.0f + 3.0f * static_cast<float>(a / 10), 22.0f};
            o.firstName = "Bench" + std::to_string(a);
            o.lastName = "Resident";
            const ObjectKey key = o.compoundId;
            scene.avatars[key] = o;
            state.avatarMaps.playingAnimations[key] = {kWalkId, 0.0f, Uuid()};
            for (auto [mesh, point] : {std::pair{kRiggedId, uint8_t{5}}, {kRigidId, uint8_t{1}}}) {
                SceneObject worn;
                worn.localId = next++;
                worn.compoundId = worn.localId;
                worn.parentLocalId = o.localId;
                worn.parentKey = key;
                worn.pcode = 9;
                worn.state = AttachmentPointFromState(point);
                worn.meshId = mesh;
                worn.scale = glm::vec3(0.3f);
                worn.textureEntry.Edit().textureIds[0] = msg::BakedTexturePlaceholderIds[1];
                scene.children[key].push_back(worn.compoundId);
                scene.attachmentPoints[key].push_back(point);
                scene.objects[worn.compoundId] = worn;
            }
        }
        scene.dirty = true;
    }

    // The world prims the scene holds (not counting attachments) and the avatars.
    bool Check(int prims, int avatars) {
        size_t world = 0;
        for (const RenderItem& r : state.scene.RebuildRenderList()) world += r.pcode != 0;
        return world == static_cast<size_t>(prims) &&
               state.scene.avatars.size() == static_cast<size_t>(avatars);
    }

    // Assembles until the prim cache holds every prim that is drawn or culled no more; the
    // frames it took, and the longest frame in seconds.
    // Assembles frames until no entry is added; gives the first frame's time (the one that
    // walks every object) and the longest of the frames after it (those the budget paces).
    int FillCaches(double* first = nullptr, double* longestPaced = nullptr) {
        int frames = 0;
        size_t last = static_cast<size_t>(-1);
        for (;;) {
            const auto start = std::chrono::steady_clock::now();
            Assemble();
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (frames == 0 && first != nullptr) *first = took;
            if (frames > 0 && longestPaced != nullptr) {
                *longestPaced = std::max(*longestPaced, took);
            }
            ++frames;
            const size_t now =
                state.objectCaches.primMeshCache.size() + state.objectCaches.meshObjectCache.size();
            if (now == last) return frames;
            last = now;
        }
    }

    size_t Assemble() {
        AssembleScene(ctx, lists);
        const size_t items = lists.meshItems.size() + lists.riggedItems.size() +
                             lists.avatarItems.size() + lists.hudItems.size();
        lists.Clear();
        return items;
    }

    void EmptyPrimCaches() {
        vkDeviceWaitIdle(graphics_.ctx.device);
        state.objectCaches.DestroyAll(&graphics_.ctx);
    }

    session::SessionState state;
    SceneGpuCaches caches;
    SceneAssemblyState persist;
    FrameLists lists;
    SceneAssemblyContext ctx{state, caches, persist};

private:
    // The mesh object's decoded box, the attachments' uploaded meshes and the animation, as the
    // upload stage leaves them.
    bool UploadAssets(std::string& error) {
        GizmoMesh box;
        Gizmo::AppendBox(box, glm::vec3(-0.5f), glm::vec3(0.5f), glm::vec4(1.0f));
        avatar::DecodedMesh decoded;
        decoded.valid = true;
        MeshFace face;
        face.vertices = box.vertices;
        face.indices = box.indices;
        decoded.staticFaces.push_back(face);
        caches.decodedMeshes[kMeshId] = decoded;
        // Every face's texture is loaded: the renderer's white set stands in for it.
        caches.textureCache[kTextureId].textureSet = graphics_.renderer.defaultNeutralSet;

        session::GpuMeshEntry rigid;
        if (UploadMeshEntry(&graphics_.ctx, decoded.staticFaces, rigid) != FaceUpload::Ok) {
            error = "attachment mesh upload failed";
            return false;
        }
        caches.staticMeshCache[kRigidId] = std::move(rigid);

        RiggedGpuMesh rigged;
        RiggedGpuFace rface;
        rface.face = 0;
        rface.indexCount = static_cast<uint32_t>(box.indices.size());
        rigged.faces.push_back(std::move(rface));
        for (int k = 0; k < 24; ++k) {
            rigged.jointSlots.push_back({k * 5 % avatar::kJointCount, k % 4 == 0 ? k % 26 : -1});
            rigged.inverseBindMatrices.push_back(glm::mat4(1.0f));
        }
        caches.riggedMeshCache[kRiggedId] = std::move(rigged);
        state.avatarHandlers.decodedAnimations[kWalkId] = SwingAnimation();
        return true;
    }

    Graphics graphics_;
    bool started_ = false;
    avatar::JointPositions bindPositions_{};
    std::filesystem::path previousDir_;
};

bool Ready(benchmark::State& state, BenchWorld& world) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("needs an X display: DISPLAY is unset (run it under Xvfb)");
        return false;
    }
    std::string error;
    if (!world.Start(error)) {
        world.Stop();
        state.SkipWithError(("cannot set the scene up: " + error).c_str());
        return false;
    }
    return true;
}

// Warm frames of `prims` prims and `avatars` avatars seen with the render distance `metres`;
// with `forget`, assembly forgets what it kept before each frame and walks every object afresh.
void WarmFrames(benchmark::State& state, int prims, int avatars, float metres,
                bool forget = false) {
    BenchWorld world;
    if (!Ready(state, world)) return;
    world.state.settings.graphics.renderDistance = metres;
    world.Populate(prims, avatars);
    if (!world.Check(prims, avatars)) {
        world.Stop();
        state.SkipWithError("the scene does not hold the prims and avatars asked for");
        return;
    }
    world.FillCaches();
    size_t items = 0;
    for (auto _ : state) {
        world.ctx.sessionSeconds += 1.0f / 60.0f;
        if (forget) *world.persist.world = WorldMemory{};
        items = world.Assemble();
        benchmark::DoNotOptimize(items);
    }
    state.counters["items_per_frame"] = static_cast<double>(items);
    state.counters["cached_prims"] =
        static_cast<double>(world.state.objectCaches.primMeshCache.size());
    world.Stop();
}

void BM_WarmAssembly(benchmark::State& state) {
    const int prims = static_cast<int>(state.range(0));
    WarmFrames(state, prims, static_cast<int>(state.range(1)), 384.0f);
    state.SetComplexityN(prims);
}
BENCHMARK(BM_WarmAssembly)
    ->ArgsProduct({{1000, 4000, 16000}, {10, 50}})
    ->ArgNames({"prims", "avatars"})
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

// The same frames walking every object afresh, as each frame did before assembly kept its work:
// what a frame in which every object changed costs.
void BM_WarmAssemblyFullWalk(benchmark::State& state) {
    WarmFrames(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 384.0f,
               true);
}
BENCHMARK(BM_WarmAssemblyFullWalk)
    ->Args({1000, 10})
    ->Args({16000, 50})
    ->ArgNames({"prims", "avatars"})
    ->Unit(benchmark::kMicrosecond);

// The render distance of the low graphics preset (128 m) against that of high (384 m) over the
// 16,000-prim scene, which lies 20 to 260 m from the camera: low draws and costs less.
void BM_WarmAssemblyByPreset(benchmark::State& state) {
    WarmFrames(state, 16000, 50, static_cast<float>(state.range(0)));
}
BENCHMARK(BM_WarmAssemblyByPreset)
    ->Arg(128)
    ->Arg(384)
    ->ArgName("render_distance")
    ->Unit(benchmark::kMicrosecond);

void BM_ColdFill(benchmark::State& state) {
    const int prims = static_cast<int>(state.range(0));
    BenchWorld world;
    if (!Ready(state, world)) return;
    world.Populate(prims, 10);
    if (!world.Check(prims, 10)) {
        world.Stop();
        state.SkipWithError("the scene does not hold the prims and avatars asked for");
        return;
    }
    int frames = 0;
    double cpuSeconds = 0.0;
    double first = 0.0;
    double longestPaced = 0.0;
    uint64_t changedOnly = 0;
    for (auto _ : state) {
        state.PauseTiming();
        world.EmptyPrimCaches();
        changedOnly = world.persist.world->changedOnlyFrames;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        first = 0.0;
        longestPaced = 0.0;
        frames = world.FillCaches(&first, &longestPaced);
        cpuSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["frames_to_fill"] = frames;
    state.counters["us_per_frame"] = frames > 0 ? cpuSeconds * 1e6 / frames : 0.0;
    // The first frame walks every object and makes what it needs (mesh objects have no budget);
    // the frames after it are paced by the prim build budget and look only at what changed.
    state.counters["first_frame_ms"] = first * 1e3;
    state.counters["longest_paced_frame_ms"] = longestPaced * 1e3;
    state.counters["longest_frame_ms"] = std::max(first, longestPaced) * 1e3;
    // Frames after the first that looked only at what changed: the paced fill did not walk the
    // whole scene each frame.
    state.counters["changed_only_frames"] =
        static_cast<double>(world.persist.world->changedOnlyFrames - changedOnly);
    state.counters["cached_prims"] =
        static_cast<double>(world.state.objectCaches.primMeshCache.size());
    world.Stop();
}
BENCHMARK(BM_ColdFill)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->ArgName("prims")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
