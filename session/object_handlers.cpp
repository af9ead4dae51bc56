/*
 * Applies object messages to the Scene and queues the assets they call for. Root and neighbour
 * handlers differ in the region index and offset they pass: 0 and no offset for the root, the
 * region's own for a neighbour. Updates reach the Scene first and the asset queues after. Kills
 * run the other way round: the linkset is collected while the Scene still knows it, then removed,
 * and the GPU meshes are freed once for the whole message. The Wire functions install the handlers
 * as circuit callbacks that refer to the state and region, so both must outlive them.
 */
#include "session/object_handlers.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "core/log_text.h"
#include "msg/circuit.h"
#include "msg/texture_entry.h"
#include "msg/texture_ids.h"
#include "render/vulkan_context.h"
#include "session/avatar_handlers.h"
#include "session/neighbor_region.h"
#include "session/session_state.h"

namespace kt::session {

namespace {

// Object kinds as an update's pcode gives them. Avatars take their own path; the other four load
// face textures.
constexpr uint8_t kPcodePrim = 9;
constexpr uint8_t kPcodeAvatar = 47;
constexpr uint8_t kPcodeGrass = 95;
constexpr uint8_t kPcodeTree = 111;
constexpr uint8_t kPcodeNewTree = 255;

bool IsTexturedPcode(uint8_t pcode) {
    return pcode == kPcodePrim || pcode == kPcodeGrass || pcode == kPcodeTree ||
           pcode == kPcodeNewTree;
}

// A mesh object: the mesh with face 0's texture, then faces 1..44 once per session each.
void QueueMeshObject(AssetWorkers& workers, const msg::ObjectUpdateEntry& object) {
    std::array<Uuid, msg::kTextureEntryFaces> faces{};
    // Without a texture entry the faces keep their default ids, and the mesh is still queued.
    if (!object.textureEntry.empty()) msg::DecodeTextureEntryInto(faces, object.textureEntry);
    workers.QueueMesh(object.meshId, object.localId, faces[0]);
    for (int face = 1; face < msg::kTextureEntryFaces; ++face) {
        workers.QueueFaceTexture(faces[face], object.localId);
    }
}

// A prim, grass or tree: every face texture (repeats are no-ops while one waits or once a
// worker took it on), and the sculpt the first time the object is seen.
void QueueTexturedObject(SessionState& state, const msg::ObjectUpdateEntry& object, ObjectKey key) {
    AssetWorkers& workers = state.assetWorkers;
    std::array<Uuid, msg::kTextureEntryFaces> faces{};
    msg::DecodeTextureEntryInto(faces, object.textureEntry);
    // Grass gets one fixed texture on top of whatever its texture entry names.
    if (object.pcode == kPcodeGrass) {
        workers.QueueTexture(Uuid::FromString(kGrassTextureIdText), object.localId);
    }
    for (const Uuid& id : faces) workers.QueueTexture(id, object.localId);
    // The insert succeeds just once per key, which makes this the first-sight test for the sculpt.
    // Removing the object erases the key again, so an object that comes back has its sculpt queued
    // anew.
    const bool isNew = state.objectCaches.texturedObjectKeys.insert(key).second;
    if (isNew && !object.sculptId.IsNull()) {
        workers.QueueSculpt({object.sculptId, object.localId, object.sculptType});
    }
}

void QueueObjectAssets(SessionState& state, const msg::ObjectUpdateEntry& object, ObjectKey key,
                       bool meshUrlKnown) {
    // A mesh object seen while no mesh URL is known falls to the second branch: with a textured
    // pcode its face textures are queued, but not its mesh.
    if (!object.meshId.IsNull() && meshUrlKnown) {
        QueueMeshObject(state.assetWorkers, object);
    } else if (IsTexturedPcode(object.pcode)) {
        QueueTexturedObject(state, object, key);
    }
}

// Unknown local ids of a cached-object announcement, for RequestMultipleObjects.
std::vector<uint32_t> UnknownIds(const Scene& scene, uint32_t regionIndex,
                                 const msg::ObjectUpdateCachedMsg& message, bool log) {
    std::vector<uint32_t> unknown;
    for (const msg::CachedObjectEntry& entry : message.objects) {
        // Local ids repeat between regions, so the region index is part of the lookup: id 7 of
        // region 2 says nothing about id 7 of the root.
        const ObjectKey key = MakeObjectKey(regionIndex, entry.localId);
        const bool known =
            scene.avatars.count(key) || scene.objects.count(key) || scene.knownObjects.count(key);
        if (log) {
            std::cout << "  cached: localId=" << entry.localId << " known=" << (known ? 1 : 0)
                      << "\n";
        }
        if (!known) unknown.push_back(entry.localId);
    }
    return unknown;
}

// Frees what the viewer holds for the keys RemoveObject took: GPU meshes (after one idle wait),
// the textured-object mark, and for the root region the per-avatar records.
void ReleaseRemoved(SessionState& state, const std::set<ObjectKey>& removed) {
    if (removed.empty()) return;
    bool waited = false;
    // Passed on to ForgetAvatar too, so that the meshes and the avatar records share one wait.
    // Removing forty meshed objects stalls the device once, and a batch with nothing on the GPU
    // need not stall it at all.
    const auto wait = [&] {
        if (!waited && state.vulkan != nullptr) vkDeviceWaitIdle(state.vulkan->device);
        waited = true;
    };
    for (ObjectKey key : removed) {
        ObjectGpuCaches& caches = state.objectCaches;
        const bool hasGpu = caches.primMeshCache.count(key) || caches.meshObjectCache.count(key) ||
                            caches.sculptMeshCache.count(key);
        if (hasGpu) {
            wait();
            caches.DestroyObject(state.vulkan, key);
        }
        // DestroyObject erases this mark as well; the line is for keys that had no GPU entry. Left
        // behind, the mark would stop the sculpt from being queued if the id came back.
        caches.texturedObjectKeys.erase(key);
        ForgetAvatar(state, key, wait);
    }
}

}  // namespace

// Walks scene.children with its own stack, so a long chain of links does not deepen the call
// stack. With 11 and 12 under 10 and 13 under 12, key 10 gives all four and key 12 gives 12 and
// 13. A key that is neither an avatar nor an object gives an empty set.
std::set<ObjectKey> CollectLinkset(const Scene& scene, ObjectKey key) {
    std::set<ObjectKey> keys;
    if (!scene.avatars.count(key) && !scene.objects.count(key)) return keys;
    std::vector<ObjectKey> pending{key};
    while (!pending.empty()) {
        const ObjectKey next = pending.back();
        pending.pop_back();
        if (!keys.insert(next).second) continue;  // a cycle in hostile parent ids
        auto it = scene.children.find(next);
        if (it == scene.children.end()) continue;
        for (ObjectKey child : it->second) pending.push_back(child);
    }
    return keys;
}

void OnObjectUpdate(SessionState& state, const msg::ObjectUpdateMsg& message) {
    state.scene.ApplyObjectUpdate(message, 0, glm::vec3(0.0f));
    // Read once, so all objects of one message are treated alike.
    const bool meshUrlKnown = !state.assetUrls.GetMeshCapabilityUrl().empty();
    for (const msg::ObjectUpdateEntry& object : message.objects) {
        const ObjectKey key = MakeObjectKey(0, object.localId);
        if (object.pcode == kPcodeAvatar) {
            ApplyAvatarObjectUpdate(state, key, object.fullId);
            continue;
        }
        QueueObjectAssets(state, object, key, meshUrlKnown);
    }
}

void OnNeighborObjectUpdate(SessionState& state, NeighborRegion& region,
                            const msg::ObjectUpdateMsg& message) {
    static uint64_t total = 0;
    const uint64_t count = message.objects.size();
    total += count;
    // Logs everything up to 100 objects, then just the messages that carry the total over a
    // multiple of 500. From 990, a message of 20 gives 1010, and 1010 % 500 = 10 is below 20, so
    // it logs; the next 20 give 30 and stay silent. The total is common to all neighbours.
    if (total <= 100 || total % 500 < count) {
        std::cout << "[Neighbor " << region.index << "] ObjectUpdate: " << count
                  << " objects (total=" << total << ")\n";
    }
    const glm::vec3 offset(region.offsetX, region.offsetY, 0.0f);
    const uint32_t index = static_cast<uint32_t>(region.index);
    // The Scene takes every object, however far away; the range below limits asset loading alone.
    state.scene.ApplyObjectUpdate(message, index, offset);
    for (const msg::ObjectUpdateEntry& object : message.objects) {
        if (object.pcode == kPcodeAvatar) continue;
        // Measured in the root region's frame: with an offset of 256, an object at x = 10 counts
        // as x = 266. From a camera at x = 200 and otherwise level with it that is 66, within
        // range; from x = 100 it is 166, and nothing is queued.
        const float distance = glm::distance(state.camera.position, offset + object.position);
        // NaN positions fail the comparison and queue nothing.
        if (!(distance <= kNeighborAssetRange)) continue;
        // A neighbour's mesh objects are queued whether or not a GetMesh URL is known.
        QueueObjectAssets(state, object, MakeObjectKey(index, object.localId), true);
    }
}

void OnObjectUpdateCached(SessionState& state, const msg::ObjectUpdateCachedMsg& message) {
    const std::vector<uint32_t> unknown = UnknownIds(state.scene, 0, message, true);
    if (unknown.empty()) return;
    std::cout << "ObjectUpdateCached: requesting " << unknown.size() << " unknown object(s)\n";
    // Asks for full updates, which come back through OnObjectUpdate.
    state.rootCircuit.SendRequestMultipleObjects(unknown);
}

void OnNeighborObjectUpdateCached(SessionState& state, NeighborRegion& region,
                                  const msg::ObjectUpdateCachedMsg& message) {
    const std::vector<uint32_t> unknown =
        UnknownIds(state.scene, static_cast<uint32_t>(region.index), message, false);
    if (unknown.empty() || !region.circuit) return;
    region.circuit->SendRequestMultipleObjects(unknown);
}

void OnKillObject(SessionState& state, const msg::KillObjectMsg& message) {
    std::set<ObjectKey> removed;
    for (uint32_t localId : message.localIds) {
        // Must come before RemoveObject, because the walk needs the links that the removal takes
        // away. If a message names a parent and then its child, the child's own walk comes back
        // empty, but its key is already in `removed` from the parent's.
        const std::set<ObjectKey> keys = CollectLinkset(state.scene, MakeObjectKey(0, localId));
        removed.insert(keys.begin(), keys.end());
        ForgetPeerRecords(state, keys);
        state.scene.RemoveObject(localId, 0);
    }
    // Left until the loop is done so that the whole message shares one device wait.
    ReleaseRemoved(state, removed);
}

void OnNeighborKillObject(SessionState& state, NeighborRegion& region,
                          const msg::KillObjectMsg& message) {
    // Without the region's index in the keys, a neighbour's kill of id 10 would take the root
    // region's object 10.
    const uint32_t index = static_cast<uint32_t>(region.index);
    std::set<ObjectKey> removed;
    for (uint32_t localId : message.localIds) {
        const std::set<ObjectKey> keys = CollectLinkset(state.scene, MakeObjectKey(index, localId));
        removed.insert(keys.begin(), keys.end());
        ForgetPeerRecords(state, keys);
        state.scene.RemoveObject(localId, index);
    }
    ReleaseRemoved(state, removed);
}

void OnTerseUpdate(SessionState& state, const msg::TerseUpdateMsg& message) {
    // Goes to the Scene alone: no assets are queued here.
    state.scene.ApplyTerseUpdate(message, 0, glm::vec3(0.0f));
}

void OnObjectProperties(SessionState& state, const std::vector<msg::ObjectPropertiesMsg>& list) {
    for (const msg::ObjectPropertiesMsg& p : list) {
        char mask[16];
        // A 32-bit mask needs at most 8 hex digits and the terminator, so 16 bytes are enough.
        // Formatting it here leaves std::cout in decimal for later output.
        std::snprintf(mask, sizeof mask, "%x", p.ownerMask);
        std::cout << "[ObjectProps] " << p.objectId.ToString().substr(0, 8) << " name=\""
                  << SanitizeLogText(p.name) << "\" desc=\"" << SanitizeLogText(p.description)
                  << "\" owner=" << p.ownerId.ToString().substr(0, 8) << " ownerMask=0x" << mask
                  << " modify=" << ((p.ownerMask & 0x4000) ? "yes" : "no") << "\n";
        state.objectPropertiesCache.Set(p.objectId, p);
    }
    state.scene.ApplyObjectProperties(list);
}

// The root circuit is a member of the state these callbacks refer to. Each assignment replaces the
// handler set before it.
void WireObjectHandlers(SessionState& state) {
    msg::Circuit& c = state.rootCircuit;
    c.onObjectUpdate = [&state](const msg::ObjectUpdateMsg& m) { OnObjectUpdate(state, m); };
    c.onObjectUpdateCached = [&state](const msg::ObjectUpdateCachedMsg& m) {
        OnObjectUpdateCached(state, m);
    };
    c.onTerseUpdate = [&state](const msg::TerseUpdateMsg& m) { OnTerseUpdate(state, m); };
    c.onKillObject = [&state](const msg::KillObjectMsg& m) { OnKillObject(state, m); };
    c.onAvatarAppearance = [&state](const std::vector<uint8_t>& body) {
        OnAvatarAppearance(state, body);
    };
    c.onAvatarAnimation = [&state](const msg::AvatarAnimationMsg& m) {
        OnAvatarAnimation(state, m);
    };
    c.onObjectProperties = [&state](const std::vector<msg::ObjectPropertiesMsg>& list) {
        OnObjectProperties(state, list);
    };
}

void WireNeighborObjectHandlers(SessionState& state, NeighborRegion& region) {
    if (!region.circuit) return;
    msg::Circuit& c = *region.circuit;
    // Index and offset are read through this pointer at each message, so a recomputed offset takes
    // effect without wiring again. The region must therefore stay at the same address while its
    // circuit can call back.
    NeighborRegion* r = &region;
    c.onObjectUpdate = [&state, r](const msg::ObjectUpdateMsg& m) {
        OnNeighborObjectUpdate(state, *r, m);
    };
    c.onObjectUpdateCached = [&state, r](const msg::ObjectUpdateCachedMsg& m) {
        OnNeighborObjectUpdateCached(state, *r, m);
    };
    c.onTerseUpdate = [&state, r](const msg::TerseUpdateMsg& m) {
        state.scene.ApplyTerseUpdate(m, static_cast<uint32_t>(r->index),
                                     glm::vec3(r->offsetX, r->offsetY, 0.0f));
    };
    c.onKillObject = [&state, r](const msg::KillObjectMsg& m) {
        OnNeighborKillObject(state, *r, m);
    };
}

}  // namespace kt::session
