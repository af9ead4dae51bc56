#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "core/uuid.h"

namespace kt::msg {

// Outgoing bodies: little-endian whatever the host, UUIDs as their 16 bytes in text order, texts
// with one trailing NUL that their count includes.

// A Variable1 field holds 255 bytes and a Variable2 field 65,535, the NUL included.
inline constexpr size_t kMaxVariable1Text = 254;
inline constexpr size_t kMaxVariable2Text = 65534;

// The largest body the circuit sends: a datagram of at most 65,507 bytes must hold it with the
// longest header (10 bytes) and a full acknowledgement trailer (255 x 4 + 1 bytes).
inline constexpr size_t kMaxBodyBytes = 65507 - 10 - (255 * 4 + 1);

// What an encoder whose body carries identifiers returns: the body, or why it cannot be sent.
struct EncodeResult {
    bool ok = false;
    std::vector<uint8_t> body;
    std::string error;
};

void WriteU8(std::vector<uint8_t>& body, uint8_t value);
void WriteU16(std::vector<uint8_t>& body, uint16_t value);
void WriteU32(std::vector<uint8_t>& body, uint32_t value);
void WriteU64(std::vector<uint8_t>& body, uint64_t value);
void WriteF32(std::vector<uint8_t>& body, float value);
void WriteUuid(std::vector<uint8_t>& body, const Uuid& id);
void WriteVector3(std::vector<uint8_t>& body, float x, float y, float z);
inline void WriteVector3(std::vector<uint8_t>& body, const glm::vec3& v) {
    WriteVector3(body, v.x, v.y, v.z);
}

// x, y and z of a unit quaternion. The receiver rebuilds w as the positive root, so a rotation with
// negative w is negated whole first (q and -q are the same rotation).
void WritePackedRotation(std::vector<uint8_t>& body, const glm::quat& rotation);

// Identifier texts (names, ids, method and file names, button labels): a text too long for its
// count is refused. They append U8/U16 (length + 1), the bytes and one NUL and return true, or
// append nothing and return false.
bool WriteVariable1String(std::vector<uint8_t>& body, std::string_view text);
bool WriteVariable2String(std::vector<uint8_t>& body, std::string_view text);

// Free texts (chat, instant messages, descriptions, notice subjects and bodies): a text too long
// for its count is shortened at a UTF-8 character boundary, never sent with a wrapped count.
void WriteVariable1Text(std::vector<uint8_t>& body, std::string_view text);
void WriteVariable2Text(std::vector<uint8_t>& body, std::string_view text);

}  // namespace kt::msg
