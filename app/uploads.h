#pragma once

// The workers' results taken over by the main thread once per frame: decoded meshes become
// vertex and index buffers, decoded images become textures with their texture sets, decoded
// animations are kept, prim media descriptions are stored per object. Meshes and textures are
// taken a few at a time so a burst spreads over several frames.

#include <cstddef>
#include <map>
#include <vector>

#include "app/main_loop.h"
#include "services/object_media.h"
#include "session/asset_workers.h"
#include "session/object_media.h"

namespace kt::render {
struct SkinnedAvatarPipeline;
}

namespace kt::app {

inline constexpr size_t kMeshUploadsPerFrame = 8;
inline constexpr size_t kTextureUploadsPerFrame = 2;

// What the upload stage needs of the GPU; null members make it keep only the CPU side
// (decoded meshes and animations) and drop textures.
struct UploadTarget {
    render::VulkanContext* ctx = nullptr;
    render::SkinnedAvatarPipeline* skinned = nullptr;  // owns the texture-set pool
};

// Uploads one decoded mesh into the caches and keeps the decoded mesh (static or rigged) for
// picking and for mesh objects. A mesh already cached is dropped (an asset never changes under
// its id). False when nothing was stored.
bool UploadMeshResult(const UploadTarget& gpu, SceneGpuCaches& caches, session::MeshResult& result);

// Creates the texture of one result. A texture already cached is replaced: its new texture is
// made first, and on success queued in `replaced` for the frame's idle wait (the set is
// rewritten and the old texture destroyed then); on failure the old entry stays. A result whose
// pixel bytes are not width x height x 4, or beyond the texture-set budget, is dropped with a
// log line. `isNormalMap` picks linear storage and the name "NormalMap".
struct PendingReplacement {
    Uuid id;
    render::Texture texture;
    bool hasAlpha = false;
};
bool UploadTextureResult(const UploadTarget& gpu, SceneGpuCaches& caches,
                         const session::TextureResult& result, bool isNormalMap,
                         std::vector<PendingReplacement>& replaced);
// After the device is idle: each replacement's entry shows its new texture, the old is freed.
void FinishReplacements(const UploadTarget& gpu, SceneGpuCaches& caches,
                        std::vector<PendingReplacement>& replaced);

// Stores a prim media reply by the object's full id; a failed reply, or one for an object no
// longer in the scene, changes nothing (logged).
void ApplyPrimMediaResult(std::map<Uuid, std::vector<MediaEntry>>& objectMedia, const Scene& scene,
                          const session::ObjectMediaReply& reply);

// Step 20: meshes (8 at most), textures (2 at most), animations (all) onto the loop's device,
// then the script sources and saves, the prim media replies and the avatar bodies.
void RunUploadStage(LoopState& loop);
void RunUploadStage(LoopState& loop, const UploadTarget& gpu);

}  // namespace kt::app
