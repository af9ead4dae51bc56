#pragma once

// One region's land: a 256 x 256 grid of heights filled patch by patch from LayerData, and the
// region's terrain parameters from its handshake.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kt {

inline constexpr int kRegionGridSize = 256;
inline constexpr int kPatchSize = 16;

// 16 x 16 heights of one land patch, [row][column].
using PatchHeights = std::array<std::array<float, kPatchSize>, kPatchSize>;

struct Heightmap {
    // Row-major metres: row r (y), column c (x) at r * 256 + c.
    std::vector<float> heights =
        std::vector<float>(size_t(kRegionGridSize) * kRegionGridSize, 0.0f);
    // Patches applied since construction, duplicates and patches lying outside the grid included.
    int32_t patchesApplied = 0;

    // Copies height (r, c) to row 16 * patchY + r, column 16 * patchX + c; cells outside the grid
    // are left out.
    void ApplyPatch(int patchX, int patchY, const PatchHeights& patch);
};

// The region handshake's terrain parameters, corner order (column 0, row 0), (column 0, row 255),
// (column 255, row 0), (column 255, row 255).
struct TerrainParams {
    std::array<float, 4> startHeights{0.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 4> heightRanges{1.0f, 1.0f, 1.0f, 1.0f};
};

}  // namespace kt
