/*
 * Reorders a terrain index buffer so that the triangles of each ground cell lie together, and
 * tests boxes against a view. ChunkTerrainIndices does a counting sort: it counts triangles per
 * cell, turns the counts into start offsets, then copies the indices into place while growing each
 * cell's box. The chunk offsets refer to the rewritten `indices`, so that version is the one to
 * upload. BoxInView then decides from those boxes which chunks a pass draws.
 */
#include "render/terrain_chunks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/vec4.hpp>

namespace kt::render {

namespace {

// Bounds the tables to 64 x 64 = 4096 cells, however small the requested cell size is.
constexpr int kMaxCellsPerSide = 64;

}  // namespace

void ChunkTerrainIndices(const std::vector<kt::MeshVertex>& vertices,
                         std::vector<uint32_t>& indices, std::vector<TerrainChunk>& chunks,
                         float cellSize) {
    chunks.clear();
    // One or two indices left over at the end form no triangle and are dropped.
    const size_t triangles = indices.size() / 3;
    if (vertices.empty() || triangles == 0) {
        indices.clear();
        return;
    }
    glm::vec2 lo(std::numeric_limits<float>::max());
    glm::vec2 hi(std::numeric_limits<float>::lowest());
    for (const kt::MeshVertex& v : vertices) {
        lo = glm::min(lo, glm::vec2(v.position));
        hi = glm::max(hi, glm::vec2(v.position));
    }
    // Written as a negated test so that NaN, as well as zero and negative sizes, falls back to 16.
    if (!(cellSize > 0.0f)) cellSize = 16.0f;
    const glm::vec2 extent = hi - lo;
    const float widest = std::max(extent.x, extent.y);
    // Ground 2048 wide with cells of 16 would need 128 a side, so the cells grow to 32. Ground 100
    // wide keeps 16: floor(6.25) + 1 gives 7 a side.
    if (widest / cellSize > float(kMaxCellsPerSide)) cellSize = widest / float(kMaxCellsPerSide);
    const int side = std::clamp(int(std::floor(widest / cellSize)) + 1, 1, kMaxCellsPerSide);

    // Each whole triangle's cell, or -1 for one that names a vertex that is not there.
    std::vector<int> cellOf(triangles);
    std::vector<uint32_t> perCell(size_t(side) * side, 0);
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t* tri = &indices[t * 3];
        if (tri[0] >= vertices.size() || tri[1] >= vertices.size() || tri[2] >= vertices.size()) {
            cellOf[t] = -1;
            continue;
        }
        const glm::vec2 centre =
            (glm::vec2(vertices[tri[0]].position) + glm::vec2(vertices[tri[1]].position) +
             glm::vec2(vertices[tri[2]].position)) /
                3.0f -
            lo;
        // A centre on the far edge can come out as `side` itself, for example 64 on a full grid;
        // the clamp puts it in the last cell, 63.
        const int cx = std::clamp(int(std::floor(centre.x / cellSize)), 0, side - 1);
        const int cy = std::clamp(int(std::floor(centre.y / cellSize)), 0, side - 1);
        cellOf[t] = cy * side + cx;
        ++perCell[size_t(cellOf[t])];
    }

    std::vector<uint32_t> start(perCell.size(), 0);
    uint32_t total = 0;
    for (size_t c = 0; c < perCell.size(); ++c) {
        // Counts of 2, 0 and 1 triangles give starts 0, 6, 6 and a total of 9.
        start[c] = total;
        total += perCell[c] * 3;
    }
    std::vector<uint32_t> sorted(total);
    std::vector<uint32_t> next = start;
    chunks.resize(perCell.size());
    for (size_t c = 0; c < chunks.size(); ++c) {
        chunks[c].firstIndex = start[c];
        chunks[c].indexCount = perCell[c] * 3;
        // An inside-out box, so the first vertex sets both corners.
        chunks[c].min = glm::vec3(std::numeric_limits<float>::max());
        chunks[c].max = glm::vec3(std::numeric_limits<float>::lowest());
    }
    for (size_t t = 0; t < triangles; ++t) {
        if (cellOf[t] < 0) continue;
        TerrainChunk& chunk = chunks[size_t(cellOf[t])];
        // A reference, so each index written moves the cell's own write position on. Going through
        // the triangles in their old order keeps that order within a cell.
        uint32_t& at = next[size_t(cellOf[t])];
        for (int k = 0; k < 3; ++k) {
            const uint32_t index = indices[t * 3 + size_t(k)];
            sorted[at++] = index;
            // The box comes from the vertices, not the cell's square, because a triangle is filed
            // by its centre and may stick out.
            chunk.min = glm::min(chunk.min, vertices[index].position);
            chunk.max = glm::max(chunk.max, vertices[index].position);
        }
    }
    // A centimetre of slack keeps a box from being judged outside a view by rounding alone.
    for (TerrainChunk& c : chunks) {
        c.min -= glm::vec3(0.01f);
        c.max += glm::vec3(0.01f);
    }
    // Empty cells cover no indices, so the remaining chunks still follow each other without gaps,
    // which lets ForEachChunkRunInView merge neighbours.
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(),
                                [](const TerrainChunk& c) { return c.indexCount == 0; }),
                 chunks.end());
    indices = std::move(sorted);
}

bool BoxInView(const glm::mat4& viewProj, const glm::vec3& min, const glm::vec3& max) {
    // Rows of the matrix: clip = M x p; a point shows when -w <= x, y <= w and 0 <= z <= w.
    const glm::vec4 row0(viewProj[0][0], viewProj[1][0], viewProj[2][0], viewProj[3][0]);
    // glm stores columns first, so the row is the second subscript.
    const glm::vec4 row1(viewProj[0][1], viewProj[1][1], viewProj[2][1], viewProj[3][1]);
    const glm::vec4 row2(viewProj[0][2], viewProj[1][2], viewProj[2][2], viewProj[3][2]);
    const glm::vec4 row3(viewProj[0][3], viewProj[1][3], viewProj[2][3], viewProj[3][3]);
    const glm::vec4 planes[6] = {row3 + row0, row3 - row0, row3 + row1,
                                 row3 - row1, row2,        row3 - row2};
    for (const glm::vec4& p : planes) {
        // The corner of the box farthest along the plane's normal.
        const glm::vec3 far(p.x >= 0.0f ? max.x : min.x, p.y >= 0.0f ? max.y : min.y,
                            p.z >= 0.0f ? max.z : min.z);
        // If even this corner is behind the plane, the whole box is. With an identity matrix the
        // first plane is x + 1 >= 0, so a box with max.x = -2 gives -1 and is rejected. Only the
        // sign matters, so the planes need no normalising.
        if (p.x * far.x + p.y * far.y + p.z * far.z + p.w < 0.0f) return false;
    }
    return true;
}

}  // namespace kt::render
