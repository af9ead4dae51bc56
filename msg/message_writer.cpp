/*
 * Appends wire values to the end of a growing body, so the order of calls is the order on the
 * wire. Multi-byte numbers all pass through one little-endian helper, and the truncating text
 * writers reuse the refusing ones after shortening. The refusing writers test the length before
 * their first append, which keeps a refused text from leaving a stray count behind.
 */
#include "msg/message_writer.h"

#include <cstring>

#include "core/utf8_text.h"

namespace kt::msg {

namespace {

void WriteLittleEndian(std::vector<uint8_t>& body, uint64_t value, int bytes) {
    // Shifts the value instead of copying its memory, so host byte order has no effect: 0x1234 in
    // two bytes goes out as 0x34, 0x12.
    for (int i = 0; i < bytes; ++i) body.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void WriteTextBytes(std::vector<uint8_t>& body, std::string_view text) {
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
}

}  // namespace

void WriteU8(std::vector<uint8_t>& body, uint8_t value) { body.push_back(value); }
void WriteU16(std::vector<uint8_t>& body, uint16_t value) { WriteLittleEndian(body, value, 2); }
void WriteU32(std::vector<uint8_t>& body, uint32_t value) { WriteLittleEndian(body, value, 4); }
void WriteU64(std::vector<uint8_t>& body, uint64_t value) { WriteLittleEndian(body, value, 8); }

void WriteF32(std::vector<uint8_t>& body, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    WriteU32(body, bits);
}

void WriteUuid(std::vector<uint8_t>& body, const Uuid& id) {
    body.insert(body.end(), id.bytes, id.bytes + 16);
}

void WriteVector3(std::vector<uint8_t>& body, float x, float y, float z) {
    WriteF32(body, x);
    WriteF32(body, y);
    WriteF32(body, z);
}

void WritePackedRotation(std::vector<uint8_t>& body, const glm::quat& rotation) {
    // With w = -0.8 and x = 0.6 this sends x = -0.6; the receiver rebuilds w = 0.8, the same
    // rotation.
    const glm::quat q = rotation.w < 0.0f ? -rotation : rotation;
    WriteVector3(body, q.x, q.y, q.z);
}

bool WriteVariable1String(std::vector<uint8_t>& body, std::string_view text) {
    if (text.size() > kMaxVariable1Text) return false;
    // A text of 254 bytes gives 255, the largest count a U8 holds; an empty text gives 1, for the
    // NUL alone.
    WriteU8(body, static_cast<uint8_t>(text.size() + 1));
    WriteTextBytes(body, text);
    return true;
}

bool WriteVariable2String(std::vector<uint8_t>& body, std::string_view text) {
    if (text.size() > kMaxVariable2Text) return false;
    WriteU16(body, static_cast<uint16_t>(text.size() + 1));
    WriteTextBytes(body, text);
    return true;
}

void WriteVariable1Text(std::vector<uint8_t>& body, std::string_view text) {
    WriteVariable1String(body, TruncateUtf8(text, kMaxVariable1Text));
}

void WriteVariable2Text(std::vector<uint8_t>& body, std::string_view text) {
    WriteVariable2String(body, TruncateUtf8(text, kMaxVariable2Text));
}

}  // namespace kt::msg
