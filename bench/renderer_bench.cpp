// Frame drawing on the machine's Vulkan driver (lavapipe on the build machines), in a real window
// on the X display, side by side for these scenes:
// - a crowded frame of 5,000 object draw items and 50 avatars: the main thread's CPU time per
//   frame (the CPU column, microseconds) is what recording, submitting and presenting it costs;
// - a crowd of 2,000 half-metre boxes (12,000 face items of two triangles each, every face in
//   buffers of its own as the viewer uploads them) and 20 avatars: a frame whose cost is almost
//   all per draw;
// - the same crowd as the viewer now keeps it: every box one item drawing its six faces as one
//   range of a buffer pair that the boxes of its colour share (four pairs, box i of colour
//   i % 4, so consecutive items differ);
// - the 20 avatars of that crowd alone (27,345 vertices each with the generated body), beside
//   the scripted scene without them: what the avatars' skinned geometry costs;
// - the scripted scene of sky, a terrain patch, water and a red 2 m cube in sunlight: frames
//   per second (the fps counter, from wall-clock time) with vertical sync off.
// All report both figures and the draw calls of the last frame's static meshes (draws) and of
// the last shadow pass (shadowDraws). Each benchmark builds the renderer objects in start-up order
// once, draws a few frames to warm the driver up, then times a fixed number of frames. Without a
// display (DISPLAY unset) the benchmarks are skipped with a message.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include "bench/build_folder.h"
#include "render/draw_items.h"
#include "render/mesh_pipelines.h"
#include "render/renderer.h"
#include "render/scene_environment.h"
#include "render/shadow_map.h"
#include "render/skinned_pipelines.h"
#include "render/sky_pipeline.h"
#include "render/swapchain.h"
#include "render/texture.h"
#include "render/vulkan_context.h"
#include "render/window.h"
#include "world/avatar/avatar_mesh.h"
#include "world/camera.h"
#include "world/heightmap.h"
#include "world/mesh_types.h"
#include "world/prim_mesher.h"
#include "world/terrain_mesh.h"

namespace {

using namespace kt::render;

constexpr float kWaterHeight = 20.0f;
constexpr glm::vec3 kSceneCentre(128.0f, 128.0f, 0.0f);

// Gently rolling land that slopes down into the water north-east of the centre, as a
// simulator's heightmap.
float LandHeight(float x, float y) {
    return 21.5f - 0.04f * (x - kSceneCentre.x + y - kSceneCentre.y) +
           0.5f * std::sin(0.05f * x) * std::cos(0.07f * y);
}

// A small tiling normal map of crossing ripples, stored like the viewer's own: RGB bytes of
// n x 0.5 + 0.5 in an sRGB texture.
std::vector<uint8_t> RippleNormals(uint32_t size) {
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            const float u = 6.2831855f * 2.0f * float(x) / float(size);
            const float w = 6.2831855f * 2.0f * float(y) / float(size);
            const glm::vec3 n =
                glm::normalize(glm::vec3(-0.4f * std::cos(u + w), -0.4f * std::sin(w), 1.0f));
            for (int c = 0; c < 3; ++c) {
                rgb.push_back(static_cast<uint8_t>((n[c] * 0.5f + 0.5f) * 255.0f));
            }
        }
    }
    return rgb;
}

struct Mesh {
    Buffer vertices;
    Buffer indices;
    uint32_t indexCount = 0;
};

