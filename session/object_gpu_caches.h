#pragma once

// The per-object GPU meshes the main loop builds while drawing, keyed by `ObjectKey`, and the
// key re-mapping a region crossing applies to every object-keyed container.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "render/buffer.h"
#include "world/scene.h"

namespace kt::render {
struct VulkanContext;
}

namespace kt::session {

// One face of an object's mesh: a range of its geometry's indices.
struct GpuMeshFace {
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
    int32_t face = -1;  // the face number, -1 when none
};

// One object's mesh on the GPU: every face's vertices in one buffer and every face's indices,
// counted from the start of that buffer, in one index buffer, so that a face is a range of
// indices and faces drawn alike draw as one range. Objects whose geometry is built from the same
// inputs hold one between them.
struct GpuGeometry {
    render::Buffer vertexBuffer;     // MeshVertex, 52 bytes each
    render::Buffer indexBuffer;      // uint32
    std::vector<GpuMeshFace> faces;  // the ranges it was built with, for its sharers
    uint64_t shareKey = 0;           // its key among ObjectGpuCaches::sharedGeometry; 0: not shared
};

// Every face of one object's mesh. Without a device (a headless session) the faces keep their
// counts and there is no geometry.
struct GpuMeshEntry {
    std::shared_ptr<GpuGeometry> geometry;
    std::vector<GpuMeshFace> faces;
    bool rigged = false;
    uint64_t stamp = 0;
};

// Lets go of one hold on `geometry` and empties the pointer. The last holder destroys the
// buffers (the caller has waited for the device; with no context nothing is destroyed) and
// takes it out of `shared` when given.
void ReleaseGeometry(render::VulkanContext* ctx, std::shared_ptr<GpuGeometry>& geometry,
                     std::unordered_map<uint64_t, std::weak_ptr<GpuGeometry>>* shared);

// The three object caches and the set of objects whose textures were queued.
struct ObjectGpuCaches {
    std::map<ObjectKey, GpuMeshEntry> primMeshCache;    // generated prim and grass meshes
    std::map<ObjectKey, GpuMeshEntry> meshObjectCache;  // mesh assets placed on objects
    std::map<ObjectKey, GpuMeshEntry> sculptMeshCache;  // sculpted prims, one face each
    std::set<ObjectKey> texturedObjectKeys;
    // Geometry the entries above share, by a key of the inputs it was built from; an entry
    // leaves when its last holder lets go.
    std::unordered_map<uint64_t, std::weak_ptr<GpuGeometry>> sharedGeometry;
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
    // Fills `entry` (faces and geometry) from the geometry shared under `key`; false when none
    // is held.
    bool FindShared(uint64_t key, GpuMeshEntry& entry) const;
    // Offers the geometry of a newly built `entry` to later entries with the same `key`.
    void Share(uint64_t key, const GpuMeshEntry& entry);
    // ReleaseGeometry with these caches' shared geometry. The caller has waited for the device.
    void Release(render::VulkanContext* ctx, std::shared_ptr<GpuGeometry>& geometry) {
        ReleaseGeometry(ctx, geometry, &sharedGeometry);
    }
    size_t EntryCount() const {
        return primMeshCache.size() + meshObjectCache.size() + sculptMeshCache.size();
    }
};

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
