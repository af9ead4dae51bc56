/*
 * Turns a bit-packed land payload into 16 x 16 blocks of heights. DecodeLayerData reads a group
 * header, then one patch after another through a single LayerDataBitReader, whose position carries
 * over from field to field, so the order of the reads is the format itself. Each block's
 * coefficients are put back in place by the zigzag table and go through DecompressPatch, which
 * scales them, calls InverseDct16 and maps the result to heights. The two lookup tables are built
 * on first use and only read afterwards.
 */
#include "world/terrain_patch.h"

#include <array>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

namespace kt {

namespace {

// As a patch header this byte would mean exponent 8 and 3-bit magnitudes, so no patch can use that
// pair: the marker is tested before the byte is split.
constexpr uint32_t kEndOfGroup = 0x61;

// Walks the 31 anti-diagonals, where row + column = d, turning round at each one: k = 1, 2 are
// (0,1), (1,0) and k = 3, 4, 5 are (2,0), (1,1), (0,2). The max and min bounds keep diagonals past
// 15 inside the block.
struct ZigzagTable {
    std::array<std::array<int, 2>, 256> cells{};  // coefficient k -> (row, column)
    ZigzagTable() {
        int k = 0;
        for (int d = 0; d <= 30; ++d) {
            if (d % 2 == 1) {
                for (int row = std::max(0, d - 15); row <= std::min(d, 15); ++row)
                    cells[k++] = {row, d - row};
            } else {
                for (int row = std::min(d, 15); row >= std::max(0, d - 15); --row)
                    cells[k++] = {row, d - row};
            }
        }
    }
};

const ZigzagTable& Zigzag() {
    static const ZigzagTable table;
    return table;
}

// cos((2i + 1) j pi / 32), [i][j]; double precision so heights of large patches stay exact to
// the float they are stored in.
struct CosineTable {
    double c[16][16];
    CosineTable() {
        const double pi = 3.14159265358979323846;
        for (int i = 0; i < 16; ++i) {
            for (int j = 0; j < 16; ++j) c[i][j] = std::cos((2.0 * i + 1.0) * j * pi / 32.0);
        }
    }
};

const CosineTable& Cosines() {
    static const CosineTable table;
    return table;
}

}  // namespace

uint32_t LayerDataBitReader::ReadBit() {
    if (bytePos_ >= size_) {
        exhausted = true;
        return 0;
    }
    const uint32_t bit = (data_[bytePos_] >> (7 - bitPos_)) & 1u;
    if (++bitPos_ == 8) {
        bitPos_ = 0;
        ++bytePos_;
    }
    return bit;
}

uint32_t LayerDataBitReader::ReadBits(int n) {
    // Four groups fill the result; a fifth would shift a 32-bit value by 32, which is undefined.
    if (n > 32) n = 32;
    uint32_t result = 0;
    // A 10-bit read puts its first 8 bits in bits 0..7 and the last 2 in bits 8..9.
    for (int group = 0; n > 0; ++group) {
        const int take = n < 8 ? n : 8;
        uint32_t value = 0;
        for (int i = 0; i < take; ++i) value = (value << 1) | ReadBit();
        result |= value << (8 * group);
        n -= take;
    }
    return result;
}

std::vector<TerrainPatch> DecodeLayerData(const uint8_t* data, size_t size) {
    std::vector<TerrainPatch> patches;
    LayerDataBitReader reader(data, data == nullptr ? 0 : size);
    reader.ReadBits(16);  // stride
    const uint32_t patchSize = reader.ReadBits(8);
    reader.ReadBits(8);  // layer type: the caller's test
    if (reader.exhausted) {
        std::cout << "Terrain: LayerData payload too short for group header\n";
        return patches;
    }
    if (patchSize != 16) {
        std::cout
            << "Terrain: unsupported patch_size=" << patchSize
            << " (expected 16) -- likely the large-patch/megaregion variant, skipping group\n";
        return patches;
    }
    const ZigzagTable& zigzag = Zigzag();
    for (;;) {
        const uint32_t q = reader.ReadBits(8);
        // Data that stops without the end marker also ends the loop, and the patches decoded so
        // far are kept.
        if (reader.exhausted || q == kEndOfGroup) break;
        const uint32_t dcBits = reader.ReadBits(32);
        const uint32_t range = reader.ReadBits(16);
        const uint32_t ids = reader.ReadBits(10);
        if (reader.exhausted) {
            std::cout << "Terrain: ran out of data mid per-patch header\n";
            break;
        }
        float dc;
        std::memcpy(&dc, &dcBits, sizeof dc);

        PatchHeights coefficients{};
        // The low nibble gives magnitudes of 2..17 bits, the high nibble an exponent of 2..17: q =
        // 0x88 means 10 for both.
        const int magnitudeBits = int(q & 0x0F) + 2;
        // Each coefficient is 0 for zero, or 1 1, a sign bit and the magnitude. If the data runs
        // out here, the coefficients not yet read stay zero and the patch is still added.
        for (int k = 0; k < 256; ++k) {
            if (reader.ReadBits(1) == 0) {
                if (reader.exhausted) break;
                continue;
            }
            if (reader.ReadBits(1) == 0) break;  // 1 0: the rest of the block is zero
            const uint32_t negative = reader.ReadBits(1);
            const uint32_t magnitude = reader.ReadBits(magnitudeBits);
            if (reader.exhausted) break;
            const auto& cell = zigzag.cells[k];
            coefficients[cell[0]][cell[1]] = negative ? -float(magnitude) : float(magnitude);
        }
        // A non-finite DC offset would poison every height of the patch: skip just this patch.
        if (std::isfinite(dc)) {
            TerrainPatch patch;
            patch.patchX = int32_t((ids >> 5) & 31);
            patch.patchY = int32_t(ids & 31);
            patch.heights = DecompressPatch(coefficients, dc, range, int(q >> 4) + 2);
            patches.push_back(patch);
        }
        if (reader.exhausted) break;
    }
    return patches;
}

PatchHeights DecompressPatch(const PatchHeights& coefficients, float dcOffset, uint32_t range,
                             int exponent) {
    // The quantisation step grows with frequency, from 1 at (0,0) to 61 at (15,15).
    PatchHeights dequantised{};
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c)
            dequantised[r][c] = coefficients[r][c] * float(2 * (r + c) + 1);
    }
    const PatchHeights out = InverseDct16(dequantised);
    const double mult = double(range) / std::ldexp(1.0, exponent);
    // This equals range / 2 + dcOffset, so a block of zeros becomes flat land at that height:
    // range 100 and dcOffset 20 give 70.
    const double offset = mult * std::ldexp(1.0, exponent - 1) + double(dcOffset);
    PatchHeights heights{};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) heights[y][x] = float(double(out[y][x]) * mult + offset);
    }
    return heights;
}

// Transforms rows, then columns, which takes 2 x 4096 products instead of 65536 for the direct
// double sum. Sums stay in double and are rounded once, at the end. A lone F[0][0] of 16 gives 16
// x 1/2 / 8 = 1 everywhere.
PatchHeights InverseDct16(const PatchHeights& coefficients) {
    const CosineTable& cos = Cosines();
    const double w0 = 1.0 / std::sqrt(2.0);
    // Pass 1 over v (columns of F) for each u: temp[u][x] = sum_v w(v) F[u][v] cos((2x+1)v pi/32).
    double temp[16][16];
    for (int u = 0; u < 16; ++u) {
        for (int x = 0; x < 16; ++x) {
            double sum = 0.0;
            for (int v = 0; v < 16; ++v)
                sum += (v == 0 ? w0 : 1.0) * coefficients[u][v] * cos.c[x][v];
            temp[u][x] = sum;
        }
    }
    PatchHeights out{};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            double sum = 0.0;
            for (int u = 0; u < 16; ++u) sum += (u == 0 ? w0 : 1.0) * temp[u][x] * cos.c[y][u];
            out[y][x] = float(sum / 8.0);
        }
    }
    return out;
}

}  // namespace kt
