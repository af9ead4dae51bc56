#pragma once

// Bodies of the object and avatar messages a simulator sends the viewer, written from the wire
// layout: ObjectUpdate, ObjectUpdateCached, AvatarAppearance, AvatarAnimation and
// ObjectProperties (KillObject is TestSimulator::U32ListBody). Texts carry their NUL.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/uuid.h"

namespace kt::test {

// Simulator message numbers (High unless named).
inline constexpr uint32_t kHighObjectUpdate = 12;
inline constexpr uint32_t kHighObjectUpdateCached = 14;
inline constexpr uint32_t kHighKillObject = 16;
inline constexpr uint32_t kHighAvatarAnimation = 20;
inline constexpr uint32_t kMediumObjectProperties = 9;
inline constexpr uint32_t kLowAvatarAppearance = 158;
// The viewer's RequestMultipleObjects (Medium).
inline constexpr uint32_t kMediumRequestMultipleObjects = 3;

// A TextureEntry: `all` on every face, then each listed face's own id (faces sharing an id
// share one mask), ended by an empty mask. Only the texture field is written.
std::vector<uint8_t> TextureEntryBytes(const Uuid& all, const std::map<int, Uuid>& faces = {});

struct SimObject {
    uint32_t localId = 1;
    Uuid fullId;
    uint8_t pcode = 9;  // 9 prim, 47 avatar, 95 grass, 111 and 255 trees
    uint32_t parentId = 0;
    std::array<float, 3> position{128.0f, 128.0f, 25.0f};
    std::vector<uint8_t> textureEntry;
    Uuid meshId;    // sent as a sculpt parameter of type 5
    Uuid sculptId;  // sent as a sculpt parameter of `sculptType` when there is no mesh
    uint8_t sculptType = 1;
    std::string firstName;  // name values of an avatar, when not empty
    std::string lastName;
};

std::vector<uint8_t> ObjectUpdateBody(uint64_t regionHandle, const std::vector<SimObject>& objects);

struct SimCachedObject {
    uint32_t localId = 0;
    uint32_t crc = 0;
    uint32_t updateFlags = 0;
};
std::vector<uint8_t> ObjectUpdateCachedBody(uint64_t regionHandle,
                                            const std::vector<SimCachedObject>& objects);

// The eleven baked ids in the order head, upper, lower, eyes, skirt, hair, left arm, left leg,
// aux 1..3, placed on their TextureEntry faces; then the visual parameter bytes (at most 255).
std::vector<uint8_t> AvatarAppearanceBody(const Uuid& senderId,
                                          const std::array<Uuid, 11>& bakedIds,
                                          const std::vector<uint8_t>& visualParams);

std::vector<uint8_t> AvatarAnimationBody(const Uuid& senderId,
                                         const std::vector<std::pair<Uuid, int32_t>>& animations,
                                         const std::vector<Uuid>& sourceIds = {});

struct SimObjectProperties {
    Uuid objectId;
    Uuid creatorId;
    Uuid ownerId;
    Uuid groupId;
    uint32_t ownerMask = 0;
    std::string name;
    std::string description;
};
std::vector<uint8_t> ObjectPropertiesBody(const std::vector<SimObjectProperties>& entries);

// The local ids of a RequestMultipleObjects the viewer sent; false when the body does not have
// exactly the message's layout.
bool ReadRequestMultipleObjects(const std::vector<uint8_t>& body, std::vector<uint32_t>& localIds);

}  // namespace kt::test
