#pragma once

#include <cstdint>

namespace kt::msg {

// The quantised prim shape of an object update, kept exactly as received; the world model's prim
// mesher turns it into geometry.
struct PackedVolumeParams {
    uint8_t pathCurve = 16;
    uint8_t profileCurve = 1;
    uint16_t pathBegin = 0;
    uint16_t pathEnd = 0;
    uint8_t pathScaleX = 100;
    uint8_t pathScaleY = 100;
    int8_t pathShearX = 0;
    int8_t pathShearY = 0;
    int8_t pathTwist = 0;
    int8_t pathTwistBegin = 0;
    int8_t pathRadiusOffset = 0;
    int8_t pathTaperX = 0;
    int8_t pathTaperY = 0;
    uint8_t pathRevolutions = 0;
    int8_t pathSkew = 0;
    uint16_t profileBegin = 0;
    uint16_t profileEnd = 0;
    uint16_t profileHollow = 0;
};

}  // namespace kt::msg
