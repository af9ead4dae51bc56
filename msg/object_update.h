#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/uuid.h"
#include "msg/packed_volume_params.h"

namespace kt::msg {

struct TextureAnim {
    uint8_t mode = 0;  // flag bits
    uint8_t face = 0;  // 255 for all faces
    uint8_t sizeX = 0;
    uint8_t sizeY = 0;
    float start = 0.0f;
    float length = 0.0f;
    float rate = 0.0f;
};

// One object of an ObjectUpdate or ObjectUpdateCompressed message.
struct ObjectUpdateEntry {
    uint32_t localId = 0;
    Uuid fullId;
    Uuid ownerId;
    uint8_t pcode = 0;  // 47 is an avatar
    uint8_t state = 0;
    uint32_t parentId = 0;
    glm::vec3 scale{1.0f, 1.0f, 1.0f};
    glm::vec3 position{0.0f};
    glm::vec3 velocity{0.0f};
    glm::vec3 angularVelocity{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // (w, x, y, z): the identity
    std::string firstName;
    std::string lastName;
    std::string title;
    Uuid meshId;
    Uuid sculptId;
    uint8_t sculptType = 0;  // low 3 bits the kind, higher bits modifier flags
    uint8_t clickAction = 0;
    uint32_t updateFlags = 0;
    PackedVolumeParams volume;
    TextureAnim textureAnim;
    std::vector<uint8_t> textureEntry;  // raw; DecodeTextureEntry expands it
    std::string text;                   // hover text
    glm::vec4 textColor{1.0f, 1.0f, 1.0f, 1.0f};
};

struct ObjectUpdateMsg {
    uint64_t regionHandle = 0;
    std::vector<ObjectUpdateEntry> objects;
};

// The motion field of a full update, laid out by its length.
struct ObjectMotion {
    glm::vec3 position{0.0f};
    glm::vec3 velocity{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

// Both decoders keep the blocks read before a cut (logging a "stopping early" line); a body too
// short for its 11-byte header throws the MessageReader error.
ObjectUpdateMsg DecodeObjectUpdateMsg(std::span<const uint8_t> body);
ObjectUpdateMsg DecodeObjectUpdateCompressedMsg(std::span<const uint8_t> body);

ObjectMotion DecodeObjectData(std::span<const uint8_t> data);

// Sets the names that occur in a name-value text ("FirstName STRING RW SV Joe\n..."); names that do
// not occur are left as they were.
void ParseNameValues(const std::string& text, std::string& firstName, std::string& lastName,
                     std::string& title);

}  // namespace kt::msg
