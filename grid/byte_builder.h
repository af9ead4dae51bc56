#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/uuid.h"

namespace kt::test {

// Builds little-endian message bodies and asset blobs byte by byte for decoder tests.
class ByteBuilder {
public:
    ByteBuilder& U8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    ByteBuilder& U16(uint16_t v) { return Raw(&v, 2); }
    ByteBuilder& U32(uint32_t v) { return Raw(&v, 4); }
    ByteBuilder& U64(uint64_t v) { return Raw(&v, 8); }
    ByteBuilder& S16(int16_t v) { return Raw(&v, 2); }
    ByteBuilder& F32(float v) { return Raw(&v, 4); }
    ByteBuilder& Vec3(float x, float y, float z) { return F32(x).F32(y).F32(z); }
    ByteBuilder& Id(const Uuid& id) { return Raw(id.bytes, 16); }
    ByteBuilder& Zeros(size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }
    ByteBuilder& Bytes(const std::vector<uint8_t>& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    ByteBuilder& Text(std::string_view s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    // Variable1/Variable2 fields: a one- or two-byte count, then the bytes.
    ByteBuilder& V1(const std::vector<uint8_t>& b) {
        return U8(static_cast<uint8_t>(b.size())).Bytes(b);
    }
    ByteBuilder& V2(const std::vector<uint8_t>& b) {
        return U16(static_cast<uint16_t>(b.size())).Bytes(b);
    }
    ByteBuilder& V1Text(std::string_view s) { return U8(static_cast<uint8_t>(s.size())).Text(s); }
    ByteBuilder& V2Text(std::string_view s) { return U16(static_cast<uint16_t>(s.size())).Text(s); }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }
    operator std::vector<uint8_t>() const { return bytes_; }
    operator std::span<const uint8_t>() const { return bytes_; }

private:
    ByteBuilder& Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
        return *this;
    }
    std::vector<uint8_t> bytes_;
};

inline Uuid IdOf(uint8_t fill) {
    Uuid id;
    std::memset(id.bytes, fill, 16);
    return id;
}

// A distinct id per number: `lead` in the first byte, `n` big-endian in the last four.
inline Uuid NumberedId(uint32_t n, uint8_t lead) {
    Uuid id;
    id.bytes[0] = lead;
    for (int i = 0; i < 4; ++i) id.bytes[12 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    return id;
}

// The first n bytes of a body, for end-point tables.
inline std::vector<uint8_t> Prefix(const std::vector<uint8_t>& body, size_t n) {
    return std::vector<uint8_t>(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace kt::test