// The window, the device and every renderer object the frames need, made in start-up order.
class BenchScene {
public:
    // False, with the reason in `error`, when something cannot be made; Stop releases what was.
    bool Start(std::string& error) {
        if (!kt::bench::EnterBuildFolder(previousDir_, error)) return false;
        if (!window_.Create("RodarEzaded renderer benchmark", 1280, 720)) {
            error = "cannot open a window";
            return false;
        }
        if (!ctx_.Init(window_.Handle(), false)) {
            error = "no Vulkan device";
            return false;
        }
        Swapchain::SetVsyncPreference(false);
        if (!CreateSwapchain() || !shadow_.Create(ctx_) || !environment_.Create(ctx_, shadow_) ||
            !renderer_.Init(ctx_, swapchain_)) {
            error = "swapchain, shadow map, scene environment or renderer failed";
            return false;
        }
        const VkDescriptorSetLayout ring = renderer_.uniformRing.setLayout;
        if (!terrain_.Create(ctx_, swapchain_.colorFormat, swapchain_.depthFormat,
                             "Shaders/terrain.vert.spv", "Shaders/terrain.frag.spv",
                             environment_.setLayout, ring) ||
            !swapchain_.CreateFramebuffers(ctx_, terrain_.renderPass)) {
            error = "terrain pipeline or framebuffers failed";
            return false;
        }
        const VkRenderPass pass = terrain_.renderPass;
        if (!sky_.Create(ctx_, pass, "Shaders/sky.vert.spv", "Shaders/sky.frag.spv") ||
            !objects_.Create(ctx_, pass, "Shaders/avatar.vert.spv", "Shaders/object.frag.spv",
                             environment_.setLayout, ring) ||
            !skinned_.Create(ctx_, pass, "Shaders/avatar_skinned.vert.spv",
                             "Shaders/avatar.frag.spv", environment_.setLayout, ring) ||
            !rigged_.Create(ctx_, pass, skinned_.textureSetLayout,
                            "Shaders/attachment_rigged.vert.spv", "Shaders/object_rigged.frag.spv",
                            environment_.setLayout, ring) ||
            !shadow_.CreatePipelines(ctx_, "Shaders/shadow.vert.spv", "Shaders/shadow.frag.spv",
                                     "Shaders/shadow_rigged.vert.spv", rigged_.boneSetLayout,
                                     "Shaders/shadow_skinned.vert.spv", skinned_.boneSetLayout,
                                     skinned_.textureSetLayout, ring) ||
            !water_.Create(ctx_, pass, "Shaders/water.vert.spv", "Shaders/water.frag.spv")) {
            error = "a pipeline failed";
            return false;
        }
        kt::avatar::AvatarMesh body;
        kt::avatar::LoadAvatarMeshes(body);
        renderer_.UploadAvatarMesh(ctx_, body);
        if (!renderer_.CreateDefaultTextures(ctx_, skinned_) || !CreateWorld()) {
            error = "default textures or the world's textures failed";
            return false;
        }
        return true;
    }

    // The scripted scene: a red 2 m cube standing on the land near the centre, seen from a few
    // metres away; the sun high in the south-east.
    void ScriptedScene() {
        const float ground = LandHeight(kSceneCentre.x, kSceneCentre.y);
        meshes_.clear();
        avatars_.clear();
        const glm::mat4 model =
            glm::translate(glm::mat4(1.0f), kSceneCentre + glm::vec3(0, 0, ground + 1));
        for (const Mesh& face : redCube_) meshes_.push_back(Item(face, model, colourSets_[0]));
        camera_.position = kSceneCentre + glm::vec3(-7.0f, -7.0f, ground + 4.0f);
        camera_.yaw = 45.0f;
        camera_.pitch = -15.0f;
    }

    // A crowd of prims of every shape.
    void CrowdedScene(uint32_t objects, uint32_t avatars) { Crowd(crowd_, objects, avatars); }

    // `boxes` half-metre boxes, every face an item, in the crowd's grid, and `avatars` avatars.
    void BoxCrowd(uint32_t boxes, uint32_t avatars) { Crowd({box_}, boxes * 6, avatars); }

