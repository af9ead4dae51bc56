#pragma once

// Decoder of LayerData land payloads: a bit-packed group of 16 x 16 patches, each a block of
// quantised DCT coefficients in zigzag order.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "world/heightmap.h"

namespace kt {

struct TerrainPatch {
    int32_t patchX = 0;      // 0..31
    int32_t patchY = 0;      // 0..31
    PatchHeights heights{};  // [row][column]; covers rows 16 * patchY + r, columns 16 * patchX + c
};

// Reads bits from the payload, the most significant bit of each byte first. A read past the end
// yields 0 bits and sets `exhausted`.
class LayerDataBitReader {
public:
    LayerDataBitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // n bits (up to 32) in groups of at most 8, each most significant bit first; group g becomes
    // bits 8g .. 8g+7 of the result, so multi-byte values come low byte first.
    uint32_t ReadBits(int n);

    bool exhausted = false;

private:
    uint32_t ReadBit();

    const uint8_t* data_;
    size_t size_;
    size_t bytePos_ = 0;
    int bitPos_ = 0;  // 0 is the most significant bit of the current byte
};

// The patches of one payload in payload order; a bad payload only gives a shorter list (and a
// "Terrain: " line for a short header, an unsupported patch size or a cut patch header).
std::vector<TerrainPatch> DecodeLayerData(const uint8_t* data, size_t size);

// Dequantises and transforms one coefficient block ([row][column]) into heights.
PatchHeights DecompressPatch(const PatchHeights& coefficients, float dcOffset, uint32_t range,
                             int exponent);

// out[y][x] = 1/8 sum_u sum_v w(u) w(v) F[u][v] cos((2y+1)u pi/32) cos((2x+1)v pi/32).
PatchHeights InverseDct16(const PatchHeights& coefficients);

}  // namespace kt
