/*
 * Moves finished work from the asset workers into the caches the scene is drawn from, a limited
 * number of meshes and textures each frame. RunUploadStage takes meshes, textures, animations,
 * script results and media replies in turn. A new texture gets its own descriptor set at once; a
 * new image for a cached one is queued, and FinishReplacements swaps the whole batch after a
 * single wait for the device. Without a device, unrigged meshes are still kept in decoded form,
 * and textures are dropped.
 */
#include "app/uploads.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <iostream>

#include "app/graphics.h"
#include "app/scene_assembly_internal.h"
#include "render/descriptor_sets.h"
#include "render/skinned_pipelines.h"
#include "render/vulkan_context.h"
#include "session/avatar_bodies.h"
#include "session/script_handlers.h"
#include "session/session_state.h"
#include "world/avatar/skeleton.h"

namespace kt::app {

namespace {

constexpr uint8_t kOpaqueAlpha = 250;
constexpr int kChestBone = 6;

render::TextureBindings AllSlots(const render::Texture& texture) {
    render::TextureBindings bindings;
    // One image fills every binding of the set, so no slot is left without a view and sampler.
    bindings.fill({texture.view, texture.sampler});
    return bindings;
}

bool HasAlpha(const std::vector<uint8_t>& rgba) {
    // Visits the fourth byte of each pixel. Alpha 250 to 255 counts as opaque and 249 does not;
    // one such pixel is enough to decide.
    for (size_t i = 3; i < rgba.size(); i += 4) {
        if (rgba[i] < kOpaqueAlpha) return true;
    }
    return false;
}

}  // namespace

bool UploadMeshResult(const UploadTarget& gpu, SceneGpuCaches& caches,
                      session::MeshResult& result) {
    const Uuid& id = result.meshId;
    // A mesh already on the GPU is not replaced, so a duplicate result is dropped; false therefore
    // does not have to mean a failure.
    if (caches.staticMeshCache.count(id) || caches.riggedMeshCache.count(id)) return false;
    avatar::DecodedMesh& mesh = result.mesh;
    if (mesh.riggedFaces.empty()) {
        if (!gpu.ctx) {
            caches.decodedMeshes[id] = std::move(mesh);
            return true;
        }
        session::GpuMeshEntry entry;
        if (UploadMeshEntry(gpu.ctx, mesh.staticFaces, entry) != FaceUpload::Ok) return false;
        entry.rigged = mesh.rigged;
        caches.staticMeshCache[id] = std::move(entry);
        caches.decodedMeshes[id] = std::move(mesh);
        return true;
    }
    if (!gpu.ctx) return false;
    RiggedGpuMesh rigged;
    rigged.inverseBindMatrices = mesh.inverseBindMatrices;
    rigged.jointNames = mesh.jointNames;
    rigged.jointSlots.resize(mesh.jointNames.size());
    for (size_t k = 0; k < mesh.jointNames.size(); ++k) {
        int number = 0;
        glm::mat4 local(1.0f);
        // Collision volumes are numbered after the joints, so a number equal to kJointCount
        // becomes volume 0. A name that is neither a volume nor a joint in range falls back to
        // kChestBone instead of leaving an index outside the skeleton.
        if (avatar::FindCollisionVolume(mesh.jointNames[k], number, local)) {
            rigged.jointSlots[k].volume = number - avatar::kJointCount;
        } else {
            const int bone = avatar::ResolveJointName(mesh.jointNames[k]);
            rigged.jointSlots[k].bone = bone >= 0 && bone < avatar::kJointCount ? bone : kChestBone;
        }
    }
    for (const RiggedMeshFace& face : mesh.riggedFaces) {
        RiggedGpuFace gpuFace;
        if (!UploadBufferPair(*gpu.ctx, face.vertices, face.indices, gpuFace.vertexBuffer,
                              gpuFace.indexBuffer)) {
            // A face that fails to upload is left out and the others are kept. That is why
            // gpuFace.face stores the mesh's own face number: positions in the list shift after
            // such a gap.
            continue;
        }
        gpuFace.indexCount = static_cast<uint32_t>(face.indices.size());
        gpuFace.face = static_cast<int32_t>(face.face);
        gpuFace.highU = face.vertices.front().uv.x > 2.0f;
        gpuFace.influences.reserve(face.vertices.size());
        for (const RiggedMeshVertex& v : face.vertices) {
            // Keeps each vertex's position, joints and weights in ordinary memory too, beside the
            // copy in the vertex buffer.
            SkinInfluenceRecord& r = gpuFace.influences.emplace_back();
            for (int k = 0; k < 3; ++k) r.position[k] = v.position[k];
            for (int k = 0; k < 4; ++k) {
                r.joints[k] = v.joints[k];
                r.weights[k] = v.weights[k];
            }
        }
        rigged.faces.push_back(std::move(gpuFace));
    }
    if (rigged.faces.empty()) return false;
    caches.riggedMeshCache[id] = std::move(rigged);
    // Kept too: a rigged mesh on an unworn object is drawn and picked in its bind pose.
    caches.decodedMeshes[id] = std::move(mesh);
    return true;
}

bool UploadTextureResult(const UploadTarget& gpu, SceneGpuCaches& caches,
                         const session::TextureResult& result, bool isNormalMap,
                         std::vector<PendingReplacement>& replaced) {
    static bool budgetLogged = false;
    const DecodedImage& image = result.image;
    // Widened to 64 bits before multiplying: 65536 x 65536 x 4 would wrap to 0 in 32 bits and
    // match an empty buffer.
    const uint64_t expected =
        static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) * 4u;
    if (image.width == 0 || image.height == 0 || expected != image.rgba.size()) {
        std::cout << "[Texture] " << result.textureId.ToString() << " dropped: " << image.width
                  << "x" << image.height << " with " << image.rgba.size() << " bytes\n";
        return false;
    }
    if (!gpu.ctx || !gpu.skinned) return false;
    const bool hasAlpha = HasAlpha(image.rgba);
    render::Texture texture;
    if (!texture.CreateFromRGBA8(*gpu.ctx, image.rgba.data(), image.width, image.height,
                                 isNormalMap ? "NormalMap" : "AttachmentTexture", isNormalMap)) {
        texture.Destroy(*gpu.ctx);
        std::cout << "[Texture] " << result.textureId.ToString()
                  << " upload failed; keeping what was shown\n";
        return false;
    }
    auto existing = caches.textureCache.find(result.textureId);
    // A frame on the GPU may still use the cached texture, so its set is not touched here. The new
    // image goes to the list, and the caller must pass that list to FinishReplacements, which
    // stores or destroys it.
    if (existing != caches.textureCache.end() && existing->second.textureSet) {
        replaced.push_back({result.textureId, texture, hasAlpha});
        return true;
    }
    const VkDescriptorSet set =
        gpu.skinned->AllocateTextureDescriptorSet(*gpu.ctx, AllSlots(texture));
    // The texture has no owner yet, so it is destroyed here. The static flag limits the message to
    // one for the whole run.
    if (set == VK_NULL_HANDLE) {
        texture.Destroy(*gpu.ctx);
        if (!budgetLogged) {
            budgetLogged = true;
            std::cout << "[Texture] texture sets used up; further textures are not kept\n";
        }
        return false;
    }
    caches.textureCache[result.textureId] = TextureCacheEntry{texture, set, hasAlpha};
    return true;
}