    // BoxCrowd with every box one item covering its six faces, of the shared pair and texture
    // set of its colour (box i: colour i % 4). False when the list is not that.
    bool SharedBoxCrowd(uint32_t boxes, uint32_t avatars) {
        BoxCrowd(boxes, avatars);
        std::vector<MeshDrawItem> wholes;
        for (size_t i = 0; i + 6 <= meshes_.size(); i += 6) {
            const size_t colour = wholes.size() % sharedBoxes_.size();
            uint32_t faceIndices = 0;
            for (size_t f = i; f < i + 6; ++f) faceIndices += meshes_[f].indexCount;
            if (faceIndices != sharedBoxes_[colour].indexCount) return false;
            MeshDrawItem item = Item(sharedBoxes_[colour], meshes_[i].model, colourSets_[colour]);
            item.transparent = meshes_[i].transparent;
            wholes.push_back(item);
        }
        meshes_ = std::move(wholes);
        if (meshes_.size() != boxes) return false;
        for (size_t i = 0; i < meshes_.size(); ++i) {
            const Mesh& pair = sharedBoxes_[i % sharedBoxes_.size()];
            if (meshes_[i].vertexBuffer != pair.vertices.buffer ||
                (i > 0 && meshes_[i].vertexBuffer == meshes_[i - 1].vertexBuffer)) {
                return false;
            }
        }
        return true;
    }

    // `objects` faces of `prims`, one prim after another, on a grid around the centre (a tenth
    // of the prims transparent; the outer ones beyond the shadow range) and `avatars` avatars in
    // a ring.
    void Crowd(const std::vector<std::vector<Mesh>>& prims, uint32_t objects, uint32_t avatars) {
        ScriptedScene();
        meshes_.clear();
        const uint32_t side = 36;
        for (uint32_t cell = 0; meshes_.size() < objects; ++cell) {
            const float x = kSceneCentre.x + 2.5f * (float(cell % side) - 0.5f * float(side));
            const float y = kSceneCentre.y + 2.5f * (float(cell / side) - 0.5f * float(side));
            const glm::mat4 model =
                glm::translate(glm::mat4(1.0f), glm::vec3(x, y, LandHeight(x, y) + 0.5f));
            const VkDescriptorSet set = colourSets_[cell % colourSets_.size()];
            for (const Mesh& face : prims[cell % prims.size()]) {
                if (meshes_.size() == objects) break;
                MeshDrawItem item = Item(face, model, set);
                item.transparent = cell % 10 == 9;
                meshes_.push_back(item);
            }
        }
        for (uint32_t i = 0; i < avatars; ++i) {
            const float angle = 6.2831855f * float(i) / float(avatars);
            const glm::vec3 at =
                kSceneCentre + 10.0f * glm::vec3(std::cos(angle), std::sin(angle), 0);
            AvatarDrawItem avatar;
            avatar.model = glm::rotate(
                glm::translate(glm::mat4(1.0f), at + glm::vec3(0, 0, LandHeight(at.x, at.y) + 1)),
                angle, glm::vec3(0, 0, 1));
            avatar.textureSet = renderer_.defaultAvatarSet;
            avatar.joints = joints_.data();
            avatar.jointCount = static_cast<uint32_t>(joints_.size());
            avatars_.push_back(avatar);
        }
        camera_.position = kSceneCentre + glm::vec3(-30.0f, -30.0f, 40.0f);
        camera_.pitch = -30.0f;
    }

    // One frame; a lost or resized swapchain is rebuilt as the main loop does.
    bool Frame(float time) {
        const std::vector<RiggedDrawItem> noRigged;
        const std::vector<MeshDrawItem> none;
        const std::vector<GizmoDrawItem> noHandles;
        const std::vector<TerrainDrawItem> noNeighbours;
        const bool drawn = renderer_.DrawFrame(
            ctx_, swapchain_, terrain_, objects_, skinned_, camera_, avatars_, meshes_, &water_,
            time, {}, &rigged_, noRigged, &sky_, &shadow_, &environment_, sun_, nullptr, none, none,
            nullptr, VkRect2D{}, nullptr, nullptr, noHandles, nullptr, noNeighbours);
        if (drawn) return true;
        vkDeviceWaitIdle(ctx_.device);
        swapchain_.Destroy(ctx_);
        return CreateSwapchain() && swapchain_.CreateFramebuffers(ctx_, terrain_.renderPass);
    }

