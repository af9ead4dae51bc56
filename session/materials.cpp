/*
 * Fetches render materials on a background task into a shared cache and applies them to the faces
 * being drawn. BindFaceMaterials writes a face's shader parameters, looks up its material, asks
 * for a fetch or for textures that are not there yet, and switches to a descriptor set with the
 * maps once one is loaded. It does not wait for downloads: until they arrive the face keeps the
 * set it came with, and a later call tries again. Drawing and fetching meet in materialCache,
 * which is accessed under materialCacheMutex.
 */
#include "session/materials.h"

#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <utility>

#include "render/texture.h"
#include "session/asset_workers.h"

namespace kt::session {

namespace {

int CompareIds(const Uuid& a, const Uuid& b) { return std::memcmp(a.bytes, b.bytes, 16); }

std::string IdOrDash(const Uuid& id) { return id.IsNull() ? "-" : id.ToString(); }

}  // namespace

// Orders by diffuse, then normal, then specular id, the strict ordering a sorted map needs. Keys
// are equivalent only when all three ids match.
bool MaterialKeyLess::operator()(const MaterialKey& a, const MaterialKey& b) const {
    if (int c = CompareIds(a.diffuse, b.diffuse)) return c < 0;
    if (int c = CompareIds(a.normal, b.normal)) return c < 0;
    return CompareIds(a.specular, b.specular) < 0;
}

bool MaterialCache::Find(const Uuid& materialId, RenderMaterial& out) const {
    std::lock_guard<std::mutex> lock(materialCacheMutex);
    auto it = materialCache.find(materialId);
    if (it == materialCache.end()) return false;
    // Copied out under the lock, since the fetch task may overwrite the entry as soon as the lock
    // is released.
    out = it->second;
    return true;
}

size_t MaterialCache::Size() const {
    std::lock_guard<std::mutex> lock(materialCacheMutex);
    return materialCache.size();
}

void MaterialsFetchTask(MaterialCache& cache, const std::string& url, HttpCancelToken* token) {
    // The request runs before the lock is taken, so look-ups from drawing are not held up by the
    // network.
    RenderMaterialsResult result = FetchRenderMaterials(url, token);
    std::ostringstream log;
    if (result.ok) {
        std::lock_guard<std::mutex> lock(cache.materialCacheMutex);
        // Merges the reply: a known id is overwritten, and ids absent from the reply stay cached.
        for (auto& [id, material] : result.materials) cache.materialCache[id] = material;
        log << "[Materials] fetched " << result.materials.size() << ", cache now "
            << cache.materialCache.size() << "\n";
    } else {
        log << "[Materials] fetch failed: " << result.error << "\n";
    }
    std::cout << log.str() << std::flush;
    // Cleared after success and failure alike; left set, it would block every later fetch, forced
    // ones included.
    cache.materialFetchInProgress = false;
}

bool FetchRenderMaterialsAsync(const std::shared_ptr<MaterialCache>& cache, TaskRunner& tasks,
                               double now, bool force) {
    if (!cache || cache->Url().empty()) return false;
    // The interval runs from the start of the last attempt, whether or not that attempt succeeded.
    // `force` skips this test but not the in-progress test below.
    if (!force && now - cache->lastMaterialFetchTime.load() < kMaterialFetchIntervalSeconds) {
        return false;
    }
    bool idle = false;
    // Test and set in one atomic step, so of several callers only one starts a fetch.
    if (!cache->materialFetchInProgress.compare_exchange_strong(idle, true)) return false;
    cache->lastMaterialFetchTime = now;
    std::string url = cache->Url();
    // The task holds its own shared_ptr, which keeps the cache alive until the task has finished.
    const bool posted = tasks.Post([cache, url](const TaskContext& context) {
        MaterialsFetchTask(*cache, url, &context.Http());
    });
    // A full or stopped runner never runs the task: the next attempt may try again.
    if (!posted) cache->materialFetchInProgress = false;
    return posted;
}

// Gives the texture if it is loaded; otherwise queues it and returns null, so the caller has to
// ask again on a later draw.
const render::Texture* RequestMaterialTexture(FaceMaterialContext& context, const Uuid& id,
                                              bool isNormalMap) {
    if (id.IsNull()) return nullptr;
    if (context.findTexture) {
        const LoadedTexture loaded = context.findTexture(id);
        if (loaded.texture != nullptr) return loaded.texture;
    }
    if (context.workers == nullptr) return nullptr;
    if (isNormalMap) {
        std::lock_guard<std::mutex> lock(context.workers->textureResultsMutex);
        // Marked before the id is queued, so the mark is already there when a worker picks the
        // texture up.
        context.workers->normalMapIds.insert(id);
    }
    context.workers->QueueTexture(id, 0);
    return nullptr;
}

void BindFaceMaterials(FaceMaterialContext& context, render::MeshDrawItem& drawItem,
                       const RenderItem& item, int face) {
    // A reference into the draw item: the write to flags.w at the end still lands in
    // materialParams[0].
    glm::vec4& flags = drawItem.materialParams[0];
    if (face < 0 || face >= msg::kTextureEntryFaces) {
        flags = glm::vec4(0.0f);
        return;
    }
    const msg::DecodedTextureEntry& te = item.textureEntry;
    // Shininess levels 0 to 3 become 0 to 1, so level 2 gives about 0.67. The last component stays
    // 0 until a specular map is bound.
    flags = glm::vec4(te.fullbright[face] ? 1.0f : 0.0f, static_cast<float>(te.shiny[face]) / 3.0f,
                      te.glow[face], 0.0f);
    const Uuid materialId = te.materialIds[face];
    if (materialId.IsNull() || context.materials == nullptr) return;
    MaterialCache& cache = *context.materials;

    RenderMaterial material;
    const bool found = cache.Find(materialId, material);
    // insert reports true only for a new id, so each material is logged once, with its state when
    // first seen.
    if (cache.diagnosedMaterialIds.insert(materialId).second) {
        std::cout << "[MatDiag] face references material " << materialId.ToString()
                  << (found ? " [IN CACHE]" : " [MISSING]") << "\n";
    }
    if (!found) {
        if (context.tasks != nullptr && context.materialsOwner) {
            // May be reached for many faces in one frame; the interval and the in-progress flag
            // inside the call hold back repeated requests.
            FetchRenderMaterialsAsync(context.materialsOwner, *context.tasks, context.now, false);
        }
        return;
    }
    // Such a material is treated as having no effect, and materialParams[1] to [4] stay as the
    // caller left them.
    if (material.normalMap.IsNull() && material.specularMap.IsNull() &&
        material.specularExponent == 0 && material.environmentIntensity == 0 &&
        material.diffuseAlphaMode == 0) {
        return;
    }
    // The exponent is scaled by 255, so 51 becomes 0.2; the environment intensity below is scaled
    // the same way.
    drawItem.materialParams[1] =
        glm::vec4(material.specularColor, static_cast<float>(material.specularExponent) / 255.0f);
    drawItem.materialParams[2] =
        glm::vec4(static_cast<float>(material.environmentIntensity) / 255.0f, 0.0f,
                  material.normalRotation, material.specularRotation);
    drawItem.materialParams[3] = glm::vec4(material.normalOffsetX, material.normalOffsetY,
                                           material.normalRepeatX, material.normalRepeatY);
    drawItem.materialParams[4] = glm::vec4(material.specularOffsetX, material.specularOffsetY,
                                           material.specularRepeatX, material.specularRepeatY);

    // Both maps are requested before either result is tested, so their loads start together. One
    // loaded map is enough to go on.
    const render::Texture* normal = RequestMaterialTexture(context, material.normalMap, true);
    const render::Texture* specular = RequestMaterialTexture(context, material.specularMap, false);
    if (normal == nullptr && specular == nullptr) return;

    const Uuid diffuseId = te.textureIds[face];
    if (diffuseId.IsNull() || !context.findTexture) return;
    const LoadedTexture diffuse = context.findTexture(diffuseId);
    // Replaces the set only while the item still uses the diffuse texture's own one; a different
    // set chosen by the caller is kept.
    if (diffuse.texture == nullptr || drawItem.textureSet != diffuse.ownSet) return;

    // A map that is not loaded yet enters the key as a null id. When it arrives the key changes,
    // and a set with both maps is made instead of reusing the partial one.
    const MaterialKey key{diffuseId, normal ? material.normalMap : Uuid(),
                          specular ? material.specularMap : Uuid()};
    auto it = cache.materialDescriptorSets.find(key);
    if (it == cache.materialDescriptorSets.end()) {
        const auto pair = [](const render::Texture* t) {
            return std::pair<VkImageView, VkSampler>(t->view, t->sampler);
        };
        render::TextureBindings bindings;
        // Fills every slot with the diffuse texture first, so none is left without a valid view
        // and sampler; slots 1 and 2 then take the maps that are loaded.
        bindings.fill(pair(diffuse.texture));
        bindings[1] = pair(normal ? normal : diffuse.texture);
        bindings[2] = pair(specular ? specular : diffuse.texture);
        const VkDescriptorSet set =
            context.allocateSet ? context.allocateSet(bindings) : VK_NULL_HANDLE;
        // A failed allocation is stored too, as a null handle. Later draws with the same key then
        // skip the allocation and keep the diffuse set.
        it = cache.materialDescriptorSets.emplace(key, set).first;
        if (set != VK_NULL_HANDLE) {
            std::cout << "[Materials] bound maps for face texture " << diffuseId.ToString()
                      << " normal=" << IdOrDash(key.normal) << " spec=" << IdOrDash(key.specular)
                      << "\n";
        }
    }
    if (it->second == VK_NULL_HANDLE) return;
    drawItem.textureSet = it->second;
    // Raised only after the set with the maps is in place, so the parameters do not announce a map
    // that is not bound.
    if (normal != nullptr) drawItem.materialParams[2].y = 1.0f;
    if (specular != nullptr) flags.w = 1.0f;
}

}  // namespace kt::session
