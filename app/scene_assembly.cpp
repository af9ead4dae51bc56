#include "app/scene_assembly.h"

#include <algorithm>
#include <cmath>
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

FaceUpload UploadGpuFace(render::VulkanContext* vk, std::vector<MeshVertex>& vertices,
                         const std::vector<uint32_t>& indices, int32_t faceNumber,
                         session::GpuMeshFace& out) {
    if (vertices.empty() || indices.empty()) return FaceUpload::Empty;
    out = session::GpuMeshFace{};
    out.face = faceNumber;
    out.indexCount = static_cast<uint32_t>(indices.size());
    if (vk == nullptr) return FaceUpload::Ok;  // headless: counts only
    const VkDeviceSize vbytes = vertices.size() * sizeof(MeshVertex);
    const VkDeviceSize ibytes = indices.size() * sizeof(uint32_t);
    if (!out.vertexBuffer.Create(*vk, vbytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT)) {
        out = session::GpuMeshFace{};
        return FaceUpload::Failed;
    }
    if (!out.indexBuffer.Create(*vk, ibytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT)) {
        out.vertexBuffer.Destroy(*vk);
        out = session::GpuMeshFace{};
        return FaceUpload::Failed;
    }
    out.vertexBuffer.Upload(vertices.data(), vbytes, 0);
    out.indexBuffer.Upload(indices.data(), ibytes, 0);
    return FaceUpload::Ok;
}

bool BuildPrimEntry(render::VulkanContext* vk, const PrimMesh& mesh,
                    const msg::DecodedTextureEntry& te, bool mapping, uint64_t stamp,
                    session::GpuMeshEntry& entry) {
    entry = session::GpuMeshEntry{};
    entry.stamp = stamp;
    bool failed = false;
    if (mesh.valid) {
        for (const MeshFace& face : mesh.faces) {
            if (face.vertices.empty() || face.indices.empty()) continue;
            std::vector<MeshVertex> vertices = face.vertices;
            ApplyTextureTransform(vertices, FaceTransform(te, face.face, mapping));
            const glm::vec4 colour = FaceColor(te, face.face);
            for (MeshVertex& v : vertices) v.color = colour;
            session::GpuMeshFace gpu;
            const FaceUpload made =
                UploadGpuFace(vk, vertices, face.indices, static_cast<int32_t>(face.face), gpu);
            if (made == FaceUpload::Ok) entry.faces.push_back(std::move(gpu));
            failed |= made == FaceUpload::Failed;
        }
    }
    // A shape that yields nothing is stored empty under its stamp (it would yield nothing
    // again); only buffer failures leave it out, to be tried next frame.
    return !entry.faces.empty() || !failed;
}

void RetireEntry(SceneAssemblyState& persist, session::GpuMeshEntry&& entry) {
    for (session::GpuMeshFace& face : entry.faces) persist.retiredFaces.push_back(std::move(face));
}

void DestroyRetired(SceneAssemblyContext& ctx) {
    if (ctx.persist.retiredFaces.empty()) return;
    if (ctx.gpu.vulkan != nullptr) {
        // One wait for every entry replaced this frame: a frame in flight may still read them.
        vkDeviceWaitIdle(ctx.gpu.vulkan->device);
        for (session::GpuMeshFace& face : ctx.persist.retiredFaces) {
            session::DestroyFace(ctx.gpu.vulkan, face);
        }
    }
    ctx.persist.retiredFaces.clear();
}

// ---- Records.

void SceneGpuCaches::DestroyAll(render::VulkanContext& vk) {
    for (auto& [id, entry] : textureCache) entry.texture.Destroy(vk);
    for (auto& [id, entry] : staticMeshCache) {
        for (session::GpuMeshFace& face : entry.faces) session::DestroyFace(&vk, face);
    }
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

SceneAssemblyState::SceneAssemblyState() : primMedia(std::make_unique<PrimMediaState>()) {}
SceneAssemblyState::~SceneAssemblyState() = default;

void SceneAssemblyState::Destroy(render::VulkanContext& vk) {
    for (session::GpuMeshFace& face : retiredFaces) session::DestroyFace(&vk, face);
    retiredFaces.clear();
    session::DestroyGizmoMeshes(vk, moveHandles);
    session::DestroyGizmoMeshes(vk, rotateHandles);
    session::DestroyGizmoMeshes(vk, axisGuides);
    hitBox.Destroy(vk);
    if (primMedia) primMedia->CloseAll(&vk);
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
        SortMeshItems(lists.meshItems, ctx.state.camera.position);
        AssembleNameTags(ctx, lists);
        AssembleHud(ctx, lists);
    }
    DestroyRetired(ctx);
}