    size_t Objects() const { return meshes_.size(); }
    uint32_t Draws() const { return renderer_.meshDrawCalls; }
    uint32_t ShadowDraws() const { return renderer_.shadowMeshDrawCalls; }
    size_t Avatars() const { return avatars_.size(); }

    void Stop() {
        if (ctx_.device != VK_NULL_HANDLE) {
            vkDeviceWaitIdle(ctx_.device);
            for (Mesh* m : AllMeshes()) {
                m->vertices.Destroy(ctx_);
                m->indices.Destroy(ctx_);
            }
            for (Texture* t : {&landTexture_, &waterNormals_}) t->Destroy(ctx_);
            for (Texture& t : colourTextures_) t.Destroy(ctx_);
            renderer_.Destroy(ctx_);
            water_.Destroy(ctx_);
            rigged_.Destroy(ctx_);
            skinned_.Destroy(ctx_);
            objects_.Destroy(ctx_);
            sky_.Destroy(ctx_);
            swapchain_.Destroy(ctx_);
            terrain_.Destroy(ctx_);
            environment_.Destroy(ctx_);
            shadow_.Destroy(ctx_);
        }
        ctx_.Shutdown();
        window_.Destroy();
        std::error_code ignored;
        if (!previousDir_.empty()) std::filesystem::current_path(previousDir_, ignored);
    }

private:
    bool CreateSwapchain() {
        int w = 0;
        int h = 0;
        window_.GetDrawableSize(&w, &h);
        return w > 0 && h > 0 &&
               swapchain_.Create(ctx_, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    }

    bool Upload(Mesh& mesh, const std::vector<kt::MeshVertex>& v,
                const std::vector<uint32_t>& idx) {
        if (!mesh.vertices.Create(ctx_, v.size() * sizeof(kt::MeshVertex),
                                  VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
            !mesh.indices.Create(ctx_, idx.size() * 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT)) {
            return false;
        }
        mesh.vertices.Upload(v.data(), v.size() * sizeof(kt::MeshVertex), 0);
        mesh.indices.Upload(idx.data(), idx.size() * 4, 0);
        mesh.indexCount = static_cast<uint32_t>(idx.size());
        return true;
    }

    std::vector<Mesh*> AllMeshes() {
        std::vector<Mesh*> all;
        for (Mesh& m : redCube_) all.push_back(&m);
        for (Mesh& m : box_) all.push_back(&m);
        for (Mesh& m : sharedBoxes_) all.push_back(&m);
        for (std::vector<Mesh>& prim : crowd_) {
            for (Mesh& m : prim) all.push_back(&m);
        }
        return all;
    }

    static MeshDrawItem Item(const Mesh& face, const glm::mat4& model, VkDescriptorSet set) {
        MeshDrawItem item;
        item.model = model;
        item.textureSet = set;
        item.vertexBuffer = face.vertices.buffer;
        item.indexBuffer = face.indices.buffer;
        item.indexCount = face.indexCount;
        return item;
    }

    // Every face of the prim as a mesh of its own, as objects are drawn.
    bool UploadPrim(const kt::VolumeParams& params, const glm::vec3& scale,
                    std::vector<Mesh>& out) {
        const kt::PrimMesh prim = kt::BuildVolumeMesh(params, scale);
        if (!prim.valid) return false;
        for (const kt::MeshFace& face : prim.faces) {
            if (face.vertices.empty() || face.indices.empty()) continue;
            out.emplace_back();
            if (!Upload(out.back(), face.vertices, face.indices)) return false;
        }
        return true;
    }

    // One-colour face textures, each in its own eleven-texture set; the first is red.
    bool CreateColourSets() {
        const uint8_t colours[8][3] = {{255, 0, 0},     {240, 200, 60}, {90, 160, 230},
                                       {200, 200, 200}, {230, 120, 40}, {120, 200, 120},
                                       {180, 90, 200},  {60, 60, 70}};
        for (const auto& rgb : colours) {
            colourTextures_.emplace_back();
            Texture& t = colourTextures_.back();
            if (!t.CreateFromRGB8(ctx_, rgb, 1, 1, "BenchFace")) return false;
            TextureBindings bindings;
            bindings.fill({t.view, t.sampler});
            const VkDescriptorSet set =
                renderer_.AllocateTextureDescriptorSet(ctx_, skinned_, bindings);
            if (set == VK_NULL_HANDLE) return false;
            colourSets_.push_back(set);
        }
        return true;
    }

    // Land, water with its normal map, face textures, the red cube, the crowd's prims and a joint
    // palette.
    bool CreateWorld() {
        kt::Heightmap land;
        for (int r = 0; r < 256; ++r) {
            for (int c = 0; c < 256; ++c) {
                land.heights[size_t(r) * 256 + size_t(c)] = LandHeight(float(c), float(r));
            }
        }
        kt::TerrainParams params;
        params.startHeights = {10, 12, 14, 16};
        params.heightRanges = {40, 50, 60, 70};
        const kt::TerrainMesh terrain = kt::BuildTerrainMesh(land, params);
        const uint8_t grass[3] = {70, 120, 50};
        if (!renderer_.UploadTerrainMesh(ctx_, terrain.vertices, terrain.indices) ||
            !landTexture_.CreateFromRGB8(ctx_, grass, 1, 1, "BenchLand") ||
            !renderer_.SetTerrainTextures(
                ctx_, terrain_,
                {landTexture_.view, landTexture_.view, landTexture_.view, landTexture_.view},
                {landTexture_.sampler, landTexture_.sampler, landTexture_.sampler,
                 landTexture_.sampler})) {
            return false;
        }
        const std::vector<uint8_t> ripples = RippleNormals(64);
        if (!waterNormals_.CreateFromRGB8(ctx_, ripples.data(), 64, 64, "WaterNormal") ||
            !water_.UpdateTexture(ctx_, waterNormals_.view, waterNormals_.sampler)) {
            return false;
        }
        renderer_.BuildWaterPlane(ctx_, kWaterHeight, 256.0f);

        if (!CreateColourSets()) return false;
        if (!UploadPrim(kt::VolumeParams{}, glm::vec3(2.0f), redCube_) ||
            !UploadPrim(kt::VolumeParams{}, glm::vec3(0.5f), box_) || box_.size() != 6) {
            return false;
        }
        // The box's faces in one buffer pair, each face a range of the index buffer with
        // indices absolute within the pair, as the viewer keeps an object; one pair per colour.
        const kt::PrimMesh box = kt::BuildVolumeMesh(kt::VolumeParams{}, glm::vec3(0.5f));
        std::vector<kt::MeshVertex> vertices;
        std::vector<uint32_t> indices;
        for (const kt::MeshFace& face : box.faces) {
            const uint32_t base = static_cast<uint32_t>(vertices.size());
            vertices.insert(vertices.end(), face.vertices.begin(), face.vertices.end());
            for (uint32_t i : face.indices) indices.push_back(base + i);
        }
        sharedBoxes_.resize(4);
        for (Mesh& pair : sharedBoxes_) {
            if (!Upload(pair, vertices, indices)) return false;
        }
        // Boxes, cylinders, prisms, spheres and tori, some hollow, cut or twisted.
        const uint8_t profiles[4] = {kt::kProfileSquare, kt::kProfileCircle,
                                     kt::kProfileEquilateralTriangle, kt::kProfileHalfCircle};
        crowd_.resize(100);
        for (size_t i = 0; i < crowd_.size(); ++i) {
            kt::VolumeParams params;
            params.profileCurve = profiles[i % 4];
            params.pathCurve = i % 4 == 3 || i % 7 == 0 ? kt::kPathCircle : kt::kPathLine;
            params.hollow = i % 3 == 0 ? 0.4f : 0.0f;
            params.profileEnd = i % 5 == 0 ? 0.75f : 1.0f;
            params.twistEnd = i % 6 == 0 ? 0.5f : 0.0f;
            const float size = 0.6f + 0.008f * float(i);
            if (!UploadPrim(params, glm::vec3(size), crowd_[i])) return false;
        }
        joints_.assign(kMaxBoneMatrices, glm::mat4(1.0f));
        return true;
    }

    std::filesystem::path previousDir_;
    Window window_;
    VulkanContext ctx_;
    Swapchain swapchain_;
    ShadowMap shadow_;
    SceneEnvironment environment_;
    Renderer renderer_;
    Pipeline terrain_;
    SkyPipeline sky_;
    AvatarPipeline objects_;
    SkinnedAvatarPipeline skinned_;
    RiggedAttachmentPipeline rigged_;
    WaterPipeline water_;
    Texture landTexture_;
    Texture waterNormals_;
    std::deque<Texture> colourTextures_;
    std::vector<VkDescriptorSet> colourSets_;
    std::vector<Mesh> redCube_;
    std::vector<Mesh> box_;                 // six faces
    std::vector<Mesh> sharedBoxes_;         // the six faces in one pair, one per colour
    std::vector<std::vector<Mesh>> crowd_;  // the faces of each prim
    std::vector<glm::mat4> joints_;
    kt::Camera camera_;
    glm::vec3 sun_ = glm::normalize(glm::vec3(0.3f, -0.5f, 0.8f));
    std::vector<MeshDrawItem> meshes_;
    std::vector<AvatarDrawItem> avatars_;
};

constexpr int kWarmUpFrames = 5;

// Draws the scene's frames under the benchmark's timer and reports the frame rate by the wall
// clock beside the per-frame times.
template <typename Arrange>
void RunFrames(benchmark::State& state, Arrange arrange) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("needs an X display: DISPLAY is unset (run it under Xvfb)");
        return;
    }
    BenchScene scene;
    std::string error;
    if (!scene.Start(error)) {
        scene.Stop();
        state.SkipWithError(("cannot set the scene up: " + error).c_str());
        return;
    }
    if (!arrange(scene)) {
        scene.Stop();
        state.SkipWithError("the scene is not what the benchmark claims");
        return;
    }
    float time = 0.0f;
    for (int i = 0; i < kWarmUpFrames; ++i) scene.Frame(time += 1.0f / 60.0f);
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (auto _ : state) {
        ok = scene.Frame(time += 1.0f / 60.0f) && ok;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["fps"] = seconds > 0.0 ? double(state.iterations()) / seconds : 0.0;
    state.counters["objects"] = double(scene.Objects());
    state.counters["avatars"] = double(scene.Avatars());
    state.counters["draws"] = double(scene.Draws());
    state.counters["shadowDraws"] = double(scene.ShadowDraws());
    scene.Stop();
    if (!ok) state.SkipWithError("a swapchain could not be made again after a lost frame");
}

void BM_Frame5000ObjectsAnd50Avatars(benchmark::State& state) {
    RunFrames(state, [](BenchScene& scene) {
        scene.CrowdedScene(5000, 50);
        return true;
    });
}
BENCHMARK(BM_Frame5000ObjectsAnd50Avatars)->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_Frame2000BoxesAnd20Avatars(benchmark::State& state) {
    RunFrames(state, [](BenchScene& scene) {
        scene.BoxCrowd(2000, 20);
        return true;
    });
}
BENCHMARK(BM_Frame2000BoxesAnd20Avatars)->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_Frame2000SharedBoxesAnd20Avatars(benchmark::State& state) {
    RunFrames(state, [](BenchScene& scene) { return scene.SharedBoxCrowd(2000, 20); });
}
BENCHMARK(BM_Frame2000SharedBoxesAnd20Avatars)->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_Frame20AvatarsAlone(benchmark::State& state) {
    RunFrames(state, [](BenchScene& scene) {
        scene.BoxCrowd(0, 20);
        return scene.Avatars() == 20 && scene.Objects() == 0;
    });
}
BENCHMARK(BM_Frame20AvatarsAlone)->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_FrameScriptedScene(benchmark::State& state) {
    RunFrames(state, [](BenchScene& scene) {
        scene.ScriptedScene();
        return true;
    });
}
BENCHMARK(BM_FrameScriptedScene)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
