#include "render/terrain_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

namespace kt::render {
namespace {

using Triangle = std::array<uint32_t, 3>;

// An n x n grid of `cell` metre quads from the origin, two triangles a quad, row by row.
void Grid(int n, float cell, std::vector<kt::MeshVertex>& v, std::vector<uint32_t>& idx) {
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= n; ++j) {
            kt::MeshVertex vert;
            vert.position = glm::vec3(cell * float(j), cell * float(i), 0.1f * float(i + j));
            v.push_back(vert);
        }
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const uint32_t a = uint32_t(i * (n + 1) + j);
            idx.insert(idx.end(), {a, a + 1, a + uint32_t(n) + 2, a, a + uint32_t(n) + 2,
                                   a + uint32_t(n) + 1});
        }
    }
}

std::vector<Triangle> Triangles(const std::vector<uint32_t>& idx) {
    std::vector<Triangle> out;
    for (size_t t = 0; t + 2 < idx.size(); t += 3) out.push_back({idx[t], idx[t + 1], idx[t + 2]});
    return out;
}

// Every triangle is kept with its winding, each lies inside its cell's box, and the cells
// cover the index buffer end to end in order.
TEST(TerrainChunks, CellsKeepEveryTriangleInsideTheirBoxes) {
    std::vector<kt::MeshVertex> v;
    std::vector<uint32_t> idx;
    Grid(64, 1.0f, v, idx);
    std::vector<Triangle> before = Triangles(idx);
    std::vector<TerrainChunk> chunks;
    ChunkTerrainIndices(v, idx, chunks);
    ASSERT_EQ(chunks.size(), 16u);  // 64 m in 16 m cells: 4 x 4
    std::vector<Triangle> after = Triangles(idx);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
    uint32_t next = 0;
    for (const TerrainChunk& c : chunks) {
        EXPECT_EQ(c.firstIndex, next);
        EXPECT_EQ(c.indexCount, 16u * 16u * 6u);
        next += c.indexCount;
        for (uint32_t i = c.firstIndex; i < c.firstIndex + c.indexCount; ++i) {
            const glm::vec3 p = v[idx[i]].position;
            EXPECT_TRUE(glm::all(glm::lessThanEqual(c.min, p)) &&
                        glm::all(glm::lessThanEqual(p, c.max)))
                << i;
        }
    }
    EXPECT_EQ(next, idx.size());
}

// A triangle naming a vertex that is not there is dropped, an empty mesh gives no cells, and a
// mesh far wider than 64 cells gets wider cells.
TEST(TerrainChunks, BadTrianglesEmptyMeshesAndWideMeshes) {
    std::vector<kt::MeshVertex> v;
    std::vector<uint32_t> idx;
    Grid(2, 1.0f, v, idx);
    idx.insert(idx.end(), {0, 1, 999});
    std::vector<TerrainChunk> chunks;
    ChunkTerrainIndices(v, idx, chunks);
    EXPECT_EQ(idx.size(), 24u);
    ASSERT_EQ(chunks.size(), 1u);

    std::vector<uint32_t> none;
    ChunkTerrainIndices({}, none, chunks);
    EXPECT_TRUE(chunks.empty());

    v.clear();
    idx.clear();
    Grid(200, 100.0f, v, idx);  // 20 km
    ChunkTerrainIndices(v, idx, chunks);
    EXPECT_LE(chunks.size(), 64u * 64u);
    EXPECT_GT(chunks.size(), 1000u);
}

TEST(TerrainChunks, BoxesOutsideAViewAreLeftOut) {
    // Looking along +x from the origin, 60 degrees wide, 1 to 100 m.
    glm::mat4 proj = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.0f, 1.0f, 100.0f);
    const glm::mat4 view = glm::lookAtRH(glm::vec3(0.0f), glm::vec3(1, 0, 0), glm::vec3(0, 0, 1));
    const glm::mat4 vp = proj * view;
    struct Case {
        glm::vec3 min, max;
        bool shown;
    } cases[] = {
        {{10, -1, -1}, {12, 1, 1}, true},                   // ahead
        {{-12, -1, -1}, {-10, 1, 1}, false},                // behind
        {{10, 30, -1}, {12, 32, 1}, false},                 // far to the left
        {{10, 5, -1}, {12, 40, 1}, true},                   // reaching over the left edge
        {{150, -1, -1}, {160, 1, 1}, false},                // beyond the far plane
        {{0.2f, -0.1f, -0.1f}, {0.5f, 0.1f, 0.1f}, false},  // before the near plane
        {{-5, -5, -5}, {5, 5, 5}, true},                    // around the eye
    };
    for (const Case& c : cases) EXPECT_EQ(BoxInView(vp, c.min, c.max), c.shown) << c.min.x;
}

// Neighbouring cells in view merge into one draw; a cell out of view splits the runs.
TEST(TerrainChunks, RunsMergeNeighbouringCellsInView) {
    const glm::mat4 ortho = glm::orthoRH_ZO(0.0f, 10.0f, 0.0f, 10.0f, -10.0f, 10.0f);
    std::vector<TerrainChunk> chunks(4);
    const float xs[4] = {1, 3, 50, 5};  // the third lies outside
    for (uint32_t i = 0; i < 4; ++i) {
        chunks[i].firstIndex = i * 6;
        chunks[i].indexCount = 6;
        chunks[i].min = glm::vec3(xs[i], 1, 0);
        chunks[i].max = glm::vec3(xs[i] + 1, 2, 0);
    }
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    ForEachChunkRunInView(chunks, ortho, [&](uint32_t first, uint32_t count) {
        runs.push_back({first, count});
    });
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 12}, {18, 6}};
    EXPECT_EQ(runs, expected);
}

}  // namespace
}  // namespace kt::render
