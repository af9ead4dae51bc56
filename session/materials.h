#pragma once

// The region's render materials (normal and specular maps with their parameters) and the
// binding of a drawn face to them. One fetch of the RenderMaterials capability at a time runs on
// the session's task runner, at most once per 30 s unless forced; the cache only grows. The main
// loop calls BindFaceMaterials for each drawn face to fill the face's material constants and to
// bind a texture set holding the face's normal and specular maps.

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/task_runner.h"
#include "core/uuid.h"
#include "render/draw_items.h"
#include "render/skinned_pipelines.h"
#include "services/materials.h"
#include "world/scene.h"

namespace kt::render {
struct Texture;
}

namespace kt::session {

class AssetWorkers;

// A fetch is started at most this often unless forced.
inline constexpr double kMaterialFetchIntervalSeconds = 30.0;

// The textures one face binds: its diffuse texture and the maps it got (null when none).
struct MaterialKey {
    Uuid diffuse;
    Uuid normal;
    Uuid specular;
};

// Lexicographic by the three ids, each compared as 16 bytes.
struct MaterialKeyLess {
    bool operator()(const MaterialKey& a, const MaterialKey& b) const;
};

// What the session keeps of the region's materials. Held by shared pointer: a fetch task keeps
// it alive while it runs.
class MaterialCache {
public:
    // The RenderMaterials capability URL; empty when the grid does not offer it. Main thread.
    void SetUrl(const std::string& url) { renderMaterialsUrl_ = url; }
    const std::string& Url() const { return renderMaterialsUrl_; }

    // Copies the material into `out`; false when it is not in the cache.
    bool Find(const Uuid& materialId, RenderMaterial& out) const;
    size_t Size() const;
    bool FetchInProgress() const { return materialFetchInProgress.load(); }
    double LastFetchTime() const { return lastMaterialFetchTime.load(); }

    // Guards materialCache; the fetch task holds it while merging, the main thread to look one
    // material up.
    mutable std::mutex materialCacheMutex;
    std::map<Uuid, RenderMaterial> materialCache;
    // Shared by the main thread and the fetch task.
    std::atomic<bool> materialFetchInProgress{false};
    std::atomic<double> lastMaterialFetchTime{0.0};  // seconds on the main loop's clock

    // ---- Main thread only.
    // Material ids whose presence was logged once.
    std::set<Uuid> diagnosedMaterialIds;
    // The set each face-and-maps combination was bound to (null when its allocation failed);
    // never cleared during a session.
    std::map<MaterialKey, VkDescriptorSet, MaterialKeyLess> materialDescriptorSets;

private:
    std::string renderMaterialsUrl_;
};

// Starts MaterialsFetchTask on `tasks` with a copy of the URL, unless no URL is offered, a
// fetch already runs, or (without `force`) the last one started less than 30 s before `now`
// (seconds on the main loop's clock). True when a fetch was started.
bool FetchRenderMaterialsAsync(const std::shared_ptr<MaterialCache>& cache, TaskRunner& tasks,
                               double now, bool force);
// The task body: fetches every material of the region, merges them into the cache and logs
// the outcome, then clears the in-progress flag. `token` ends the request at shutdown.
void MaterialsFetchTask(MaterialCache& cache, const std::string& url, HttpCancelToken* token);

// A texture the main loop has uploaded, with the set that binds it alone to every slot.
struct LoadedTexture {
    const render::Texture* texture = nullptr;
    VkDescriptorSet ownSet = VK_NULL_HANDLE;
};

// What BindFaceMaterials needs of the main loop.
struct FaceMaterialContext {
    double now = 0.0;  // seconds on the main loop's clock
    MaterialCache* materials = nullptr;
    TaskRunner* tasks = nullptr;
    std::shared_ptr<MaterialCache> materialsOwner;  // the same cache, for a fetch task to hold
    AssetWorkers* workers = nullptr;
    // The main loop's uploaded texture of an id; a null texture when it has none with a live
    // image.
    std::function<LoadedTexture(const Uuid&)> findTexture;
    // A new texture set with the eleven bindings (Renderer::AllocateTextureDescriptorSet);
    // null on failure.
    std::function<VkDescriptorSet(const render::TextureBindings&)> allocateSet;
};

// Loaded normal or specular map of `id`, or null after queuing it for the mesh workers (a
// normal map is recorded so its upload is named as one). A map already taken on by a worker
// is not queued again; repeats every frame cost a look-up.
const render::Texture* RequestMaterialTexture(FaceMaterialContext& context, const Uuid& id,
                                              bool isNormalMap);

// Fills the material constants of `drawItem` for face `face` of `item` and, once the face's
// maps are loaded, binds it to the set of its diffuse texture and maps (one set per
// combination).
void BindFaceMaterials(FaceMaterialContext& context, render::MeshDrawItem& drawItem,
                       const RenderItem& item, int face);

}  // namespace kt::session
