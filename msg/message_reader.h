#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "core/uuid.h"

namespace kt::msg {

// A bounds-checked little-endian cursor over one incoming message body; it does not own the bytes.
// A read that would pass the end throws std::runtime_error("MessageReader: read past end of
// buffer"); a reader that threw is not used again. The circuit catches the error and drops the
// message.
class MessageReader {
public:
    MessageReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit MessageReader(std::span<const uint8_t> body)
        : data_(body.data()), size_(body.size()) {}

    uint8_t ReadU8();
    uint16_t ReadU16();
    uint32_t ReadU32();
    uint64_t ReadU64();
    int32_t ReadS32() { return static_cast<int32_t>(ReadU32()); }
    float ReadF32();
    bool ReadBool() { return ReadU8() != 0; }
    Uuid ReadUuid();
    std::vector<uint8_t> ReadBytes(size_t n);
    void Skip(size_t n);

    // n bytes as text; one trailing NUL is removed when the last byte is NUL.
    std::string ReadFixedString(size_t n);
    // A U8 (Variable1) or U16 (Variable2) count, then that many bytes as ReadFixedString.
    std::string ReadVariable1String() { return ReadFixedString(ReadU8()); }
    std::string ReadVariable2String() { return ReadFixedString(ReadU16()); }
    // The same wire forms kept as raw bytes.
    std::vector<uint8_t> ReadVariable1Bytes() { return ReadBytes(ReadU8()); }
    std::vector<uint8_t> ReadVariable2Bytes() { return ReadBytes(ReadU16()); }

    const uint8_t* Data() const { return data_; }
    size_t Pos() const { return pos_; }
    size_t Size() const { return size_; }
    size_t Remaining() const { return size_ - pos_; }

    [[noreturn]] static void ThrowPastEnd();

private:
    // Returns the first of the next n bytes and advances past them, or throws.
    const uint8_t* Take(size_t n);

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;  // never exceeds size_
};

// The bytes up to the first NUL as text; the NUL is consumed. No NUL before the end is the
// read-past-end error.
std::string ReadCString(MessageReader& reader);

// Three F32: x, y, z.
glm::vec3 ReadVector3(MessageReader& reader);

// Three F32 (x, y, z) of a unit quaternion; w is rebuilt as sqrt(1 - x^2 - y^2 - z^2) in single
// precision, or 0 when that is not positive.
glm::quat ReadPackedQuaternion(MessageReader& reader);

}  // namespace kt::msg
