#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "core/uuid.h"

namespace kt::msg {

// ImprovedTerseObjectUpdate: motion of objects the viewer already knows.
struct TerseUpdateEntry {
    uint32_t localId = 0;
    glm::vec3 position{0.0f};
    glm::vec3 velocity{0.0f};         // each component in -128..128
    glm::vec3 angularVelocity{0.0f};  // each component in -64..64
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    bool hasRotation = true;
    std::vector<uint8_t> textureEntry;  // without the leading length word some simulators add
};

struct TerseUpdateMsg {
    uint64_t regionHandle = 0;
    std::vector<TerseUpdateEntry> objects;
};

struct CachedObjectEntry {
    uint32_t localId = 0;
    uint32_t crc = 0;
    uint32_t updateFlags = 0;
};

struct ObjectUpdateCachedMsg {
    uint64_t regionHandle = 0;
    std::vector<CachedObjectEntry> objects;
};

struct KillObjectMsg {
    std::vector<uint32_t> localIds;
};

struct ObjectPropertiesMsg {
    Uuid objectId;
    Uuid creatorId;
    Uuid ownerId;
    Uuid groupId;
    uint64_t creationDate = 0;
    uint32_t baseMask = 0;
    uint32_t ownerMask = 0;
    uint32_t groupMask = 0;
    uint32_t everyoneMask = 0;
    uint32_t nextOwnerMask = 0;
    int32_t ownershipCost = 0;
    uint8_t saleType = 0;
    int32_t salePrice = 0;
    uint32_t category = 0;
    int16_t inventorySerial = 0;
    Uuid itemId;
    Uuid folderId;
    Uuid fromTaskId;
    Uuid lastOwnerId;
    std::string name;
    std::string description;
    std::string touchName;
    std::string sitName;
};

struct AnimationEntry {
    Uuid animId;
    int32_t sequenceId = 0;
};

struct AvatarAnimationMsg {
    Uuid senderId;
    std::vector<AnimationEntry> animations;
    std::vector<Uuid> sourceIds;
};

struct LayerDataMsg {
    uint8_t layerType = 0;
    std::vector<uint8_t> data;  // compressed land patches
};

// Terse, cached and properties decoders keep the blocks completed before a cut and log a
// "stopping early" line; a terse or cached body too short for its 11-byte header throws.
TerseUpdateMsg DecodeTerseUpdateMsg(std::span<const uint8_t> body);
ObjectUpdateCachedMsg DecodeObjectUpdateCachedMsg(std::span<const uint8_t> body);
std::vector<ObjectPropertiesMsg> DecodeObjectPropertiesMsg(std::span<const uint8_t> body);
// Never throws: a cut body gives what was read so far and one log line.
AvatarAnimationMsg DecodeAvatarAnimationMsg(std::span<const uint8_t> body);
// Throws the MessageReader error on a body too short for either field.
LayerDataMsg DecodeLayerDataMsg(std::span<const uint8_t> body);

}  // namespace kt::msg