void FinishReplacements(const UploadTarget& gpu, SceneGpuCaches& caches,
                        std::vector<PendingReplacement>& replaced) {
    if (replaced.empty() || !gpu.ctx) return;
    // A descriptor set must not be rewritten here, nor an image destroyed, while submitted work
    // uses it. One wait covers the whole batch.
    vkDeviceWaitIdle(gpu.ctx->device);
    for (PendingReplacement& r : replaced) {
        auto it = caches.textureCache.find(r.id);
        if (it == caches.textureCache.end()) {
            r.texture.Destroy(*gpu.ctx);
            continue;
        }
        const render::TextureBindings bindings = AllSlots(r.texture);
        // The set keeps its handle, so whoever holds it gets the new image, and it is rewritten
        // before the old image goes. Two results for one id in a batch work too: the second pass
        // destroys the texture the first put in.
        render::WriteImages(gpu.ctx->device, it->second.textureSet, bindings);
        it->second.texture.Destroy(*gpu.ctx);
        it->second.texture = r.texture;
        it->second.hasAlpha = r.hasAlpha;
    }
    replaced.clear();
}

void ApplyPrimMediaResult(std::map<Uuid, std::vector<MediaEntry>>& objectMedia, const Scene& scene,
                          const session::ObjectMediaReply& result) {
    const uint32_t localId = result.localId;
    if (!result.ok) {
        std::cout << "[Moap] localId=" << localId << " fetch failed: " << result.error << "\n";
        return;
    }
    // Searched by full id, the key the media is filed under; the local id serves the log lines
    // only.
    const bool present =
        std::any_of(scene.objects.begin(), scene.objects.end(),
                    [&](const auto& kv) { return kv.second.fullId == result.objectId; });
    if (!present) {
        std::cout << "[Moap] localId=" << localId << " dropped: the object is gone\n";
        return;
    }
    for (const MediaEntry& entry : result.entries) {
        std::cout << "[Moap] localId=" << localId << " face " << entry.face
                  << " url=" << entry.CurrentOrHomeUrl()
                  << " autoPlay=" << (entry.autoPlay ? "yes" : "no")
                  << " size=" << entry.widthPixels << "x" << entry.heightPixels << "\n";
    }
    // Replaces the object's whole list. A failed fetch has returned earlier and leaves the
    // previous list standing.
    objectMedia[result.objectId] = result.entries;
}

