/*
 * Drops and re-keys the GPU meshes held per object, with geometry counted by its holders. Entries
 * own it through shared_ptr while sharedGeometry keeps weak pointers, so the table alone keeps no
 * buffer alive. The destroy calls release each entry through ReleaseGeometry before erasing it,
 * and they and Rekey raise `changes`.
 */
#include "session/object_gpu_caches.h"

#include "render/vulkan_context.h"

namespace kt::session {

void ReleaseGeometry(render::VulkanContext* ctx, std::shared_ptr<GpuGeometry>& geometry,
                     std::unordered_map<uint64_t, std::weak_ptr<GpuGeometry>>* shared) {
    if (!geometry) return;
    // Weak pointers do not count, so 1 means this pointer is the last hold.
    if (geometry.use_count() == 1) {
        if (ctx) {
            geometry->vertexBuffer.Destroy(*ctx);
            geometry->indexBuffer.Destroy(*ctx);
        }
        if (shared != nullptr && geometry->shareKey != 0) {
            const auto found = shared->find(geometry->shareKey);
            // Share may have put newer geometry under the same key: if B replaced A under key 7,
            // releasing A must leave B's entry. The lock still succeeds for A because `geometry`
            // holds it until the reset.
            if (found != shared->end() && found->second.lock() == geometry) shared->erase(found);
        }
    }
    geometry.reset();
}

namespace {

template <typename Map, typename Destroy>
void EraseIf(Map& map, const Destroy& destroy, const std::function<bool(ObjectKey)>& match) {
    for (auto it = map.begin(); it != map.end();) {
        if (match(it->first)) {
            destroy(it->second);
            it = map.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

bool ObjectGpuCaches::FindShared(uint64_t key, GpuMeshEntry& entry) const {
    const auto found = sharedGeometry.find(key);
    if (found == sharedGeometry.end()) return false;
    std::shared_ptr<GpuGeometry> geometry = found->second.lock();
    // An expired entry counts as not found. On success the entry's rigged and stamp are left as
    // they were.
    if (!geometry) return false;
    entry.faces = geometry->faces;
    entry.geometry = std::move(geometry);
    return true;
}

void ObjectGpuCaches::Share(uint64_t key, const GpuMeshEntry& entry) {
    // Geometry keeps the first key it was shared under, since ReleaseGeometry takes out just that
    // one.
    if (key == 0 || !entry.geometry || entry.geometry->shareKey != 0) return;
    entry.geometry->shareKey = key;
    entry.geometry->faces = entry.faces;
    sharedGeometry[key] = entry.geometry;
}

void ObjectGpuCaches::DestroyAll(render::VulkanContext* ctx) {
    ++changes;
    for (auto* cache : {&primMeshCache, &meshObjectCache, &sculptMeshCache}) {
        for (auto& [key, entry] : *cache) Release(ctx, entry.geometry);
        cache->clear();
    }
    sharedGeometry.clear();
    texturedObjectKeys.clear();
}

void ObjectGpuCaches::DestroyObject(render::VulkanContext* ctx, ObjectKey key) {
    auto match = [key](ObjectKey k) { return k == key; };
    DestroyMatching(ctx, match);
}

void ObjectGpuCaches::DestroyRegion(render::VulkanContext* ctx, uint32_t regionIndex) {
    auto match = [regionIndex](ObjectKey k) {
        // The upper half of a key is the region: 0x0000000300000005 is local id 5 in region 3.
        return static_cast<uint32_t>(k >> 32) == regionIndex;
    };
    DestroyMatching(ctx, match);
}

void ObjectGpuCaches::DestroyMatching(render::VulkanContext* ctx,
                                      const std::function<bool(ObjectKey)>& match) {
    ++changes;
    auto release = [this, ctx](GpuMeshEntry& e) { Release(ctx, e.geometry); };
    EraseIf(primMeshCache, release, match);
    EraseIf(meshObjectCache, release, match);
    EraseIf(sculptMeshCache, release, match);
    for (auto it = texturedObjectKeys.begin(); it != texturedObjectKeys.end();) {
        it = match(*it) ? texturedObjectKeys.erase(it) : std::next(it);
    }
}

// With index 2 promoted, (2, 5) becomes (0, 5) and (0, 5) becomes (2, 5). Values are moved and no
// buffer is destroyed, so this needs no device wait; sharedGeometry is keyed by build inputs and
// stays.
void ObjectGpuCaches::Rekey(uint32_t promotedIndex) {
    ++changes;
    RekeyObjectMap(primMeshCache, promotedIndex);
    RekeyObjectMap(meshObjectCache, promotedIndex);
    RekeyObjectMap(sculptMeshCache, promotedIndex);
    RekeyIdsForRegion(texturedObjectKeys, promotedIndex);
}

}  // namespace kt::session
