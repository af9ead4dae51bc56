#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "world/mesh_types.h"

namespace kt::render {

// A run of the region terrain's index buffer whose triangles all lie in one square cell of the
// ground plane, with the box around them.
struct TerrainChunk {
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
};

// Groups the triangles of `indices` by the cell (`cellSize` metres square, at most 64 cells a
// side) that holds their centre, cells in row order, keeping each triangle's winding and the
// order of the triangles within a cell. Triangles with an index outside `vertices` are dropped.
// A pass then draws only the cells whose box reaches into its view, and draws the same pixels
// as with the whole mesh: what lies outside a view is clipped away anyway.
void ChunkTerrainIndices(const std::vector<kt::MeshVertex>& vertices,
                         std::vector<uint32_t>& indices, std::vector<TerrainChunk>& chunks,
                         float cellSize = 16.0f);

// Whether the box may show in the clip space of `viewProj` (depth 0 to 1): false only when it
// lies wholly outside one of the six planes.
bool BoxInView(const glm::mat4& viewProj, const glm::vec3& min, const glm::vec3& max);

// Calls draw(firstIndex, indexCount) for each run of consecutive chunks whose boxes may show
// in `viewProj`, neighbouring chunks merged into one draw.
template <typename Draw>
void ForEachChunkRunInView(const std::vector<TerrainChunk>& chunks, const glm::mat4& viewProj,
                           const Draw& draw) {
    uint32_t first = 0;
    uint32_t count = 0;
    for (const TerrainChunk& c : chunks) {
        if (c.indexCount == 0 || !BoxInView(viewProj, c.min, c.max)) continue;
        if (count > 0 && first + count == c.firstIndex) {
            count += c.indexCount;
            continue;
        }
        if (count > 0) draw(first, count);
        first = c.firstIndex;
        count = c.indexCount;
    }
    if (count > 0) draw(first, count);
}

}  // namespace kt::render
