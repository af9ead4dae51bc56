#pragma once

// ObjectUpdate and ObjectUpdateCompressed bodies laid out field by field as a simulator sends
// them, for the decoder tests and the decoder benchmark.

#include <cstdint>
#include <string>
#include <vector>

#include "grid/byte_builder.h"

namespace kt::test {

struct FullBlockSpec {
    uint32_t localId = 7;
    uint8_t pcode = 9;
    std::vector<uint8_t> objectData = std::vector<uint8_t>(12, 0);
    std::string nameValues;
    std::vector<uint8_t> hoverText;
    std::vector<uint8_t> extraParams;
    std::vector<uint8_t> textureAnim;
};

// One ObjectUpdate object block.
inline std::vector<uint8_t> FullBlock(const FullBlockSpec& s) {
    ByteBuilder b;
    b.U32(s.localId).U8(3).Id(IdOf(0xF1)).U32(0xDEAD).U8(s.pcode).U8(0).U8(2).Vec3(1, 2, 3);
    b.V1(s.objectData).U32(5).U32(0x1234);
    b.U8(16)
        .U8(1)
        .U16(10)
        .U16(20)
        .U8(100)
        .U8(150)
        .U8(0xFF)
        .U8(1)
        .U8(2)
        .U8(3)
        .U8(4)
        .U8(5)
        .U8(6)
        .U8(7)
        .U8(8)
        .U16(30)
        .U16(40)
        .U16(50);
    b.V2(ByteBuilder().Id(IdOf(0x7E))).V1(s.textureAnim).V2Text(s.nameValues).V2({1, 2});
    b.V1(s.hoverText).U8(255).U8(0).U8(0).U8(0).V1({}).V1({}).V1(s.extraParams);
    b.Id(IdOf(0x50)).Id(IdOf(0x0E)).Zeros(34);
    return b;
}

// The region header, the announced block count, then the blocks as given.
inline std::vector<uint8_t> FullBody(const std::vector<std::vector<uint8_t>>& blocks,
                                     uint8_t count) {
    ByteBuilder b;
    b.U64(0x0003E80000041A00ull).U16(65535).U8(count);
    for (const auto& block : blocks) b.Bytes(block);
    return b;
}

struct CompressedSpec {
    uint32_t localId = 42;
    uint8_t pcode = 9;
    uint32_t flags = 0;
    std::vector<uint8_t> optional;  // bytes between the owner id and the extra parameters
    std::vector<uint8_t> afterParams;
};

// The data of one ObjectUpdateCompressed block, without its flags and length.
inline std::vector<uint8_t> CompressedData(const CompressedSpec& s) {
    ByteBuilder d;
    d.Id(IdOf(0xF2))
        .U32(s.localId)
        .U8(s.pcode)
        .U8(1)
        .U32(0)
        .U8(0)
        .U8(3)
        .Vec3(1, 1, 1)
        .Vec3(5, 6, 7)
        .Vec3(0, 0, 0.6f)
        .U32(s.flags)
        .Id(IdOf(0x0E))
        .Bytes(s.optional);
    d.U8(0);  // no extra parameters
    d.Bytes(s.afterParams);
    return d;
}

// A body of one block whose length field announces `announced` bytes.
inline std::vector<uint8_t> CompressedBody(const std::vector<uint8_t>& data, uint16_t announced) {
    ByteBuilder b;
    b.U64(77).U16(0).U8(1).U32(0xAB).U16(announced).Bytes(data);
    return b;
}

// A body of the given blocks, each announcing its own length.
inline std::vector<uint8_t> CompressedBody(const std::vector<std::vector<uint8_t>>& blocks) {
    ByteBuilder b;
    b.U64(77).U16(0).U8(static_cast<uint8_t>(blocks.size()));
    for (const auto& data : blocks) {
        b.U32(0xAB).U16(static_cast<uint16_t>(data.size())).Bytes(data);
    }
    return b;
}

}  // namespace kt::test
