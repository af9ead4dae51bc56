/*
 * Decodes wire values from an incoming body. Each member read, skips included, ends in Take, which
 * checks the length before it moves the position, so a multi-byte value is read whole or not at
 * all. The free functions build on the public members and consume their fields in wire order.
 */
#include "msg/message_reader.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kt::msg {

void MessageReader::ThrowPastEnd() {
    throw std::runtime_error("MessageReader: read past end of buffer");
}

const uint8_t* MessageReader::Take(size_t n) {
    // Subtracting cannot wrap because `pos_` never exceeds `size_`; the form `pos_ + n > size_`
    // could wrap for a huge n and let the read pass.
    if (n > size_ - pos_) ThrowPastEnd();
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
}

uint8_t MessageReader::ReadU8() { return *Take(1); }

uint16_t MessageReader::ReadU16() {
    const uint8_t* p = Take(2);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t MessageReader::ReadU32() {
    const uint8_t* p = Take(4);
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint64_t MessageReader::ReadU64() {
    const uint8_t* p = Take(8);
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

float MessageReader::ReadF32() {
    const uint32_t bits = ReadU32();
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

Uuid MessageReader::ReadUuid() {
    Uuid id;
    std::memcpy(id.bytes, Take(16), 16);
    return id;
}

std::vector<uint8_t> MessageReader::ReadBytes(size_t n) {
    // Checked before anything is allocated, so a hostile length costs nothing.
    const uint8_t* p = Take(n);
    return std::vector<uint8_t>(p, p + n);
}

void MessageReader::Skip(size_t n) { Take(n); }

std::string MessageReader::ReadFixedString(size_t n) {
    const uint8_t* p = Take(n);
    if (n > 0 && p[n - 1] == 0) --n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::string ReadCString(MessageReader& reader) {
    // Tested first so that memchr is not handed an empty range, whose pointer may be null.
    if (reader.Remaining() == 0) MessageReader::ThrowPastEnd();
    const uint8_t* start = reader.Data() + reader.Pos();
    const void* nul = std::memchr(start, 0, reader.Remaining());
    if (nul == nullptr) MessageReader::ThrowPastEnd();
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
    std::string text(reinterpret_cast<const char*>(start), length);
    // The extra one consumes the NUL; a lone NUL gives an empty text and moves one byte.
    reader.Skip(length + 1);
    return text;
}

glm::vec3 ReadVector3(MessageReader& reader) {
    const float x = reader.ReadF32();
    const float y = reader.ReadF32();
    const float z = reader.ReadF32();
    return {x, y, z};
}

glm::quat ReadPackedQuaternion(MessageReader& reader) {
    const glm::vec3 v = ReadVector3(reader);
    // For (0.6, 0, 0) this is 0.64 and w becomes 0.8. Rounding can push it just below zero, where
    // sqrt would give NaN.
    const float t = 1.0f - v.x * v.x - v.y * v.y - v.z * v.z;
    const float w = t > 0.0f ? std::sqrt(t) : 0.0f;
    // glm's constructor takes w first.
    return glm::quat(w, v.x, v.y, v.z);
}

}  // namespace kt::msg
