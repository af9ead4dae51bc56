#include "app/scene_assembly.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <iostream>

#include "app/graphics.h"
#include "app/prim_media.h"
#include "app/scene_assembly_internal.h"
#include "app/scene_routines.h"
#include "msg/texture_ids.h"
#include "render/buffer.h"
#include "render/renderer.h"
#include "session/asset_workers.h"
#include "session/session_state.h"
#include "session/texture_anim.h"
#include "world/grass.h"
#include "world/prim_mesher.h"
#include "world/sculpt.h"

namespace kt::app {

namespace {

constexpr int kPrimBuildBudget = 24;
constexpr Uuid kGrassTextureId = msg::UuidLiteral("99bd60a2-3250-efc9-2e39-2fbcadefbecc");

bool FaceInRange(int64_t face) { return face >= 0 && face < msg::kTextureEntryFaces; }

// The stamp of a mesh object: the baked texture-entry values and the mesh id.
uint64_t MeshStamp(uint64_t teHash, const Uuid& meshId) {
    uint64_t h = teHash;
    for (uint8_t b : meshId.bytes) h = (h ^ b) * 0x100000001b3ULL;
    return h;
}

// The stamp of a sculpt: the baked values, the sculpt map, its type and the scale.
uint64_t SculptStamp(uint64_t teHash, const Uuid& sculptId, uint8_t type, const glm::vec3& scale) {
    msg::PackedVolumeParams typeOnly{};
    typeOnly.pathCurve = type;
    return HashCompositeKey(MeshStamp(teHash, sculptId), typeOnly, scale);
}

FaceUvTransform FaceTransform(const msg::DecodedTextureEntry& te, int64_t face, bool mapping) {
    FaceUvTransform t;
    if (!FaceInRange(face)) return t;
    t.repeatU = te.repeatsS[face];
    t.repeatV = te.repeatsT[face];
    t.offsetU = te.offsetsS[face];
    t.offsetV = te.offsetsT[face];
    t.rotation = te.rotations[face];
    if (mapping) t.mapping = te.texgen[face];
    return t;
}

glm::vec4 FaceColor(const msg::DecodedTextureEntry& te, int64_t face) {
    return FaceInRange(face) ? te.colors[face] : glm::vec4(1.0f);
}

bool FiniteTranslation(const glm::mat4& m) {
    return std::isfinite(m[3].x) && std::isfinite(m[3].y) && std::isfinite(m[3].z);
}

}  // namespace

// ---- Shared by the world-object and HUD paths.

FaceUpload UploadMeshEntry(render::VulkanContext* vk, const std::vector<MeshFace>& faces,
                           session::GpuMeshEntry& entry) {
    entry.geometry.reset();
    entry.faces.clear();
    size_t vertexCount = 0;
    size_t indexCount = 0;
    for (const MeshFace& face : faces) {
        if (face.vertices.empty() || face.indices.empty()) continue;
        vertexCount += face.vertices.size();
        indexCount += face.indices.size();
    }
    // Indices are 32-bit and count from the start of the one vertex buffer.
    if (vertexCount == 0 || vertexCount > UINT32_MAX || indexCount > UINT32_MAX) {
        return vertexCount == 0 ? FaceUpload::Empty : FaceUpload::Failed;
    }
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;
    if (vk != nullptr) {
        vertices.reserve(vertexCount);
        indices.reserve(indexCount);
    }
    uint32_t base = 0;
    uint32_t first = 0;
    for (const MeshFace& face : faces) {
        if (face.vertices.empty() || face.indices.empty()) continue;
        session::GpuMeshFace range;
        range.firstIndex = first;
        range.indexCount = static_cast<uint32_t>(face.indices.size());
        range.face = static_cast<int32_t>(face.face);
        entry.faces.push_back(range);
        if (vk != nullptr) {
            vertices.insert(vertices.end(), face.vertices.begin(), face.vertices.end());
            for (uint32_t index : face.indices) indices.push_back(base + index);
        }
        base += static_cast<uint32_t>(face.vertices.size());
        first += range.indexCount;
    }
    if (vk == nullptr) return FaceUpload::Ok;  // headless: counts only
    auto geometry = std::make_shared<session::GpuGeometry>();
    if (!UploadBufferPair(*vk, vertices, indices, geometry->vertexBuffer, geometry->indexBuffer)) {
        entry.faces.clear();
        return FaceUpload::Failed;
    }
    entry.geometry = std::move(geometry);
    return FaceUpload::Ok;
}

bool BuildPrimEntry(render::VulkanContext* vk, const PrimMesh& mesh,
                    const msg::DecodedTextureEntry& te, bool mapping, uint64_t stamp,
                    session::GpuMeshEntry& entry) {
    entry = session::GpuMeshEntry{};
    entry.stamp = stamp;
    if (!mesh.valid) return true;
    std::vector<MeshFace> baked;
    baked.reserve(mesh.faces.size());
    for (const MeshFace& face : mesh.faces) {
        if (face.vertices.empty() || face.indices.empty()) continue;
        MeshFace& out = baked.emplace_back(face);
        ApplyTextureTransform(out.vertices, FaceTransform(te, face.face, mapping));
        const glm::vec4 colour = FaceColor(te, face.face);
        for (MeshVertex& v : out.vertices) v.color = colour;
    }
    // A shape that yields nothing is stored empty under its stamp (it would yield nothing
    // again); only buffer failures leave it out, to be tried next frame.
    return UploadMeshEntry(vk, baked, entry) != FaceUpload::Failed;
}

void RetireEntry(SceneAssemblyState& persist, session::GpuMeshEntry&& entry) {
    if (entry.geometry) persist.retiredGeometry.push_back(std::move(entry.geometry));
    entry.faces.clear();
}

void DestroyRetired(SceneAssemblyContext& ctx) {
    auto& retired = ctx.persist.retiredGeometry;
    if (retired.empty()) return;
    // One hold each (two replaced entries may have shared one), then one wait for all the
    // geometry that goes: a frame in flight may still read it. Geometry other entries still
    // hold stays, and needs no wait.
    std::sort(retired.begin(), retired.end());
    retired.erase(std::unique(retired.begin(), retired.end()), retired.end());
    const bool destroys = std::any_of(retired.begin(), retired.end(), [](const auto& geometry) {
        return geometry.use_count() == 1;
    });
    if (destroys && ctx.gpu.vulkan != nullptr) vkDeviceWaitIdle(ctx.gpu.vulkan->device);
    for (auto& geometry : retired) ctx.state.objectCaches.Release(ctx.gpu.vulkan, geometry);
    retired.clear();
}

// ---- Records.

void SceneGpuCaches::DestroyAll(render::VulkanContext& vk) {
    for (auto& [id, entry] : textureCache) entry.texture.Destroy(vk);
    for (auto& [id, entry] : staticMeshCache)
        session::ReleaseGeometry(&vk, entry.geometry, nullptr);
    for (auto& [id, mesh] : riggedMeshCache) {
        for (RiggedGpuFace& face : mesh.faces) {
            face.vertexBuffer.Destroy(vk);
            face.indexBuffer.Destroy(vk);
        }
    }
    textureCache.clear();
    staticMeshCache.clear();
    riggedMeshCache.clear();
    decodedMeshes.clear();
}

void FrameLists::Clear() {
    avatarItems.clear();
    // Set aside for the next assembly to edit; a list already set aside stays when this one is
    // empty (cleared twice).
    if (!meshItems.empty()) keptMeshItems = std::move(meshItems);
    meshItems.clear();
    selectionItems.clear();
    riggedItems.clear();
    hudItems.clear();
    gizmoItems.clear();
    terrainItems.clear();
    jointPalettes.clear();
    riggedPalettes.clear();
    mediaCandidates.clear();
    hoverTexts.clear();
}

SceneAssemblyState::SceneAssemblyState()
    : primMedia(std::make_unique<PrimMediaState>()), world(std::make_unique<WorldMemory>()) {}
SceneAssemblyState::~SceneAssemblyState() = default;

void SceneAssemblyState::Destroy(render::VulkanContext& vk) {
    for (auto& geometry : retiredGeometry) session::ReleaseGeometry(&vk, geometry, nullptr);
    retiredGeometry.clear();
    session::DestroyGizmoMeshes(vk, moveHandles);
    session::DestroyGizmoMeshes(vk, rotateHandles);
    session::DestroyGizmoMeshes(vk, axisGuides);
    hitBox.Destroy(vk);
    if (primMedia) primMedia->CloseAll(&vk);
    *world = WorldMemory{};  // its items name buffers of the caches
}

FrameRenderer FrameRendererOf(Graphics& g) {
    FrameRenderer r;
    r.vulkan = &g.ctx;
    r.swapchain = &g.swapchain;
    r.window = &g.window;
    r.renderer = &g.renderer;
    r.terrain = &g.terrain;
    r.objects = &g.avatar;
    r.hud = &g.hud;
    r.skinned = &g.skinned;
    r.rigged = &g.rigged;
    r.sky = &g.sky;
    r.water = &g.water;
    r.shadowMap = &g.shadowMap;
    r.environment = &g.environment;
    r.selection = g.selectionAvailable ? &g.selection : nullptr;
    r.gizmo = &g.gizmo;
    r.gizmoAvailable = g.gizmoAvailable;
    r.text = g.nameTagsEnabled ? &g.text : nullptr;
    r.font = g.nameTagsEnabled ? &g.font : nullptr;
    r.voiceOrbs = g.voiceIndicatorEnabled ? &g.voiceOrbs : nullptr;
    return r;
}

// ---- The stage.

void AssembleScene(SceneAssemblyContext& ctx, FrameLists& lists) {
    lists.Clear();
    lists.jointPalettes.reserve(ctx.state.scene.avatars.size());
    AssembleAvatars(ctx, lists);
    AssembleWorldObjects(ctx, lists);
    AssembleEditHandles(ctx, lists);
    UpdatePrimMedia(ctx, lists);
    AssembleHitBoxes(ctx, lists);
    if (ctx.drawableWidth != 0 && ctx.drawableHeight != 0) {
        RunFrameInterfaceWork(ctx);
        OrderMeshItems(ctx, lists, true);
        AssembleNameTags(ctx, lists);
        AssembleHud(ctx, lists);
    } else {
        OrderMeshItems(ctx, lists, false);
    }
    DestroyRetired(ctx);
}

void SortMeshItems(std::vector<render::MeshDrawItem>& items, const glm::vec3& camera) {
    // Opaque items keep their order ahead of the transparent ones: one pass, no moves while the
    // list starts opaque. Only the transparent tail is ordered, by distances worked out once.
    const auto tail = std::stable_partition(
        items.begin(), items.end(), [](const render::MeshDrawItem& i) { return !i.transparent; });
    const auto count = static_cast<size_t>(items.end() - tail);
    if (count < 2) return;
    std::vector<std::pair<float, uint32_t>> order(count);
    for (size_t i = 0; i < count; ++i) {
        const glm::vec3 d = glm::vec3(tail[static_cast<std::ptrdiff_t>(i)].model[3]) - camera;
        order[i] = {glm::dot(d, d), static_cast<uint32_t>(i)};
    }
    // Farther first; equal distances keep their order.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<render::MeshDrawItem> sorted;
    sorted.reserve(count);
    for (const auto& [distance, at] : order) sorted.push_back(tail[at]);
    std::copy(sorted.begin(), sorted.end(), tail);
}

namespace {

// What a frame's world-object pass shares between objects.
struct WorldPass {
    WorldPass(SceneAssemblyContext& c, FrameLists& l) : ctx(c), lists(l) {}
    SceneAssemblyContext& ctx;
    FrameLists& lists;
    Frustum planes{};
    glm::vec3 camera{0.0f};
    float radius2 = 0.0f;
    int primBuilds = 0;
    uint32_t outlineRoot = 0;
    uint32_t pieTarget = 0;
    // What the object being assembled left behind, for the memory of the next frames.
    struct Report {
        bool culled = false;  // not finite, or culled: nothing else was done
        bool outlined = false;
        bool redo = false;    // its items or side effects may differ next frame as they stand
        bool budget = false;  // its prim waits for build budget
        bool waits = false;   // a face fell back because a texture is not loaded yet
    } report;
    WorldMemo* memo = nullptr;  // the object's memory, when the pass keeps one
};

VkDescriptorSet CachedSet(const SceneGpuCaches& caches, const Uuid& id) {
    const auto found = caches.textureCache.find(id);
    if (found == caches.textureCache.end()) return VK_NULL_HANDLE;
    return found->second.textureSet;
}

VkDescriptorSet NeutralSet(const SceneAssemblyContext& ctx) {
    return ctx.gpu.renderer != nullptr ? ctx.gpu.renderer->defaultNeutralSet : VK_NULL_HANDLE;
}

// Prim media, then parcel media, over a face's own set.
VkDescriptorSet MediaOverFace(WorldPass& pass, const RenderItem& r, int32_t face,
                              VkDescriptorSet faceSet) {
    SceneAssemblyContext& ctx = pass.ctx;
    const VkDescriptorSet surface = ctx.persist.primMedia->FaceSet(r.fullId, face);
    if (surface != VK_NULL_HANDLE) {
        faceSet = surface;
        pass.report.redo = true;  // the surface may lose its frame or close
    }
    const session::ParcelMediaInfo& parcel = ctx.state.parcelMedia;
    if (!parcel.mediaId.IsNull() && parcel.mediaId == r.textureEntry->textureIds[face]) {
        pass.report.redo = true;  // the parcel surface may gain or lose its frame
        if (ctx.persist.parcelMediaLogged.insert({r.localId, face}).second) {
            std::cout << "[ParcelMedia] face carries the media texture:"
                      << " localId=" << r.localId << " face=" << face
                      << " type=" << (parcel.mediaType.empty() ? "(unset)" : parcel.mediaType)
                      << " surface=" << (ctx.parcelMediaSet != VK_NULL_HANDLE ? "ready" : "none")
                      << "\n";
        }
        if (ctx.parcelMediaSet != VK_NULL_HANDLE && ctx.parcelMediaHasFrame) {
            return ctx.parcelMediaSet;
        }
    }
    return faceSet;
}

// Two items of one object that draw as one: the second's index range follows the first's in
// the same buffers and everything else they draw with is the same. Drawing the joined range
// draws the same triangles in the same order.
bool Continues(const render::MeshDrawItem& a, const render::MeshDrawItem& b) {
    return a.vertexBuffer != VK_NULL_HANDLE && a.vertexBuffer == b.vertexBuffer &&
           a.indexBuffer == b.indexBuffer && a.firstIndex + a.indexCount == b.firstIndex &&
           a.textureSet == b.textureSet && a.transparent == b.transparent && a.model == b.model &&
           a.tint == b.tint && a.uvTransform == b.uvTransform &&
           std::equal(std::begin(a.materialParams), std::end(a.materialParams),
                      std::begin(b.materialParams));
}

void AppendItem(WorldPass& pass, const RenderItem& r, const glm::mat4& model,
                const session::GpuMeshEntry& entry, const session::GpuMeshFace& face,
                VkDescriptorSet set, bool transparent, int32_t faceNumber) {
    render::MeshDrawItem item = MeshItemOf(model, set, entry, face);
    item.transparent = transparent;
    item.uvTransform =
        session::EvaluateTextureAnim(r.textureAnim, faceNumber, pass.ctx.sessionSeconds);
    if (pass.ctx.bindFaceMaterials) pass.ctx.bindFaceMaterials(item, r, faceNumber);
    // Animated texture offsets follow the clock; a face with a material binds it each frame
    // (fetching and allocating as the material and its maps arrive).
    if ((r.textureAnim.mode & session::kTextureAnimOn) != 0 ||
        (pass.ctx.bindFaceMaterials && FaceInRange(faceNumber) &&
         !r.textureEntry->materialIds[faceNumber].IsNull())) {
        pass.report.redo = true;
    }
    std::vector<render::MeshDrawItem>& items = pass.memo->items;
    if (!items.empty() && Continues(items.back(), item)) {
        items.back().indexCount += item.indexCount;
        return;
    }
    items.push_back(item);
}

// The key under which objects share geometry built from the same inputs: the stamp, told apart
// by what kind of geometry it is.
uint64_t ShareKey(uint64_t stamp, uint8_t kind) { return (stamp ^ kind) * 0x100000001b3ULL; }
constexpr uint8_t kSharedPrim = 1;
constexpr uint8_t kSharedMesh = 2;

// Fills `entry` for an object newly shown: from the geometry shared under `shareKey` when one is
// held (0: never shared), else built from the mesh `build` makes, with the object's texture
// entry baked in (`mapping` as BuildPrimEntry takes it), and offered for sharing. False when its
// buffers could not be made.
template <typename Build>
bool SharedOrBuilt(SceneAssemblyContext& ctx, const RenderItem& r, uint64_t shareKey,
                   uint64_t stamp, bool mapping, session::GpuMeshEntry& entry, Build build) {
    session::ObjectGpuCaches& caches = ctx.state.objectCaches;
    entry.stamp = stamp;
    if (shareKey != 0 && caches.FindShared(shareKey, entry)) return true;
    if (!BuildPrimEntry(ctx.gpu.vulkan, build(), r.textureEntry, mapping, stamp, entry)) {
        return false;
    }
    caches.Share(shareKey, entry);
    return true;
}

void PrimPath(WorldPass& pass, const RenderItem& r, uint64_t teHash, VkDescriptorSet defaultSet) {
    SceneAssemblyContext& ctx = pass.ctx;
    auto& cache = ctx.state.objectCaches.primMeshCache;
    const uint64_t stamp = HashCompositeKey(teHash, r.volume, r.scale);
    auto found = CurrentEntry(ctx.persist, cache, r.compoundId, stamp);
    if (found == cache.end()) {
        if (pass.primBuilds >= kPrimBuildBudget) {
            pass.report.budget = true;
            return;
        }
        // Taking up shared geometry spends budget too: the budget paces the objects that
        // newly show, however their geometry is found.
        ++pass.primBuilds;
        // Grass is laid out from the object's local id as well, which the stamp leaves out: it
        // is never shared.
        const bool grass = r.pcode == kPcodeGrass;
        session::GpuMeshEntry entry;
        const bool made = SharedOrBuilt(
            ctx, r, grass ? 0 : ShareKey(stamp, kSharedPrim), stamp, true, entry, [&] {
                return grass ? BuildGrassMesh(r.scale, r.localId)
                             : BuildVolumeMesh(UnpackVolumeParams(r.volume), r.scale);
            });
        if (!made) {
            pass.report.redo = true;
            return;
        }
        found = cache.emplace(r.compoundId, std::move(entry)).first;
    }
    const bool grass = r.pcode == kPcodeGrass;
    for (const session::GpuMeshFace& face : found->second.faces) {
        if (face.indexCount == 0) continue;
        VkDescriptorSet set = defaultSet;
        if (grass) {
            const Uuid id =
                FaceInRange(face.face) && !r.textureEntry->textureIds[face.face].IsNull()
                    ? r.textureEntry->textureIds[face.face]
                    : kGrassTextureId;
            const VkDescriptorSet cached = CachedSet(ctx.caches, id);
            pass.report.waits |= cached == VK_NULL_HANDLE;
            if (cached != VK_NULL_HANDLE) {
                set = cached;
            } else if (!ctx.persist.grassTextureRequested) {
                ctx.persist.grassTextureRequested = true;
                ctx.state.assetWorkers.QueueTexture(id, 0);
            }
        } else if (FaceInRange(face.face)) {
            const VkDescriptorSet cached =
                CachedSet(ctx.caches, r.textureEntry->textureIds[face.face]);
            pass.report.waits |= cached == VK_NULL_HANDLE;
            set = MediaOverFace(pass, r, face.face, cached != VK_NULL_HANDLE ? cached : defaultSet);
        }
        const bool transparent =
            grass || (FaceInRange(face.face) && r.textureEntry->colors[face.face].a < 0.95f);
        AppendItem(pass, r, r.worldMatrix, found->second, face, set, transparent, face.face);
    }
}

// The faces of a decoded mesh as static geometry: rigged meshes in bind pose (their static
// faces when they have no rigged ones).
std::vector<MeshFace> SourceFaces(const avatar::DecodedMesh& mesh) {
    if (!mesh.rigged || mesh.riggedFaces.empty()) return mesh.staticFaces;
    std::vector<MeshFace> faces;
    faces.reserve(mesh.riggedFaces.size());
    for (const RiggedMeshFace& rf : mesh.riggedFaces) {
        MeshFace face;
        face.face = rf.face;
        face.indices = rf.indices;
        face.vertices.reserve(rf.vertices.size());
        for (const RiggedMeshVertex& rv : rf.vertices) {
            MeshVertex v;
            v.position = rv.position;
            v.normal = rv.normal;
            v.uv = rv.uv;
            v.layerBlend = 0.0f;
            v.color = glm::vec4(1.0f);
            face.vertices.push_back(v);
        }
        faces.push_back(std::move(face));
    }
    return faces;
}

void MeshPath(WorldPass& pass, const RenderItem& r, uint64_t teHash, VkDescriptorSet defaultSet) {
    SceneAssemblyContext& ctx = pass.ctx;
    auto& cache = ctx.state.objectCaches.meshObjectCache;
    const uint64_t stamp = MeshStamp(teHash, r.meshId);
    auto found = CurrentEntry(ctx.persist, cache, r.compoundId, stamp);
    if (found == cache.end()) {
        // Tried again each frame until the decoded mesh is there and its buffers are made.
        const auto decoded = ctx.caches.decodedMeshes.find(r.meshId);
        if (decoded == ctx.caches.decodedMeshes.end()) {
            pass.report.redo = true;
            return;
        }
        session::GpuMeshEntry entry;
        const bool made =
            SharedOrBuilt(ctx, r, ShareKey(stamp, kSharedMesh), stamp, false, entry, [&] {
                PrimMesh mesh;
                mesh.valid = true;
                mesh.faces = SourceFaces(decoded->second);
                return mesh;
            });
        if (!made) {
            pass.report.redo = true;
            return;
        }
        found = cache.emplace(r.compoundId, std::move(entry)).first;
    }
    glm::mat4 model = r.worldMatrix;
    model[0] *= r.scale.x;
    model[1] *= r.scale.y;
    model[2] *= r.scale.z;
    for (const session::GpuMeshFace& face : found->second.faces) {
        if (face.indexCount == 0) continue;
        VkDescriptorSet set = defaultSet;
        if (FaceInRange(face.face)) {
            const Uuid& texId = r.textureEntry->textureIds[face.face];
            const VkDescriptorSet cached = CachedSet(ctx.caches, texId);
            pass.report.waits |= cached == VK_NULL_HANDLE;
            if (cached != VK_NULL_HANDLE) {
                set = cached;
            } else if (ctx.persist.texFallbackLogged.insert({r.localId, face.face}).second) {
                std::cout << "[TexFallback] localId=" << r.localId << " face " << face.face
                          << " texId=" << texId.ToString().substr(0, 8)
                          << " -- no loaded texture, using neutral\n";
            }
            set = MediaOverFace(pass, r, face.face, set);
        }
        const bool transparent =
            FaceInRange(face.face) && r.textureEntry->colors[face.face].a < 0.95f;
        AppendItem(pass, r, model, found->second, face, set, transparent, face.face);
    }
}

void SculptPath(WorldPass& pass, const RenderItem& r, uint64_t teHash, VkDescriptorSet defaultSet) {
    SceneAssemblyContext& ctx = pass.ctx;
    auto& cache = ctx.state.objectCaches.sculptMeshCache;
    const uint64_t stamp = SculptStamp(teHash, r.sculptId, r.sculptType, r.scale);
    auto found = CurrentEntry(ctx.persist, cache, r.compoundId, stamp);
    if (found == cache.end()) {
        session::AssetWorkers& workers = ctx.state.assetWorkers;
        std::lock_guard<std::mutex> images(workers.sculptImagesMutex);
        const auto image = workers.sculptImages.find(r.sculptId);
        if (image == workers.sculptImages.end()) {
            workers.QueueSculpt({r.sculptId, r.localId, r.sculptType});
            pass.report.redo = true;
            return;
        }
        SculptMesh mesh = BuildSculptMesh(image->second, r.sculptType, r.scale);
        std::vector<MeshFace> faces(1);
        if (mesh.valid) {
            ApplyTextureTransform(mesh.vertices, FaceTransform(r.textureEntry, 0, true));
            for (MeshVertex& v : mesh.vertices) v.color = r.textureEntry->colors[0];
            faces[0].vertices = std::move(mesh.vertices);
            faces[0].indices = std::move(mesh.indices);
        }
        session::GpuMeshEntry entry;
        if (UploadMeshEntry(ctx.gpu.vulkan, faces, entry) == FaceUpload::Failed) {
            pass.report.redo = true;
            return;
        }
        entry.stamp = stamp;
        found = cache.emplace(r.compoundId, std::move(entry)).first;
    }
    if (found->second.faces.empty()) return;
    AppendItem(pass, r, r.worldMatrix, found->second, found->second.faces[0], defaultSet,
               r.textureEntry->colors[0].a < 0.95f, 0);
}

// The bounding radius culling gives an object of this scale.
float CullRadius(const glm::vec3& scale) {
    const float s = std::max({std::abs(scale.x), std::abs(scale.y), std::abs(scale.z)});
    return 1.5f * s + 1.0f;
}

// Beyond the render distance, outside the frustum, or small and far away.
bool Culled(const WorldPass& pass, const glm::vec3& p, float rb) {
    const glm::vec3 toCamera = p - pass.camera;
    const float d2 = glm::dot(toCamera, toCamera);
    if (d2 > pass.radius2) return true;
    if (!SphereInFrustum(pass.planes, p, rb)) return true;
    return d2 > 100.0f && d2 > 16000.0f * rb * rb;
}

// The baked-values hash of an object's texture entry, kept while the object shows the same
// entry: the memory holds that entry, so nobody changes it in place (an edit copies it first).
uint64_t RenderStateHash(WorldPass& pass, const RenderItem& r) {
    WorldMemo* memo = pass.memo;
    if (memo == nullptr) return HashRenderState(r.textureEntry);
    if (!memo->hashed || &*memo->hashedEntry != &*r.textureEntry) {
        memo->hashedEntry = r.textureEntry;
        memo->teHash = HashRenderState(r.textureEntry);
        memo->hashed = true;
    }
    return memo->teHash;
}

void WorldObject(WorldPass& pass, const RenderItem& r) {
    SceneAssemblyContext& ctx = pass.ctx;
    pass.report = {};
    if (!FiniteTranslation(r.worldMatrix)) {
        pass.report.culled = true;
        return;
    }
    const glm::vec3 p(r.worldMatrix[3]);
    // Only root-region objects are selected, so only they are outlined.
    const bool outlined = pass.pieTarget != 0 && r.regionIndex == 0 &&
                          (r.localId == pass.pieTarget || r.localId == pass.outlineRoot ||
                           (r.parentLocalId != 0 && r.parentLocalId == pass.outlineRoot));
    pass.report.outlined = outlined;
    if (!outlined && Culled(pass, p, CullRadius(r.scale))) {
        pass.report.culled = true;
        return;
    }
    const glm::vec3 toCamera = p - pass.camera;
    const float d2 = glm::dot(toCamera, toCamera);

    // Prim media candidates and the one-time media request.
    if (ctx.objectMedia != nullptr && !r.fullId.IsNull()) {
        const auto media = ctx.objectMedia->find(r.fullId);
        if (media != ctx.objectMedia->end()) {
            pass.report.redo = true;  // candidates are made each frame from the distance
            for (const MediaEntry& entry : media->second) {
                if (entry.face < 0) continue;
                const std::string& url = entry.CurrentOrHomeUrl();
                if (url.empty()) continue;
                pass.lists.mediaCandidates.push_back({r.fullId, r.localId, entry.face,
                                                      std::sqrt(d2), url, entry.widthPixels,
                                                      entry.heightPixels});
            }
        }
    }
    if (!ctx.state.objectMediaUrl.empty() && !r.fullId.IsNull() && ctx.requestObjectMedia &&
        !ctx.persist.objectMediaRequested.count(r.fullId)) {
        const auto& flags = r.textureEntry->media;
        if (std::any_of(flags.begin(), flags.end(), [](uint8_t m) { return m != 0; })) {
            pass.report.redo = true;  // its reply adds media; a refused request is made again
            if (ctx.requestObjectMedia(r.fullId, r.localId)) {
                ctx.persist.objectMediaRequested.insert(r.fullId);
            }
        }
    }

    if (ctx.gpu.text != nullptr && !r.hoverText.empty() && r.hoverColor.a > 0.01f) {
        pass.lists.hoverTexts.push_back(
            {{p.x, p.y, p.z + 0.5f * r.scale.z}, r.hoverText, r.hoverColor});
        pass.report.redo = true;
    }

    // A prim without geometry while this frame's build budget is spent makes nothing this frame:
    // its entry is not hashed for a stamp there is no geometry to compare with.
    if (r.sculptId.IsNull() && r.meshId.IsNull() && pass.primBuilds >= kPrimBuildBudget &&
        ctx.state.objectCaches.primMeshCache.count(r.compoundId) == 0) {
        pass.report.budget = true;
        return;
    }
    const uint64_t teHash = RenderStateHash(pass, r);
    VkDescriptorSet defaultSet = CachedSet(ctx.caches, r.defaultTexture);
    if (defaultSet == VK_NULL_HANDLE) {
        defaultSet = NeutralSet(ctx);
        pass.report.waits = true;
    }
    if (!r.sculptId.IsNull()) {
        SculptPath(pass, r, teHash, defaultSet);
    } else if (!r.meshId.IsNull()) {
        MeshPath(pass, r, teHash, defaultSet);
    } else {
        PrimPath(pass, r, teHash, defaultSet);
    }
}

// Everything besides the camera and the render list that the items of an object depend on.
// When any of it changes, every object is assembled afresh.
WorldInputs InputsOf(const SceneAssemblyContext& ctx, const WorldPass& pass) {
    WorldInputs in;
    in.caches = &ctx.caches;
    in.vulkan = ctx.gpu.vulkan;
    in.neutral = NeutralSet(ctx);
    in.pieTarget = pass.pieTarget;
    in.outlineRoot = pass.outlineRoot;
    in.objectCacheChanges = ctx.state.objectCaches.changes;
    in.objectCacheEntries = ctx.state.objectCaches.EntryCount();
    in.objectMedia = ctx.objectMedia;
    in.objectMediaCount = ctx.objectMedia != nullptr ? ctx.objectMedia->size() : 0;
    in.mediaRequests = !ctx.state.objectMediaUrl.empty() && ctx.requestObjectMedia;
    in.parcelMediaId = ctx.state.parcelMedia.mediaId;
    in.hoverTexts = ctx.gpu.text != nullptr;
    in.materials = static_cast<bool>(ctx.bindFaceMaterials);
    return in;
}

// Runs the whole pass for one object and remembers what it made.
void Evaluate(WorldPass& pass, const RenderItem& r, WorldMemo& memo) {
    memo.items.clear();
    pass.memo = &memo;
    WorldObject(pass, r);
    pass.memo = nullptr;
    memo.revision = r.revision;
    if (pass.report.culled) {
        memo.kind = WorldMemo::Kind::Culled;
        return;
    }
    memo.kind =
        pass.report.redo || pass.report.budget ? WorldMemo::Kind::Redo : WorldMemo::Kind::Fixed;
    memo.awaitsBudget = pass.report.budget && !pass.report.redo;
    memo.waits = pass.report.waits;
    memo.outlined = pass.report.outlined;
    memo.culled = false;
    memo.position = glm::vec3(r.worldMatrix[3]);
    memo.radius = CullRadius(r.scale);
}

// ---- What the memory keeps of each kind of memo, by list position.

bool Shows(const WorldMemo& m) { return m.kind != WorldMemo::Kind::Culled && !m.culled; }

size_t ShownCount(const WorldMemo& m, bool transparent) {
    if (!Shows(m)) return 0;
    return static_cast<size_t>(std::count_if(
        m.items.begin(), m.items.end(),
        [transparent](const render::MeshDrawItem& i) { return i.transparent == transparent; }));
}

void AppendShown(std::vector<render::MeshDrawItem>& out, const WorldMemo& m, bool transparent) {
    for (const render::MeshDrawItem& item : m.items) {
        if (item.transparent == transparent) out.push_back(item);
    }
}

struct PositionSet {
    std::vector<uint32_t> WorldMemory::*positions;
    bool (*holds)(const WorldMemo&);
};

constexpr PositionSet kPositionSets[] = {
    {&WorldMemory::redo,
     [](const WorldMemo& m) { return m.kind == WorldMemo::Kind::Redo && !m.awaitsBudget; }},
    {&WorldMemory::pending,
     [](const WorldMemo& m) { return m.kind == WorldMemo::Kind::Redo && m.awaitsBudget; }},
    {&WorldMemory::waiting,
     [](const WorldMemo& m) { return m.kind == WorldMemo::Kind::Fixed && m.waits; }},
    {&WorldMemory::transparentShown, [](const WorldMemo& m) { return ShownCount(m, true) > 0; }},
    {&WorldMemory::outlinedShown,
     [](const WorldMemo& m) { return m.outlined && Shows(m) && !m.items.empty(); }},
};

// Every set read afresh from every memo.
void ListPositions(WorldMemory& memory) {
    for (const PositionSet& set : kPositionSets) {
        std::vector<uint32_t>& positions = memory.*set.positions;
        positions.clear();
        for (uint32_t at = 0; at < memory.aligned.size(); ++at) {
            if (set.holds(*memory.aligned[at])) positions.push_back(at);
        }
    }
}

// The sets after the memos at `assembled` (ascending) were assembled again: the positions kept,
// less those, with those that belong now.
void RelistPositions(WorldMemory& memory, const std::vector<uint32_t>& assembled) {
    if (assembled.empty()) return;
    std::vector<uint32_t>& next = memory.scratch;
    for (const PositionSet& set : kPositionSets) {
        std::vector<uint32_t>& positions = memory.*set.positions;
        // Most sets keep their members, or only gain some past their last: no need to copy them.
        bool removed = false;
        bool added = false;
        bool beyond = true;
        for (uint32_t at : assembled) {
            const bool was = std::binary_search(positions.begin(), positions.end(), at);
            const bool is = set.holds(*memory.aligned[at]);
            removed |= was && !is;
            added |= is && !was;
            beyond &= !(is && !was) || positions.empty() || at > positions.back();
        }
        if (!removed && !added) continue;
        if (!removed && beyond) {
            for (uint32_t at : assembled) {
                if ((positions.empty() || at > positions.back()) && set.holds(*memory.aligned[at]))
                    positions.push_back(at);
            }
            continue;
        }
        next.clear();
        size_t kept = 0;
        for (uint32_t at : assembled) {
            while (kept < positions.size() && positions[kept] < at)
                next.push_back(positions[kept++]);
            if (kept < positions.size() && positions[kept] == at) ++kept;
            if (set.holds(*memory.aligned[at])) next.push_back(at);
        }
        next.insert(next.end(), positions.begin() + static_cast<std::ptrdiff_t>(kept),
                    positions.end());
        positions.swap(next);
    }
}

// A number no ordered mesh list carried before.
uint64_t NextOrderMark() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Where the opaque items of the shown object at `index` of `opaqueShown` end among the world's.
size_t OpaqueEnd(const WorldMemory& memory, size_t index) {
    return index + 1 < memory.opaqueStart.size() ? memory.opaqueStart[index + 1]
                                                 : memory.worldOpaque;
}

// Appends the opaque items the memo at `at` shows, if any, and notes where they start.
void LayOutObject(WorldMemory& memory, std::vector<render::MeshDrawItem>& items, size_t front,
                  uint32_t at) {
    const WorldMemo& memo = *memory.aligned[at];
    if (ShownCount(memo, false) == 0) return;
    memory.opaqueShown.push_back(at);
    memory.opaqueStart.push_back(static_cast<uint32_t>(items.size() - front));
    AppendShown(items, memo, false);
}

// Lays the world's opaque items out afresh from every memo, after the items at the front.
void LayOutWorldItems(WorldMemory& memory, std::vector<render::MeshDrawItem>& items) {
    const size_t front = items.size();
    memory.opaqueShown.clear();
    memory.opaqueStart.clear();
    for (uint32_t at = 0; at < memory.aligned.size(); ++at) LayOutObject(memory, items, front, at);
    memory.worldOpaque = items.size() - front;
}

// The world's opaque items of a mesh list ordered before, edited where objects were assembled
// again: in place while every such object keeps its count, else from the first that changed it
// on, the items of objects not assembled again moved along as they lay (objects usually arrive
// at the end, as the build budget paces them in list order).
void EditWorldItems(WorldMemory& memory, std::vector<render::MeshDrawItem>& items) {
    std::vector<uint32_t>& assembled = memory.assembled;
    std::sort(assembled.begin(), assembled.end());
    assembled.erase(std::unique(assembled.begin(), assembled.end()), assembled.end());
    const std::vector<uint32_t>& shown = memory.opaqueShown;
    const size_t front = memory.front;
    size_t firstMoved = assembled.size();
    for (size_t i = 0; i < assembled.size(); ++i) {
        const uint32_t at = assembled[i];
        const size_t index =
            static_cast<size_t>(std::lower_bound(shown.begin(), shown.end(), at) - shown.begin());
        const bool was = index < shown.size() && shown[index] == at;
        const size_t count = was ? OpaqueEnd(memory, index) - memory.opaqueStart[index] : 0;
        const WorldMemo& memo = *memory.aligned[at];
        if (ShownCount(memo, false) != count) {
            firstMoved = i;
            break;
        }
        if (count == 0) continue;
        size_t to = front + memory.opaqueStart[index];
        for (const render::MeshDrawItem& item : memo.items) {
            if (!item.transparent) items[to++] = item;
        }
    }
    if (firstMoved == assembled.size()) return;

    // From the first object whose count changed: the old items set aside, then laid out again.
    const size_t from = static_cast<size_t>(
        std::lower_bound(shown.begin(), shown.end(), assembled[firstMoved]) - shown.begin());
    const size_t tail = from < shown.size() ? memory.opaqueStart[from] : memory.worldOpaque;
    std::vector<render::MeshDrawItem>& old = memory.oldItems;
    old.assign(items.begin() + static_cast<std::ptrdiff_t>(front + tail), items.end());
    std::vector<uint32_t>& oldShown = memory.scratch;
    oldShown.assign(shown.begin() + static_cast<std::ptrdiff_t>(from), shown.end());
    std::vector<uint32_t>& oldStart = memory.oldStart;
    oldStart.assign(memory.opaqueStart.begin() + static_cast<std::ptrdiff_t>(from),
                    memory.opaqueStart.end());
    const size_t oldEnd = memory.worldOpaque;
    memory.opaqueShown.resize(from);
    memory.opaqueStart.resize(from);
    items.resize(front + tail);
    size_t next = 0;  // into oldShown
    for (size_t i = firstMoved; i <= assembled.size(); ++i) {
        const uint32_t at = i < assembled.size() ? assembled[i] : UINT32_MAX;
        // Objects not assembled again before `at` keep their items as they lay.
        const size_t keepFrom = next;
        while (next < oldShown.size() && oldShown[next] < at) ++next;
        if (next > keepFrom) {
            // One run of items, each object shifted alike.
            const size_t base = items.size() - front;
            const size_t begin = oldStart[keepFrom] - tail;
            const size_t end = (next < oldStart.size() ? oldStart[next] : oldEnd) - tail;
            for (size_t k = keepFrom; k < next; ++k) {
                memory.opaqueShown.push_back(oldShown[k]);
                memory.opaqueStart.push_back(
                    static_cast<uint32_t>(base + oldStart[k] - oldStart[keepFrom]));
            }
            items.insert(items.end(), old.begin() + static_cast<std::ptrdiff_t>(begin),
                         old.begin() + static_cast<std::ptrdiff_t>(end));
        }
        if (at == UINT32_MAX) break;
        if (next < oldShown.size() && oldShown[next] == at) ++next;
        LayOutObject(memory, items, front, at);
    }
    memory.worldOpaque = items.size() - front;
}

}  // namespace

void AssembleWorldObjects(SceneAssemblyContext& ctx, FrameLists& lists) {
    session::SessionState& state = ctx.state;
    WorldPass pass{ctx, lists};
    pass.pieTarget = state.selection.pieTargetLocalId;
    if (pass.pieTarget != 0) {
        const ObjectRef root = state.scene.GetLinksetRoot(MakeObjectKey(0, pass.pieTarget));
        pass.outlineRoot = root.localId != 0 ? root.localId : pass.pieTarget;
    }
    const float aspect = ctx.drawableHeight < 1 ? 1.0f
                                                : static_cast<float>(ctx.drawableWidth) /
                                                      static_cast<float>(ctx.drawableHeight);
    lists.viewProjection = state.camera.GetProjection(aspect) * state.camera.GetView();
    pass.planes = ExtractFrustumPlanes(lists.viewProjection);
    pass.camera = state.camera.position;
    const float radius = std::max(64.0f, state.settings.graphics.renderDistance);
    pass.radius2 = radius * radius;

    // What the previous frames assembled is kept per object and reused while neither the object
    // nor what its items depend on changed. While the list keeps its layout and the camera
    // stands, only the objects the Scene changed, those assembled every frame, those waiting for
    // a texture that may have arrived and those waiting for build budget (while there is some)
    // are looked at; otherwise every object is, and culled again when the camera moved.
    WorldMemory& memory = *ctx.persist.world;
    memory.itemsBefore = lists.meshItems.size();
    Scene& scene = state.scene;
    const bool replaced = scene.renderList.Replacements() != memory.replacements;
    // A list assigned from outside and not rebuilt keeps whatever revisions its items carried.
    const bool handMade = replaced && !scene.dirty;
    const std::vector<RenderItem>& list = scene.RebuildRenderList();
    const WorldInputs inputs = InputsOf(ctx, pass);
    const bool fresh = !memory.listed || handMade || !(inputs == memory.inputs);
    const bool cameraMoved = fresh || lists.viewProjection != memory.viewProjection ||
                             pass.camera != memory.camera || pass.radius2 != memory.radius2;
    const bool texturesArrived = ctx.caches.textureCache.size() != memory.textureCount;
    // A hand-made list has no layout of the Scene's until the Scene lays its own out again.
    if (handMade) memory.foreignLayout = scene.RenderListLayout();
    const uint64_t layout =
        scene.RenderListLayout() == memory.foreignLayout ? 0 : scene.RenderListLayout();
    const std::vector<uint32_t>& changeLog = scene.RenderListChangeLog();
    const bool incremental = !fresh && !cameraMoved && !replaced && !memory.duplicates &&
                             layout != 0 && layout == memory.layout &&
                             list.size() == memory.aligned.size() &&
                             memory.logRead <= changeLog.size();
    ++memory.frame;

    if (incremental) {
        ++memory.changedOnlyFrames;
        std::vector<uint32_t>& candidates = memory.scratch;
        candidates.assign(changeLog.begin() + static_cast<std::ptrdiff_t>(memory.logRead),
                          changeLog.end());
        candidates.insert(candidates.end(), memory.redo.begin(), memory.redo.end());
        if (texturesArrived) {
            candidates.insert(candidates.end(), memory.waiting.begin(), memory.waiting.end());
        }
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        // In list order, as a walk over every object would assemble them: prims waiting for
        // build budget are taken while there is budget left.
        std::vector<uint32_t> assembled;
        size_t next = 0;
        size_t waiting = 0;
        for (;;) {
            const uint32_t candidate = next < candidates.size() ? candidates[next] : UINT32_MAX;
            const uint32_t pending =
                pass.primBuilds < kPrimBuildBudget && waiting < memory.pending.size()
                    ? memory.pending[waiting]
                    : UINT32_MAX;
            const uint32_t at = std::min(candidate, pending);
            if (at == UINT32_MAX || at >= list.size()) break;
            next += candidate == at ? 1 : 0;
            waiting += pending == at ? 1 : 0;
            Evaluate(pass, list[at], *memory.aligned[at]);
            assembled.push_back(at);
        }
        RelistPositions(memory, assembled);
        memory.assembled.insert(memory.assembled.end(), assembled.begin(), assembled.end());
    } else {
        if (fresh) {
            memory.memos.clear();
            memory.aligned.clear();
            memory.memos.reserve(list.size());
        }
        memory.aligned.resize(list.size(), nullptr);
        memory.duplicates = false;
        for (size_t i = 0; i < list.size(); ++i) {
            const RenderItem& r = list[i];
            WorldMemo* memo = memory.aligned[i];
            if (memo == nullptr || memo->key != r.compoundId) {
                memo = &memory.memos[r.compoundId];
                memo->key = r.compoundId;
                memory.aligned[i] = memo;
            }
            // A key listed twice (hand-made children lists) shares its memo between places.
            memory.duplicates |= memo->frame == memory.frame;
            memo->frame = memory.frame;
            // Items the Scene made outside its own rebuilds carry no revision: never trusted.
            if (memo->revision != r.revision || r.revision == 0) memo->revision = 0;
            bool evaluate = memo->revision == 0;
            switch (memo->kind) {
                case WorldMemo::Kind::Fixed:
                    evaluate |= texturesArrived && memo->waits;
                    break;
                case WorldMemo::Kind::Culled:
                    evaluate |= cameraMoved;
                    break;
                case WorldMemo::Kind::Redo:
                    // A prim that only waits for build budget, seen from where it was, makes
                    // nothing while this frame's budget is spent: it is passed over.
                    evaluate = !memo->awaitsBudget || cameraMoved || memo->revision == 0 ||
                               pass.primBuilds < kPrimBuildBudget;
                    break;
            }
            if (evaluate) {
                Evaluate(pass, r, *memo);
            } else if (cameraMoved) {
                memo->culled = !memo->outlined && Culled(pass, memo->position, memo->radius);
            }
        }
        // Objects no longer listed are forgotten.
        if (memory.memos.size() > list.size()) {
            for (auto it = memory.memos.begin(); it != memory.memos.end();) {
                it = it->second.frame != memory.frame ? memory.memos.erase(it) : std::next(it);
            }
        }
        ListPositions(memory);
        memory.reorder = true;
    }

    memory.listed = true;
    memory.replacements = scene.renderList.Replacements();
    memory.layout = layout;
    memory.logRead = changeLog.size();
    memory.inputs = InputsOf(ctx, pass);  // this frame's builds and replacements included
    memory.viewProjection = lists.viewProjection;
    memory.camera = pass.camera;
    memory.radius2 = pass.radius2;
    memory.textureCount = ctx.caches.textureCache.size();
}

void OrderMeshItems(SceneAssemblyContext& ctx, FrameLists& lists, bool sorted) {
    WorldMemory& memory = *ctx.persist.world;
    // The items made this frame: those before the world pass, then those after it.
    const std::vector<render::MeshDrawItem> made = std::move(lists.meshItems);
    lists.meshItems.clear();
    const auto split = static_cast<std::ptrdiff_t>(std::min(memory.itemsBefore, made.size()));
    memory.itemsBefore = 0;
    for (uint32_t at : memory.outlinedShown) {
        const WorldMemo& memo = *memory.aligned[at];
        lists.selectionItems.insert(lists.selectionItems.end(), memo.items.begin(),
                                    memo.items.end());
    }

    if (!sorted) {
        // In list order, nothing kept for the next frame.
        std::vector<render::MeshDrawItem>& items = lists.meshItems;
        items.assign(made.begin(), made.begin() + split);
        for (const WorldMemo* memo : memory.aligned) {
            if (Shows(*memo)) items.insert(items.end(), memo->items.begin(), memo->items.end());
        }
        items.insert(items.end(), made.begin() + split, made.end());
        memory.reorder = true;
        memory.assembled.clear();
        memory.mark = 0;
        return;
    }

    // The previous frame's list, still as it was ordered: edited where things changed.
    std::vector<render::MeshDrawItem> items = std::move(lists.keptMeshItems);
    lists.keptMeshItems.clear();
    const bool kept = !memory.reorder && memory.mark != 0 && lists.keptMark == memory.mark &&
                      items.data() == memory.orderedData && items.size() == memory.orderedSize &&
                      memory.front + memory.worldOpaque <= items.size();
    const auto opaque = [](const render::MeshDrawItem& i) { return !i.transparent; };
    const auto front =
        static_cast<size_t>(std::count_if(made.begin(), made.begin() + split, opaque));
    if (kept) {
        items.resize(memory.front + memory.worldOpaque);
        if (front > memory.front) {
            items.insert(items.begin(), front - memory.front, render::MeshDrawItem{});
        } else if (front < memory.front) {
            items.erase(items.begin(),
                        items.begin() + static_cast<std::ptrdiff_t>(memory.front - front));
        }
        std::copy_if(made.begin(), made.begin() + split, items.begin(), opaque);
        memory.front = front;
        EditWorldItems(memory, items);
    } else {
        items.clear();
        std::copy_if(made.begin(), made.begin() + split, std::back_inserter(items), opaque);
        memory.front = front;
        LayOutWorldItems(memory, items);
    }
    // Then the opaque items made after the world's, and every transparent item farthest first.
    std::copy_if(made.begin() + split, made.end(), std::back_inserter(items), opaque);
    std::vector<render::MeshDrawItem>& transparent = memory.transparent;
    transparent.clear();
    const auto seeThrough = [](const render::MeshDrawItem& i) { return i.transparent; };
    std::copy_if(made.begin(), made.begin() + split, std::back_inserter(transparent), seeThrough);
    for (uint32_t at : memory.transparentShown) AppendShown(transparent, *memory.aligned[at], true);
    std::copy_if(made.begin() + split, made.end(), std::back_inserter(transparent), seeThrough);
    SortMeshItems(transparent, ctx.state.camera.position);
    items.insert(items.end(), transparent.begin(), transparent.end());

    lists.meshItems = std::move(items);
    memory.mark = NextOrderMark();
    lists.keptMark = memory.mark;
    memory.orderedData = lists.meshItems.data();
    memory.orderedSize = lists.meshItems.size();
    memory.reorder = false;
    memory.assembled.clear();
}

}  // namespace kt::app
