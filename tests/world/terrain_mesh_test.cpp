#include "world/terrain_mesh.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kt {
namespace {

TerrainParams Params(float start, float range) {
    TerrainParams p;
    p.startHeights = {start, start, start, start};
    p.heightRanges = {range, range, range, range};
    return p;
}

Heightmap Filled(float (*height)(int row, int col)) {
    Heightmap map;
    for (int r = 0; r < 256; ++r) {
        for (int c = 0; c < 256; ++c) map.heights[size_t(r) * 256 + size_t(c)] = height(r, c);
    }
    return map;
}

// The layer coordinate of one vertex written out from its definition.
float ExpectedLayer(float h, float start, float range, float nz, int c, int r) {
    const float fine = GradientNoise2D(0.22f * float(c), 0.22f * float(r));
    const float coarse = GradientNoise2D(0.08f * float(c), 0.08f * float(r));
    float v = (h - start + 4.5f * coarse + 2.0f * fine - 8.0f * (1.0f - nz)) / range;
    v = std::min(std::max(v, 0.0f), 1.0f);
    float layer = v <= 0.025f  ? v / 0.025f
                  : v <= 0.35f ? 1.0f + (v - 0.025f) / 0.325f
                               : 2.0f + (v - 0.35f) / 0.65f;
    return std::min(std::max(layer, 0.0f), 3.0f);
}

TEST(TerrainMesh, CountsLayoutAndIndices) {
    TerrainMesh mesh = BuildTerrainMesh(Heightmap{}, TerrainParams{});
    ASSERT_EQ(mesh.vertices.size(), 65536u);
    ASSERT_EQ(mesh.indices.size(), 390150u);
    EXPECT_EQ(std::vector<uint32_t>(mesh.indices.begin(), mesh.indices.begin() + 6),
              (std::vector<uint32_t>{0, 1, 256, 1, 257, 256}));
    const uint32_t b = 254 * 256 + 254;
    EXPECT_EQ(std::vector<uint32_t>(mesh.indices.end() - 6, mesh.indices.end()),
              (std::vector<uint32_t>{b, b + 1, b + 256, b + 1, b + 257, b + 256}));
    const MeshVertex& v = mesh.vertices[3 * 256 + 7];
    EXPECT_EQ(v.position, glm::vec3(7, 3, 0));
    EXPECT_EQ(v.uv, glm::vec2(7.0f / 256.0f, 3.0f / 256.0f));
    EXPECT_EQ(v.color, glm::vec4(1.0f));
}

TEST(TerrainMesh, FlatZeroLandWithDefaultsIsUpAndLayerZero) {
    TerrainMesh mesh = BuildTerrainMesh(Heightmap{}, TerrainParams{});
    for (const MeshVertex& v : mesh.vertices) {
        ASSERT_EQ(v.normal, glm::vec3(0, 0, 1));
        ASSERT_EQ(v.layerBlend, 0.0f);
    }
}

TEST(TerrainMesh, SlopeNormalsIncludingTheBorders) {
    TerrainMesh mesh =
        BuildTerrainMesh(Filled([](int, int c) { return float(c); }), Params(10, 60));
    const float k = 1.0f / std::sqrt(2.0f);
    for (int r : {0, 100, 255}) {
        for (int c : {0, 1, 128, 254, 255}) {
            const MeshVertex& v = mesh.vertices[size_t(r) * 256 + size_t(c)];
            EXPECT_NEAR(v.normal.x, -k, 1e-5f);
            EXPECT_NEAR(v.normal.y, 0.0f, 1e-6f);
            EXPECT_NEAR(v.normal.z, k, 1e-5f);
            EXPECT_NEAR(v.layerBlend, ExpectedLayer(float(c), 10, 60, k, c, r), 1e-4f)
                << r << "," << c;
        }
    }
}

TEST(TerrainMesh, LayerBlendCases) {
    struct Case {
        std::string name;
        float height;
        TerrainParams params;
        float start, range;
    };
    TerrainParams corners;
    corners.startHeights = {5, 15, 25, 35};
    corners.heightRanges = {40, 50, 60, 70};
    const std::vector<Case> cases = {
        {"below the start", 0, Params(10, 60), 10, 60},
        {"first band", 10.5f, Params(10, 1000), 10, 1000},
        {"second band", 60, Params(10, 200), 10, 200},
        {"third band", 40, Params(10, 60), 10, 60},
        {"above the range", 500, Params(10, 60), 10, 60},
        {"start and range below the limits take the defaults", 40, Params(0.05f, 0.5f), 10, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Heightmap map;
        std::fill(map.heights.begin(), map.heights.end(), c.height);
        TerrainMesh mesh = BuildTerrainMesh(map, c.params);
        for (int r = 0; r < 256; r += 17) {
            for (int col = 0; col < 256; col += 13) {
                ASSERT_NEAR(mesh.vertices[size_t(r) * 256 + size_t(col)].layerBlend,
                            ExpectedLayer(c.height, c.start, c.range, 1.0f, col, r), 1e-4f)
                    << r << "," << col;
            }
        }
    }
    // 40 m on flat land with start 10 and range 60: v = 0.5 +- 0.1625.
    Heightmap forty;
    std::fill(forty.heights.begin(), forty.heights.end(), 40.0f);
    for (const MeshVertex& v : BuildTerrainMesh(forty, Params(10, 60)).vertices) {
        ASSERT_GE(v.layerBlend, 1.95f);
        ASSERT_LE(v.layerBlend, 2.49f);
    }
    // Corner parameters are blended bilinearly: vertex (column 0, row 128) halfway between 0 and 1.
    Heightmap hundred;
    std::fill(hundred.heights.begin(), hundred.heights.end(), 30.0f);
    TerrainMesh blended = BuildTerrainMesh(hundred, corners);
    EXPECT_NEAR(blended.vertices[128 * 256].layerBlend, ExpectedLayer(30, 10, 45, 1.0f, 0, 128),
                1e-4f);
}

TEST(TerrainMesh, NotANumberParametersTakeTheDefaults) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Heightmap map = Filled([](int r, int c) { return float((r * 7 + c * 3) % 50); });
    TerrainParams broken;
    broken.startHeights = {nan, 0, 0, 0};
    broken.heightRanges = {1, nan, 1, 1};
    TerrainMesh a = BuildTerrainMesh(map, broken);
    TerrainMesh b = BuildTerrainMesh(map, TerrainParams{});
    for (size_t i = 0; i < a.vertices.size(); ++i)
        ASSERT_EQ(a.vertices[i].layerBlend, b.vertices[i].layerBlend) << i;
}

// Signed area of the triangle (a, b, c) seen from above.
float TopArea(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c) {
    return 0.5f * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

using Triangles = std::vector<std::array<glm::vec3, 3>>;

// The triangles of `mesh`, shifted by `offset`, that reach the band within a metre of the lines
// x = 256 or y = 256: all that lies near a shared edge.
Triangles NearTheEdges(const TerrainMesh& mesh, glm::vec2 offset) {
    Triangles out;
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        std::array<glm::vec3, 3> t;
        bool near = false;
        for (int k = 0; k < 3; ++k) {
            t[k] = mesh.vertices[mesh.indices[i + k]].position + glm::vec3(offset, 0.0f);
            near = near || std::abs(t[k].x - 256.0f) <= 1.0f || std::abs(t[k].y - 256.0f) <= 1.0f;
        }
        if (near) out.push_back(t);
    }
    return out;
}

// The height above (x, y) of the first triangle that covers the point; NaN where none does.
float HeightAbove(const Triangles& triangles, float x, float y) {
    const glm::vec3 q(x, y, 0.0f);
    for (const auto& p : triangles) {
        const float whole = TopArea(p[0], p[1], p[2]);
        if (whole == 0.0f) continue;
        const float w0 = TopArea(q, p[1], p[2]) / whole;
        const float w1 = TopArea(p[0], q, p[2]) / whole;
        const float w2 = TopArea(p[0], p[1], q) / whole;
        if (w0 < -1e-5f || w1 < -1e-5f || w2 < -1e-5f) continue;
        return w0 * p[0].z + w1 * p[1].z + w2 * p[2].z;
    }
    return std::numeric_limits<float>::quiet_NaN();
}

// Four regions around one corner, each land its own shape: the south-west one closes the strips
// to its east and north neighbours, whose own meshes begin exactly where the strips end.
TEST(TerrainSeams, NeighbouringLandsMeetWithoutAGapOrAnOverlap) {
    const Heightmap sw = Filled([](int r, int c) { return 20.0f + 0.05f * float(r + c); });
    const Heightmap east = Filled([](int r, int c) { return 30.0f + 0.1f * float(r) - 0.2f * c; });
    const Heightmap north = Filled([](int r, int c) { return 12.0f + 0.3f * float(c % 9) + r; });
    const Heightmap northEast = Filled([](int r, int c) { return 40.0f - float(r + c) / 50.0f; });
    TerrainMesh mesh = BuildTerrainMesh(sw, TerrainParams{});
    const TerrainMesh plain = mesh;
    AppendTerrainSeams(mesh, {&east, &north, &northEast});
    const Triangles own = NearTheEdges(mesh, {0, 0});
    const Triangles eastEdge = NearTheEdges(BuildTerrainMesh(east, TerrainParams{}), {256, 0});
    const Triangles northEdge = NearTheEdges(BuildTerrainMesh(north, TerrainParams{}), {0, 256});

    // The region's own grid is unchanged; the strips come after it.
    ASSERT_EQ(std::vector<uint32_t>(mesh.indices.begin(), mesh.indices.begin() + 390150),
              plain.indices);
    // The added triangles cover the two strips and the corner square once: 255 + 255 + 1 square
    // metres, all turned the way the grid's own triangles are.
    const float gridTurn = TopArea(plain.vertices[0].position, plain.vertices[1].position,
                                   plain.vertices[256].position);
    float added = 0.0f;
    for (size_t i = 390150; i + 2 < mesh.indices.size(); i += 3) {
        const float area = TopArea(mesh.vertices[mesh.indices[i]].position,
                                   mesh.vertices[mesh.indices[i + 1]].position,
                                   mesh.vertices[mesh.indices[i + 2]].position);
        ASSERT_GT(area * gridTurn, 0.0f) << "triangle " << i / 3 << " is folded or flat";
        added += std::abs(area);
    }
    EXPECT_NEAR(added, 511.0f, 1e-3f);

    // Along the shared edges the strips reach exactly the neighbours' first column and row.
    for (float along = 0.0f; along <= 255.0f; along += 0.25f) {
        SCOPED_TRACE(along);
        const float atEast = HeightAbove(own, 256.0f, along);
        EXPECT_NEAR(atEast, HeightAbove(eastEdge, 256.0f, along), 1e-4f);
        const float atNorth = HeightAbove(own, along, 256.0f);
        EXPECT_NEAR(atNorth, HeightAbove(northEdge, along, 256.0f), 1e-4f);
        // No metre between the region's last sample and the neighbour is left open.
        EXPECT_FALSE(std::isnan(HeightAbove(own, 255.5f, along)));
        EXPECT_FALSE(std::isnan(HeightAbove(own, along, 255.5f)));
    }
    // The corner square's middle lies on its diagonal, between the east and north neighbours.
    EXPECT_NEAR(HeightAbove(own, 255.5f, 255.5f),
                (east.heights[255 * 256] + north.heights[255]) / 2.0f, 1e-4f);
    EXPECT_NEAR(HeightAbove(own, 256.0f, 256.0f), northEast.heights[0], 1e-4f);
}

TEST(TerrainSeams, NoNeighbourNoStripAndOnlyOnce) {
    const Heightmap land = Filled([](int r, int c) { return float(r + c); });
    TerrainMesh mesh = BuildTerrainMesh(land, TerrainParams{});
    AppendTerrainSeams(mesh, {});
    EXPECT_EQ(mesh.vertices.size(), 65536u);
    EXPECT_EQ(mesh.indices.size(), 390150u);
    AppendTerrainSeams(mesh, {&land, nullptr, &land});  // east only: no corner without north
    EXPECT_EQ(mesh.vertices.size(), 65536u + 256u);
    EXPECT_EQ(mesh.indices.size(), 390150u + 255u * 6u);
    AppendTerrainSeams(mesh, {&land, &land, &land});  // a mesh with seams gets no second set
    EXPECT_EQ(mesh.vertices.size(), 65536u + 256u);
}

TEST(GradientNoise, ZeroAtIntegerPointsAndBounded) {
    for (int x = -3; x < 300; x += 7) {
        for (int y = -3; y < 300; y += 11) EXPECT_EQ(GradientNoise2D(float(x), float(y)), 0.0f);
    }
    float lo = 0, hi = 0;
    for (int i = 0; i < 20000; ++i) {
        const float n = GradientNoise2D(0.173f * float(i % 200), 0.311f * float(i / 200));
        lo = std::min(lo, n);
        hi = std::max(hi, n);
    }
    EXPECT_GE(lo, -1.5f);
    EXPECT_LE(hi, 1.5f);
    EXPECT_LT(lo, -0.2f);  // not constant
    EXPECT_GT(hi, 0.2f);
}

}  // namespace
}  // namespace kt