void RunUploadStage(LoopState& loop) {
    UploadTarget gpu;
    if (loop.graphics) {
        gpu.ctx = &loop.graphics->ctx;
        gpu.skinned = &loop.graphics->skinned;
    }
    RunUploadStage(loop, gpu);
}

void RunUploadStage(LoopState& loop, const UploadTarget& gpu) {
    session::AssetWorkers& workers = loop.session.assetWorkers;
    std::vector<session::MeshResult> meshes = workers.TakeMeshResults(kMeshUploadsPerFrame);
    for (session::MeshResult& result : meshes) UploadMeshResult(gpu, loop.caches, result);

    std::vector<PendingReplacement> replaced;
    for (const session::TextureResult& result :
         workers.TakeTextureResults(kTextureUploadsPerFrame)) {
        bool normalMap = false;
        {
            // The mutex guards normalMapIds. It is held for the lookup only and released before
            // the slower upload.
            std::lock_guard<std::mutex> lock(workers.textureResultsMutex);
            normalMap = workers.normalMapIds.count(result.textureId) != 0;
        }
        UploadTextureResult(gpu, loop.caches, result, normalMap, replaced);
    }
    FinishReplacements(gpu, loop.caches, replaced);

    for (session::AnimationResult& result : workers.TakeAnimationResults()) {
        loop.decodedAnimations[result.animationId] = std::move(result.animation);
    }

    session::SessionState& s = loop.session;
    session::DrainScriptResults(s);
    // After a teleport the worker has forgotten the old world: the media filed for its objects
    // and the record of which were asked go too, so an object seen again is asked again.
    const uint64_t mediaGeneration = s.objectMedia.Generation();
    if (mediaGeneration != loop.objectMediaGeneration) {
        loop.objectMediaGeneration = mediaGeneration;
        loop.objectMedia.clear();
        loop.persist.objectMediaRequested.clear();
    }
    // Taken after the clearing above, which would otherwise wipe entries just filed.
    for (const auto& [objectId, reply] : s.objectMedia.TakeReplies()) {
        ApplyPrimMediaResult(loop.objectMedia, s.scene, reply);
    }
    session::UpdateAvatarBodies(s);
}

}  // namespace kt::app
