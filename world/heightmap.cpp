/*
 * Copies one patch of heights into the region's grid cell by cell, skipping cells that fall
 * outside it and counting each call.
 */
#include "world/heightmap.h"

namespace kt {

void Heightmap::ApplyPatch(int patchX, int patchY, const PatchHeights& patch) {
    ++patchesApplied;
    // The vector is public and could have been resized; the index computed below is valid only for
    // the full grid.
    if (heights.size() != size_t(kRegionGridSize) * kRegionGridSize) return;
    // 64-bit cell numbers: patch numbers are the caller's and may be anything.
    const int64_t baseRow = int64_t(patchY) * kPatchSize;
    const int64_t baseCol = int64_t(patchX) * kPatchSize;
    for (int r = 0; r < kPatchSize; ++r) {
        const int64_t row = baseRow + r;
        if (row < 0 || row >= kRegionGridSize) continue;
        for (int c = 0; c < kPatchSize; ++c) {
            const int64_t col = baseCol + c;
            if (col < 0 || col >= kRegionGridSize) continue;
            heights[size_t(row) * kRegionGridSize + size_t(col)] = patch[r][c];
        }
    }
}

}  // namespace kt
