#pragma once

// Records put straight into a Scene for the assembly tests: what they check is what assembly
// derives from the records, not how updates make them.

#include <cstdint>
#include <string>

#include <glm/vec3.hpp>

#include "world/scene.h"

namespace kt::app::testing {

// A prim of `region`; a child is listed under its parent.
inline SceneObject& PutPrim(Scene& scene, uint32_t localId, const glm::vec3& position,
                            uint32_t parent = 0, uint32_t region = 0,
                            const glm::vec3& scale = glm::vec3(1.0f)) {
    SceneObject o;
    o.localId = localId;
    o.regionIndex = region;
    o.compoundId = MakeObjectKey(region, localId);
    o.parentLocalId = parent;
    o.parentKey = parent != 0 ? MakeObjectKey(region, parent) : 0;
    o.position = position;
    o.scale = scale;
    o.pcode = 9;
    o.fullId.bytes[0] = 0x0b;
    o.fullId.bytes[12] = static_cast<uint8_t>(region);
    o.fullId.bytes[14] = static_cast<uint8_t>(localId >> 8);
    o.fullId.bytes[15] = static_cast<uint8_t>(localId);
    if (o.parentKey != 0) scene.children[o.parentKey].push_back(o.compoundId);
    scene.dirty = true;
    return scene.objects[o.compoundId] = o;
}

inline SceneObject& PutAvatar(Scene& scene, uint32_t localId, const Uuid& id,
                              const glm::vec3& position, const std::string& first = "Ann",
                              const std::string& last = "Resident") {
    SceneObject o;
    o.localId = localId;
    o.compoundId = MakeObjectKey(0, localId);
    o.fullId = id;
    o.pcode = kPcodeAvatar;
    o.position = position;
    o.firstName = first;
    o.lastName = last;
    scene.dirty = true;
    return scene.avatars[o.compoundId] = o;
}

// An attachment prim worn by avatar `avatarId` at `point`.
inline SceneObject& Wear(Scene& scene, uint32_t localId, uint32_t avatarId, uint8_t point,
                         const Uuid& meshId, const glm::vec3& scale = glm::vec3(1.0f)) {
    SceneObject& o = PutPrim(scene, localId, {0, 0, 0}, avatarId, 0, scale);
    o.state = AttachmentPointFromState(point);  // the swap is its own inverse
    o.meshId = meshId;
    scene.attachmentPoints[MakeObjectKey(0, avatarId)].push_back(point);
    return o;
}

}  // namespace kt::app::testing