void SortMeshItems(std::vector<render::MeshDrawItem>& items, const glm::vec3& camera) {
    auto distance2 = [&](const render::MeshDrawItem& item) {
        const glm::vec3 d = glm::vec3(item.model[3]) - camera;
        return glm::dot(d, d);
    };
    std::stable_sort(items.begin(), items.end(),
                     [&](const render::MeshDrawItem& a, const render::MeshDrawItem& b) {
                         if (a.transparent != b.transparent) return !a.transparent;
                         if (!a.transparent) return false;
                         return distance2(a) > distance2(b);
                     });
}

namespace {

// What a frame's world-object pass shares between objects.
struct WorldPass {
    SceneAssemblyContext& ctx;
    FrameLists& lists;
    Frustum planes{};
    glm::vec3 camera{0.0f};
    float radius2 = 0.0f;
    int primBuilds = 0;
    uint32_t outlineRoot = 0;
    uint32_t pieTarget = 0;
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
    if (surface != VK_NULL_HANDLE) faceSet = surface;
    const session::ParcelMediaInfo& parcel = ctx.state.parcelMedia;
    if (!parcel.mediaId.IsNull() && parcel.mediaId == r.textureEntry->textureIds[face]) {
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

void AppendItem(WorldPass& pass, const RenderItem& r, const glm::mat4& model,
                const session::GpuMeshFace& face, VkDescriptorSet set, bool transparent,
                int32_t faceNumber, bool outlined) {
    render::MeshDrawItem item = MeshItemOf(model, set, face);
    item.transparent = transparent;
    item.uvTransform =
        session::EvaluateTextureAnim(r.textureAnim, faceNumber, pass.ctx.sessionSeconds);
    if (pass.ctx.bindFaceMaterials) pass.ctx.bindFaceMaterials(item, r, faceNumber);
    pass.lists.meshItems.push_back(item);
    if (outlined) pass.lists.selectionItems.push_back(item);
}

void PrimPath(WorldPass& pass, const RenderItem& r, uint64_t teHash, VkDescriptorSet defaultSet,
              bool outlined) {
    SceneAssemblyContext& ctx = pass.ctx;
    auto& cache = ctx.state.objectCaches.primMeshCache;
    const uint64_t stamp = HashCompositeKey(teHash, r.volume, r.scale);
    auto found = cache.find(r.compoundId);
    if (found != cache.end() && found->second.stamp != stamp) {
        RetireEntry(ctx.persist, std::move(found->second));
        cache.erase(found);
        found = cache.end();
    }
    if (found == cache.end()) {
        if (pass.primBuilds >= kPrimBuildBudget) return;
        ++pass.primBuilds;
        const PrimMesh mesh = r.pcode == kPcodeGrass
                                  ? BuildGrassMesh(r.scale, r.localId)
                                  : BuildVolumeMesh(UnpackVolumeParams(r.volume), r.scale);
        session::GpuMeshEntry entry;
        if (!BuildPrimEntry(ctx.gpu.vulkan, mesh, r.textureEntry, true, stamp, entry)) return;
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
            if (cached != VK_NULL_HANDLE) {
                set = cached;
            } else if (!ctx.persist.grassTextureRequested) {
                ctx.persist.grassTextureRequested = true;
                ctx.state.assetWorkers.QueueTexture(id, 0);
            }
        } else if (FaceInRange(face.face)) {
            const VkDescriptorSet cached =
                CachedSet(ctx.caches, r.textureEntry->textureIds[face.face]);
            set = MediaOverFace(pass, r, face.face, cached != VK_NULL_HANDLE ? cached : defaultSet);
        }
        const bool transparent =
            grass || (FaceInRange(face.face) && r.textureEntry->colors[face.face].a < 0.95f);
        AppendItem(pass, r, r.worldMatrix, face, set, transparent, face.face, outlined);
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

void MeshPath(WorldPass& pass, const RenderItem& r, uint64_t teHash, VkDescriptorSet defaultSet,
              bool outlined) {
    SceneAssemblyContext& ctx = pass.ctx;
    auto& cache = ctx.state.objectCaches.meshObjectCache;
    const uint64_t stamp = MeshStamp(teHash, r.meshId);
    auto found = cache.find(r.compoundId);
    if (found != cache.end() && found->second.stamp != stamp) {
        RetireEntry(ctx.persist, std::move(found->second));
        cache.erase(found);
        found = cache.end();
    }
    if (found == cache.end()) {
        const auto decoded = ctx.caches.decodedMeshes.find(r.meshId);
        if (decoded == ctx.caches.decodedMeshes.end()) return;
        PrimMesh mesh;
        mesh.valid = true;
        mesh.faces = SourceFaces(decoded->second);
        session::GpuMeshEntry entry;
        if (!BuildPrimEntry(ctx.gpu.vulkan, mesh, r.textureEntry, false, stamp, entry)) return;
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
        AppendItem(pass, r, model, face, set, transparent, face.face, outlined);
    }
}

void SculptPath(WorldPass& pass, const RenderItem& r, uint64_t teHash, VkDescriptorSet defaultSet,
                bool outlined) {
    SceneAssemblyContext& ctx = pass.ctx;
    auto& cache = ctx.state.objectCaches.sculptMeshCache;
    const uint64_t stamp = SculptStamp(teHash, r.sculptId, r.sculptType, r.scale);
    auto found = cache.find(r.compoundId);
    if (found != cache.end() && found->second.stamp != stamp) {
        ctx.persist.retiredFaces.push_back(std::move(found->second));
        cache.erase(found);
        found = cache.end();
    }
    if (found == cache.end()) {
        session::AssetWorkers& workers = ctx.state.assetWorkers;
        std::lock_guard<std::mutex> images(workers.sculptImagesMutex);
        const auto image = workers.sculptImages.find(r.sculptId);
        if (image == workers.sculptImages.end()) {
            workers.QueueSculpt({r.sculptId, r.localId, r.sculptType});
            return;
        }
        SculptMesh mesh = BuildSculptMesh(image->second, r.sculptType, r.scale);
        session::GpuMeshFace face;
        FaceUpload made = FaceUpload::Empty;
        if (mesh.valid) {
            ApplyTextureTransform(mesh.vertices, FaceTransform(r.textureEntry, 0, true));
            for (MeshVertex& v : mesh.vertices) v.color = r.textureEntry->colors[0];
            made = UploadGpuFace(ctx.gpu.vulkan, mesh.vertices, mesh.indices, 0, face);
        }
        if (made == FaceUpload::Failed) return;
        face.face = 0;
        face.stamp = stamp;
        found = cache.emplace(r.compoundId, std::move(face)).first;
    }
    if (found->second.indexCount == 0) return;
    AppendItem(pass, r, r.worldMatrix, found->second, defaultSet,
               r.textureEntry->colors[0].a < 0.95f, 0, outlined);
}

void WorldObject(WorldPass& pass, const RenderItem& r) {
    SceneAssemblyContext& ctx = pass.ctx;
    if (!FiniteTranslation(r.worldMatrix)) return;
    const glm::vec3 p(r.worldMatrix[3]);
    // Only root-region objects are selected, so only they are outlined.
    const bool outlined = pass.pieTarget != 0 && r.regionIndex == 0 &&
                          (r.localId == pass.pieTarget || r.localId == pass.outlineRoot ||
                           (r.parentLocalId != 0 && r.parentLocalId == pass.outlineRoot));
    const glm::vec3 toCamera = p - pass.camera;
    const float d2 = glm::dot(toCamera, toCamera);
    if (!outlined) {
        if (d2 > pass.radius2) return;
        const float s = std::max({std::abs(r.scale.x), std::abs(r.scale.y), std::abs(r.scale.z)});
        const float rb = 1.5f * s + 1.0f;
        if (!SphereInFrustum(pass.planes, p, rb)) return;
        if (d2 > 100.0f && d2 > 16000.0f * rb * rb) return;
    }

    // Prim media candidates and the one-time media request.
    if (ctx.objectMedia != nullptr && !r.fullId.IsNull()) {
        const auto media = ctx.objectMedia->find(r.fullId);
        if (media != ctx.objectMedia->end()) {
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
        if (std::any_of(flags.begin(), flags.end(), [](uint8_t m) { return m != 0; }) &&
            ctx.requestObjectMedia(r.fullId, r.localId)) {
            ctx.persist.objectMediaRequested.insert(r.fullId);
        }
    }

    if (ctx.gpu.text != nullptr && !r.hoverText.empty() && r.hoverColor.a > 0.01f) {
        pass.lists.hoverTexts.push_back(
            {{p.x, p.y, p.z + 0.5f * r.scale.z}, r.hoverText, r.hoverColor});
    }

    const uint64_t teHash = HashRenderState(r.textureEntry);
    VkDescriptorSet defaultSet = CachedSet(ctx.caches, r.defaultTexture);
    if (defaultSet == VK_NULL_HANDLE) defaultSet = NeutralSet(ctx);
    if (!r.sculptId.IsNull()) {
        SculptPath(pass, r, teHash, defaultSet, outlined);
    } else if (!r.meshId.IsNull()) {
        MeshPath(pass, r, teHash, defaultSet, outlined);
    } else {
        PrimPath(pass, r, teHash, defaultSet, outlined);
    }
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

    for (const RenderItem& r : state.scene.RebuildRenderList()) WorldObject(pass, r);
}

}  // namespace kt::app
