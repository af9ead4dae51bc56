#pragma once

// The land of one region as one regular grid of 256 x 256 vertices, one per metre, with smooth
// normals and a texture-layer coordinate 0..3 in each vertex's layerBlend.

#include <cstdint>
#include <vector>

#include "world/heightmap.h"
#include "world/mesh_types.h"

namespace kt {

inline constexpr size_t kTerrainVertexCount = 256 * 256;
inline constexpr size_t kTerrainIndexCount = 255 * 255 * 6;

struct TerrainMesh {
    std::vector<MeshVertex> vertices;  // row-major, position (column, row, height) in region metres
    std::vector<uint32_t> indices;
};

TerrainMesh BuildTerrainMesh(const Heightmap& heightmap, const TerrainParams& params);

// The land just past a region's east edge (x = 256) and north edge (y = 256): the first column and
// the first row of the neighbours there. A null map means no neighbour on that side.
struct TerrainSeams {
    const Heightmap* east = nullptr;
    const Heightmap* north = nullptr;
    const Heightmap* northEast = nullptr;
};

// Closes the one-metre strips between a region's last column and row and its neighbours' first:
// appends a column of vertices at x = 256 with the east neighbour's column 0 heights, a row at
// y = 256 with the north neighbour's row 0 heights (and the corner when both and the north-east
// neighbour are known) and the triangles joining them to `mesh`, as BuildTerrainMesh made it. The
// strips' vertices sit exactly where the neighbour's own mesh has its edge, so the two lands
// meet without a gap or an overlap. A side without a neighbour adds nothing.
void AppendTerrainSeams(TerrainMesh& mesh, const TerrainSeams& seams);

// Two-dimensional gradient noise in -1.5..1.5; 0 at integer points.
float GradientNoise2D(float x, float y);

}  // namespace kt
