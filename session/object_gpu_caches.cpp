#include "session/object_gpu_caches.h"

#include "render/vulkan_context.h"

namespace kt::session {

void DestroyFace(render::VulkanContext* ctx, GpuMeshFace& face) {
    if (ctx) {
        face.vertexBuffer.Destroy(*ctx);
        face.indexBuffer.Destroy(*ctx);
    }
    face.indexCount = 0;
}

namespace {

void DestroyEntry(render::VulkanContext* ctx, GpuMeshEntry& entry) {
    for (GpuMeshFace& face : entry.faces) DestroyFace(ctx, face);
    entry.faces.clear();
}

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

void ObjectGpuCaches::DestroyAll(render::VulkanContext* ctx) {
    ++changes;
    for (auto& [key, entry] : primMeshCache) DestroyEntry(ctx, entry);
    for (auto& [key, entry] : meshObjectCache) DestroyEntry(ctx, entry);
    for (auto& [key, face] : sculptMeshCache) DestroyFace(ctx, face);
    primMeshCache.clear();
    meshObjectCache.clear();
    sculptMeshCache.clear();
    texturedObjectKeys.clear();
}

void ObjectGpuCaches::DestroyObject(render::VulkanContext* ctx, ObjectKey key) {
    auto match = [key](ObjectKey k) { return k == key; };
    DestroyMatching(ctx, match);
}

void ObjectGpuCaches::DestroyRegion(render::VulkanContext* ctx, uint32_t regionIndex) {
    auto match = [regionIndex](ObjectKey k) {
        return static_cast<uint32_t>(k >> 32) == regionIndex;
    };
    DestroyMatching(ctx, match);
}

void ObjectGpuCaches::DestroyMatching(render::VulkanContext* ctx,
                                      const std::function<bool(ObjectKey)>& match) {
    ++changes;
    auto entry = [ctx](GpuMeshEntry& e) { DestroyEntry(ctx, e); };
    auto face = [ctx](GpuMeshFace& f) { DestroyFace(ctx, f); };
    EraseIf(primMeshCache, entry, match);
    EraseIf(meshObjectCache, entry, match);
    EraseIf(sculptMeshCache, face, match);
    for (auto it = texturedObjectKeys.begin(); it != texturedObjectKeys.end();) {
        it = match(*it) ? texturedObjectKeys.erase(it) : std::next(it);
    }
}

void ObjectGpuCaches::Rekey(uint32_t promotedIndex) {
    ++changes;
    RekeyObjectMap(primMeshCache, promotedIndex);
    RekeyObjectMap(meshObjectCache, promotedIndex);
    RekeyObjectMap(sculptMeshCache, promotedIndex);
    RekeyIdsForRegion(texturedObjectKeys, promotedIndex);
}

}  // namespace kt::session
