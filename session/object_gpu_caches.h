#pragma once

// The per-object GPU meshes the main loop builds while drawing, keyed by `ObjectKey`, and the
// key re-mapping a region crossing applies to every object-keyed container.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "render/buffer.h"
#include "world/scene.h"

namespace kt::render {
struct VulkanContext;
}

namespace kt::session {

// One face of an object's mesh on the GPU.
struct GpuMeshFace {
    render::Buffer vertexBuffer;  // MeshVertex, 52 bytes each
    render::Buffer indexBuffer;   // uint32
    uint32_t indexCount = 0;
    int32_t face = -1;   // the face number, -1 when none
    uint64_t stamp = 0;  // the shape hash it was built from, when it is itself a cache value
};

// Every face of one object's mesh.
struct GpuMeshEntry {
    std::vector<GpuMeshFace> faces;
    bool rigged = false;
    uint64_t stamp = 0;
};

// The three object caches and the set of objects whose textures were queued.
struct ObjectGpuCaches {
    std::map<ObjectKey, GpuMeshEntry> primMeshCache;    // generated prim and grass meshes
    std::map<ObjectKey, GpuMeshEntry> meshObjectCache;  // mesh assets placed on objects
    std::map<ObjectKey, GpuMeshFace> sculptMeshCache;   // sculpted prims
    std::set<ObjectKey> texturedObjectKeys;
    // Counts the calls below that destroy or rekey entries: a reader that keeps buffer handles
    // from the caches between frames knows when they may be gone.
    uint64_t changes = 0;

    // Destroys every buffer and empties the caches. The caller has waited for the device; with
    // no context (a headless session) the entries are only erased.
    void DestroyAll(render::VulkanContext* ctx);
    // Destroys and erases every entry of one object. The caller has waited for the device.
    void DestroyObject(render::VulkanContext* ctx, ObjectKey key);
    // Destroys and erases every entry of one region. The caller has waited for the device.
    void DestroyRegion(render::VulkanContext* ctx, uint32_t regionIndex);
    // Destroys and erases the entries whose key `match` accepts. The caller has waited.
    void DestroyMatching(render::VulkanContext* ctx, const std::function<bool(ObjectKey)>& match);
    // Applies RekeyForPromotion to every cache and the key set.
    void Rekey(uint32_t promotedIndex);
    size_t EntryCount() const {
        return primMeshCache.size() + meshObjectCache.size() + sculptMeshCache.size();
    }
};

void DestroyFace(render::VulkanContext* ctx, GpuMeshFace& face);

// The key a crossing gives an object when region `promoted` becomes the root: the promoted
// region's keys become region 0, region 0's keys take the promoted index, others stay.
constexpr ObjectKey RekeyForPromotion(ObjectKey key, uint32_t promoted) {
    uint32_t region = static_cast<uint32_t>(key >> 32);
    uint32_t local = static_cast<uint32_t>(key);
    if (region == promoted) return MakeObjectKey(0, local);
    if (region == 0) return MakeObjectKey(promoted, local);
    return key;
}

// Rebuilds a map keyed by ObjectKey under the promotion rule, moving the values.
template <typename V, typename C>
void RekeyObjectMap(std::map<ObjectKey, V, C>& map, uint32_t promoted) {
    std::map<ObjectKey, V, C> fresh;
    for (auto& [key, value] : map)
        fresh.emplace(RekeyForPromotion(key, promoted), std::move(value));
    map.swap(fresh);
}

// The same for a set of keys.
inline void RekeyIdsForRegion(std::set<ObjectKey>& keys, uint32_t promoted) {
    std::set<ObjectKey> fresh;
    for (ObjectKey key : keys) fresh.insert(RekeyForPromotion(key, promoted));
    keys.swap(fresh);
}

}  // namespace kt::session
