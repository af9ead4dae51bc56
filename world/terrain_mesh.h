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

// Two-dimensional gradient noise in -1.5..1.5; 0 at integer points.
float GradientNoise2D(float x, float y);

}  // namespace kt
